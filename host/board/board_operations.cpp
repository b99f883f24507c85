/*
 * Carries edits from the control surfaces into the chain, the board settings and the board files,
 * and reports what came of them as a status. An operation checks the chain or its arguments first,
 * makes the change, and then sets the mark or saves, so that an early refusal leaves these alone.
 * The changed mark, the settings and one listener pointer are the shared state, guarded by the GDK
 * lock. Moving pedals leaves the wiring as it was until boardRewire runs, while loading a board
 * goes on in a worker after the call has returned.
 */
#include "host/board/board_operations.h"

#include <memory>

#include "host/audio/chain.h"
#include "host/audio/chain_slots.h"
#include "host/audio/controller_assignments.h"
#include "host/core/gdk_lock.h"
#include "host/core/workers.h"
#include "host/core/utils.h"
#include "host/pedals/pedal.h"
#include "host/storage/global_settings.h"

// The one way to the changed mark's key (board_files.h).
BoardMarkKey boardOperationsKey() { return BoardMarkKey{}; }

namespace {

// Called directly by tell, on the thread that made the change and with the GDK lock held; after a
// board load that thread is the worker. While it is null, events are dropped.
BoardListener listener = nullptr;

void tell(BoardEvent event) {
  if (listener != nullptr) listener(event);
}

// The mark is written each time, but the listener hears only of a flip: going from 0 to 1 sends an
// event, a second edit at 1 sends none.
void setMark(int changed) {
  const bool flips = (boardChanged != 0) != (changed != 0);
  setBoardChangedMark(boardOperationsKey(), changed != 0 ? 1 : 0);
  if (flips) tell(BoardEvent::kChangedMark);
}

// Points into the live settings, so one lookup serves both reading and writing. Null means a value
// outside the enum, which callers must test for.
int* settingField(BoardSetting setting) {
  switch (setting) {
    case BoardSetting::kOnePedalActive:
      return &boardSettings.onePedalActive;
    case BoardSetting::kLoadProgramWhileScrolling:
      return &boardSettings.loadProgramWhileScrolling;
    case BoardSetting::kMidiClockOutput:
      return &boardSettings.midiClockOutput;
  }
  return nullptr;
}

// The chain is given the output's name, while the settings keep its index. An empty name counts as
// no such output, and the index is stored only after the chain has been told.
BoardStatus setClockOutput(int index) {
  Chain* chain = masterChain;
  if (chain == nullptr) return BoardStatus::kNoChain;
  const std::string name = chainMIDIDestName(chain, index);
  if (index < 0 || name.empty()) return BoardStatus::kOutOfRange;
  chainSetMIDIClockOutput(chain, name.c_str());
  boardSettings.midiClockOutput = index;
  return BoardStatus::kDone;
}

// Only one effect plays at a time: every other effect that is on goes off
// (extras keep their state). Inside a slot reader.
void switchOffOtherEffects(Chain* chain, int slot) {
  for (int other = 0; other < chain->numSlots; ++other) {
    Pedal* pedal = chainSlotPedal(chain, other);
    // The caller's own slot is left out because boardTogglePedal sets it afterwards; empty slots,
    // other kinds and effects already off need no call.
    if (other == slot || pedal == nullptr || pedal->kind != PEDAL_KIND_EFFECT || pedalLoadActive(pedal) == 0) continue;
    chainSetPedalActive(chain, other, 0);
  }
}

}  // namespace

void boardSetListener(BoardListener l) { listener = l; }

void boardMarkChanged() {
  requireGdkLock("boardMarkChanged");
  setMark(1);
}

int boardSetting(BoardSetting setting) {
  const int* field = settingField(setting);
  return field != nullptr ? *field : 0;
}

BoardStatus boardChangeSetting(BoardSetting setting, int value) {
  requireGdkLock("boardChangeSetting");
  if (setting == BoardSetting::kMidiClockOutput) {
    // The clock output has its own range check against the chain's list, so it must not reach the
    // 0 or 1 test below, which would refuse index 2.
    if (const BoardStatus status = setClockOutput(value); status != BoardStatus::kDone) return status;
  } else {
    int* field = settingField(setting);
    if (field == nullptr || value < 0 || value > 1) return BoardStatus::kOutOfRange;
    *field = value;
  }
  boardMarkChanged();
  return BoardStatus::kDone;
}

BoardStatus boardRecordSettings() {
  requireGdkLock("boardRecordSettings");
  // The settings go into the board's node before the save, so that the save finds the new values
  // there.
  saveBoardSettings(globalBoardNode);
  return saveBoardInGlobalXML(kSaveUpdateSlots) ? BoardStatus::kDone : BoardStatus::kNotSaved;
}

