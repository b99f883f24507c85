// What every control surface does to the board: the feet and the screens
// now, a remote later. The board's settings by name, the changed mark and
// its one writer, switching a pedal on or off, moving one, applying a
// program, recording the working copy, and loading and saving boards.
// Each call says what came of it and leaves nothing half done: a refused
// call changes nothing. The surfaces never set the mark or the settings
// themselves, and the interface hears of a change through its listener.
//
// [ui]: called with the GDK lock held, which guards the board's globals
// and the settings document; boardApplyProgram may also run on a worker
// holding no lock.
#pragma once

#include <functional>
#include <string>

#include "host/storage/board_files.h"
#include "host/storage/board_settings.h"

enum class BoardStatus {
  kDone,
  kNoChain,      // the chain is not there (start-up, shutdown)
  kEmptySlot,    // no pedal in the slot
  kOutOfRange,   // a slot or a value outside what there is
  kNotSaved,     // a file could not be written (nothing changed)
  kUnusableName, // a board name that cannot stand as a file name
  kUnreadable,   // a board file that is missing or does not parse (left as it is)
  kEnding        // the host is ending: no work starts any more
};

// What the board operations tell the interface.
enum class BoardEvent {
  kChangedMark,  // the mark (or the board's name) changed: titles that show it refresh
  kAssignments   // the controller assignments were rebuilt: the knob's label follows
};
using BoardListener = void (*)(BoardEvent event);
// The interface registers one at start-up; none by default. [ui]
void boardSetListener(BoardListener listener);

// ---- the changed mark (boardChanged, board_files.h) -------------------------

// An edit the saved board does not have: the mark is set (the working
// copy's "edited" follows with its next record). [ui]
void boardMarkChanged();

// ---- settings ---------------------------------------------------------------

enum class BoardSetting { kOnePedalActive, kLoadProgramWhileScrolling, kMidiClockOutput };
int boardSetting(BoardSetting setting);
// Sets a setting and marks the board changed: the two flags take 0 or 1;
// the MIDI clock output an index into the chain's MIDI outputs, which the
// chain starts sending to. kOutOfRange (nothing changed) otherwise. [ui]
BoardStatus boardChangeSetting(BoardSetting setting, int value);
// Writes the settings into the working copy. [ui]
BoardStatus boardRecordSettings();

// ---- pedals -----------------------------------------------------------------

// The slot's pedal goes on or off: with one pedal active at a time, every
// other effect that is on goes off first; the instance's clones follow (a
// clone that is on keeps the assignments, which are rebuilt); the pedal's
// LED state follows its own; the working copy records the slots. [ui]
BoardStatus boardTogglePedal(int slot);

// The pedal of `from` changes places with its neighbour in `to` (the two
// are next to each other); `placed` gets where it now stands. The wiring
// follows with boardRewire, once, when the moves are done. Marks the board
// changed. [ui]
BoardStatus boardMovePedal(int from, int to, int* placed);
// Wires every slot again in one pass (after moves). [ui]
BoardStatus boardRewire();

// The pedal's program at list index `listIndex` is put in and the
// assignments rebuilt (the caller records the slot in the working copy
// with saveBoardInGlobalXML). [ui] or a worker holding no lock: a program
// may take a while to go in.
BoardStatus boardApplyProgram(int slot, int listIndex);

// ---- the working copy and board files ---------------------------------------

// Loads the saved board `name`: its file is read at once (kUnreadable,
// nothing changed, when it cannot be), then a worker loads it into the
// chain. Once it is in, the board takes the name and is as saved, the
// working copy records it, and `loaded` runs (holding no lock); a board
// that could not be put in changes nothing, and `failed` runs instead. [ui]
BoardStatus boardLoadFile(const std::string& name, std::function<void()> loaded, std::function<void()> failed);

// "SAVE BOARD": the board written to its file under `name` (trailing
// spaces trimmed), the working copy recording it; the mark is cleared.
// kUnusableName or kNotSaved leave the board, its name and its mark as
// they were. [ui]
BoardStatus boardSaveAs(const std::string& name);

// Renames a saved board (the working copy follows when it is the current
// one). False as renameBoard (board_files.h). [ui]
bool boardRename(const std::string& oldName, const std::string& newName);

// Start-up: the board recorded in the working copy (or the empty board),
// its mark as the working copy's "edited" says. [worker] (the start-up
// thread, before any screen runs)
void boardLoadWorkingCopy();
