// Dispatchers of the pedal interface and the loader that picks the kind of
// pedal from its name. The dispatchers of the [ui] entries check, in the
// checking builds, that the GDK lock is held.
#include "host/pedals/pedal.h"

#include <gtk/gtk.h>

#include <atomic>
#include <cstring>

#include "host/core/gdk_lock.h"
#include "host/pedals/extra.h"

namespace {

// Set once at start-up by the effect code; read by loading threads.
std::atomic<EffectLoader> effectLoader{nullptr};
// Both readers stay null until their setters run. Users load the pointer once into a local and
// test that copy, so a store from another thread cannot fall between the test and the call.
std::atomic<EffectProgramNameReader> effectProgramNameReader{nullptr};
std::atomic<EffectProgramStateReader> effectProgramStateReader{nullptr};

// Run before the entry is called, so a missing entry, or one that writes nothing, leaves an empty
// text instead of the buffer's old bytes. A null buffer is skipped here but still handed on to the
// entry.
void clearText(char* textOut) {
  if (textOut != nullptr) textOut[0] = '\0';
}

}  // namespace

int pedalCreateWidget(Pedal* pedal) {
  requireGdkLock("pedalCreateWidget");
  return pedal->ops.createWidget != nullptr ? pedal->ops.createWidget(pedal) : 0;
}

// Goes through the entry only; pedal->active is not written here, so without an entry the flag
// keeps its value.
void pedalSetActive(Pedal* pedal, int on) {
  requireGdkLock("pedalSetActive");
  if (pedal->ops.setActive != nullptr) pedal->ops.setActive(pedal, on);
}

int pedalSetVolume(Pedal* pedal, int volume) {
  requireGdkLock("pedalSetVolume");
  return pedal->ops.setVolume != nullptr ? pedal->ops.setVolume(pedal, volume) : 0;
}

// No GDK lock is asked for here or in pedalSetParam, unlike the calls for a parameter's text. A
// result of 0.0 can be a real value or mean that the entry is empty.
float pedalGetParam(Pedal* pedal, int index) {
  return pedal->ops.getParam != nullptr ? pedal->ops.getParam(pedal, index) : 0.0f;
}

// Index, value and time limit are passed on as given; any range check is up to the entry.
void pedalSetParam(Pedal* pedal, int index, float value, int timeLimitMs) {
  if (pedal->ops.setParam != nullptr) pedal->ops.setParam(pedal, index, value, timeLimitMs);
}

void pedalGetParamDisplay(Pedal* pedal, int index, char* textOut) {
  requireGdkLock("pedalGetParamDisplay");
  clearText(textOut);
  if (pedal->ops.getParamDisplay != nullptr) pedal->ops.getParamDisplay(pedal, index, textOut);
}

// Without an entry the result is 0 and the text is empty, so a caller may show the buffer either
// way.
int pedalGetParamName(Pedal* pedal, int index, char* textOut) {
  requireGdkLock("pedalGetParamName");
  clearText(textOut);
  return pedal->ops.getParamName != nullptr ? pedal->ops.getParamName(pedal, index, textOut) : 0;
}

void pedalSetDownmixAttenuationFactor(Pedal* pedal, int factor) {
  if (pedal->ops.setDownmixAttenuationFactor != nullptr) pedal->ops.setDownmixAttenuationFactor(pedal, factor);
}

int pedalMainButtonHandler(Pedal* pedal, int released) {
  requireGdkLock("pedalMainButtonHandler");
  return pedal->ops.mainButtonHandler != nullptr ? pedal->ops.mainButtonHandler(pedal, released) : 0;
}

// The text is cleared before the entry sees it, so the entry cannot read the previous text from
// the buffer.
int pedalEditDialHandler(Pedal* pedal, int step, char* textOut) {
  requireGdkLock("pedalEditDialHandler");
  clearText(textOut);
  return pedal->ops.editDialHandler != nullptr ? pedal->ops.editDialHandler(pedal, step, textOut) : 0;
}

int pedalEditButtonHandler(Pedal* pedal, int button, int released) {
  requireGdkLock("pedalEditButtonHandler");
  return pedal->ops.editButtonHandler != nullptr ? pedal->ops.editButtonHandler(pedal, button, released) : 0;
}

// Without an entry `*stateOut` is left as it was, so the caller has to give it a value beforehand.
int pedalSwitchButtonHandler(Pedal* pedal, int paramIndex, int value, int* stateOut) {
  return pedal->ops.switchButtonHandler != nullptr ? pedal->ops.switchButtonHandler(pedal, paramIndex, value, stateOut)
                                                   : 0;
}

int pedalSetDefaultProgram(Pedal* pedal) {
  return pedal->ops.setDefaultProgram != nullptr ? pedal->ops.setDefaultProgram(pedal) : 0;
}

// Takes an index in the shown list, not a file position; the two differ as soon as a position is
// empty.
int pedalSetProgramFromListIndex(Pedal* pedal, int listIndex) {
  return pedal->ops.setProgramFromListIndex != nullptr ? pedal->ops.setProgramFromListIndex(pedal, listIndex) : 0;
}

// Save, rename and delete take a position, while swap takes list indices. With positions 0 and 2
// occupied and 1 empty, the program at position 2 has list index 1;
// pedalGetUserProgramIndexFromListIndex turns 1 back into 2.
void pedalSaveUserProgram(Pedal* pedal, int position, const char* name) {
  requireGdkLock("pedalSaveUserProgram");
  if (pedal->ops.saveUserProgram != nullptr) pedal->ops.saveUserProgram(pedal, position, name);
}