BoardStatus boardTogglePedal(int slot) {
  requireGdkLock("boardTogglePedal");
  Chain* chain = masterChain;
  if (chain == nullptr) return BoardStatus::kNoChain;
  // Read before other effects are switched off, since the new state is derived from it: 0 becomes
  // 1, anything above becomes 0. A negative answer means there is no pedal to toggle.
  const int wasActive = chainGetPedalActive(chain, slot);
  if (wasActive < 0) return BoardStatus::kEmptySlot;
  bool shared = false;
  {
    // The pedal pointer is used only while the slot reader lives; what is needed later leaves the
    // block as the plain flag `shared`.
    ChainSlotReader reading(chain);
    Pedal* pedal = chainSlotPedal(chain, slot);
    if (pedal == nullptr) return BoardStatus::kEmptySlot;
    if (boardSettings.onePedalActive != 0 && pedal->kind == PEDAL_KIND_EFFECT) switchOffOtherEffects(chain, slot);
    shared = pedalInstanceCount(pedal) > 1;
  }
  chainSetPedalActive(chain, slot, wasActive == 0 ? 1 : 0);
  if (shared) {
    // Only the clone that is on keeps its assignments.
    chainUpdateControllerAssignmentsFromPedals(chain);
    tell(BoardEvent::kAssignments);
  }
  saveBoardInGlobalXML(kSaveUpdateSlots);
  return BoardStatus::kDone;
}

BoardStatus boardMovePedal(int from, int to, int* placed) {
  requireGdkLock("boardMovePedal");
  Chain* chain = masterChain;
  if (chain == nullptr) return BoardStatus::kNoChain;
  if (to < 0 || to >= chain->numSlots) return BoardStatus::kOutOfRange;
  // A negative result is a refused move: `placed` is then not written and the board is not marked.
  const int at = chainMovePedal(chain, from, to);
  if (at < 0) return BoardStatus::kOutOfRange;
  if (placed != nullptr) *placed = at;
  boardMarkChanged();
  return BoardStatus::kDone;
}

BoardStatus boardRewire() {
  requireGdkLock("boardRewire");
  Chain* chain = masterChain;
  if (chain == nullptr) return BoardStatus::kNoChain;
  chainReconnectAudio(chain);
  chainReconnectMIDI(chain);
  return BoardStatus::kDone;
}

BoardStatus boardApplyProgram(int slot, int listIndex) {
  Chain* chain = masterChain;
  if (chain == nullptr) return BoardStatus::kNoChain;
  if (slot < 0 || slot >= chain->numSlots) return BoardStatus::kOutOfRange;
  {
    ChainSlotReader reading(chain);
    Pedal* pedal = chainSlotPedal(chain, slot);
    if (pedal == nullptr) return BoardStatus::kEmptySlot;
    pedalSetProgramFromListIndex(pedal, listIndex);
  }
  chainUpdateControllerAssignmentsFromPedals(chain);
  return BoardStatus::kDone;
}

BoardStatus boardLoadFile(const std::string& name, std::function<void()> loaded, std::function<void()> failed) {
  requireGdkLock("boardLoadFile");
  XmlDocument doc = readBoardFile(name);
  if (!doc) return BoardStatus::kUnreadable;
  // A worker's task is copyable; the document it takes is not.
  auto parsed = std::make_shared<XmlDocument>(std::move(doc));
  // The inner block ends the GDK lock before `loaded` runs, so the callback may take that lock
  // itself. The event is sent even when the mark was already 0.
  auto taken = [loaded = std::move(loaded)] {
    {
      GdkLock gdk;
      setBoardChangedMark(boardOperationsKey(), 0);
      tell(BoardEvent::kChangedMark);  // the name too
    }
    if (loaded) loaded();
  };
  // kDone says only that the worker was started; how the load ends is told by the callbacks. The
  // document is moved out of its shared holder, so the task can run only once.
  const bool started = uiStartWorkerTask([parsed, name, taken = std::move(taken), failed = std::move(failed)] {
    threadLoadBoard(std::move(*parsed), name, taken, failed);
  });
  return started ? BoardStatus::kDone : BoardStatus::kEnding;
}

BoardStatus boardSaveAs(const std::string& name) {
  requireGdkLock("boardSaveAs");
  std::string trimmed = name;
  trimRightSpaces(trimmed);
  if (!boardNameIsUsable(trimmed)) return BoardStatus::kUnusableName;
  const int was = boardChanged;
  // The working copy records the board as saved.
  setBoardChangedMark(boardOperationsKey(), 0);
  // On failure the earlier mark comes back, for example 1, then 0, then 1 again. The listener is
  // not told, as nothing it shows has changed.
  if (!createBoard(trimmed)) {
    setBoardChangedMark(boardOperationsKey(), was);
    return BoardStatus::kNotSaved;
  }
  tell(BoardEvent::kChangedMark);
  return BoardStatus::kDone;
}

bool boardRename(const std::string& oldName, const std::string& newName) {
  requireGdkLock("boardRename");
  if (!renameBoard(oldName, newName)) return false;
  tell(BoardEvent::kChangedMark);  // the title shows the name
  return true;
}

// The mark is cleared before loading and set again only when loadWorkingBoard returns true. Both
// writes bypass the listener.
void boardLoadWorkingCopy() {
  setBoardChangedMark(boardOperationsKey(), 0);
  if (loadWorkingBoard()) setBoardChangedMark(boardOperationsKey(), 1);
}
