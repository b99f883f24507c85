// The pedal interface: every caller goes through these dispatchers, which
// call the entry of the pedal's own operation table and give a neutral
// result when the entry is empty. They do not check the pedal itself
// (except pedalGetParamCount and the user-program index functions). Each
// has the thread class of its entry (kelvo_pedal.h, in the words of
// kelvo_threads.h); those of the [ui] entries check the GDK lock in the
// checking builds.
#pragma once

#include <atomic>
#include <string>

#include "extras/common/kelvo_extra.h"

int pedalCreateWidget(Pedal* pedal);
void pedalSetActive(Pedal* pedal, int on);
int pedalSetVolume(Pedal* pedal, int volume);
float pedalGetParam(Pedal* pedal, int index);
// timeLimitMs: 5 for controllers, 40 for the editing screens.
void pedalSetParam(Pedal* pedal, int index, float value, int timeLimitMs);
// textOut holds at least PEDAL_TEXT_SIZE characters.
void pedalGetParamDisplay(Pedal* pedal, int index, char* textOut);
int pedalGetParamName(Pedal* pedal, int index, char* textOut);
void pedalSetDownmixAttenuationFactor(Pedal* pedal, int factor);
int pedalMainButtonHandler(Pedal* pedal, int released);
int pedalEditDialHandler(Pedal* pedal, int step, char* textOut);
int pedalEditButtonHandler(Pedal* pedal, int button, int released);
int pedalSwitchButtonHandler(Pedal* pedal, int paramIndex, int value, int* stateOut);
int pedalSetDefaultProgram(Pedal* pedal);
int pedalSetProgramFromListIndex(Pedal* pedal, int listIndex);
void pedalSaveUserProgram(Pedal* pedal, int position, const char* name);
void pedalSwapUserProgram(Pedal* pedal, int listIndexA, int listIndexB);
void pedalRenameUserProgram(Pedal* pedal, int position, const char* name);
void pedalDeleteUserProgram(Pedal* pedal, int position);
int pedalLoadDefaultProgramFromXML(Pedal* pedal, struct _xmlNode* node);
void pedalSaveDefaultProgramToXML(Pedal* pedal, struct _xmlNode* slotNode);
void pedalSelectProgramInPedalWidgetList(Pedal* pedal, int userProgramId, int listIndex);
Pedal* pedalClone(Pedal* pedal);
void pedalUpdatePedalWidgetForBoardView(Pedal* pedal);
void pedalUpdatePedalWidgetForEditView(Pedal* pedal, int enabled);
// Without an entry, clears the dial-function label "lbDialFunc".
int pedalUpdateEditViewLabel(Pedal* pedal);
int pedalUpdatePedalWidgetProgramList(Pedal* pedal);
void pedalDestroy(Pedal* pedal);

// paramCount; 0 for none.
int pedalGetParamCount(Pedal* pedal);
// Extras give an empty text; effects ask their plug-in. textOut holds at
// least PEDAL_TEXT_SIZE characters.
void pedalGetCurrentProgramName(Pedal* pedal, char* textOut);

// The program a pedal plays, read whole: an effect's program fields are
// changed under its client's lock by whatever thread puts a program in (the
// delayed program change runs on a worker, without the GDK lock), so they
// are read under it too. [any]
struct PedalProgramState {
  int programType = 0;        // 1 a user program
  int programListIndex = 0;
  int userProgramId = -1;
  int edited = 0;
};
PedalProgramState pedalProgramState(Pedal* pedal);

// Names beginning with "extra:" load a module (extraLoad), all others an
// effect through the effect loader. None on failure; then `whyNot`, when
// given, says why in words for the musician (translated; "it is not a
// plug-in file", the client's own message, ...), or is left empty when the
// loader could not tell.
Pedal* pedalLoad(const char* name, const char* skinName, std::string* whyNot = nullptr);

// The effect loader (effectLoad) and the current program name of an effect
// plug in here; until one is set, effect names fail to load. A loader that
// fails may set `*whyNot` (it may be null).
using EffectLoader = Pedal* (*)(const char* path, const char* skinName, std::string* whyNot);
using EffectProgramNameReader = void (*)(Pedal* pedal, char* textOut);
using EffectProgramStateReader = PedalProgramState (*)(Pedal* pedal);
void pedalSetEffectLoader(EffectLoader loader);
void pedalSetEffectProgramNameReader(EffectProgramNameReader reader);
void pedalSetEffectProgramStateReader(EffectProgramStateReader reader);

// The user-program index arithmetic lives in kelvo_extra.h (exported to
// modules): pedalUpdateNumUserPrograms, pedalGetListIndexFromUserProgramIndex,
// pedalGetUserProgramIndexFromListIndex, pedalGetUserProgramIDFromListIndex,
// pedalGetUserProgramListIndexFromID, pedalGetUserProgramName,
// pedalGetUserProgramList (free with pedalFreeUserProgramList).

// `active` is also read by the controller walks on other threads; the host
// writes and reads it through these.
inline void pedalStoreActive(Pedal* pedal, int on) {
  std::atomic_ref<int>(pedal->active).store(on, std::memory_order_relaxed);
}
inline int pedalLoadActive(const Pedal* pedal) {
  return std::atomic_ref<int>(const_cast<int&>(pedal->active)).load(std::memory_order_relaxed);
}

// How many slots share the pedal's instance (0 for a record without the
// count). Clones are made and destroyed on worker threads while the server's
// notification thread and the screens read it: every host access is atomic.
inline int pedalInstanceCount(const Pedal* pedal) {
  if (pedal->instanceCount == nullptr) return 0;
  return std::atomic_ref<int>(*pedal->instanceCount).load(std::memory_order_relaxed);
}

// The message catalogue's "USER %02d" filled with `listIndex`.
std::string pedalDefaultUserProgramName(int listIndex);
