// User program files: reading (with identifiers added), storing, renaming,
// swapping and deleting programs, and the chain keeping clones in step.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <filesystem>

#include "host/core/globals.h"
#include "host/storage/global_settings.h"
#include "host/pedals/pedal.h"
#include "host/storage/user_programs.h"
#include "tests/storage/board_test_chain.h"
#include "tests/support/temp_home.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

// libxml2 takes unsigned characters, so plain string literals need this cast.
const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// An absent attribute reads as "(none)", which keeps it apart from an empty one in the expected
// lists below.
std::string textOf(xmlNodePtr node, const char* attribute) {
  xmlChar* v = xmlGetProp(node, X(attribute));
  std::string s = v ? reinterpret_cast<char*>(v) : "(none)";
  xmlFree(v);
  return s;
}

// "index:id:name" of every program element of the file, in file order.
std::vector<std::string> programsInFile(const std::string& path) {
  // Gives a failed parse its own marker instead of an empty list, so a damaged file cannot pass
  // for one without programs. Only direct children of the root are looked at, and attributes that
  // are absent show up as "(none)".
  std::vector<std::string> found;
  XmlDocument doc(xmlReadFile(path.c_str(), nullptr, XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) return {"(unparsable)"};
  for (xmlNodePtr c = xmlDocGetRootElement(doc.get())->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && xmlStrcmp(c->name, X("UserProgram")) == 0)
      found.push_back(textOf(c, "index") + ":" + textOf(c, "id") + ":" + textOf(c, "name"));
  return found;
}

// Ties one hand-made pedal to the program file named after it: both use "Amp". Tests write the
// file, open it through the pedal, and then compare the pedal's array with the file on disk, since
// an operation may have to change one, the other or both.
class UserProgramsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setHostPaths(home.home());
    fs::create_directories(USERPROGRAM_PATH);
  }
  std::string file() const { return userProgramFilePath("Amp"); }
  // The root attributes are passed with their leading space, as they are put directly behind the
  // element name.
  void writeFile(const std::string& programs, const std::string& rootAttributes = "") {
    home.writeFile(file(), "<?xml version=\"1.0\"?>\n<Effect" + rootAttributes + ">" + programs + "</Effect>\n");
  }
  // The position is the place in the pedal's program array, which has gaps; it is not the index in
  // the gapless list shown to the user.
  std::string programName(int position) const {
    UserProgram* p = amp.programs[position];
    return p == nullptr ? "(empty)" : p->name;
  }

  // Declared before the pedal so that it is destroyed after it: the pedal's destructor still
  // closes its program file, and that should happen while the directory exists.
  TempHome home{false};
  TestPedal amp{"Amp"};
};

TEST_F(UserProgramsTest, ReadingAddsMissingIdentifiersAndRewritesTheFile) {
  struct Case {
    const char* what;
    std::string programs;
    std::vector<std::string> after;  // as stored afterwards
    bool rewritten;
  };
  // A program without an identifier gets its position if that is free. In the second case B sits
  // at position 5, but A already has identifier 5, so B gets 6, one above the highest.
  const Case cases[] = {
      {"no identifiers", "<UserProgram name=\"A\" index=\"0\"/><UserProgram name=\"B\" index=\"5\"/>",
       {"0:0:A", "5:5:B"}, true},
      {"position already taken as an identifier",
       "<UserProgram name=\"A\" index=\"0\" id=\"5\"/><UserProgram name=\"B\" index=\"5\"/>", {"0:5:A", "5:6:B"}, true},
      {"all identified", "<UserProgram name=\"A\" index=\"2\" id=\"9\"/>", {"2:9:A"}, false},
  };
  // The same pedal opens one file after another without closing, so opening must also replace the
  // records and the count of the file before.
  for (const Case& c : cases) {
    writeFile(c.programs);
    const std::string text = readText(file());
    // The result is -1 when the root has no use_chunks attribute; the next test gets 1 from a file
    // that sets it to 1.
    EXPECT_EQ(userProgramFileOpen(&amp.pedal), -1) << c.what;
    EXPECT_EQ(programsInFile(file()), c.after) << c.what;
    // A file whose programs are all identified must stay unchanged byte for byte, while the other
    // two cases must be written back.
    EXPECT_EQ(readText(file()) != text, c.rewritten) << c.what;
    EXPECT_EQ(amp.programCount, static_cast<int>(c.after.size())) << c.what;
  }
  // The records of the last case sit at their position with their identifier.
  ASSERT_NE(amp.programs[2], nullptr);
  EXPECT_EQ(amp.programs[2]->id, 9);
  EXPECT_STREQ(amp.programs[2]->name, "A");
}

