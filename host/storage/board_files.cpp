/*
 * Boards move between XML and the chain here. Loading reads the header and one record per slot,
 * hands the records to the chain through replaceable operations, and takes in the name and
 * settings afterwards. Saving goes the other way: it holds a reader on the chain, writes the
 * pedals into "Slot" elements and passes the document to the atomic file writer. Saved board files
 * and the working copy inside the global document share these routines, and both take their name
 * from boardName, so that must be set before a save. Creating, loading or renaming a board
 * therefore ends by bringing the working copy up to date.
 */
#include "host/storage/board_files.h"

#include <glib/gi18n.h>
#include <libxml/parser.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "host/audio/chain.h"
#include "host/audio/controller_assignments.h"
#include "host/core/globals.h"
#include "host/core/sigpipe_block.h"
#include "host/core/utils.h"
#include "host/pedals/pedal.h"
#include "host/plugins/content_scans.h"
#include "host/storage/atomic_file.h"
#include "host/storage/board_settings.h"
#include "host/storage/xml_nodes.h"

std::string boardName;
namespace {
// Hidden in this file so that others see it only through the const reference below; a change has
// to come through setBoardChangedMark, which asks for the key.
int changedMark = 0;
}  // namespace
const int& boardChanged = changedMark;

void setBoardChangedMark(BoardMarkKey, int changed) { changedMark = changed; }

