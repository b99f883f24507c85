// Tikka's exported functions, bound by the host by name.
#include <gdk/gdk.h>

#include <cstdio>
#include <cstdlib>

#include "extras/common/kelvo_exports.h"
#include "extras/dezivuro/tikka.h"

using namespace kelvo::tikka;

namespace {

constexpr const char* kRowNames[kParamCount] = {"Tempo Input:", "BPM Value:", "Blink main LED:"};


// The editor's rows, as parameter records with the usual defaults.
PedalParam* newRowParams() {
  auto* params = static_cast<PedalParam*>(std::calloc(kParamCount, sizeof(PedalParam)));
  if (params == nullptr) return nullptr;
  for (int i = 0; i < kParamCount; ++i) {
    std::snprintf(params[i].name, sizeof params[i].name, "%s", kRowNames[i]);
    params[i].maxValue = 1.0f;
    params[i].pedMax = 127;
  }
  return params;
}

// The transport as the host's master client sees it; the tempo it has.
void takeTransport(TapTempo& t) {
  dispatch(t.pedal, HOST_OP_MASTER_CLIENT, 0, &t.transport, 0.0f);
  jack_position_t position{};
  queryTransport(t, position);
  if ((position.valid & JackPositionBBT) != 0 && position.beats_per_minute > 0.0) t.tempo = position.beats_per_minute;
  t.ticksPerBeat = microsecondsPerBeat(t.tempo.load());
  t.beatCountdown = t.ticksPerBeat.load() / 1000;
}

}  // namespace

extern "C" {

int extraMainButtonHandler(Pedal* pedal, int released);

// [worker]
Pedal* extraInit(HostContext* context, int* editorButtonAction, char* moduleDir) {
  auto* record = newRecord<TapTempo>();
  if (record == nullptr) return nullptr;
  auto* t = new TapTempo;
  record->state = t;
  record->extra.moduleDir = moduleDir;
  record->extra.hostContextRef = context;  // the dispatcher, before the host sets it
  t->pedal = &record->extra.pedal;
  t->context = context;
  t->editorButtonAction = editorButtonAction;
  Pedal* pedal = t->pedal;
  fillCommonFields(pedal, ModuleIdentity{"Tikka", "extra_DezIvuro", 1, 0, 1, 0});
  pedal->active = 1;
  pedal->params = newRowParams();
  pedal->paramCount = pedal->params != nullptr ? kParamCount : 0;
  pedal->ops.mainButtonHandler = extraMainButtonHandler;
  takeTransport(*t);
  // Without a master client there is no transport to drive: no MIDI either.
  if (context != nullptr && context->masterClient != nullptr) {
    OwnClientRequest request;
    request.name = "extra_DezIvuro";
    request.process = extraProcess;
    openOwnClient(pedal, request, t->ports);
  }
  t->ownClientName = pedal->clientName;
  return pedal;
}

// [rt]
int extraProcess(jack_nframes_t nframes, void* record) { return process(nframes, tikkaOf(static_cast<Pedal*>(record))); }

// [ui]
int extraMainButtonHandler(Pedal* pedal, int released) { return mainButton(tikkaOf(pedal), released); }

// [ui]
int extraCreatePedalWidget(Pedal* pedal) {
  createWidget(tikkaOf(pedal));
  return 1;
}

// [ui]
void extraUpdatePedalWidgetForBoardView(Pedal* pedal) {
  if (GtkStompa* stompa = pedalWidget(pedal)) stompa_set_enabled(stompa, 1);
  std::atomic_ref<int>(pedal->active).store(1);
  redrawPedalWidget(pedal);
}

// [ui]
void extraUpdatePedalWidgetForEditView(Pedal* pedal, int enabled) { updateForEditView(tikkaOf(pedal), enabled); }
int extraEditButtonHandler(Pedal*, int, int) { return 0; }
void extraShowEditor(Pedal* pedal) { showEditor(tikkaOf(pedal)); }
int extraEditorButtonHandler(Pedal* pedal, int button, int released) {
  return editorButton(tikkaOf(pedal), button, released);
}
int extraEditorDialHandler(Pedal* pedal, int step) { return editorDial(tikkaOf(pedal), step); }
void extraCloseEditor(Pedal* pedal) { closeEditor(tikkaOf(pedal)); }

// [any]
void extraSaveDefaultProgramToXML(Pedal* pedal, xmlNode* slot) {
  if (slot != nullptr) saveProgram(tikkaOf(pedal), slot);
}

// Before the pedal is placed ([worker], no widget yet), or on a placed
// pedal with the GDK lock held (a set-list scene).
int extraLoadDefaultProgramFromXML(Pedal* pedal, xmlNode* element) {
  loadProgram(tikkaOf(pedal), element);
  return 1;
}

// The host's toggle of the slot and its programs leave the tempo alone.
void extraSetActive(Pedal*, int) {}
int extraSetProgramFromListIndex(Pedal*, int) { return 0; }
Pedal* extraClone(Pedal*) { return nullptr; }

// [worker] The host has closed our client already; the transport is left
// as it is.
void extraDestroy(Pedal* pedal) {
  auto* record = recordOf<TapTempo>(pedal);
  TapTempo* t = record->state;
  if (t == nullptr) return;
  if (t->timer) t->timer->stop();
  if (t->editorShown) {
    gdk_threads_enter();
    closeEditor(*t);
    gdk_threads_leave();
  }
  releasePictures(*t);
  std::free(pedal->params);
  pedal->params = nullptr;
  pedal->paramCount = 0;
  char* ownClientName = t->ownClientName;
  delete t;
  record->state = nullptr;
  freeCommonFields(pedal, ownClientName);
}

}  // extern "C"