TEST_F(UserProgramsTest, OpeningMissingOddAndBrokenFiles) {
  // Missing: created with just the root.
  EXPECT_EQ(userProgramFileOpen(&amp.pedal), -1);
  EXPECT_TRUE(fs::exists(file()));
  EXPECT_TRUE(programsInFile(file()).empty());

  // Positions outside the array or given twice are skipped, not lost.
  writeFile("<UserProgram index=\"40\" id=\"1\"/><UserProgram index=\"-1\" id=\"2\"/><UserProgram id=\"3\"/>"
            "<UserProgram name=\"first\" index=\"1\" id=\"4\"/><UserProgram name=\"twice\" index=\"1\" id=\"5\"/>",
            " use_chunks=\"1\"");
  testing::internal::CaptureStdout();
  EXPECT_EQ(userProgramFileOpen(&amp.pedal), 1);
  testing::internal::GetCapturedStdout();
  // Of the five elements only "first" gets a record: 40 and -1 are outside the array, one has no
  // index, and "twice" finds position 1 taken. The file still holds all five.
  EXPECT_EQ(amp.programCount, 1);
  EXPECT_EQ(programName(1), "first");
  EXPECT_EQ(programsInFile(file()).size(), 5u);

  // Unparsable: kept aside, a fresh file started.
  home.writeFile(file(), "<Effect><UserProgram");
  testing::internal::CaptureStdout();
  userProgramFileOpen(&amp.pedal);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("kept as"), std::string::npos) << printed;
  EXPECT_TRUE(programsInFile(file()).empty());
  int kept = 0;
  // Looks for the copy by its content, so the test does not depend on the name it was given.
  for (const auto& e : fs::directory_iterator(USERPROGRAM_PATH))
    if (readText(e.path()) == "<Effect><UserProgram") ++kept;
  EXPECT_EQ(kept, 1);
}

TEST_F(UserProgramsTest, StoringProgramsKeepsIdentifiersAndValues) {
  // Must come before the values are set, since it creates the parameters anew with a range of 0 to
  // 1, a pedal range of 0 to 127 and no controller.
  amp.setParams(3);
  amp.params[0].value = 0.1234f;
  amp.params[2].value = 1.0f;
  amp.params[2].controller = 13;
  amp.params[2].minValue = 0.25f;
  amp.params[2].maxValue = 0.75f;
  std::snprintf(amp.params[2].minText, PEDAL_TEXT_SIZE, "-12 dB");
  std::snprintf(amp.params[2].maxText, PEDAL_TEXT_SIZE, "a&b <c>");
  amp.params[2].pedMin = 10;
  amp.params[2].pedMax = 100;
  writeFile("<UserProgram name=\"Old\" index=\"4\" id=\"7\"/>");
  userProgramFileOpen(&amp.pedal);

  // Position 4 is occupied by the program with identifier 7, so the new content takes over that
  // identifier. References by identifier therefore stay valid when a program is overwritten.
  EXPECT_EQ(userProgramStoreInXML(&amp.pedal, 4, "Crunch", "QUJD", 4), 7);  // replaces, keeps its id
  EXPECT_EQ(userProgramStoreInXML(&amp.pedal, 0, "Lead", nullptr, 0), 8);   // new: highest + 1
  EXPECT_EQ(programsInFile(file()), (std::vector<std::string>{"4:7:Crunch", "0:8:Lead"}));
  const std::string text = readText(file());
  // Values are written with three decimals, so 0.1234 becomes 0.123. Without a controller the
  // range and pedal attributes are left out.
  EXPECT_NE(text.find("<Param index=\"0\" value=\"0.123\"/>"), std::string::npos) << text;
  // A parameter with a controller also stores its range, display texts and pedal limits, with
  // special characters in the texts escaped.
  EXPECT_NE(text.find("<Param index=\"2\" value=\"1.000\" assign=\"13\" min=\"0.250\" max=\"0.750\" "
                      "min_disp=\"-12 dB\" max_disp=\"a&amp;b &lt;c&gt;\" ped_min=\"10\" ped_max=\"100\"/>"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<Chunk len=\"4\">QUJD</Chunk>"), std::string::npos) << text;

  // Reading them back gives the same values; parameters beyond the count are ignored.
  XmlDocument doc(xmlReadFile(file().c_str(), nullptr, 0));
  xmlNodePtr crunch = xmlFirstElementChild(xmlDocGetRootElement(doc.get()));
  // Adds a Param with no attributes but a child of its own, which reading has to get past without
  // disturbing the real values.
  xmlNewChild(xmlNewChild(crunch, nullptr, X("Param"), nullptr), nullptr, X("x"), nullptr);
  // Index 3 is the first one beyond the three parameters of this pedal, so storing it would write
  // past the end of the values.
  xmlNodePtr far = xmlNewChild(crunch, nullptr, X("Param"), nullptr);
  xmlSetProp(far, X("index"), X("3"));
  xmlSetProp(far, X("value"), X("0.5"));
  UserProgram* read = userProgramReadValues(crunch, &amp.pedal);
  EXPECT_EQ(read->id, 7);
  EXPECT_STREQ(read->name, "Crunch");
  // Compares with the rounded 0.123, because the fourth decimal of 0.1234 was already lost when
  // the file was written.
  EXPECT_NEAR(read->values[0].value, 0.123f, 1e-6);
  EXPECT_EQ(read->values[0].controller, 0);
  EXPECT_EQ(read->values[2].controller, 13);
  EXPECT_FLOAT_EQ(read->values[2].maxValue, 0.75f);
  EXPECT_STREQ(read->values[2].maxText, "a&b <c>");
  EXPECT_EQ(read->values[2].pedMin, 10);
  EXPECT_STREQ(read->chunk, "QUJD");
  EXPECT_EQ(read->chunkLength, 4);
  // The record that was read is not placed in the pedal's array, so the test has to free it
  // itself.
  userProgramFree(read);
}

