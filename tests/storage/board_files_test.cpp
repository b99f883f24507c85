// Board files and the working copy: reading into the chain, the three save
// modes, board operations, bad files and power cuts.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "host/core/globals.h"
#include "host/plugins/content_scans.h"
#include "host/board/board_operations.h"
#include "host/storage/board_files.h"
#include "host/storage/board_settings.h"
#include "host/storage/global_settings.h"
#include "tests/storage/board_test_chain.h"
#include "tests/support/temp_home.h"
#include "tests/support/board_mark.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

// libxml2 takes its strings as unsigned char. This only casts and copies nothing, so the text has
// to outlive the use of the result.
const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// Gives "(none)" for a missing attribute, so that absent and empty can be told apart in a
// comparison. xmlGetProp returns a copy that the caller owns, hence the xmlFree.
std::string textOf(xmlNodePtr node, const char* attribute) {
  xmlChar* v = xmlGetProp(node, X(attribute));
  std::string s = v ? reinterpret_cast<char*>(v) : "(none)";
  xmlFree(v);
  return s;
}

// Looks at direct children only and keeps document order, skipping the text nodes between
// elements. Because the matches are collected first, a caller may unlink or free them while going
// through the result. `parent` must not be null.
std::vector<xmlNodePtr> children(xmlNodePtr parent, const char* name) {
  std::vector<xmlNodePtr> found;
  for (xmlNodePtr c = parent->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && xmlStrcmp(c->name, X(name)) == 0) found.push_back(c);
  return found;
}

// Compares the index as text, so "3" matches slot 3 but "03" would not. Returns nullptr when no
// slot has the index; that result must not be passed on to children(), which reads through its
// argument.
xmlNodePtr slotElement(xmlNodePtr board, int index) {
  for (xmlNodePtr s : children(board, "Slot"))
    if (textOf(s, "index") == std::to_string(index)) return s;
  return nullptr;
}

