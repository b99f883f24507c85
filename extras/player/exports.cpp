// Spinlo's exported functions, bound by the host by name.
#include <gdk/gdk.h>
#include <libintl.h>

#include <cstdio>

#include "extras/common/kelvo_exports.h"
#include "extras/player/player.h"
#include "extras/player/tempo.h"

using namespace kelvo::player;
using kelvo::extras::ModuleIdentity;

namespace {

constexpr std::size_t kLeastPeriod = 128;

extern "C" int extraProcess(jack_nframes_t nframes, void* record);

// The rate and the period of the server, from the player's own client.
void openClient(Player& p) {
  kelvo::extras::OwnClientRequest request;
  request.name = "Spinlo";
  request.outputs = 2;
  request.titleFromClient = true;
  request.process = extraProcess;
  if (!kelvo::extras::openOwnClient(p.pedal, request, p.ports)) return;
  p.client = kelvo::extras::extraOf(p.pedal)->jackClient;
  p.sampleRate = static_cast<int>(jack_get_sample_rate(p.client));
}

}  // namespace

extern "C" {

int extraMainButtonHandler(Pedal* pedal, int released);
int extraEditorButtonHandler(Pedal* pedal, int button, int released);

// [worker]
Pedal* extraInit(HostContext* context, int* editorButtonAction, char* moduleDir) {
  auto* record = kelvo::extras::newRecord<Player>();
  if (record == nullptr) return nullptr;
  auto* p = new Player;
  record->state = p;
  record->extra.moduleDir = moduleDir;
  p->pedal = &record->extra.pedal;
  p->context = context;
  p->editorButtonAction = editorButtonAction;
  p->layerUsers = context != nullptr ? &context->audioLibraryUsers : &p->ownLayerUsers;
  kelvo::audio_layer::acquire(p->layerUsers);
  Pedal* pedal = p->pedal;
  kelvo::extras::fillCommonFields(pedal, ModuleIdentity{"Spinlo", "Spinlo", 1, 0, 1, 2});
  pedal->ops.mainButtonHandler = extraMainButtonHandler;
  record->extra.editorButtonHandler = extraEditorButtonHandler;
  p->rootFolder = p->currentFolder = sourceText();
  buildList(*p);
  // Without a master client there is no server to play into: the pages
  // still work, at the chain's usual rate.
  // The JACK thread plays silence until the mixer and its buffer are made.
  if (context != nullptr && context->masterClient != nullptr) openClient(*p);
  const std::size_t period = p->client != nullptr ? jack_get_buffer_size(p->client) : kLeastPeriod;
  p->interleave.assign(2 * std::max(period, kLeastPeriod), 0.0f);
  p->mixer = kelvo::audio_layer::mixerCreate(p->sampleRate);
  p->crossfadeLength = p->sampleRate * kCrossfadeMs / 1000;
  p->ownClientName = pedal->clientName;
  p->ready.store(true, std::memory_order_release);
  startOpener(*p);
  return pedal;
}

// [rt] Bound by the player's own client.
int extraProcess(jack_nframes_t nframes, void* record) { return process(nframes, playerOf(static_cast<Pedal*>(record))); }

// [ui] Always 0: the host's own handling of the slot's switch follows.
int extraMainButtonHandler(Pedal* pedal, int released) { return mainButton(playerOf(pedal), released); }

// [ui]
int extraSetVolume(Pedal* pedal, int decibels) {
  Player& p = playerOf(pedal);
  std::lock_guard<std::mutex> guard(p.control);
  applyVolume(p, decibels);
  return 1;
}

// [ui]
int extraUpdateEditViewLabel(Pedal* pedal) {
  char text[64];
  if (pedal->volume < -20)
    std::snprintf(text, sizeof text, "%s", gettext("VOL: MUTE"));
  else
    std::snprintf(text, sizeof text, gettext("VOL: %d dB"), pedal->volume);
  setDialLabel(playerOf(pedal).context, text);
  return 1;
}

// [ui] textOut holds PEDAL_TEXT_SIZE characters.
int extraEditDialHandler(Pedal* pedal, int step, char* textOut) {
  const int wanted = pedal->volume + step;
  if (wanted < kMuteDb || wanted > kMostDb) return 0;
  if (textOut != nullptr) {
    if (wanted == kMuteDb)
      std::snprintf(textOut, PEDAL_TEXT_SIZE, "%s", gettext("MUTE"));
    else
      std::snprintf(textOut, PEDAL_TEXT_SIZE, gettext("%d dB"), wanted);
  }
  extraSetVolume(pedal, wanted);
  extraUpdateEditViewLabel(pedal);
  return 1;
}

// [any] The element made is the slot's; the table's entry returns nothing.
void extraSaveDefaultProgramToXML(Pedal* pedal, xmlNode* slot) { saveProgram(playerOf(pedal), slot); }

// [worker]
int extraLoadDefaultProgramFromXML(Pedal* pedal, xmlNode* element) {
  loadProgram(playerOf(pedal), element);
  return 1;
}

// [ui]
int extraCreatePedalWidget(Pedal* pedal) {
  createWidget(playerOf(pedal));
  return 1;
}

// [ui]
void extraUpdatePedalWidgetForBoardView(Pedal* pedal) {
  Player& p = playerOf(pedal);
  if (GtkStompa* stompa = kelvo::extras::pedalWidget(pedal)) {
    stompa_set_enabled(stompa, 1);
    stompa_set_items_after_and_before(stompa, 0);
  }
  p.led = p.playing.load();
  pedal->ledState = p.led.load();
  kelvo::extras::redrawPedalWidget(pedal);
}

// [ui]
void extraUpdatePedalWidgetForEditView(Pedal* pedal, int enabled) { updateEditView(playerOf(pedal), enabled); }
int extraEditButtonHandler(Pedal* pedal, int button, int released) {
  return editButton(playerOf(pedal), button, released);
}
void extraShowEditor(Pedal* pedal) { showEditor(playerOf(pedal)); }
int extraEditorButtonHandler(Pedal* pedal, int button, int released) {
  return editorButton(playerOf(pedal), button, released);
}
int extraEditorDialHandler(Pedal* pedal, int step) { return editorDial(playerOf(pedal), step); }
void extraCloseEditor(Pedal* pedal) { closeEditor(playerOf(pedal)); }

// The player cannot be shared between slots.
Pedal* extraClone(Pedal*) { return nullptr; }
void extraSetActive(Pedal*, int) {}
int extraSetProgramFromListIndex(Pedal*, int) { return 0; }

double LenToBPM(double seconds, double beats) { return lengthToBpm(seconds, beats); }

// [worker] The host has closed the player's client already: nothing pulls
// the mixer any more.
void extraDestroy(Pedal* pedal) {
  auto* record = kelvo::extras::recordOf<Player>(pedal);
  Player* p = record->state;
  if (p == nullptr) return;
  p->playing = 0;
  if (p->timer) p->timer->stop();
  stopOpener(*p);
  if (p->editorShown) {
    gdk_threads_enter();
    closeEditor(*p);
    gdk_threads_leave();
  }
  kelvo::audio_layer::mixerFree(p->mixer);  // and every stream made for it
  releasePictures(*p);
  kelvo::audio_layer::release(p->layerUsers);
  char* ownClientName = p->ownClientName;
  delete p;
  record->state = nullptr;
  kelvo::extras::freeCommonFields(pedal, ownClientName);
}

}  // extern "C"
