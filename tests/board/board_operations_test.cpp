// The board operations: what each does to the chain, the settings, the
// changed mark and the working copy, what the interface is told, and that
// a call they refuse changes none of it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "host/board/board_operations.h"
#include "host/core/globals.h"
#include "host/storage/global_settings.h"
#include "tests/storage/board_test_chain.h"
#include "tests/support/board_mark.h"
#include "tests/support/temp_home.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

// Events in the order they were told. It outlives each test, so SetUp empties it.
std::vector<BoardEvent> told;
void listen(BoardEvent event) { told.push_back(event); }

// A file that cannot be opened reads as an empty string, so a search for expected text in it
// fails.
std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A pedal whose switch the host's dispatcher reaches.
struct SwitchedPedal : TestPedal {
  explicit SwitchedPedal(const std::string& path, int kind = PEDAL_KIND_EFFECT) : TestPedal(path) {
    pedal.kind = kind;
    pedal.active = 0;
    // Starts from off and copies the request into both the state and the light, so a test can see
    // from either that the switch was reached.
    pedal.ops.setActive = [](Pedal* p, int on) {
      p->active = on;
      p->ledState = on;
    };
  }
};

class BoardOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first, so that the boards folder and the configuration that follow belong to the
    // temporary home.
    setHostPaths(home.home());
    fs::create_directories(BOARDS_PATH);
    loadConfig();
    boardName = "LIVE";
    // The name, settings and mark are globals that survive from one test to the next, so each is
    // put back here. The defaults have onePedalActive at 0 and loadProgramWhileScrolling at 1,
    // which the refused calls are checked against.
    boardSettings = BoardSettings{};
    setBoardMarkForTest(0);
    chain.place(0, drive);
    chain.place(1, chorus);
    chain.place(2, looper);
    // Saved after the pedals are placed, so every test starts with a working copy that matches the
    // chain. The listener is attached last, which keeps the events of this preparation out of the
    // record.
    ASSERT_TRUE(saveBoardInGlobalXML(kSaveAllSlots));
    told.clear();
    boardSetListener(listen);
  }
  void TearDown() override {
    boardSetListener(nullptr);
    freeGlobalSettings();
  }
  std::string workingCopy() const { return fileText(globalFilename); }

  TempHome home;
  // Twelve slots make 11 the last valid index and 12 the first one past the end. The fixture fills
  // 0 to 2 and leaves the rest empty.
  TestChain chain{12};
  SwitchedPedal drive{"drive.so"}, chorus{"chorus.so"}, looper{"extra:Looper/Looper.ex", PEDAL_KIND_EXTRA};
};

TEST_F(BoardOperationsTest, TogglingKeepsOneEffectOnWhenTheBoardAsksAndRecordsTheSlots) {
  boardSettings.onePedalActive = 1;
  // The looper is on from the start. Toggling slot 0 turns the drive on, then toggling slot 1
  // turns the chorus on and the drive off; the looper, being an extra, is not counted as the one
  // effect.
  looper.pedal.active = 1;
  ASSERT_EQ(boardTogglePedal(0), BoardStatus::kDone);
  ASSERT_EQ(boardTogglePedal(1), BoardStatus::kDone);
  EXPECT_EQ(drive.pedal.active, 0) << "the other effect went off";
  EXPECT_EQ(chorus.pedal.active, 1);
  EXPECT_EQ(chorus.pedal.ledState, 1);
  EXPECT_EQ(looper.pedal.active, 1) << "extras keep their state";
  // Nothing here saves explicitly, so finding the slot in the file shows that toggling wrote the
  // working copy itself.
  EXPECT_NE(workingCopy().find("index=\"1\" effect=\"chorus.so\""), std::string::npos);
  EXPECT_EQ(boardChanged, 0) << "switching pedals is no edit of the board";
  EXPECT_TRUE(told.empty());

  boardSettings.onePedalActive = 0;
  ASSERT_EQ(boardTogglePedal(0), BoardStatus::kDone);
  EXPECT_EQ(chorus.pedal.active, 1) << "both may be on";
}

