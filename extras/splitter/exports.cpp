// Zonara's exported functions, bound by the host by name.
#include <gdk/gdk.h>

#include <cstdio>
#include <cstdlib>

#include "extras/common/kelvo_exports.h"
#include "extras/splitter/zonara.h"

using namespace kelvo::zonara;

namespace {


// The client "Zonara" with "midi-in", the zones' outputs "1" to "4", "ALL"
// and "BASS", under the name the server gives (the wiring finds a second
// splitter's ports by theirs). A server that refuses leaves the module
// without MIDI.
void openClient(Splitter& s) {
  // extraProcess is handed over here, so the JACK thread may call it as soon as the client runs.
  // It takes its argument for the pedal and finds the Splitter through it, which is why extraInit
  // links record, state and pedal before calling this.
  OwnClientRequest request;
  request.name = "Zonara";
  request.midiOutputs = {"1", "2", "3", "4", "ALL", "BASS"};
  request.process = extraProcess;
  if (!openOwnClient(s.pedal, request, s.ports)) std::printf("Zonara: it runs without MIDI\n");
}

}  // namespace

extern "C" {

// [worker]
Pedal* extraInit(HostContext* context, int* editorButtonAction, char* moduleDir) {
  auto* record = newRecord<Splitter>();
  if (record == nullptr) return nullptr;
  auto* s = new Splitter;
  record->state = s;
  record->extra.moduleDir = moduleDir;
  record->extra.hostContextRef = context;
  s->pedal = &record->extra.pedal;
  s->context = context;
  s->editorButtonAction = editorButtonAction;
  Pedal* pedal = s->pedal;
  fillCommonFields(pedal, ModuleIdentity{"Zonara", "Zonara", 1, 0, 1, 0});
  pedal->active = 1;
  pedal->maxUserPrograms = kProgramCount;
  // Zeroed, so every position starts without a program. Both arrays come from calloc because
  // extraDestroy releases them with std::free.
  pedal->userPrograms = static_cast<UserProgram**>(std::calloc(kProgramCount, sizeof(UserProgram*)));
  pedal->userProgramCount = static_cast<int*>(std::calloc(1, sizeof(int)));
  pedal->programType = 1;
  pedal->userProgramId = -1;
  if (pedal->userPrograms == nullptr || pedal->userProgramCount == nullptr) {
    // Either allocation may have succeeded, and std::free ignores a null pointer. The record goes
    // last, since the pedal whose fields are freed here lies inside it.
    std::free(pedal->userPrograms);
    std::free(pedal->userProgramCount);
    freeCommonFields(pedal, pedal->clientName);
    delete s;
    std::free(record);
    return nullptr;
  }
  openClient(*s);
  // Taken after openClient, when the client has its final name. extraDestroy passes this pointer
  // to freeCommonFields instead of reading the pedal's clientName at that time.
  s->ownClientName = pedal->clientName;
  openProgramFile(*s);
  return pedal;
}

// [rt]
int extraProcess(jack_nframes_t nframes, void* record) { return process(nframes, splitterOf(static_cast<Pedal*>(record))); }

// [ui]
int extraCreatePedalWidget(Pedal* pedal) {
  createWidget(splitterOf(pedal));
  return 1;
}
void extraSetActive(Pedal* pedal, int on) { setActive(splitterOf(pedal), on); }
void extraUpdatePedalWidgetForBoardView(Pedal* pedal) { updateForBoardView(splitterOf(pedal)); }
void extraUpdatePedalWidgetForEditView(Pedal* pedal, int selected) { updateForEditView(splitterOf(pedal), selected); }
int extraEditButtonHandler(Pedal* pedal, int button, int released) {
  return editButton(splitterOf(pedal), button, released);
}
void extraShowEditor(Pedal* pedal) { showEditor(splitterOf(pedal)); }
int extraEditorButtonHandler(Pedal* pedal, int button, int released) {
  return editorButton(splitterOf(pedal), button, released);
}
int extraEditorDialHandler(Pedal* pedal, int step) { return editorDial(splitterOf(pedal), step); }
void extraCloseEditor(Pedal* pedal) { closeEditor(splitterOf(pedal)); }
void extraSaveUserProgram(Pedal* pedal, int position, const char* name) { saveProgram(splitterOf(pedal), position, name); }

// [any]
int extraSetProgramFromListIndex(Pedal* pedal, int listIndex) { return selectProgram(splitterOf(pedal), listIndex); }
void extraSaveDefaultProgramToXML(Pedal* pedal, xmlNode* slot) {
  // Without a slot there is nowhere to write, so the zones are left unsaved.
  if (slot != nullptr) saveZones(splitterOf(pedal), slot);
}

// [worker], or [ui] for a set-list scene.
int extraLoadDefaultProgramFromXML(Pedal* pedal, xmlNode* element) {
  loadZones(splitterOf(pedal), element);
  return 1;
}

// [worker] The host has closed our client already.
void extraDestroy(Pedal* pedal) {
  auto* record = recordOf<Splitter>(pedal);
  Splitter* s = record->state;
  // The state is cleared at the end of this function, so a second call for the same pedal stops
  // here.
  if (s == nullptr) return;
  // Its callback uses the Splitter, so it must stop before anything below is taken apart.
  if (s->labelTimer) s->labelTimer->stop();
  if (s->editorBuilt) {
    // This runs on a worker, and closeEditor destroys widgets, so the GDK lock is taken around it.
    // The Splitter must still be whole here, because closeEditor first takes in the notes learned
    // so far.
    gdk_threads_enter();
    closeEditor(*s);
    gdk_threads_leave();
  }
  closeProgramFile(*s);
  std::free(pedal->userPrograms);
  pedal->userPrograms = nullptr;
  std::free(pedal->userProgramCount);
  pedal->userProgramCount = nullptr;
  // Copied out before the Splitter that holds it is deleted; freeCommonFields needs it afterwards.
  char* ownClientName = s->ownClientName;
  delete s;
  record->state = nullptr;
  freeCommonFields(pedal, ownClientName);
}

}  // extern "C"