namespace {

using kelvo::xml::attribute;
using kelvo::xml::named;
using kelvo::xml::number;
using kelvo::xml::X;

// resetParamPage stays empty here, and loadSlots skips it until someone installs one.
BoardChainOps defaultChainOps() {
  BoardChainOps ops;
  ops.loadBoard = chainLoadBoard;
  ops.updateControllerAssignments = chainUpdateControllerAssignmentsFromPedals;
  ops.setMIDIClockOutput = chainSetMIDIClockOutput;
  ops.reconnectAudio = [](Chain* chain) { chainReconnectAudio(chain); };
  return ops;
}

BoardChainOps chainOps = defaultChainOps();

// Reads the leading number: "12abc" gives 12, while a missing text or one without leading digits,
// such as "abc", gives the fallback.
int toInt(const std::optional<std::string>& text, int fallback) {
  if (!text) return fallback;
  char* end = nullptr;
  long value = std::strtol(text->c_str(), &end, 10);
  return end == text->c_str() ? fallback : static_cast<int>(value);
}

void setNumber(xmlNodePtr node, const char* name, int value) { xmlSetProp(node, X(name), X(std::to_string(value))); }

// Looks at direct children only, so an element of the same name deeper in the tree is not found.
xmlNodePtr firstChild(xmlNodePtr parent, const char* name) {
  for (xmlNodePtr child = parent->children; child != nullptr; child = child->next)
    if (named(child, name)) return child;
  return nullptr;
}

xmlNodePtr findOrCreateChild(xmlNodePtr parent, const char* name) {
  xmlNodePtr child = firstChild(parent, name);
  return child != nullptr ? child : xmlNewChild(parent, nullptr, X(name), nullptr);
}

// Unlinked first, because xmlFreeNode does not take the node out of its parent's list. The pointer
// is dead afterwards, so a loop must fetch the next sibling before calling this.
void removeNode(xmlNodePtr node) {
  xmlUnlinkNode(node);
  xmlFreeNode(node);
}

// Cut at a whole UTF-8 character so a long name never ends in half of one.
std::string boundedBoardName(const std::string& name) { return utf8Prefix(name, kBoardNameSize - 1); }

// The smaller of the compiled limit and the chain's own count. Without a chain it is 0, so loops
// over the slots do nothing and no index is valid.
int slotCount() {
  Chain* chain = masterChain;
  if (chain == nullptr) return 0;
  return std::min<int>(NUM_PEDAL_SLOTS, chain->numSlots);
}

// The slot number of a "Slot" element when it addresses a slot of the chain.
std::optional<int> validSlotIndex(xmlNodePtr slot) {
  std::optional<int> index = number(slot, "index");
  if (!index || *index < 0 || *index >= slotCount()) return std::nullopt;
  return index;
}

xmlNodePtr appendDefaultSlot(xmlNodePtr board, int index) {
  xmlNodePtr slot = xmlNewChild(board, nullptr, X("Slot"), nullptr);
  setNumber(slot, "index", index);
  xmlSetProp(slot, X("effect"), X(""));
  for (const char* name : {"prog_type", "prog_index", "active", "edited"}) xmlSetProp(slot, X(name), X("0"));
  return slot;
}

// The pedal writes the parameters that differ from its program into the
// slot; a slot whose pedal is not edited keeps no stale copy.
void saveEditedProgram(xmlNodePtr slotElement, int slot) {
  Pedal* pedal = chainSlotPedal(masterChain.load(), slot);
  if (pedal != nullptr && pedal->edited) {
    pedalSaveDefaultProgramToXML(pedal, slotElement);
    return;
  }
  // Without this, values edited earlier would come back at the next load although the pedal now
  // plays its plain program.
  if (xmlNodePtr old = firstChild(slotElement, "UserProgram")) removeNode(old);
}

mode_t fileModeFor(const std::string& fileName) {
  // global.xml also holds the Wi-Fi password.
  return fileName == globalFilename ? 0600 : 0644;
}

// What a "Board" element says besides its slots, taken in only once the
// board has loaded.
struct BoardHeader {
  std::optional<std::string> name;
  int settings[2] = {0, 1};             // one pedal at a time, load while scrolling
  std::optional<std::string> clock;     // the MIDI clock destination's name
};

// Only reads, so a board that is refused later has changed nothing. A missing or unreadable value
// keeps the default from BoardHeader: OnePluginEnabled with "abc" stays 0.
BoardHeader readHeader(xmlNodePtr board) {
  BoardHeader header;
  header.name = attribute(board, "name");
  for (xmlNodePtr settings = board->children; settings != nullptr; settings = settings->next) {
    if (!named(settings, "Settings")) continue;
    for (xmlNodePtr child = settings->children; child != nullptr; child = child->next) {
      if (child->type != XML_ELEMENT_NODE) continue;
      std::optional<std::string> value = attribute(child, "value");
      if (named(child, "OnePluginEnabled")) {
        header.settings[0] = toInt(value, header.settings[0]);
      } else if (named(child, "AutoLoadProgramOnChange")) {
        header.settings[1] = toInt(value, header.settings[1]);
      } else if (named(child, "MIDIClockOutput") && value && !value->empty()) {
        header.clock = value;
      }
    }
  }
  return header;
}

// A board without a name attribute leaves boardName as it is, but the settings are always
// replaced. The file holds the clock destination by name and boardSettings holds it as a number; 0
// stands when the board names none.
void applyHeader(const BoardHeader& header) {
  if (header.name) boardName = boundedBoardName(*header.name);
  boardSettings.onePedalActive = header.settings[0];
  boardSettings.loadProgramWhileScrolling = header.settings[1];
  boardSettings.midiClockOutput = 0;
  if (header.clock && chainOps.setMIDIClockOutput)
    boardSettings.midiClockOutput = chainOps.setMIDIClockOutput(masterChain.load(), header.clock->c_str());
}

// The board's pedals into the chain, then the assignments rebuilt.
bool loadSlots(xmlNodePtr board) {
  Chain* chain = masterChain;
  if (chain == nullptr) {
    std::puts("Board: no chain to load the board into");
    return false;
  }
  // A missing loader is only reported: the steps below still run and the load counts as done. A
  // loader that returns false ends the load before them.
  if (!chainOps.loadBoard) {
    std::puts("Board: no chain loader installed; the board's pedals were not loaded");
  } else if (!chainOps.loadBoard(chain, readBoardSlots(board))) {
    return false;
  }
  // Has to follow the loader, since by default the assignments are rebuilt from the pedals now in
  // the chain.
  if (chainOps.updateControllerAssignments) chainOps.updateControllerAssignments(chain);
  if (chainOps.resetParamPage)
    for (int slot = 0; slot < NUM_PEDAL_SLOTS; ++slot) chainOps.resetParamPage(slot);
  return true;
}

}  // namespace

