// The state machine tick by tick: press, hold, auto-repeat and double-tap
// timing, the switch rules and the LED byte, on the real window with
// screens made by the test (the mechanism is the same for every screen).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "host/audio/chain.h"
#include "host/control/control_board.h"
#include "host/ui/board_page.h"
#include "host/ui/screens/message.h"
#include "platform/board/virtual_board.h"
#include "tests/audio/chain_fixture.h"
#include "tests/support/process.h"
#include "tests/ui/ui_fixture.h"
#include "tests/support/published_chain.h"

namespace kelvo::test {
namespace {

const bool registered = registerUiDisplay();

// What the test screens' handlers were called with, in order.
std::vector<std::string> calls;
State* switchOnHold = nullptr;  // where the recording screen's hold goes

void recordEnter() { calls.push_back(std::string("enter ") + curState->name); }
void recordLeave() { calls.push_back(std::string("leave ") + curState->name); }
void recordButton(int n) { calls.push_back("button " + std::to_string(n)); }
void recordHold(int n) {
  calls.push_back("hold " + std::to_string(n));
  if (switchOnHold != nullptr) switchState(switchOnHold);
}
void recordDoubleTap(int n) { calls.push_back("doubletap " + std::to_string(n)); }
int recordDial(int step) {
  calls.push_back("dial " + std::to_string(step));
  return 7;
}

State recordingScreen(const char* name, bool immediate, int leds = 0x9F) {
  State s{};
  s.name = name;
  s.page = kNoPage;
  s.enter = recordEnter;
  s.leave = recordLeave;
  s.button = recordButton;
  s.hold = recordHold;
  s.doubleTap = recordDoubleTap;
  s.dial = recordDial;
  s.leds = leds;
  for (int& flag : s.immediate) flag = immediate ? 1 : 0;
  return s;
}

State screenA = recordingScreen("Test_A", false);
State screenB = recordingScreen("Test_B", false, 0x99);
State immediateScreen = recordingScreen("Test_Immediate", true, 0x9B);

int count(const std::string& call) {
  int n = 0;
  for (const std::string& c : calls) n += c == call ? 1 : 0;
  return n;
}

class StateMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    switchOnHold = nullptr;
    State_Message.cursor = 0;  // no message waits
    switchTo(&screenA);
    calls.clear();
  }
};

// A press held for `held` ticks and then let go, on a screen with a hold
// handler: hold comes on the 24th tick and every tick after; the release
// still acts for a footswitch, and for the select button only after a
// short press.
TEST_F(StateMachineTest, HoldFromTheTwentyFourthTickUntilReleased) {
  struct Case {
    int button;
    int held;
    int holds;
    bool buttonOnRelease;
  };
  const Case cases[] = {
      {4, 0, 0, true}, {4, 23, 0, true}, {4, 24, 1, false}, {4, 30, 7, false},
      {2, 0, 0, true}, {2, 23, 0, true}, {2, 24, 1, true},  {2, 40, 17, true},
  };
  for (const Case& c : cases) {
    SetUp();
    press(c.button);
    for (int t = 1; t <= c.held; ++t) {
      ticks(1);
      EXPECT_EQ(count("hold " + std::to_string(c.button)), t >= 24 ? t - 23 : 0) << "tick " << t;
    }
    release(c.button);
    EXPECT_EQ(count("hold " + std::to_string(c.button)), c.holds) << c.button << " held " << c.held;
    EXPECT_EQ(count("button " + std::to_string(c.button)), c.buttonOnRelease ? 1 : 0)
        << c.button << " held " << c.held;
    ticks(5);  // nothing more once let go
    EXPECT_EQ(count("hold " + std::to_string(c.button)), c.holds);
  }
}

// A long select press that opened another screen is no short press there;
// neither is a footswitch released on a screen it was not pressed on.
TEST_F(StateMachineTest, PressesDoNotCrossASwitch) {
  switchOnHold = &screenB;
  press(4);
  ticks(24);
  ASSERT_EQ(curState, &screenB);
  release(4);
  EXPECT_EQ(count("button 4"), 0);

  switchOnHold = nullptr;
  press(1);
  switchTo(&screenA);
  calls.clear();
  release(1);
  EXPECT_TRUE(calls.empty()) << calls.front();
  // Pressed again on this screen, it counts.
  press(1);
  release(1);
  EXPECT_EQ(count("button 1"), 1);
}

// An immediate footswitch acts on press, repeats on the 16th tick and then
// every tick, and does nothing on release; a select press on the same
// screen still waits for its release.
TEST_F(StateMachineTest, ImmediateFootswitchRepeats) {
  switchTo(&immediateScreen);
  calls.clear();
  press(0);
  EXPECT_EQ(count("button 0"), 1);
  const int expected[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 3, 4, 5};
  for (int t = 0; t < 19; ++t) {
    ticks(1);
    EXPECT_EQ(count("button 0"), expected[t]) << "tick " << t + 1;
  }
  release(0);
  ticks(3);
  EXPECT_EQ(count("button 0"), 5);
  EXPECT_EQ(count("hold 0"), 0);
  press(4);
  EXPECT_EQ(count("button 4"), 0);
  release(4);
  EXPECT_EQ(count("button 4"), 1);
}