TEST_F(UserProgramsTest, RenameSwapAndDeleteInTheFile) {
  writeFile("<UserProgram name=\"A\" index=\"0\" id=\"0\"/><UserProgram name=\"B\" index=\"5\" id=\"5\"/>");
  userProgramFileOpen(&amp.pedal);
  // Keeps the record pointers, so the checks after the swap show that the records themselves
  // changed places and were not copied.
  UserProgram* a = amp.programs[0];
  UserProgram* b = amp.programs[5];

  // Swapping list indices 0 and 1: positions 0 and 5 change places.
  pedalSwapUserProgramInXML(&amp.pedal, 0, 1);
  EXPECT_EQ(programsInFile(file()), (std::vector<std::string>{"5:0:A", "0:5:B"}));
  EXPECT_EQ(amp.programs[0], b);
  EXPECT_EQ(amp.programs[5], a);

  // Renaming an empty position changes nothing, not even the file.
  const std::string before = readText(file());
  pedalRenameUserProgramInXML(&amp.pedal, 3, "Nope");
  pedalRenameUserProgramInXML(&amp.pedal, 99, "Nope");
  pedalDeleteUserProgramInXML(&amp.pedal, 3);
  EXPECT_EQ(readText(file()), before);

  // Position 5 holds A since the swap, so it is the element with identifier 0 that gets the new
  // name.
  pedalRenameUserProgramInXML(&amp.pedal, 5, "Solo");
  EXPECT_EQ(programsInFile(file()), (std::vector<std::string>{"5:0:Solo", "0:5:B"}));

  pedalDeleteUserProgramInXML(&amp.pedal, 0);
  EXPECT_EQ(programsInFile(file()), (std::vector<std::string>{"5:0:Solo"}));

  // Without a document nothing happens.
  userProgramFileClose(&amp.pedal);
  pedalSwapUserProgramInXML(&amp.pedal, 0, 1);
  // Once the file is closed the swap must not touch the array either, or memory and file would
  // disagree.
  EXPECT_EQ(amp.programs[5], a);
  // A null pedal has to be accepted without a crash.
  pedalRenameUserProgramInXML(nullptr, 0, "x");
}

// An empty or missing name is replaced by "USER" and the two-digit list index, not the position:
// the programs at positions 3 and 7 are second and third in the list and become "USER 01" and
// "USER 02".
TEST_F(UserProgramsTest, ProgramListNamesFollowTheFile) {
  writeFile("<UserProgram name=\"Clean\" index=\"0\" id=\"0\"/><UserProgram name=\"\" index=\"3\" id=\"1\"/>"
            "<UserProgram index=\"7\" id=\"2\"/><UserProgram name=\"Lead\" index=\"9\" id=\"3\"/>");
  userProgramFileOpen(&amp.pedal);
  ASSERT_EQ(amp.programCount, 4);
  char** list = pedalGetUserProgramList(&amp.pedal);
  ASSERT_NE(list, nullptr);
  // Copies the names before the C array is released; releasing needs the same count the list was
  // made with.
  std::vector<std::string> names(list, list + amp.programCount);
  pedalFreeUserProgramList(list, amp.programCount);
  EXPECT_EQ(names, (std::vector<std::string>{"Clean", "USER 01", "USER 02", "Lead"}));
  EXPECT_EQ(pedalGetUserProgramIDFromListIndex(&amp.pedal, 3), 3);
  // Identifier, position and list index differ here: list index 2 is the program at position 7.
  EXPECT_EQ(pedalGetUserProgramIndexFromListIndex(&amp.pedal, 2), 7);
}