// The result is empty when the file is not well-formed XML, which is what the test that kills a
// saving process relies on. The parser's own messages are turned off.
XmlDocument parse(const std::string& path) {
  return XmlDocument(xmlReadFile(path.c_str(), nullptr, XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

// Places the pedals a board names, the way the chain's loader does with the
// fields the board files carry, so a load followed by a save shows what
// survived the trip.
class RecordingLoader {
 public:
  // With `refuse`, the chain does not take the board (none of its pedals
  // loaded) and the loader changes nothing.
  bool operator()(Chain* chain, const std::vector<BoardSlotRecord>& slots) {
    // Refusing comes before any change, so the records, the pedals and the chain all keep what
    // they held.
    if (refuse) return false;
    records = slots;
    // The pedals of the previous load are freed here, while the chain still points at them. The
    // loop sets each slot's pointer to null before it is filled again.
    pedals.clear();
    for (std::size_t i = 0; i < slots.size(); ++i) {
      const BoardSlotRecord& r = slots[i];
      chain->pedals[i] = nullptr;
      // The source is taken before the test for an empty effect, because a slot without a pedal
      // still has a source type.
      if (r.source) chain->sourceType[i] = std::stoi(*r.source);
      if (!r.effect || r.effect->empty()) continue;
      // The chain keeps the address of the pedal inside this object. Holding it by unique_ptr
      // keeps that address valid when the vector grows.
      auto& p = pedals.emplace_back(std::make_unique<TestPedal>(*r.effect));
      p->addProgram(0, "A", 10);
      p->addProgram(3, "B", 11);
      p->pedal.programType = std::stoi(*r.progType);
      // Files name a user program by its identifier and a factory program by its number, while the
      // list index counts the user programs first. With the two programs added above, identifier
      // 11 becomes list index 1, and factory program 5 becomes 5 + 2 = 7.
      p->pedal.programListIndex = p->pedal.programType == 1 ? (std::stoi(*r.progIndex) == 11 ? 1 : 0)
                                                              : std::stoi(*r.progIndex) + p->programCount;
      p->pedal.active = std::stoi(*r.active);
      p->pedal.edited = std::stoi(*r.edited);
      p->pedal.volume = r.volume ? std::stoi(*r.volume) : 0;
      p->setParams(2);
      // Values from the file count only for an edited pedal; otherwise the program alone decides
      // them. They are copied out before the structure that userProgramReadValues returned is
      // freed.
      if (p->pedal.edited && r.userProgram != nullptr) {
        UserProgram* values = userProgramReadValues(r.userProgram, &p->pedal);
        for (int k = 0; k < 2; ++k) p->params[k] = values->values[k];
        userProgramFree(values);
      }
      chain->midiSourcePort[i] = r.midiSource.value_or("-");
      chain->pedals[i] = &p->pedal;
    }
    return true;
  }
  bool refuse = false;
  std::vector<BoardSlotRecord> records;
  std::vector<std::unique_ptr<TestPedal>> pedals;
};

// Gives each test a fresh home, a chain of twelve empty slots and board operations that lead back
// into the fixture. Loading goes through RecordingLoader, and the other callbacks only count or
// note their calls, so a test can tell what a load set off as well as what it left in the chain.
class BoardFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The paths have to point into the temporary home first, since the folders created next are
    // named by them.
    setHostPaths(home.home());
    fs::create_directories(APP_PREFIX);
    fs::create_directories(BOARDS_PATH);
    chain = std::make_unique<TestChain>(12);
    loadConfig();
    boardName = "LIVE";
    // The board mark, the settings and START_WITH_EMPTY_BOARD are globals that outlive a test, so
    // each test puts them back to known values.
    kelvo::test::setBoardMarkForTest(0);
    boardSettings.onePedalActive = 0;
    boardSettings.loadProgramWhileScrolling = 1;
    boardSettings.midiClockOutput = 0;
    START_WITH_EMPTY_BOARD = 0;
    BoardChainOps ops;
    // Calls the fixture's own loader rather than a copy, so a test can still set `loader.refuse`
    // after SetUp and read the records afterwards.
    ops.loadBoard = [this](Chain* c, const std::vector<BoardSlotRecord>& s) { return loader(c, s); };
    ops.setMIDIClockOutput = [this](Chain*, const char* name) {
      clockNames.push_back(name);
      // A fixed index that no test sets itself: finding 3 in midiClockOutput shows that the
      // callback's answer was stored.
      return 3;
    };
    ops.updateControllerAssignments = [this](Chain*) { ++assignmentRebuilds; };
    ops.reconnectAudio = [this](Chain*) { ++reconnects; };
    ops.resetParamPage = [this](int) { ++pageResets; };
    setBoardChainOps(ops);
  }
  void TearDown() override {
    // The callbacks hold `this`, so they must be gone before the fixture is destroyed.
    setBoardChainOps({});
    freeGlobalSettings();
  }

  // Slot 0: a user program by identifier; slot 3: edited, factory program;
  // slot 5: a second copy of slot 0's plug-in; the rest empty.
  void fillChain() {
    a.addProgram(0, "Clean", 10);
    a.addProgram(3, "Lead", 11);
    a.pedal.programType = 1;
    // List index 1 is "Lead", whose identifier is 11. The index and the identifier differ on
    // purpose, so a save that wrote the wrong one would show.
    a.pedal.programListIndex = 1;
    a.pedal.volume = -3;
    chain->place(0, a);
    chain->chain.sourceType[0] = 1;
    chain->chain.midiSourcePort[0] = "Keys 1";

    b.setParams(2);
    b.params[0].value = 0.25f;
    b.params[1].value = 0.5f;
    b.params[1].controller = 2;
    std::snprintf(b.params[1].minText, PEDAL_TEXT_SIZE, "soft");
    std::snprintf(b.params[1].maxText, PEDAL_TEXT_SIZE, "loud");
    b.params[1].minValue = 0.125f;
    b.params[1].maxValue = 0.875f;
    b.params[1].pedMin = 3;
    b.params[1].pedMax = 120;
    // Being edited makes the save write the pedal's values as a UserProgram element. The pedal is
    // also switched off, unlike an empty slot, which is saved as active.
    b.pedal.edited = 1;
    b.pedal.active = 0;
    b.pedal.programListIndex = 4;  // factory program 4, no user programs
    chain->place(3, b);
    chain->chain.sourceType[3] = 2;
    chain->chain.sourceType[7] = 4;  // an empty slot keeps its source type
  }

  // Reads the file from disk on each call, so two results can be compared to show that an
  // operation wrote nothing.
  std::string working() const { return readText(globalFilename); }

  // Declared first, so the temporary home is destroyed after the other members.
  TempHome home{false};
  std::unique_ptr<TestChain> chain;
  RecordingLoader loader;
  std::vector<std::string> clockNames;
  int assignmentRebuilds = 0, reconnects = 0, pageResets = 0;
  TestPedal a{"c:/plugins/Amp.dll"};
  TestPedal b{"extra:Tikka/Tikka.ex"};
};

// Saves a board, wipes the state, loads the file and saves once more. The single checks say which
// field was lost; comparing the two files at the end covers everything that is written.
TEST_F(BoardFilesTest, ABoardSurvivesSavingAndLoading) {
  fillChain();
  boardName = "Gig";
  boardSettings.onePedalActive = 1;
  boardSettings.loadProgramWhileScrolling = 0;
  saveBoardSettings(globalBoardNode);
  XmlDocument doc(xmlNewDoc(X("1.0")));
  xmlNodePtr root = xmlNewNode(nullptr, X("Board"));
  xmlDocSetRootElement(doc.get(), root);
  saveBoardSettings(root);
  const std::string first = boardFilePath("Gig");
  ASSERT_TRUE(saveBoard(doc.get(), root, first, kSaveAllSlots));

  XmlDocument read = readBoardFile("Gig");
  ASSERT_TRUE(read);
  xmlNodePtr board = xmlDocGetRootElement(read.get());
  EXPECT_EQ(textOf(board, "name"), "Gig");
  xmlNodePtr s0 = slotElement(board, 0), s3 = slotElement(board, 3);
  const std::map<std::string, std::string> want0 = {{"effect", "c:/plugins/Amp.dll"}, {"prog_type", "1"},
                                                    {"prog_index", "11"}, {"active", "1"}, {"edited", "0"},
                                                    {"source", "1"}, {"midi_source", "Keys 1"}, {"volume", "-3"}};
  for (const auto& [name, value] : want0) EXPECT_EQ(textOf(s0, name.c_str()), value) << name;
  // Pedal b has no user programs, so its list index 4 is also its factory program number: 4 - 0 =
  // 4.
  EXPECT_EQ(textOf(s3, "prog_index"), "4");
  ASSERT_EQ(children(s3, "UserProgram").size(), 1u);
  EXPECT_TRUE(children(s0, "UserProgram").empty());

  // Everything the load has to restore is first set to something else, so the checks below cannot
  // pass on leftovers.
  boardName.clear();
  boardSettings.onePedalActive = 0;
  boardSettings.loadProgramWhileScrolling = 1;
  chain->chain.pedals.assign(12, nullptr);
  loadBoard(board);
  EXPECT_EQ(boardName, "Gig");
  EXPECT_EQ(boardSettings.onePedalActive, 1);
  EXPECT_EQ(boardSettings.loadProgramWhileScrolling, 0);
  EXPECT_EQ(assignmentRebuilds, 1);
  // One reset for each of the twelve slots, the empty ones included.
  EXPECT_EQ(pageResets, 12);
  ASSERT_NE(chainSlotPedal(&chain->chain, 3), nullptr);
  EXPECT_FLOAT_EQ(chainSlotPedal(&chain->chain, 3)->params[1].value, 0.5f);
  EXPECT_EQ(chainSlotPedal(&chain->chain, 3)->params[1].controller, 2);
  EXPECT_STREQ(chainSlotPedal(&chain->chain, 3)->params[1].maxText, "loud");

  const std::string second = boardFilePath("Gig2");
  // Only the path differs. The board is still called "Gig", so the name inside the file is the
  // same and the two files can match byte for byte.
  ASSERT_TRUE(saveBoard(read.get(), board, second, kSaveAllSlots));
  EXPECT_EQ(readText(first), readText(second));
}

TEST_F(BoardFilesTest, SaveModes) {
  fillChain();
  // The working copy as a hand-edited file might hold it: two slots only,
  // one with an out-of-range index, an unknown attribute and a Controllers
  // element.
  xmlNodePtr board = globalBoardNode;
  for (xmlNodePtr s : children(board, "Slot")) {
    // A node has to be unlinked before it is freed, or its parent and siblings would keep pointers
    // to freed memory.
    xmlUnlinkNode(s);
    xmlFreeNode(s);
  }
  xmlNodePtr s3 = xmlNewChild(board, nullptr, X("Slot"), nullptr);
  xmlSetProp(s3, X("index"), X("3"));
  xmlSetProp(s3, X("custom"), X("kept"));
  xmlNodePtr s40 = xmlNewChild(board, nullptr, X("Slot"), nullptr);
  xmlSetProp(s40, X("index"), X("40"));
  xmlNewChild(board, nullptr, X("Controllers"), nullptr);

  // -2: only the existing valid slots are updated.
  ASSERT_TRUE(saveBoardInGlobalXML(kSaveUpdateSlots));
  XmlDocument doc = parse(globalFilename);
  // The board is the first element below the root of the working copy's file, not the root itself.
  xmlNodePtr root = xmlFirstElementChild(xmlDocGetRootElement(doc.get()));
  EXPECT_EQ(children(root, "Slot").size(), 2u);
  EXPECT_EQ(textOf(slotElement(root, 3), "effect"), "extra:Tikka/Tikka.ex");
  EXPECT_EQ(textOf(slotElement(root, 3), "custom"), "kept");
  // Slot 40 lies outside the chain's 0 to 11. Updating leaves it in the file and writes no pedal
  // into it.
  EXPECT_EQ(textOf(slotElement(root, 40), "effect"), "(none)");
  EXPECT_EQ(textOf(root, "edited"), "0");

  // A slot number: that slot is created when missing, the others untouched.
  kelvo::test::setBoardMarkForTest(1);
  ASSERT_TRUE(saveBoardInGlobalXML(0));
  doc = parse(globalFilename);
  // Assigning to `doc` frees the earlier tree, so the root has to be fetched again after each
  // parse, and nodes found before it may no longer be used.
  root = xmlFirstElementChild(xmlDocGetRootElement(doc.get()));
  // Slots 3 and 40 from before, plus the new slot 0.
  EXPECT_EQ(children(root, "Slot").size(), 3u);
  EXPECT_EQ(textOf(slotElement(root, 0), "prog_index"), "11");
  EXPECT_EQ(textOf(root, "edited"), "1");

  // -1: every slot rebuilt in order; Controllers stays as it was.
  ASSERT_TRUE(saveBoardInGlobalXML(kSaveAllSlots));
  doc = parse(globalFilename);
  root = xmlFirstElementChild(xmlDocGetRootElement(doc.get()));
  std::vector<xmlNodePtr> slots = children(root, "Slot");
  // Twelve again: the missing slots were made and slot 40 went.
  ASSERT_EQ(slots.size(), 12u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(textOf(slots[i], "index"), std::to_string(i));
  // The hand-written attribute is gone, which shows that the slots were made anew and not updated
  // in place.
  EXPECT_EQ(textOf(slotElement(root, 3), "custom"), "(none)");
  EXPECT_EQ(children(root, "Controllers").size(), 1u);

  // Saving an edited slot twice leaves one copy of its values; once the
  // pedal is back on its program the copy goes.
  ASSERT_TRUE(saveBoardInGlobalXML(3));
  ASSERT_TRUE(saveBoardInGlobalXML(3));
  doc = parse(globalFilename);
  root = xmlFirstElementChild(xmlDocGetRootElement(doc.get()));
  EXPECT_EQ(children(slotElement(root, 3), "UserProgram").size(), 1u);
  b.pedal.edited = 0;
  ASSERT_TRUE(saveBoardInGlobalXML(3));
  doc = parse(globalFilename);
  root = xmlFirstElementChild(xmlDocGetRootElement(doc.get()));
  EXPECT_TRUE(children(slotElement(root, 3), "UserProgram").empty());

  // A slot number that is no slot writes nothing.
  const std::string before = working();
  testing::internal::CaptureStdout();
  // Twelve is the first number past the last slot, 11.
  EXPECT_FALSE(saveBoardInGlobalXML(12));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(working(), before);
}

TEST_F(BoardFilesTest, SlotAttributesOfEmptySlotsAndPrograms) {
  struct Case {
    const char* what;
    int programType, listIndex;
    std::string progType, progIndex;
  };
  const Case cases[] = {
      {"factory program 5 after two user programs", 0, 7, "0", "5"},
      {"user program at list index 1", 1, 1, "1", "11"},
      {"user program at list index 0", 1, 0, "1", "10"},
  };
  a.addProgram(0, "Clean", 10);
  a.addProgram(3, "Lead", 11);
  chain->place(0, a);
  // One element serves all the cases and then the empty slot, so each save has to overwrite what
  // the one before left, such as the effect's name.
  xmlNodePtr element = xmlNewNode(nullptr, X("Slot"));
  for (const Case& c : cases) {
    a.pedal.programType = c.programType;
    a.pedal.programListIndex = c.listIndex;
    saveSlotAttributes(element, 0);
    EXPECT_EQ(textOf(element, "prog_type"), c.progType) << c.what;
    EXPECT_EQ(textOf(element, "prog_index"), c.progIndex) << c.what;
  }

  // An empty slot: active "1", its source, no program copy, volume kept.
  xmlSetProp(element, X("volume"), X("5"));
  // Planted so that the save has a program copy to remove; a fresh element would pass without any
  // removal.
  xmlNewChild(element, nullptr, X("UserProgram"), nullptr);
  chain->chain.sourceType[3] = 4;
  // Slot 3 has no pedal and so no volume to write. The 5 set above therefore stays, while the
  // other attributes get the values of an empty slot.
  saveSlotAttributes(element, 3);
  const std::map<std::string, std::string> empty = {{"effect", ""}, {"prog_type", "0"}, {"prog_index", "0"},
                                                    {"active", "1"}, {"source", "4"},   {"midi_source", ""},
                                                    {"edited", "0"}, {"volume", "5"}};
  for (const auto& [name, value] : empty) EXPECT_EQ(textOf(element, name.c_str()), value) << name;
  EXPECT_TRUE(children(element, "UserProgram").empty());
  // The element belongs to no document, so nothing else frees it.
  xmlFreeNode(element);
}

TEST_F(BoardFilesTest, ReadingHandMadeBoards) {
  struct Case {
    const char* what;
    std::string xml;
    int onePlugin, autoLoad, clock;
  };
  // The order matters: the second board changes all three settings, and the third names none with
  // a value. Its 0, 1, 0 shows that a missing setting goes back to its default and is not carried
  // over from the board before.
  const Case cases[] = {
      {"no Settings", "<Board name=\"H\"><Slot index=\"2\" effect=\"x\"/></Board>", 0, 1, 0},
      {"all settings", "<Board><Settings><OnePluginEnabled value=\"1\"/><AutoLoadProgramOnChange value=\"0\"/>"
                       "<MIDIClockOutput value=\"Synth 1\"/></Settings></Board>", 1, 0, 3},
      {"clock without value", "<Board><Settings><MIDIClockOutput/></Settings></Board>", 0, 1, 0},
  };
  for (const Case& c : cases) {
    XmlDocument doc(xmlReadMemory(c.xml.data(), static_cast<int>(c.xml.size()), nullptr, nullptr, 0));
    loadBoard(xmlDocGetRootElement(doc.get()));
    EXPECT_EQ(boardSettings.onePedalActive, c.onePlugin) << c.what;
    EXPECT_EQ(boardSettings.loadProgramWhileScrolling, c.autoLoad) << c.what;
    EXPECT_EQ(boardSettings.midiClockOutput, c.clock) << c.what;
  }
  // Just one call in three boards: without a clock element, or with one that has no value, the
  // callback is not asked.
  EXPECT_EQ(clockNames, (std::vector<std::string>{"Synth 1"}));

  // A name longer than the screens hold is cut to fit.
  const std::string longName = "<Board name=\"" + std::string(150, 'n') + "\"/>";
  XmlDocument named(xmlReadMemory(longName.data(), static_cast<int>(longName.size()), nullptr, nullptr, 0));
  loadBoard(xmlDocGetRootElement(named.get()));
  // One less than the size, which leaves room for the terminating zero.
  EXPECT_EQ(boardName, std::string(kBoardNameSize - 1, 'n'));

  // Slots beyond the slot count, negative or unnumbered indices are ignored;
  // missing attributes read as "0", absent optional ones stay absent.
  const std::string xml =
      "<Board><Slot index=\"20\" effect=\"far\"/><Slot index=\"-1\" effect=\"neg\"/><Slot index=\"x\" effect=\"bad\"/>"
      "<Slot index=\"4\" effect=\"c:/a.dll\" prog_name=\"P\"><UserProgram/><UserProgram name=\"2\"/></Slot>"
      "<Controllers/></Board>";
  XmlDocument doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, 0));
  loadBoard(xmlDocGetRootElement(doc.get()));
  // There is a record for each slot of the chain, not for each Slot element in the file.
  ASSERT_EQ(loader.records.size(), 12u);
  // Slot 0 is part of this check because a careless conversion would read the index "x" as 0 and
  // put the effect "bad" there.
  for (int i = 0; i < 12; ++i) {
    if (i == 4) continue;
    EXPECT_FALSE(loader.records[i].effect) << i;
  }
  const BoardSlotRecord& r = loader.records[4];
  EXPECT_EQ(r.effect, "c:/a.dll");
  EXPECT_EQ(r.progType, "0");
  EXPECT_EQ(r.progIndex, "0");
  EXPECT_EQ(r.active, "0");
  EXPECT_EQ(r.edited, "0");
  // An absent optional attribute has to stay distinguishable from "0", since the loader leaves a
  // slot's source type alone when the record has none.
  EXPECT_FALSE(r.source);
  EXPECT_FALSE(r.volume);
  EXPECT_FALSE(r.midiSource);
  EXPECT_EQ(r.progName, "P");
  ASSERT_NE(r.userProgram, nullptr);
  EXPECT_EQ(xmlHasProp(r.userProgram, X("name")), nullptr);  // the first one
}