void setBoardChainOps(BoardChainOps ops) { chainOps = std::move(ops); }
const BoardChainOps& boardChainOps() { return chainOps; }

std::vector<BoardSlotRecord> readBoardSlots(xmlNodePtr board) {
  // Sized for every slot from the start, so a slot the board does not mention still has its empty
  // record at its own index.
  std::vector<BoardSlotRecord> slots(NUM_PEDAL_SLOTS > 0 ? NUM_PEDAL_SLOTS : 0);
  for (xmlNodePtr child = board->children; child != nullptr; child = child->next) {
    if (!named(child, "Slot")) continue;
    std::optional<int> index = number(child, "index");
    // An element without a usable index is skipped rather than failing the board. When two
    // elements carry the same index, the later one overwrites the earlier.
    if (!index || *index < 0 || *index >= static_cast<int>(slots.size())) continue;
    BoardSlotRecord& record = slots[*index];
    // effect, source, midi_source, volume and prog_name stay optional, so the loader can tell an
    // absent attribute from an empty one.
    record.effect = attribute(child, "effect");
    record.progType = attribute(child, "prog_type").value_or("0");
    record.progIndex = attribute(child, "prog_index").value_or("0");
    record.active = attribute(child, "active").value_or("0");
    record.source = attribute(child, "source");
    record.midiSource = attribute(child, "midi_source");
    record.edited = attribute(child, "edited").value_or("0");
    record.volume = attribute(child, "volume");
    // A pointer into the board's own tree, not a copy: the document must outlive the records.
    record.userProgram = firstChild(child, "UserProgram");
    record.progName = attribute(child, "prog_name");
  }
  return slots;
}

bool loadBoard(xmlNodePtr board) {
  if (board == nullptr) return false;
  const BoardHeader header = readHeader(board);
  // The header is applied only after the chain has taken the pedals, so a refused board leaves the
  // current name and settings alone.
  if (!loadSlots(board)) return false;
  applyHeader(header);
  return true;
}

namespace {

// One slot's attributes, from the pedal standing there and the slot's sources.
void writeSlotAttributes(xmlNodePtr slotElement, int slot, const ChainSlotSources& sources) {
  Chain* chain = masterChain;
  const auto index = static_cast<std::size_t>(slot);
  // Sources may hold fewer entries than there are slots, or none at all; such a slot is written
  // with source 0.
  const int source = index < sources.sourceType.size() ? sources.sourceType[index] : 0;
  Pedal* pedal = chainSlotPedal(chain, slot);
  if (pedal == nullptr) {
    xmlSetProp(slotElement, X("effect"), X(""));
    xmlSetProp(slotElement, X("prog_type"), X("0"));
    xmlSetProp(slotElement, X("prog_index"), X("0"));
    xmlSetProp(slotElement, X("active"), X("1"));
    setNumber(slotElement, "source", source);
    xmlSetProp(slotElement, X("midi_source"), X(""));
    xmlSetProp(slotElement, X("edited"), X("0"));
    // An empty slot must not keep the edited values of the pedal that stood there before.
    if (xmlNodePtr old = firstChild(slotElement, "UserProgram")) removeNode(old);
    return;
  }
  const int userCount = pedal->userProgramCount != nullptr ? *pedal->userProgramCount : 0;
  const PedalProgramState program = pedalProgramState(pedal);
  // The program list has the user's programs first. Type 1 is saved by its ID, the others by their
  // position after the user programs: with 3 user programs, list index 5 is saved as 2. Adding a
  // user program later then does not shift the saved number.
  const int progIndex = program.programType == 1 ? pedalGetUserProgramIDFromListIndex(pedal, program.programListIndex)
                                                 : program.programListIndex - userCount;
  xmlSetProp(slotElement, X("effect"), X(pedal->path != nullptr ? pedal->path : ""));
  setNumber(slotElement, "prog_type", program.programType);
  setNumber(slotElement, "prog_index", progIndex);
  setNumber(slotElement, "active", pedalLoadActive(pedal));
  setNumber(slotElement, "edited", program.edited);
  setNumber(slotElement, "source", source);
  const std::string midi = index < sources.midiSourcePort.size() ? sources.midiSourcePort[index] : "-";
  xmlSetProp(slotElement, X("midi_source"), X(midi));
  setNumber(slotElement, "volume", pedal->volume);
}

// One "Slot" element per slot, appended to `board`, as the chain stands.
void appendEverySlot(xmlNodePtr board, const ChainSlotSources& sources) {
  for (int slot = 0; slot < slotCount(); ++slot) {
    xmlNodePtr element = appendDefaultSlot(board, slot);
    writeSlotAttributes(element, slot, sources);
    // Comes after the attributes and adds the edited values as a child element, which
    // writeSlotAttributes does not write.
    saveEditedProgram(element, slot);
  }
}

}  // namespace