// Each refused call leaves the chain, the settings, the mark and the
// working copy as they were, and tells the interface nothing.
TEST_F(BoardOperationsTest, ARefusedCallChangesNothing) {
  struct Case {
    const char* what;
    BoardStatus (*call)();
    BoardStatus expected;
  };
  // The calls sit on the edges of the valid ranges: slot 12 and slot -1, flag values 2 and -1. The
  // status depends on the operation as well as the index: toggling past the chain reports an empty
  // slot, while a program past it reports out of range.
  const Case cases[] = {
      {"toggle an empty slot", [] { return boardTogglePedal(5); }, BoardStatus::kEmptySlot},
      {"toggle past the chain", [] { return boardTogglePedal(12); }, BoardStatus::kEmptySlot},
      {"move past the last slot", [] { return boardMovePedal(11, 12, nullptr); }, BoardStatus::kOutOfRange},
      {"move before the first", [] { return boardMovePedal(0, -1, nullptr); }, BoardStatus::kOutOfRange},
      {"a flag set to 2", [] { return boardChangeSetting(BoardSetting::kOnePedalActive, 2); }, BoardStatus::kOutOfRange},
      {"a flag set to -1",
       [] { return boardChangeSetting(BoardSetting::kLoadProgramWhileScrolling, -1); }, BoardStatus::kOutOfRange},
      {"a clock output that is not there",
       [] { return boardChangeSetting(BoardSetting::kMidiClockOutput, 7); }, BoardStatus::kOutOfRange},
      {"a program for an empty slot", [] { return boardApplyProgram(4, 0); }, BoardStatus::kEmptySlot},
      {"a program past the chain", [] { return boardApplyProgram(40, 0); }, BoardStatus::kOutOfRange},
      {"save under an unusable name", [] { return boardSaveAs("   "); }, BoardStatus::kUnusableName},
  };
  // Taken once for all rows, so a change slipping through in one row also shows in those after it.
  const std::string before = workingCopy();
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), c.expected) << c.what;
    EXPECT_EQ(boardChanged, 0) << c.what;
    EXPECT_EQ(boardName, "LIVE") << c.what;
    EXPECT_EQ(boardSettings.onePedalActive, 0) << c.what;
    EXPECT_EQ(boardSettings.loadProgramWhileScrolling, 1) << c.what;
    EXPECT_EQ(chainSlotPedal(&chain.chain, 0), &drive.pedal) << c.what;
    EXPECT_EQ(chainSlotPedal(&chain.chain, 11), nullptr) << c.what;
    EXPECT_EQ(workingCopy(), before) << c.what;
  }
  EXPECT_TRUE(told.empty());
}

TEST_F(BoardOperationsTest, EditsSetTheMarkOnceAndTheInterfaceHearsOfIt) {
  // Starts at a value that is no slot, so the check below proves the operation filled it in.
  // Moving the chorus from 1 to 2 shifts the looper down to 1.
  int placed = -1;
  ASSERT_EQ(boardMovePedal(1, 2, &placed), BoardStatus::kDone);
  EXPECT_EQ(placed, 2);
  EXPECT_EQ(chainSlotPedal(&chain.chain, 2), &chorus.pedal);
  EXPECT_EQ(chainSlotPedal(&chain.chain, 1), &looper.pedal);
  ASSERT_EQ(boardChangeSetting(BoardSetting::kLoadProgramWhileScrolling, 0), BoardStatus::kDone);
  EXPECT_EQ(boardSettings.loadProgramWhileScrolling, 0);
  // The third edit in a row. The mark went from 0 to 1 at the first, so the two after it add no
  // event.
  boardMarkChanged();
  EXPECT_EQ(boardChanged, 1);
  EXPECT_EQ(told, std::vector<BoardEvent>{BoardEvent::kChangedMark}) << "told when the mark changes, not at every edit";
  ASSERT_TRUE(saveBoardInGlobalXML(kSaveUpdateSlots));
  EXPECT_NE(workingCopy().find("edited=\"1\""), std::string::npos);
}