void pedalSwapUserProgram(Pedal* pedal, int listIndexA, int listIndexB) {
  requireGdkLock("pedalSwapUserProgram");
  if (pedal->ops.swapUserProgram != nullptr) pedal->ops.swapUserProgram(pedal, listIndexA, listIndexB);
}

void pedalRenameUserProgram(Pedal* pedal, int position, const char* name) {
  requireGdkLock("pedalRenameUserProgram");
  if (pedal->ops.renameUserProgram != nullptr) pedal->ops.renameUserProgram(pedal, position, name);
}

void pedalDeleteUserProgram(Pedal* pedal, int position) {
  requireGdkLock("pedalDeleteUserProgram");
  if (pedal->ops.deleteUserProgram != nullptr) pedal->ops.deleteUserProgram(pedal, position);
}

int pedalLoadDefaultProgramFromXML(Pedal* pedal, struct _xmlNode* node) {
  return pedal->ops.loadDefaultProgramFromXML != nullptr ? pedal->ops.loadDefaultProgramFromXML(pedal, node) : 0;
}

void pedalSaveDefaultProgramToXML(Pedal* pedal, struct _xmlNode* slotNode) {
  if (pedal->ops.saveDefaultProgramToXML != nullptr) pedal->ops.saveDefaultProgramToXML(pedal, slotNode);
}

void pedalSelectProgramInPedalWidgetList(Pedal* pedal, int userProgramId, int listIndex) {
  requireGdkLock("pedalSelectProgramInPedalWidgetList");
  if (pedal->ops.selectProgramInPedalWidgetList != nullptr)
    pedal->ops.selectProgramInPedalWidgetList(pedal, userProgramId, listIndex);
}

// Null when the pedal has no clone entry, so the caller must test the result before using it.
Pedal* pedalClone(Pedal* pedal) {
  requireGdkLock("pedalClone");
  return pedal->ops.clone != nullptr ? pedal->ops.clone(pedal) : nullptr;
}

void pedalUpdatePedalWidgetForBoardView(Pedal* pedal) {
  requireGdkLock("pedalUpdatePedalWidgetForBoardView");
  if (pedal->ops.updatePedalWidgetForBoardView != nullptr) pedal->ops.updatePedalWidgetForBoardView(pedal);
}

void pedalUpdatePedalWidgetForEditView(Pedal* pedal, int enabled) {
  requireGdkLock("pedalUpdatePedalWidgetForEditView");
  if (pedal->ops.updatePedalWidgetForEditView != nullptr) pedal->ops.updatePedalWidgetForEditView(pedal, enabled);
}

// An entry takes over the label entirely. Only without one is the label emptied here, so that it
// does not go on showing the text of another pedal.
int pedalUpdateEditViewLabel(Pedal* pedal) {
  requireGdkLock("pedalUpdateEditViewLabel");
  if (pedal->ops.updateEditViewLabel != nullptr) return pedal->ops.updateEditViewLabel(pedal);
  // The label comes from the host context so that this works wherever the
  // main window was built.
  if (hostContext.lbDialFunc != nullptr) gtk_label_set_text(GTK_LABEL(hostContext.lbDialFunc), "");
  return 0;
}

int pedalUpdatePedalWidgetProgramList(Pedal* pedal) {
  requireGdkLock("pedalUpdatePedalWidgetProgramList");
  return pedal->ops.updatePedalWidgetProgramList != nullptr ? pedal->ops.updatePedalWidgetProgramList(pedal) : 0;
}

// Releasing the record is left to the entry; without one nothing happens here. The GDK lock is not
// checked.
void pedalDestroy(Pedal* pedal) {
  if (pedal->ops.destroy != nullptr) pedal->ops.destroy(pedal);
}

int pedalGetParamCount(Pedal* pedal) { return pedal == nullptr ? 0 : pedal->paramCount; }

// The text is cleared before the kind is tested, so an extra, or an effect while no reader is set,
// gives an empty name.
void pedalGetCurrentProgramName(Pedal* pedal, char* textOut) {
  clearText(textOut);
  if (pedal->kind != PEDAL_KIND_EFFECT) return;
  if (EffectProgramNameReader reader = effectProgramNameReader.load(); reader != nullptr) reader(pedal, textOut);
}

// The reason is cleared first so that one from an earlier load cannot be taken for this one's. A
// null name and a missing effect loader both fail with the reason left empty.
Pedal* pedalLoad(const char* name, const char* skinName, std::string* whyNot) {
  if (whyNot != nullptr) whyNot->clear();
  if (name == nullptr) return nullptr;
  // Tested before the effect loader is fetched, so modules load even while no effect loader is
  // set.
  if (extraIsModuleName(name)) return extraLoad(name, skinName, whyNot);
  EffectLoader loader = effectLoader.load();
  return loader != nullptr ? loader(name, skinName, whyNot) : nullptr;
}

// Storing null puts back the starting state, in which effect names fail to load.
void pedalSetEffectLoader(EffectLoader loader) { effectLoader.store(loader); }

void pedalSetEffectProgramNameReader(EffectProgramNameReader reader) { effectProgramNameReader.store(reader); }

void pedalSetEffectProgramStateReader(EffectProgramStateReader reader) { effectProgramStateReader.store(reader); }

// An effect is read by its reader, which can take the client's lock. The plain copy below serves
// the other kinds, and effects as long as no reader is set.
PedalProgramState pedalProgramState(Pedal* pedal) {
  if (pedal->kind == PEDAL_KIND_EFFECT)
    if (EffectProgramStateReader reader = effectProgramStateReader.load(); reader != nullptr) return reader(pedal);
  // The values are matched by order, and the members of PedalProgramState are all int, so swapping
  // two of them would compile unnoticed.
  return PedalProgramState{pedal->programType, pedal->programListIndex, pedal->userProgramId, pedal->edited};
}