// Writes attributes only; the edited values of a pedal are left to saveBoard. An index outside the
// chain is ignored.
void saveSlotAttributes(xmlNodePtr slotElement, int slot) {
  Chain* chain = masterChain;
  if (chain == nullptr || slot < 0 || slot >= slotCount()) return;
  ChainSlotReader reading(chain);
  writeSlotAttributes(slotElement, slot, chainSlotSources(chain));
}

// The mode picks what is refreshed: the attributes of the slots already there, a full rebuild, or
// one slot. Only the last two also write the edited parameter values. The document is changed in
// memory first and then saved whole, whichever mode was used.
bool saveBoard(xmlDocPtr doc, xmlNodePtr board, const std::string& fileName, int mode) {
  if (doc == nullptr || board == nullptr) return false;
  xmlSetProp(board, X("name"), X(boardName));
  Chain* chain = masterChain;
  // The pedals stay while they are written; the sources are read at once.
  std::optional<ChainSlotReader> reading;
  ChainSlotSources sources;
  if (chain != nullptr) {
    // The reader is taken before the sources and kept until the function returns, so pedals and
    // sources belong to the same state of the chain.
    reading.emplace(chain);
    sources = chainSlotSources(chain);
  }
  if (mode == kSaveUpdateSlots) {
    for (xmlNodePtr child = board->children; child != nullptr; child = child->next)
      if (named(child, "Slot"))
        if (std::optional<int> index = validSlotIndex(child)) writeSlotAttributes(child, *index, sources);
  } else if (mode == kSaveAllSlots) {
    // The indentation between old slots goes too, so the new ones are indented.
    for (xmlNodePtr child = board->children; child != nullptr;) {
      // Fetched before removeNode frees the child, whose next pointer could not be read
      // afterwards.
      xmlNodePtr next = child->next;
      if (named(child, "Slot") || xmlIsBlankNode(child)) removeNode(child);
      child = next;
    }
    appendEverySlot(board, sources);
  } else if (mode >= 0 && mode < slotCount()) {
    xmlNodePtr element = nullptr;
    for (xmlNodePtr child = board->children; child != nullptr && element == nullptr; child = child->next)
      if (named(child, "Slot") && number(child, "index") == mode) element = child;
    // A board that lacks the slot gets it appended at the end; order does not matter, since
    // reading goes by the index attribute.
    if (element == nullptr) element = appendDefaultSlot(board, mode);
    writeSlotAttributes(element, mode, sources);
    saveEditedProgram(element, mode);
  } else {
    std::printf("Board: save mode %d addresses no slot; nothing written\n", mode);
    return false;
  }
  return saveXmlAtomically(doc, fileName, fileModeFor(fileName));
}

