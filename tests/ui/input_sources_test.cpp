// Every input source reaches the same three events: the board's bytes
// through the reader, keys, clicks on the pedal row, the scroll wheel and
// the on-screen function buttons, sent as X events to the real window.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "host/control/control_board.h"
#include "host/core/spawn.h"
#include "platform/board/virtual_board.h"
#include "tests/ui/ui_fixture.h"

// After gtest: X11 defines None.
#include <gdk/gdkx.h>

namespace kelvo::test {
namespace {

const bool registered = registerUiDisplay();

using Calls = std::vector<std::string>;
Calls calls;  // guarded by the GDK lock, as the handlers are

void recordButton(int n) { calls.push_back("button " + std::to_string(n)); }
int recordDial(int step) {
  calls.push_back("dial " + std::to_string(step));
  return 0;
}

// Footswitches act on press here, so a second press from a key's
// auto-repeat would show; select acts on release.
State recordingScreen() {
  State s;
  s.name = "Test_Inputs";
  s.button = recordButton;
  s.dial = recordDial;
  for (int& flag : s.immediate) flag = 1;
  return s;
}
State inputsScreen = recordingScreen();

Calls taken() {
  GdkLock gdk;
  Calls out;
  out.swap(calls);
  return out;
}

// Waits until `n` calls arrived (or the time is up) and takes them.
Calls waitForCalls(std::size_t n) {
  pumpUntil([&] {
    GdkLock gdk;
    return calls.size() >= n;
  });
  pump();
  return taken();
}

std::string windowId() { return std::to_string(GDK_WINDOW_XID(window->window)); }

void xdotool(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ASSERT_EQ(kelvo::runProgram("xdotool", argv), 0);
}

void clickAt(int x, int y, int button = 1) {
  xdotool({"mousemove", "--window", windowId(), std::to_string(x), std::to_string(y), "click", std::to_string(button)});
}

class InputSourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    State_Message.cursor = 0;
    switchTo(&inputsScreen);
    pump();
    xdotool({"mousemove", "--window", windowId(), "500", "300"});
    xdotool({"windowfocus", windowId()});
    pump();
    taken();
  }
};

TEST_F(InputSourcesTest, TheBoardsBytes) {
  ConnectedBoard virtualBoard;
  ASSERT_TRUE(virtualBoard.connect());
  virtualBoard->press(2);
  virtualBoard->release(2);
  virtualBoard->press(4);
  virtualBoard->release(4);
  virtualBoard->dial(1);
  virtualBoard->dial(-1);
  EXPECT_EQ(waitForCalls(4), (Calls{"button 2", "button 4", "dial 1", "dial -1"}));
}

TEST_F(InputSourcesTest, Keys) {
  xdotool({"key", "F3", "Return", "Page_Up", "Page_Down"});
  EXPECT_EQ(waitForCalls(4), (Calls{"button 2", "button 4", "dial 1", "dial -1"}));
  // A held F-key repeats its press event; the latch lets only the first
  // through, and its release opens it again.
  xdotool({"keydown", "F1", "keydown", "F1", "keydown", "F1", "keyup", "F1", "key", "F1"});
  EXPECT_EQ(waitForCalls(2), (Calls{"button 0", "button 0"}));
}

TEST_F(InputSourcesTest, TheScrollWheel) {
  clickAt(500, 300, 4);  // up
  clickAt(500, 300, 5);  // down
  EXPECT_EQ(waitForCalls(2), (Calls{"dial -1", "dial 1"}));
}

// In the board view a click on a pedal is a step on its footswitch.
TEST_F(InputSourcesTest, ClicksOnThePedalRow) {
  const State saved = State_ProgramMode;
  State_ProgramMode.button = recordButton;
  switchTo(&State_ProgramMode);
  pump();
  taken();
  clickAt(700, 300);
  clickAt(10, 20);
  clickAt(1000, 539);
  clickAt(700, 10);   // the header: nothing
  clickAt(700, 560);  // below the pedals: nothing
  clickAt(300, 300);
  EXPECT_EQ(waitForCalls(4), (Calls{"button 2", "button 0", "button 3", "button 1"}));
  switchTo(&inputsScreen);
  State_ProgramMode = saved;
  // Elsewhere a click on the row is nothing.
  clickAt(700, 300);
  pump();
  EXPECT_TRUE(taken().empty());
}

TEST_F(InputSourcesTest, TheFunctionButtons) {
  for (int i : {3, 0, 1, 2}) {
    GtkAllocation a;
    {
      GdkLock gdk;
      gtk_widget_get_allocation(butFunc[i], &a);
    }
    clickAt(a.x + a.width / 2, a.y + a.height / 2);
  }
  EXPECT_EQ(waitForCalls(4), (Calls{"button 3", "button 0", "button 1", "button 2"}));
}

}  // namespace
}  // namespace kelvo::test