// An immediate press whose handler switches screens leaves no repeat for
// the next screen.
TEST_F(StateMachineTest, AnImmediatePressThatSwitchesDoesNotRepeatOnTheNextScreen) {
  State leaving = recordingScreen("Test_Leaving", true);
  leaving.button = [](int) { switchState(&screenA); };
  switchTo(&leaving);
  calls.clear();
  press(3);
  ASSERT_EQ(curState, &screenA);
  ticks(40);
  EXPECT_EQ(count("button 3"), 0);
  EXPECT_EQ(count("hold 3"), 0);
}

TEST_F(StateMachineTest, DoubleTapWindowOfEightTicks) {
  struct Case {
    int gapTicks;
    bool doubleTap;
  };
  for (const Case& c : {Case{0, true}, Case{1, true}, Case{7, true}, Case{8, false}, Case{20, false}}) {
    SetUp();
    press(1);
    release(1);
    ticks(c.gapTicks);
    press(1);
    release(1);
    EXPECT_EQ(count("doubletap 1"), c.doubleTap ? 1 : 0) << "gap " << c.gapTicks;
    EXPECT_EQ(count("button 1"), 2) << "gap " << c.gapTicks;
  }
}

TEST_F(StateMachineTest, DialGoesToTheScreenAndReturnsItsResult) {
  EXPECT_EQ(dial(-1), 7);
  EXPECT_EQ(count("dial -1"), 1);
  switchTo(&State_Slot_Select);  // a record without handlers takes nothing
  EXPECT_EQ(dial(1), 0);
  press(2);
  release(2);
  ticks(30);
}

TEST_F(StateMachineTest, SwitchingToTheCurrentScreenRunsLeaveAndEnter) {
  switchTo(&screenA);
  EXPECT_EQ(calls, (std::vector<std::string>{"leave Test_A", "enter Test_A"}));
  calls.clear();
  switchTo(nullptr);
  EXPECT_EQ(curState, &screenA);
  EXPECT_TRUE(calls.empty());
}

TEST_F(StateMachineTest, NoSwitchWhileAMessageWaitsForItsAnswer) {
  {
    GdkLock gdk;
    showMessage("Test message");
  }
  ASSERT_EQ(curState, &State_Message);
  EXPECT_EQ(State_Message.nextState, &screenA);
  EXPECT_EQ(State_Message.cursor, -1);
  switchTo(&screenB);
  EXPECT_EQ(curState, &State_Message);
  press(2);
  release(2);
  EXPECT_EQ(State_Message.cursor, 2);
  EXPECT_EQ(curState, &screenA);
  switchTo(&screenB);
  EXPECT_EQ(curState, &screenB);
}

// Three screens let the pedal they play or edit take a press or release
// first; what it takes never reaches the screen.
TEST_F(StateMachineTest, ThePedalFirst) {
  static std::vector<std::string> offered;
  static int answer = 0;
  Chain chain;
  chain.numSlots = 12;
  chain.pedals.assign(12, nullptr);
  Pedal pedal{};
  pedal.ops.mainButtonHandler = [](Pedal*, int released) {
    offered.push_back(released ? "main release" : "main press");
    return answer;
  };
  pedal.ops.editButtonHandler = [](Pedal*, int button, int released) {
    offered.push_back("edit " + std::to_string(button) + (released ? " release" : " press"));
    return answer;
  };
  chainSetSlotPedal(ChainLock(&chain), 6, &pedal);
  PublishedChainSlot published(std::in_place, &chain);
  pageOffset = 4;
  const State savedPlay = State_ProgramMode;
  const State savedEdit = State_ProgramMode_Edit;
  State_ProgramMode.button = recordButton;
  State_ProgramMode_Edit.button = recordButton;

  struct Case {
    State* screen;
    int button;
    int answer;
    std::vector<std::string> offered;
    int buttonCalls;
  };
  const Case cases[] = {
      {&State_ProgramMode, 2, 1, {"main press", "main release"}, 0},  // taken: a looper's footswitch
      {&State_ProgramMode, 2, 0, {"main press", "main release"}, 1},  // declined: the screen acts
      {&State_ProgramMode, 1, 1, {}, 1},                              // an empty slot takes nothing
      {&State_ProgramMode, 4, 1, {}, 1},                              // nor is select offered
      {&State_ProgramMode_Edit, 2, 1, {"edit 2 press", "edit 2 release"}, 0},
      {&State_ProgramMode_Edit, 4, 0, {"edit 4 press", "edit 4 release"}, 1},
  };
  for (const Case& c : cases) {
    State_Slot_Select.cursor = 2;
    switchTo(c.screen);
    calls.clear();
    offered.clear();
    answer = c.answer;
    press(c.button);
    release(c.button);
    EXPECT_EQ(offered, c.offered) << c.screen->name << " " << c.button;
    EXPECT_EQ(count("button " + std::to_string(c.button)), c.buttonCalls) << c.screen->name << " " << c.button;
  }
  // The edited pedal saying its editing is over sends the board view back.
  switchTo(&State_ProgramMode_Edit);
  answer = 3;
  press(0);
  EXPECT_EQ(curState, &State_ProgramMode);
  EXPECT_EQ(uiButtonPressedTime(0), -1);

  State_ProgramMode = savedPlay;
  State_ProgramMode_Edit = savedEdit;
  published.reset();
  pageOffset = 0;
  switchTo(&screenA);
}