TEST_F(BoardFilesTest, ClockDestinationKeptWhenItHasGone) {
  chain->chain.midiDestNames = {"-", "Synth 1", "Drums 2"};
  chain->chain.midiDestCount = 3;
  xmlNodePtr board = xmlNewNode(nullptr, X("Board"));
  // The order matters here too. Index 2 writes "Drums 2"; 3 and -1 name no destination in the list
  // of three, so the value already written stays; index 1 is valid again and replaces it.
  for (auto [index, want] : {std::pair{2, "Drums 2"}, {3, "Drums 2"}, {-1, "Drums 2"}, {1, "Synth 1"}}) {
    boardSettings.midiClockOutput = index;
    saveBoardSettings(board);
    xmlNodePtr clock = children(children(board, "Settings")[0], "MIDIClockOutput")[0];
    EXPECT_EQ(textOf(clock, "value"), want) << index;
  }
  // Four saves into the same board reuse its one Settings element.
  EXPECT_EQ(children(board, "Settings").size(), 1u);
  xmlFreeNode(board);
}

TEST_F(BoardFilesTest, CreatingABoard) {
  fillChain();
  kelvo::test::setBoardMarkForTest(1);
  boardSettings.onePedalActive = 1;
  // The spaces at the end are dropped before the name is used for the file, the board list and the
  // name attribute.
  ASSERT_EQ(boardSaveAs("Rock   "), BoardStatus::kDone);
  EXPECT_EQ(boardName, "Rock");
  // The mark was set above, so creating the board is what cleared it.
  EXPECT_EQ(boardChanged, 0);
  EXPECT_EQ(availBoardsList, (std::vector<std::string>{"Rock"}));
  XmlDocument doc = readBoardFile("Rock");
  ASSERT_TRUE(doc);
  xmlNodePtr root = xmlDocGetRootElement(doc.get());
  EXPECT_EQ(textOf(root, "name"), "Rock");
  EXPECT_EQ(children(root, "Slot").size(), 12u);
  EXPECT_EQ(textOf(children(children(root, "Settings")[0], "OnePluginEnabled")[0], "value"), "1");
  // The file must have exactly the mode rw-r--r--: the owner may write it, everyone else may only
  // read it.
  EXPECT_EQ(fs::status(boardFilePath("Rock")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  // Creating a board also brings the working copy up to date, with the new name, no changed mark
  // and the same settings and slots.
  XmlDocument live = parse(globalFilename);
  xmlNodePtr copy = xmlFirstElementChild(xmlDocGetRootElement(live.get()));
  EXPECT_EQ(textOf(copy, "name"), "Rock");
  EXPECT_EQ(textOf(copy, "edited"), "0");
  EXPECT_EQ(textOf(children(children(copy, "Settings")[0], "OnePluginEnabled")[0], "value"), "1");
  EXPECT_EQ(textOf(slotElement(copy, 0), "effect"), "c:/plugins/Amp.dll");
}

TEST_F(BoardFilesTest, NamesThatCannotBeFilesAreRefused) {
  // The length is given for the last name because the literal alone would end at the zero byte and
  // become "nul", which is a usable name.
  const std::vector<std::string> names = {"", "   ", "a/b", "../up", ".hidden", "tab\tname", std::string("nul\0x", 5)};
  for (const std::string& name : names) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(createBoard(name)) << name;
    EXPECT_FALSE(renameBoard("LIVE", name)) << name;
    testing::internal::GetCapturedStdout();
  }
  EXPECT_EQ(boardName, "LIVE");
  // The folder was empty at the start, so this shows that no refused name left a file behind.
  EXPECT_TRUE(fs::is_empty(BOARDS_PATH));
  // The literal is split because "e" is a hexadecimal digit and would otherwise be read as part of
  // the escape.
  EXPECT_FALSE(boardNameIsUsable("del\x7f" "ete"));
  for (const std::string name : {"Blues 2", "Über", "a.b", "-x"}) EXPECT_TRUE(boardNameIsUsable(name)) << name;
}

TEST_F(BoardFilesTest, RenamingBoards) {
  home.writeFile(boardFilePath("Other"), "<Board name=\"Other\"/>\n");
  home.writeFile(boardFilePath("LIVE"), "<Board name=\"LIVE\"/>\n");
  const std::string live = working();

  // Another board: only its file name changes.
  ASSERT_TRUE(renameBoard("Other", "Fresh "));
  EXPECT_FALSE(fs::exists(boardFilePath("Other")));
  // The name inside still says "Other": the file was moved, not written anew.
  EXPECT_EQ(readText(boardFilePath("Fresh")), "<Board name=\"Other\"/>\n");
  EXPECT_EQ(boardName, "LIVE");
  EXPECT_EQ(working(), live);

  // Onto an existing board: refused, both kept.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(renameBoard("Fresh", "LIVE"));
  // A board without a file cannot be renamed either.
  EXPECT_FALSE(renameBoard("Missing", "Gone"));
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(fs::exists(boardFilePath("Fresh")));
  EXPECT_EQ(boardName, "LIVE");

  // The current board: the working copy follows.
  ASSERT_TRUE(renameBoard("LIVE", "Stage"));
  EXPECT_EQ(boardName, "Stage");
  XmlDocument doc = parse(globalFilename);
  EXPECT_EQ(textOf(xmlFirstElementChild(xmlDocGetRootElement(doc.get())), "name"), "Stage");
  EXPECT_TRUE(fs::exists(boardFilePath("Stage")));

  ASSERT_TRUE(deleteBoard("Fresh"));
  EXPECT_FALSE(fs::exists(boardFilePath("Fresh")));
  // The list follows the rename and the deletion without being refreshed by the test.
  EXPECT_EQ(availBoardsList, (std::vector<std::string>{"Stage"}));
}

TEST_F(BoardFilesTest, ABoardFileThatDoesNotParseIsReportedAndKept) {
  struct Case {
    const char* name;
    const char* contents;
  };
  // Three kinds of failure: XML that is cut off, well-formed XML with another root element, and
  // text that is no XML at all.
  for (const Case c : {Case{"Broken", "<Board name=\"x\"><Slot"}, Case{"Other", "<Global/>"}, Case{"Text", "hello"}}) {
    home.writeFile(boardFilePath(c.name), c.contents);
    const std::string live = working();
    std::string error;
    testing::internal::CaptureStdout();
    XmlDocument doc = readBoardFile(c.name, &error);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(doc) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_NE(printed.find(c.name), std::string::npos) << printed;
    EXPECT_EQ(readText(boardFilePath(c.name)), c.contents);
    EXPECT_EQ(working(), live);
  }
}

TEST_F(BoardFilesTest, LoadingABoardFileRewritesTheWorkingCopy) {
  home.writeFile(boardFilePath("Jazz"),
                 "<Board name=\"Old name\"><Settings><OnePluginEnabled value=\"1\"/></Settings>"
                 "<Slot index=\"1\" effect=\"c:/fx/Verb.dll\" prog_type=\"0\" prog_index=\"2\" active=\"1\" "
                 "source=\"3\" midi_source=\"-\" edited=\"0\" volume=\"4\"/></Board>");
  XmlDocument doc = readBoardFile("Jazz");
  ASSERT_TRUE(doc);
  kelvo::test::setBoardMarkForTest(1);
  // The screens take the GDK lock in the callback: the chain lock, which
  // comes after it, must be free there. (The mark itself is the board
  // operations' to clear there: board_operations_test.)
  bool lockFree = false;
  // Takes over the document and has finished when it returns, so the results can be checked
  // without waiting.
  threadLoadBoard(std::move(doc), "Jazz", [&] {
    lockFree = chain->chain.lock.try_lock();
    if (lockFree) chain->chain.lock.unlock();
  });
  EXPECT_TRUE(lockFree);
  // The name the board was opened by counts, not the "Old name" written in the file.
  EXPECT_EQ(boardName, "Jazz");
  EXPECT_EQ(boardSettings.onePedalActive, 1);

  XmlDocument live = parse(globalFilename);
  xmlNodePtr copy = xmlFirstElementChild(xmlDocGetRootElement(live.get()));
  EXPECT_EQ(textOf(copy, "name"), "Jazz");
  EXPECT_EQ(textOf(copy, "edited"), "0");
  // The file names one slot, but the working copy is written from the chain and so lists all
  // twelve.
  EXPECT_EQ(children(copy, "Slot").size(), 12u);
  EXPECT_EQ(textOf(slotElement(copy, 1), "effect"), "c:/fx/Verb.dll");
  EXPECT_EQ(textOf(slotElement(copy, 1), "prog_index"), "2");
  EXPECT_EQ(textOf(slotElement(copy, 1), "source"), "3");
  EXPECT_EQ(textOf(slotElement(copy, 1), "volume"), "4");
  EXPECT_EQ(textOf(children(children(copy, "Settings")[0], "OnePluginEnabled")[0], "value"), "1");
}

// A board the chain does not take leaves the board playing as it was: its
// name, settings, changed mark, clock and working copy.
TEST_F(BoardFilesTest, ABoardThatDoesNotLoadChangesNothing) {
  fillChain();
  kelvo::test::setBoardMarkForTest(1);
  boardSettings.onePedalActive = 1;
  boardSettings.midiClockOutput = 2;
  // Brings the working copy in line with the state set above, so that any later write by the
  // failed load would show as a difference.
  ASSERT_TRUE(saveBoardInGlobalXML(kSaveAllSlots));
  const std::string live = working();
  // Both settings in this file differ from the current ones, so a setting applied before the chain
  // had accepted the board would be noticed.
  home.writeFile(boardFilePath("Jazz"),
                 "<Board name=\"Jazz\"><Settings><OnePluginEnabled value=\"0\"/><MIDIClockOutput value=\"Synth 1\"/>"
                 "</Settings><Slot index=\"1\" effect=\"c:/fx/Missing.dll\"/></Board>");
  XmlDocument doc = readBoardFile("Jazz");
  ASSERT_TRUE(doc);
  loader.refuse = true;
  // Two flags, because exactly one of the callbacks may run.
  bool loaded = false, failed = false;
  threadLoadBoard(std::move(doc), "Jazz", [&] { loaded = true; }, [&] { failed = true; });
  EXPECT_TRUE(failed);
  EXPECT_FALSE(loaded);
  EXPECT_EQ(boardName, "LIVE");
  EXPECT_EQ(boardChanged, 1);
  EXPECT_EQ(boardSettings.onePedalActive, 1);
  EXPECT_EQ(boardSettings.midiClockOutput, 2);
  EXPECT_TRUE(clockNames.empty()) << "the clock stays where it went";
  EXPECT_EQ(assignmentRebuilds, 0);
  EXPECT_EQ(working(), live);
  // The same pedal object is still in the slot; it was not replaced by an equal one.
  EXPECT_EQ(chainSlotPedal(&chain->chain, 0), &a.pedal);
}

TEST_F(BoardFilesTest, StartingUpWithTheWorkingBoard) {
  struct Case {
    const char* what;
    const char* edited;
    int emptyBoard;
    std::string name;
    int changed, loads, reconnects;
  };
  const Case cases[] = {
      {"edited working copy", "1", 0, "LIVE", 1, 1, 0},
      {"saved working copy", "0", 0, "LIVE", 0, 1, 0},
      {"empty board from the boot menu", "1", 1, "EMPTYBOARD", 0, 0, 1},
  };
  for (const Case& c : cases) {
    // The mark is set in the tree in memory and not saved, so that tree is what the start-up
    // reads.
    xmlSetProp(globalBoardNode, X("edited"), X(c.edited));
    START_WITH_EMPTY_BOARD = c.emptyBoard;
    // The cases share the loader, so its records are cleared to show whether this case loaded
    // anything.
    loader.records.clear();
    reconnects = 0;
    boardLoadWorkingCopy();
    EXPECT_EQ(boardName, c.name) << c.what;
    EXPECT_EQ(boardChanged, c.changed) << c.what;
    // A load leaves twelve records even for a board of empty slots, so no records means that the
    // loader was not called.
    EXPECT_EQ(loader.records.empty() ? 0 : 1, c.loads) << c.what;
    // The empty board skips the load, yet the audio still has to be connected, and here that takes
    // a call of its own.
    EXPECT_EQ(reconnects, c.reconnects) << c.what;
  }
  START_WITH_EMPTY_BOARD = 0;
}

TEST_F(BoardFilesTest, KilledWhileSavingNeverLeavesAnUnparsableBoard) {
  // A fixed seed repeats the same series of delays on each run.
  std::mt19937 random(11);
  for (int round = 0; round < 150; ++round) {
    ChildProcess::Options options;
    options.argv = {KELVO_BOARD_SAVE_LOOP, home.home()};
    options.outputPath = home.path("loop.out");
    ChildProcess saver(std::move(options));
    // Waits until the child reports that it is saving, so the kill falls into its save loop and
    // not into its start-up.
    ASSERT_TRUE(saver.waitForOutput("saving", 10000));
    // A delay of 0 to 20 milliseconds spreads the kills over different moments of a save. The home
    // is kept between rounds, so each child starts from what the last one left.
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(random)));
    saver.signal(SIGKILL);
    // The child has to be gone before its files are read.
    saver.wait(5000);
    for (const std::string& file : {globalFilename, boardFilePath("Loop")}) {
      if (!fs::exists(file)) continue;  // killed before its first save
      XmlDocument doc = parse(file);
      ASSERT_TRUE(doc) << file << " round " << round;
    }
  }
  // Temporary files of interrupted saves never show up as boards.
  updateAvailBoards();
  EXPECT_EQ(availBoardsList, (std::vector<std::string>{"Loop"}));
}

}  // namespace
}  // namespace kelvo::test