// The counterpart of readHeader, so element names must match there. Existing elements are reused,
// which keeps repeated saves from piling up duplicates. A null board is ignored, so callers may
// pass globalBoardNode unchecked.
void saveBoardSettings(xmlNodePtr board) {
  if (board == nullptr) return;
  xmlNodePtr settings = findOrCreateChild(board, "Settings");
  setNumber(findOrCreateChild(settings, "OnePluginEnabled"), "value", boardSettings.onePedalActive);
  setNumber(findOrCreateChild(settings, "AutoLoadProgramOnChange"), "value", boardSettings.loadProgramWhileScrolling);
  xmlNodePtr clock = findOrCreateChild(settings, "MIDIClockOutput");
  // A destination that has gone keeps its saved name for when it returns.
  if (Chain* chain = masterChain; chain != nullptr)
    if (const std::string name = chainMIDIDestName(chain, boardSettings.midiClockOutput); !name.empty())
      xmlSetProp(clock, X("value"), X(name));
}

XmlDocument boardSnapshot() {
  XmlDocument doc(xmlNewDoc(X("1.0")));
  xmlNodePtr root = xmlNewNode(nullptr, X("Board"));
  // From here the document owns the root and frees it with itself.
  xmlDocSetRootElement(doc.get(), root);
  xmlSetProp(root, X("name"), X(boardName));
  saveBoardSettings(root);
  Chain* chain = masterChain;
  // Without a chain the snapshot still carries the name and the settings, just no slots.
  if (chain == nullptr) return doc;
  ChainSlotReader reading(chain);
  appendEverySlot(root, chainSlotSources(chain));
  return doc;
}

namespace {

// The mark is a parameter because a freshly loaded board must be recorded as unedited while
// boardChanged may still hold its old value.
bool saveWorkingCopy(int mode, int edited) {
  if (!global || globalBoardNode == nullptr) return false;
  xmlSetProp(globalBoardNode, X("edited"), X(edited != 0 ? "1" : "0"));
  return saveBoard(global.get(), globalBoardNode, globalFilename, mode);
}

}  // namespace

bool saveBoardInGlobalXML(int mode) { return saveWorkingCopy(mode, boardChanged); }

std::string boardFilePath(const std::string& name) { return BOARDS_PATH + "/" + name + ".brd"; }

bool boardNameIsUsable(const std::string& name) {
  // Refusing a leading dot also rules out "." and "..".
  if (name.empty() || name.front() == '.') return false;
  if (name.find_first_not_of(' ') == std::string::npos) return false;  // a name nobody could see in the list
  // Unsigned, so that the bytes of UTF-8 letters, 0x80 and above, are not taken for negative
  // values below 0x20 and refused.
  for (unsigned char c : name)
    if (c == '/' || c < 0x20 || c == 0x7F) return false;
  return true;
}

XmlDocument readBoardFile(const std::string& name, std::string* error) {
  auto fail = [&](const std::string& why) {
    std::printf("Board %s: %s\n", name.c_str(), why.c_str());
    if (error != nullptr) *error = why;
    return XmlDocument{};
  };
  if (!boardNameIsUsable(name)) return fail("the name cannot be a board file");
  const std::string path = boardFilePath(name);
  if (!fileExists(path.c_str())) return fail("no such board file");
  // NONET keeps the parser off the network, and NOBLANKS drops the indentation so that a later
  // save can indent afresh. The parser's own messages are silenced because fail() reports the
  // problem.
  XmlDocument doc(
      xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) return fail("the board file cannot be read");
  if (!named(xmlDocGetRootElement(doc.get()), "Board")) return fail("the file holds no board");
  return doc;
}

