// Boards on disk: the saved board files in BOARDS_PATH and the working copy
// (the "Board" element of global.xml), both in the same layout. Reading a
// board places its pedals in the chain; saving writes the chain back.
#pragma once

#include <libxml/tree.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/audio/board_loading.h"
#include "host/storage/global_settings.h"

// Longest board name kept, as the screens and the host context expect.
inline constexpr std::size_t kBoardNameSize = 100;

extern std::string boardName;  // the current board; at most kBoardNameSize - 1 bytes

// The changed mark: 1 when the working copy differs from the saved board.
// Read anywhere (with the GDK lock held); written only by the board
// operations (host/board/board_operations.h), the one writer, which also
// tells the screens. The key to it is theirs alone.
extern const int& boardChanged;
class BoardMarkKey {
  friend BoardMarkKey boardOperationsKey();
  BoardMarkKey() = default;
};
void setBoardChangedMark(BoardMarkKey key, int changed);

// What loading a board needs from the chain and the screens. The chain's
// own functions are the defaults; the screens add resetParamPage
// (ops = boardChainOps(); ops.resetParamPage = ...; setBoardChainOps(ops))
// and tests replace the rest. An empty entry is skipped (a missing loader
// is reported).
struct BoardChainOps {
  std::function<bool(Chain*, const std::vector<BoardSlotRecord>&)> loadBoard;  // chainLoadBoard
  std::function<void(Chain*)> updateControllerAssignments;                 // chainUpdateControllerAssignmentsFromPedals
  std::function<int(Chain*, const char* name)> setMIDIClockOutput;         // chainSetMIDIClockOutput
  std::function<void(Chain*)> reconnectAudio;                              // chainReconnectAudio
  std::function<void(int slot)> resetParamPage;                            // the slot's selected parameter and page to 0
};
void setBoardChainOps(BoardChainOps ops);
const BoardChainOps& boardChainOps();

// Save modes besides a slot number.
inline constexpr int kSaveUpdateSlots = -2;  // update the existing "Slot" elements
inline constexpr int kSaveAllSlots = -1;     // rebuild every "Slot" element

// Reads a "Board" element into masterChain, boardName and boardSettings.
// False when the chain did not take the board (none of its pedals could be
// loaded, or there is no chain): then the name, the settings and the board
// playing stay as they were.
bool loadBoard(xmlNodePtr board);

// The slot records of a "Board" element, one per slot at its index (slots
// at or beyond NUM_PEDAL_SLOTS are left out). "prog_type", "prog_index",
// "active" and "edited", which a hand-made board may lack, read as "0".
std::vector<BoardSlotRecord> readBoardSlots(xmlNodePtr board);

// Writes masterChain into `board` (mode -2, -1 or a slot number) and saves
// `doc` atomically to `fileName`. False when the file could not be written.
bool saveBoard(xmlDocPtr doc, xmlNodePtr board, const std::string& fileName, int mode);

// Writes slot `slot` of masterChain into its "Slot" element.
void saveSlotAttributes(xmlNodePtr slotElement, int slot);

// Writes boardSettings into the element's "Settings".
void saveBoardSettings(xmlNodePtr board);

// The board as it stands, in a document of its own (what saving every slot
// and the board settings would write): pedals, programs, edited values,
// on/off states, sources. [ui] With the GDK lock held.
XmlDocument boardSnapshot();

// Records boardChanged in the working copy's "edited", then saves the
// working copy into global.xml with `mode`.
bool saveBoardInGlobalXML(int mode);

// "%s/%s.brd" of BOARDS_PATH.
std::string boardFilePath(const std::string& name);

// False for names that cannot stand as a file name: empty or only spaces,
// containing "/" or a control character, or beginning with ".".
bool boardNameIsUsable(const std::string& name);

// Parses a board file. None (with a line on standard output and `error`
// set) when it is missing, does not parse or holds no "Board"; the file
// itself is left as it is.
XmlDocument readBoardFile(const std::string& name, std::string* error = nullptr);

// "SAVE BOARD": trims the name, makes it the current board, writes the
// chain to its file and records it in the working copy (with the mark as
// it stands: the board operations clear it first). False (nothing written,
// the name as it was) for an unusable name or a failed write.
bool createBoard(std::string name);

// The board-loading worker: loads the parsed board into the chain, names it
// `name` (the board's file name), copies it into the working copy as saved
// ("edited" 0: the board operations clear the mark in `loaded`) and calls
// `loaded` (the screens show the board there, taking the GDK lock). When
// the board could not be loaded, nothing changes and `failed` is called
// instead. [worker] The caller holds no lock.
void threadLoadBoard(XmlDocument doc, const std::string& name, const std::function<void()>& loaded = {},
                     const std::function<void()>& failed = {});

// Renames a saved board; when it is the current one the working copy
// follows. False when the new name is unusable, a different board of that
// name exists, or the file could not be renamed (then nothing changed).
bool renameBoard(const std::string& oldName, std::string newName);

// Removes a saved board file.
bool deleteBoard(const std::string& name);

// Start-up: loads the board recorded in global.xml (or starts with the
// empty board "EMPTYBOARD" when the boot menu asked for it). True when the
// working copy's "edited" says it differs from its saved board.
bool loadWorkingBoard();
