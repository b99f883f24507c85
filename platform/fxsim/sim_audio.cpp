/*
 * Runs a JACK client that scales its inputs into its outputs and turns MIDI control changes into
 * parameter moves. The ports are registered before activation, so the process callback finds its
 * port lists complete. From then on it shares AudioSettings with the link side through atomics,
 * without locks. Destroying the object stops and closes the client.
 */
#include "platform/fxsim/sim_audio.h"

#include <jack/midiport.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace fxsim {

std::string SimAudio::clientNameFor(const std::string& name) {
  std::string jackName = name.empty() ? "fxsim" : name;
  std::replace(jackName.begin(), jackName.end(), ':', '_');
  // The size counts the terminating NUL, hence the 1; the 4 covers the suffix JACK may add. If
  // jack_client_name_size() returns 64, names are cut to 59 bytes.
  std::size_t room = static_cast<std::size_t>(jack_client_name_size()) - 1 - 4;
  if (jackName.size() > room) jackName.resize(room);
  return jackName;
}

std::unique_ptr<SimAudio> SimAudio::start(const std::string& name, int inputs, int outputs, bool midi,
                                          AudioSettings& settings, int wakeFd, std::string& error) {
  std::unique_ptr<SimAudio> audio(new SimAudio(settings));
  audio->wakeFd_ = wakeFd;
  jack_status_t status{};
  audio->client_ = jack_client_open(clientNameFor(name).c_str(), JackNoStartServer, &status);
  if (audio->client_ == nullptr) {
    error = "cannot open a JACK client (status " + std::to_string(static_cast<int>(status)) + ")";
    return nullptr;
  }
  audio->clientName_ = jack_get_client_name(audio->client_);
  for (int i = 1; i <= inputs; ++i)
    audio->inputs_.push_back(jack_port_register(audio->client_, ("in" + std::to_string(i)).c_str(),
                                                JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
  for (int i = 1; i <= outputs; ++i)
    audio->outputs_.push_back(jack_port_register(audio->client_, ("out" + std::to_string(i)).c_str(),
                                                 JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
  if (midi) audio->midiIn_ = jack_port_register(audio->client_, "midi-in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  bool registered = std::none_of(audio->inputs_.begin(), audio->inputs_.end(), [](auto* p) { return p == nullptr; }) &&
                    std::none_of(audio->outputs_.begin(), audio->outputs_.end(), [](auto* p) { return p == nullptr; }) &&
                    (!midi || audio->midiIn_ != nullptr);
  // Returning nullptr destroys audio, whose destructor closes the client and with it any ports
  // already registered.
  if (!registered) {
    error = "cannot register the JACK ports";
    return nullptr;
  }
  // Both callbacks keep the raw pointer. It stays valid when the unique_ptr is moved to the
  // caller, because the object itself does not move.
  jack_set_process_callback(audio->client_, &SimAudio::processCallback, audio.get());
  jack_on_shutdown(audio->client_, &SimAudio::shutdownCallback, audio.get());
  if (jack_activate(audio->client_) != 0) {
    error = "cannot activate the JACK client";
    return nullptr;
  }
  return audio;
}

SimAudio::~SimAudio() {
  if (client_ != nullptr) {
    // Ends the process callback before the port lists it reads are destroyed.
    jack_deactivate(client_);
    jack_client_close(client_);
  }
}

// Real-time: reads atomics and port buffers only.
int SimAudio::processCallback(jack_nframes_t frames, void* self) {
  auto* audio = static_cast<SimAudio*>(self);
  AudioSettings& s = audio->settings_;
  const bool active = s.active.load(std::memory_order_relaxed);
  // Loaded once per block, so a change made meanwhile is heard from the next block. Gain 2.0,
  // level 0.5 and inputScale 0.5 give 0.5.
  const float factor = s.gain.load(std::memory_order_relaxed) * s.level.load(std::memory_order_relaxed) *
                       s.inputScale.load(std::memory_order_relaxed);
  const std::size_t inputs = audio->inputs_.size();
  for (std::size_t c = 0; c < audio->outputs_.size(); ++c) {
    auto* out = static_cast<float*>(jack_port_get_buffer(audio->outputs_[c], frames));
    // Without inputs the outputs are silent, and leaving early keeps inputs - 1 below from
    // wrapping around.
    if (inputs == 0) {
      std::memset(out, 0, sizeof(float) * frames);
      continue;
    }
    // A mono plug-in feeds both outputs from its one input.
    const auto* in = static_cast<const float*>(jack_port_get_buffer(audio->inputs_[std::min(c, inputs - 1)], frames));
    if (!active) {
      std::memcpy(out, in, sizeof(float) * frames);
      continue;
    }
    for (jack_nframes_t i = 0; i < frames; ++i) out[i] = in[i] * factor;
  }
  if (audio->midiIn_ != nullptr) audio->takeMidi(jack_port_get_buffer(audio->midiIn_, frames));
  return 0;
}

// Real-time.
void SimAudio::takeMidi(void* buffer) {
  AudioSettings& s = settings_;
  jack_nframes_t count = jack_midi_get_event_count(buffer);
  for (jack_nframes_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) != 0 || event.size != 3) continue;
    // The mask drops the channel, so 0xB0 to 0xBF all match. Controls without a parameter are
    // skipped, which keeps the array index below in range.
    if ((event.buffer[0] & 0xF0) != 0xB0 || event.buffer[1] >= s.midiControlCount) continue;
    int control = event.buffer[1];
    int value = event.buffer[2] & 0x7F;
    s.midiControls[static_cast<std::size_t>(control)].store(value, std::memory_order_relaxed);
    if (control == s.gainControl) {
      // With a range of -24 to 24 dB, value 64 gives about 0.19 dB, a factor near 1.02.
      float decibels = s.gainMinDb + static_cast<float>(value) / 127.0f * (s.gainMaxDb - s.gainMinDb);
      s.gain.store(std::pow(10.0f, decibels / 20.0f), std::memory_order_relaxed);
    }
  }
}

void SimAudio::shutdownCallback(void* self) {
  auto* audio = static_cast<SimAudio*>(self);
  char reason = 'j';
  (void)!write(audio->wakeFd_, &reason, 1);
}

}  // namespace fxsim