bool createBoard(std::string name) {
  trimRightSpaces(name);
  if (!boardNameIsUsable(name)) {
    std::printf("Board: \"%s\" cannot be used as a board name\n", name.c_str());
    return false;
  }
  // saveBoard writes the global boardName into the document, so the new name has to be set before
  // the save and put back if it fails.
  const std::string previousName = boardName;
  boardName = boundedBoardName(name);
  XmlDocument doc(xmlNewDoc(X("1.0")));
  xmlNodePtr root = xmlNewNode(nullptr, X("Board"));
  xmlDocSetRootElement(doc.get(), root);
  for (int slot = 0; slot < slotCount(); ++slot) appendDefaultSlot(root, slot);
  saveBoardSettings(root);
  std::filesystem::create_directories(BOARDS_PATH);
  // The path uses the shortened boardName, so the file and the name inside it agree. A saved board
  // of the same name is replaced.
  if (!saveBoard(doc.get(), root, boardFilePath(boardName), kSaveAllSlots)) {
    boardName = previousName;
    return false;
  }
  // Only once the board's own file is written does the working copy follow. Settings go in first,
  // because the next call writes the global file.
  saveBoardSettings(globalBoardNode);
  saveBoardInGlobalXML(kSaveUpdateSlots);
  updateAvailBoards();
  return true;
}

void threadLoadBoard(XmlDocument doc, const std::string& name, const std::function<void()>& loaded,
                     const std::function<void()>& failed) {
  if (!doc || masterChain == nullptr) return;
  SigpipeBlock sigpipe;
  if (!loadBoard(xmlDocGetRootElement(doc.get()))) {
    if (failed) failed();
    return;
  }
  // The file's name wins over the name attribute inside it: renameBoard moves the file without
  // rewriting its content, so the attribute may still hold the old name.
  if (!name.empty()) boardName = boundedBoardName(name);
  saveBoardSettings(globalBoardNode);
  saveWorkingCopy(kSaveAllSlots, 0);  // as saved: the board operations clear the mark in `loaded`
  // The parsed tree is gone before the callback runs, so `loaded` must not rely on any of its
  // nodes.
  doc.reset();
  if (loaded) loaded();
}

bool renameBoard(const std::string& oldName, std::string newName) {
  trimRightSpaces(newName);
  if (!boardNameIsUsable(oldName) || !boardNameIsUsable(newName)) {
    std::printf("Board: cannot rename \"%s\" to \"%s\"\n", oldName.c_str(), newName.c_str());
    return false;
  }
  // Compared after trimming, so adding only trailing spaces counts as success and touches nothing
  // on disk.
  if (newName == oldName) return true;
  const std::string from = boardFilePath(oldName), to = boardFilePath(newName);
  // Renaming onto another saved board would silently lose that board.
  if (fileExists(to.c_str())) {
    std::printf("Board: a board named \"%s\" already exists\n", newName.c_str());
    return false;
  }
  // The file first: when that fails the working copy still names a board that exists.
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    std::printf("Board: cannot rename %s: %s\n", from.c_str(), std::strerror(errno));
    return false;
  }
  // Only the current board's name is also held in memory and in the working copy; renaming another
  // board needs nothing beyond its file.
  if (boardName == oldName) {
    boardName = boundedBoardName(newName);
    saveBoardInGlobalXML(kSaveUpdateSlots);
  }
  updateAvailBoards();
  return true;
}

// Removes the file only. When it is the current board, boardName, the chain and the working copy
// stay as they are. The name check keeps a name with "/" from reaching another folder.
bool deleteBoard(const std::string& name) {
  if (!boardNameIsUsable(name)) return false;
  const std::string path = boardFilePath(name);
  if (std::remove(path.c_str()) != 0) {
    std::printf("Board: cannot delete %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  updateAvailBoards();
  return true;
}

bool loadWorkingBoard() {
  boardName.clear();
  if (START_WITH_EMPTY_BOARD) {
    boardName = _("EMPTYBOARD");
    // No board is loaded on this path, so the audio is reconnected directly.
    if (Chain* chain = masterChain; chain != nullptr && chainOps.reconnectAudio) chainOps.reconnectAudio(chain);
    return false;
  }
  if (globalBoardNode == nullptr) return false;
  SigpipeBlock sigpipe;
  // The working copy stays the board the musician had, even when none of
  // its pedals can be loaded now: its name and settings are taken in.
  const BoardHeader header = readHeader(globalBoardNode);
  loadSlots(globalBoardNode);
  applyHeader(header);
  // Just the exact text "1" counts as edited; a missing attribute reads as unchanged.
  return attribute(globalBoardNode, "edited") == "1";
}