// An effect-like pedal: deleting works as the effect's operation does, the
// widget selections of the clones are recorded.
struct Selections {
  // Static because the recording lambda has no captures and can only reach data that outlives the
  // call.
  static inline std::vector<std::pair<Pedal*, std::pair<int, int>>> shown;
};

// Removes the program from the file first, then its record, then lowers the count. The selection
// comes last because it depends on the new count: with 3 programs and list index 2 selected, the
// count drops to 2, so the selection moves to index 1 and takes that program's identifier.
void deleteLikeAnEffect(Pedal* pedal, int position) {
  pedalDeleteUserProgramInXML(pedal, position);
  userProgramSetRecord(pedal, position, nullptr);
  *pedal->userProgramCount -= 1;
  if (pedal->programType == 1 && pedal->programListIndex >= *pedal->userProgramCount) {
    pedal->programListIndex = *pedal->userProgramCount - 1;
    pedal->userProgramId = pedalGetUserProgramIDFromListIndex(pedal, pedal->programListIndex);
  }
}

TEST_F(UserProgramsTest, ChainOperationsKeepClonesInStep) {
  TestChain chain(6);
  writeFile("<UserProgram name=\"A\" index=\"0\" id=\"0\"/><UserProgram name=\"B\" index=\"2\" id=\"1\"/>"
            "<UserProgram name=\"C\" index=\"7\" id=\"2\"/>");
  userProgramFileOpen(&amp.pedal);
  amp.pedal.programType = 1;
  amp.pedal.programListIndex = 2;  // the last user program, "C"
  amp.pedal.userProgramId = 2;
  amp.pedal.ops.deleteUserProgram = deleteLikeAnEffect;
  amp.pedal.ops.renameUserProgram = [](Pedal* p, int position, const char* name) {
    pedalRenameUserProgramInXML(p, position, name);
  };
  // Has the same path and client name as the first pedal, which makes it a clone; the third pedal
  // differs in both and must not be told about changes.
  TestPedal clone{"Amp", "Amp"};
  clone.pedal.userProgramId = 1;
  clone.pedal.programListIndex = 1;
  TestPedal stranger{"Other"};
  // The first pedal gets no recorder, so the list holds only what reaches the clone or the
  // stranger.
  for (TestPedal* p : {&clone, &stranger})
    p->pedal.ops.selectProgramInPedalWidgetList = [](Pedal* p, int id, int listIndex) {
      Selections::shown.push_back({p, {id, listIndex}});
    };
  chain.place(0, amp);
  chain.place(2, clone);
  chain.place(4, stranger);

  // Position 7 is program C, the one the first pedal has selected, so this also exercises moving
  // the selection.
  chainDeleteUserProgram(&chain.chain, 0, 7);
  EXPECT_EQ(amp.programCount, 2);
  EXPECT_EQ(amp.pedal.programListIndex, 1);  // moved to the new last one
  EXPECT_EQ(amp.pedal.userProgramId, 1);
  EXPECT_EQ(programsInFile(file()), (std::vector<std::string>{"0:0:A", "2:1:B"}));
  ASSERT_EQ(Selections::shown.size(), 1u);
  EXPECT_EQ(Selections::shown[0].first, &clone.pedal);
  // The clone had B selected, with identifier 1 at list index 1. Deleting C behind it changes
  // neither, but its widget list still has to be selected again.
  EXPECT_EQ(Selections::shown[0].second, std::make_pair(1, 1));

  Selections::shown.clear();
  // A rename changes no identifier or index, yet the clone is notified once here as well because
  // its list shows the name.
  chainRenameUserProgram(&chain.chain, 0, 2, "Bee");
  EXPECT_EQ(programsInFile(file()), (std::vector<std::string>{"0:0:A", "2:1:Bee"}));
  EXPECT_EQ(Selections::shown.size(), 1u);

  // Empty or out-of-range slots are left alone.
  chainDeleteUserProgram(&chain.chain, 1, 0);
  chainDeleteUserProgram(&chain.chain, 40, 0);
  chainSwapUserProgram(&chain.chain, -1, 0, 1);
  EXPECT_EQ(amp.programCount, 2);
}

}  // namespace
}  // namespace kelvo::test
