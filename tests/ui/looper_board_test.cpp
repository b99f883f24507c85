// Two loopers on the board, played with the footswitches through the
// host's own input path (the press and release the board reader makes):
// the footswitch takes a looper's gestures and never toggles it, the board
// view shows what each loop does, and the edit view's CLEAR empties the
// looper and goes back to the board. The pictures are kept under
// build/artefacts/ui.
#include <gtest/gtest.h>

#include "extras/looper/looper.h"
#include "tests/extras/rundle_ramp.h"
#include "tests/ui/program_mode_fixture.h"
#include "widgets/pedal_widget.h"

namespace kelvo::test {
namespace {

namespace lo = kelvo::looper;

const bool registered = registerUiDisplay();
const std::string kRundle = "extra:Rundle/Rundle.ex";

class LooperBoardTest : public BoardPageTest {
 protected:
  Pedal* looperIn(int slot) {
    Pedal* p = pedalAt(slot);
    if (p != nullptr) lo::sharedOf(p).nowMs = [] { return fakeNowMs.load(); };
    return p;
  }
  static int state(Pedal* p) { return lo::looperOf(p).state.load(); }
  static void footswitch(int n) {
    press(n);
    release(n);
  }
};

TEST_F(LooperBoardTest, TheFootswitchesPlayTheLoopersAndTheEditViewClearsOne) {
  fakeNowMs.store(0);
  ASSERT_EQ(load(kRundle, 0), 0);
  ASSERT_EQ(load(kRundle, 1), 1);  // a clone on the same client
  Pedal* first = looperIn(0);
  Pedal* second = looperIn(1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second->fileName, "Rundle-2");
  switchTo(&State_ProgramMode);

  // Footswitch 0: a take, ended 1.5 s later; the looper is never toggled.
  footswitch(0);
  EXPECT_EQ(state(first), lo::kRecording);
  EXPECT_EQ(state(second), lo::kEmpty);
  ASSERT_TRUE(pumpUntil([&] { return lo::looperOf(first).recorded.load() > 48000; }));
  keepScreenshot("looper_board_recording");
  fakeNowMs.fetch_add(1500);
  footswitch(0);
  ASSERT_TRUE(pumpUntil([&] { return lo::looperOf(first).loopLength.load() > 0; }));
  EXPECT_EQ(state(first), lo::kPlaying);
  EXPECT_EQ(active(0), 0) << "the host did not switch the looper";
  EXPECT_EQ(currentState(), &State_ProgramMode);
  // Footswitch 1, once the first loop has started the transport: the
  // second looper records exactly that loop, in step.
  ASSERT_TRUE(pumpUntil([&] { return lo::sharedOf(first).transportRolling.load() == 1; }));
  fakeNowMs.fetch_add(2000);
  footswitch(1);
  EXPECT_EQ(state(second), lo::kPlaying | lo::kRecording);
  EXPECT_EQ(lo::looperOf(second).loopLength.load(), lo::looperOf(first).loopLength.load());
  ASSERT_TRUE(pumpUntil([&] { return lo::looperOf(second).position.load() > 12000; }));
  keepScreenshot("looper_board_playing");
  fakeNowMs.fetch_add(1500);
  footswitch(1);
  ASSERT_TRUE(pumpUntil([&] { return state(second) == lo::kPlaying; }));
  {
    GdkLock gdk;
    EXPECT_EQ(first->ledState, 1);
    EXPECT_EQ(second->ledState, 1);
  }

  // The edit view of the first: CLEAR and SAVE; CLEAR empties it and the
  // board view comes back.
  State_Slot_Select.cursor = 0;
  switchTo(&State_ProgramMode_Edit);
  {
    GdkLock gdk;
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(butFunc[0])), "CLEAR");
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(butFunc[1])), "SAVE");
  }
  keepScreenshot("looper_edit_view");
  footswitch(0);
  ASSERT_TRUE(pumpUntil([&] { return currentState() == &State_ProgramMode; }));
  EXPECT_EQ(state(first), lo::kEmpty);
  EXPECT_EQ(state(second), lo::kPlaying) << "the other loop plays on";
  keepScreenshot("looper_board_cleared");
}

}  // namespace
}  // namespace kelvo::test
