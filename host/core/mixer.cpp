/*
 * Sets the playback volume and switch of a named element on the default sound card. Each call
 * opens the mixer afresh and closes it on return, so no handle is kept and a card that appears
 * later is found by the next call. A step that fails ends the call without a report.
 */
#include "host/core/mixer.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <memory>

namespace {

struct MixerClose {
  void operator()(snd_mixer_t* mixer) const { snd_mixer_close(mixer); }
};
using Mixer = std::unique_ptr<snd_mixer_t, MixerClose>;

// Without a sound card (or without the element) the controls do nothing,
// quietly: the library would otherwise print its own error lines.
void quietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

Mixer openDefaultMixer() {
  // The handler belongs to the library, not to this mixer, so it stays in place after the call.
  snd_lib_error_set_handler(quietAlsaErrors);
  snd_mixer_t* raw = nullptr;
  if (snd_mixer_open(&raw, 0) < 0) return nullptr;
  // Owned from here on, so each early return below closes the mixer.
  Mixer mixer(raw);
  if (snd_mixer_attach(raw, "default") < 0) return nullptr;
  if (snd_mixer_selem_register(raw, nullptr, nullptr) < 0) return nullptr;
  if (snd_mixer_load(raw) < 0) return nullptr;
  return mixer;
}

void setPlaybackVolume(const char* element, int volume) {
  Mixer mixer = openDefaultMixer();
  if (!mixer) return;
  snd_mixer_selem_id_t* id = nullptr;
  snd_mixer_selem_id_alloca(&id);
  snd_mixer_selem_id_set_index(id, 0);
  snd_mixer_selem_id_set_name(id, element);
  snd_mixer_elem_t* elem = snd_mixer_find_selem(mixer.get(), id);
  if (elem == nullptr) return;
  long minimum = 0;
  long maximum = 0;
  if (snd_mixer_selem_get_playback_volume_range(elem, &minimum, &maximum) == 0) {
    // The scaling starts from 0, not from the element's minimum, so low volumes may need raising:
    // with a range of 10 to 200, volume 2 gives 4 and is set to 10.
    long value = std::clamp(alsaPlaybackValue(volume, maximum), minimum, maximum);
    snd_mixer_selem_set_playback_volume_all(elem, value);
  }
  if (snd_mixer_selem_has_playback_switch(elem)) {
    // Volume 0 also switches the element off, and any volume from 1 switches it on again.
    snd_mixer_selem_set_playback_switch_all(elem, volume >= 1 ? 1 : 0);
  }
}

}  // namespace

long alsaPlaybackValue(int volume, long maximum) {
  // Multiplies before dividing, to keep the precision: volume 50 of a maximum of 87 is 4350 / 100,
  // cut to 43.
  return static_cast<long>(std::clamp(volume, 0, 100)) * maximum / 100;
}

void setAlsaAuxInputVolume(int volume) { setPlaybackVolume("Rear Mic", volume); }

void setAlsaHeadphonesVolume(int volume) { setPlaybackVolume("PCM", volume); }