TEST_F(BoardOperationsTest, SavingClearsTheMarkAndAFailedSaveKeepsTheBoardAsItWas) {
  boardMarkChanged();
  // A folder where the board's file would go: the save cannot replace it.
  fs::create_directories(boardFilePath("STUCK"));
  // The name and mark may change only once the file is written, so after the failure both still
  // describe the old board.
  EXPECT_EQ(boardSaveAs("STUCK"), BoardStatus::kNotSaved);
  EXPECT_EQ(boardChanged, 1);
  EXPECT_EQ(boardName, "LIVE");

  // Forgets the event from marking the board above, leaving only the one for the mark going back
  // to 0.
  told.clear();
  // Trailing blanks are dropped from the name, so both the board and its file are called GIG.
  EXPECT_EQ(boardSaveAs("GIG  "), BoardStatus::kDone);
  EXPECT_EQ(boardChanged, 0);
  EXPECT_EQ(boardName, "GIG");
  EXPECT_TRUE(fs::exists(boardFilePath("GIG")));
  EXPECT_NE(workingCopy().find("edited=\"0\""), std::string::npos);
  EXPECT_EQ(told, std::vector<BoardEvent>{BoardEvent::kChangedMark});
}

TEST_F(BoardOperationsTest, ABoardFileLoadsOnAWorkerAndOneThatCannotBeReadOrLoadedChangesNothing) {
  boardMarkChanged();
  told.clear();
  // A file that cannot be read is reported by the return value, at once.
  EXPECT_EQ(boardLoadFile("NOSUCH", [] {}, [] {}), BoardStatus::kUnreadable);
  EXPECT_EQ(boardChanged, 1);
  EXPECT_EQ(boardName, "LIVE");
  EXPECT_TRUE(told.empty());

  home.writeFile(boardFilePath("GIG"), "<Board name=\"GIG\"><Settings><OnePluginEnabled value=\"1\"/></Settings></Board>");
  // A board the chain does not take: the one before it still plays, as it was.
  BoardChainOps refusing;
  refusing.loadBoard = [](Chain*, const std::vector<BoardSlotRecord>&) { return false; };
  setBoardChainOps(refusing);
  std::promise<void> refused;
  // Here kDone means only that the load was started. The chain's refusal arrives later through the
  // second callback, so the test has to wait before looking at the board.
  ASSERT_EQ(boardLoadFile("GIG", [] {}, [&refused] { refused.set_value(); }), BoardStatus::kDone);
  // The time limit turns a callback that never comes into a failure instead of a hang.
  ASSERT_EQ(refused.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(boardChanged, 1);
  EXPECT_EQ(boardName, "LIVE");
  EXPECT_TRUE(told.empty());

  int loads = 0;
  BoardChainOps ops;
  // Counts the calls and accepts the board in one expression, since the raised count is above
  // zero.
  ops.loadBoard = [&loads](Chain*, const std::vector<BoardSlotRecord>&) { return ++loads > 0; };
  setBoardChainOps(ops);
  std::promise<void> loaded;
  ASSERT_EQ(boardLoadFile("GIG", [&loaded] { loaded.set_value(); }, [] {}), BoardStatus::kDone);
  ASSERT_EQ(loaded.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // The replaced operation refers to the local counter, so it is taken out before the test ends.
  setBoardChainOps({});
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(boardName, "GIG");
  EXPECT_EQ(boardChanged, 0);
  EXPECT_EQ(boardSettings.onePedalActive, 1);
  EXPECT_NE(workingCopy().find("name=\"GIG\""), std::string::npos);
  EXPECT_NE(workingCopy().find("edited=\"0\""), std::string::npos);
  EXPECT_EQ(told, std::vector<BoardEvent>{BoardEvent::kChangedMark});
}

}  // namespace
}  // namespace kelvo::test