// The records as the state table gives them.
TEST_F(StateMachineTest, TheStateTable) {
  EXPECT_EQ(kStateCount, 50);
  struct Case {
    const char* name;
    int page;
    int leds;
    std::vector<int> immediate;
  };
  const Case cases[] = {
      {"State_Wait_Boot", 8, 0x90, {0}},
      {"State_ProgramMode", 0, 0x90, {}},
      {"State_ProgramMode_Edit", 0, 0x9F, {0, 1}},
      {"State_Save_Effect_Params", 4, 0x9F, {0, 1, 3}},
      {"State_Load_Board_Confirmation", kNoPage, 0x9D, {}},
      {"State_Input_Name", 5, 0x9F, {0, 1, 2}},
      {"State_Message", kNoPage, 0x98, {}},
      {"State_Installing_Effect", 9, 0x9F, {0}},
      {"State_Uninstall_Effect_Single_Or_Bundle", kNoPage, 0x9B, {}},
  };
  for (const Case& c : cases) {
    State* s = stateByName(c.name);
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_EQ(s->page, c.page) << c.name;
    EXPECT_EQ(s->leds, c.leds) << c.name;
    for (int n = 0; n < 4; ++n) {
      const bool expected = std::find(c.immediate.begin(), c.immediate.end(), n) != c.immediate.end();
      EXPECT_EQ(s->immediate[n] != 0, expected) << c.name << " footswitch " << n;
    }
  }
  EXPECT_EQ(State_Edit_Effect_GUI.cursor, 1);
  EXPECT_EQ(State_Edit_Effect_Params.cursor, 1);
  EXPECT_EQ(State_Edit_Board.stepBack[0], 0);
  EXPECT_EQ(State_Edit_Board.stepBack[7], -1);
  EXPECT_EQ(State_Edit_Board.stepForward[6], 1);
  EXPECT_EQ(State_Edit_Board.stepForward[7], 0);
  EXPECT_EQ(State_ProgramMode.stepForward[0], 0);
  EXPECT_EQ(sizeof State_Message.data[0], sizeof(void*));
}

// The LED byte reaches the virtual board once per change, whatever the
// screens in between; the board view builds its byte from the pedals on
// the visible page.
TEST_F(StateMachineTest, LedBytesAtTheBoard) {
  ConnectedBoard virtualBoard;
  ASSERT_TRUE(virtualBoard.connect());
  const std::size_t atStart = virtualBoard->leds().size();  // the board's own 0x9F
  auto ledsSince = [&] {
    std::vector<std::uint8_t> all = virtualBoard->leds();
    return std::vector<std::uint8_t>(all.begin() + static_cast<long>(atStart), all.end());
  };
  auto waitForLeds = [&](std::size_t n) { return eventually([&] { return ledsSince().size() >= n; }); };

  Chain chain;
  chain.numSlots = 12;
  chain.pedals.assign(12, nullptr);
  Pedal pedals[3]{};
  chainSetSlotPedal(ChainLock(&chain), 1, &pedals[0]);
  chainSetSlotPedal(ChainLock(&chain), 3, &pedals[1]);
  chainSetSlotPedal(ChainLock(&chain), 5, &pedals[2]);
  PublishedChain published(&chain);
  inputReset();  // the LED byte as the board starts

  switchTo(&screenB);  // 0x99
  ticks(1);
  switchTo(&State_Wait);  // 0x90
  ticks(1);
  switchTo(&State_Wait_Boot);  // 0x90 again: nothing sent
  ticks(3);
  switchTo(&State_ProgramMode);
  ticks(1);  // no pedal lit: 0x90, unchanged
  pedals[1].ledState = 1;
  ticks(1);  // slot 3 lit
  pedals[0].ledState = 1;
  ticks(2);  // slots 1 and 3
  pageOffset = 4;
  ticks(1);  // the second page: slot 5 is dark
  pedals[2].ledState = 1;
  ticks(1);  // slot 5 is its second place
  ASSERT_TRUE(waitForLeds(6)) << ledsSince().size();
  EXPECT_EQ(ledsSince(), (std::vector<std::uint8_t>{0x99, 0x90, 0x98, 0x9A, 0x90, 0x92}));

  pageOffset = 0;
}

}  // namespace
}  // namespace kelvo::test
