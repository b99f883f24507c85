// Ordala's exported functions, bound by the host by name.
#include <cstdlib>

#include "extras/common/kelvo_exports.h"
#include "extras/setlist/ordala.h"

using namespace kelvo::ordala;

namespace {


// "midi-in" is read and nothing is done with it.
int emptyMidi(jack_nframes_t nframes, SetList& l) {
  forEachMidiEvent(l.ports.midiIn, nframes, [](const jack_midi_event_t&) {});
  return 0;
}

}  // namespace

extern "C" {

// [worker]
Pedal* extraInit(HostContext* context, int* editorButtonAction, char* moduleDir) {
  auto* record = newRecord<SetList>();
  if (record == nullptr) return nullptr;
  auto* l = new SetList;
  record->state = l;
  record->extra.moduleDir = moduleDir;
  record->extra.hostContextRef = context;
  l->pedal = &record->extra.pedal;
  l->context = context;
  l->editorButtonAction = editorButtonAction;
  Pedal* pedal = l->pedal;
  fillCommonFields(pedal, ModuleIdentity{"Ordala", "Ordala", 1, 0, 1, 0});
  pedal->maxUserPrograms = kSceneCount;
  // calloc leaves every position null, so the pedal starts with no scenes.
  pedal->userPrograms = static_cast<UserProgram**>(std::calloc(kSceneCount, sizeof(UserProgram*)));
  if (pedal->userPrograms == nullptr) {
    // Undoes the steps so far. The pedal lies inside the record, so the record has to be freed
    // last.
    freeCommonFields(pedal, pedal->clientName);
    delete l;
    std::free(record);
    return nullptr;
  }
  // Never cleared: the host records the slot whenever the edit view is left.
  pedal->edited = 1;
  // Without a master client no client is opened, and the pedal is still returned for its pages to
  // work.
  if (context != nullptr && context->masterClient != nullptr) {
    OwnClientRequest request;
    request.name = "Ordala";
    request.process = extraProcess;
    openOwnClient(pedal, request, l->ports);
  }
  // Taken after openOwnClient has had the pedal, so it is the name extraInit leaves behind.
  // extraDestroy passes this pointer on, whatever pedal->clientName holds by then.
  l->ownClientName = pedal->clientName;
  return pedal;
}

// [rt]
int extraProcess(jack_nframes_t nframes, void* record) { return emptyMidi(nframes, setListOf(static_cast<Pedal*>(record))); }

// [ui]
int extraCreatePedalWidget(Pedal* pedal) {
  createWidget(setListOf(pedal));
  return 1;
}
void extraSetActive(Pedal* pedal, int on) {
  // `active` is a plain int; atomic_ref makes this store atomic towards other threads that access
  // it in the same way.
  std::atomic_ref<int>(pedal->active).store(on);
  pedal->ledState = on;
  redrawPedalWidget(pedal);
}
void extraUpdatePedalWidgetForBoardView(Pedal* pedal) { updateForBoardView(setListOf(pedal)); }
void extraUpdatePedalWidgetForEditView(Pedal* pedal, int selected) { updateForEditView(setListOf(pedal), selected); }
int extraEditButtonHandler(Pedal* pedal, int button, int released) {
  return editButton(setListOf(pedal), button, released);
}
void extraShowEditor(Pedal* pedal) { showEditor(setListOf(pedal)); }
int extraEditorButtonHandler(Pedal* pedal, int button, int released) {
  return editorButton(setListOf(pedal), button, released);
}
int extraEditorDialHandler(Pedal* pedal, int step) { return editorDial(setListOf(pedal), step); }
void extraCloseEditor(Pedal* pedal) { closeEditor(setListOf(pedal)); }
void extraSaveUserProgram(Pedal* pedal, int position, const char* name) { saveScene(setListOf(pedal), position, name); }
void extraRenameUserProgram(Pedal* pedal, int position, const char* name) {
  renameScene(setListOf(pedal), position, name);
}
void extraDeleteUserProgram(Pedal* pedal, int position) { deleteScene(setListOf(pedal), position); }

// [any] A scene is put on the board only from the edit view.
int extraSetProgramFromListIndex(Pedal* pedal, int listIndex) {
  // Only the number is recorded here. An index out of range leaves programListIndex as it was, yet
  // is returned unchanged: -1 gives -1.
  if (listIndex >= 0 && listIndex < kSceneCount) pedal->programListIndex = listIndex;
  return listIndex;
}
void extraSaveDefaultProgramToXML(Pedal* pedal, xmlNode* slot) {
  if (slot != nullptr) saveScenes(setListOf(pedal), slot);
}

// [worker], before the pedal is placed.
int extraLoadDefaultProgramFromXML(Pedal* pedal, xmlNode* element) {
  loadScenes(setListOf(pedal), element);
  return 1;
}

// [worker] The host has closed our client already.
void extraDestroy(Pedal* pedal) {
  auto* record = recordOf<SetList>(pedal);
  SetList* l = record->state;
  // The state is set to null at the end, so a second call stops here.
  if (l == nullptr) return;
  // Stopped before anything is taken apart, so that no later tick works on a half-destroyed set
  // list.
  if (l->timer) l->timer->stop();
  if (l->editorBuilt) {
    // This runs on a worker, and closing the editor touches GTK widgets, so the GDK lock has to be
    // taken around it.
    gdk_threads_enter();
    closeEditor(*l);
    gdk_threads_leave();
  }
  // Every position is set to null while the array still exists; only then is the array freed.
  for (int position = 0; position < kSceneCount; ++position) placeScene(*l, position, nullptr);
  std::free(pedal->userPrograms);
  pedal->userPrograms = nullptr;
  // Copied out because deleting the SetList takes its field away, while freeCommonFields needs the
  // name afterwards. The pedal outlives that delete, as it belongs to the record.
  char* ownClientName = l->ownClientName;
  delete l;
  record->state = nullptr;
  freeCommonFields(pedal, ownClientName);
}

}  // extern "C"
