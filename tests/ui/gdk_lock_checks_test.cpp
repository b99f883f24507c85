// The entries that promise the GDK lock held check it in the checking
// builds: called without it, each aborts with the lock-order reporter's
// message naming it; with it, each runs.
#include <glib.h>
#include <gtest/gtest.h>

#include "extras/common/module_ui.h"
#include "host/board/board_operations.h"
#include "host/core/gdk_lock.h"
#include "host/pedals/pedal.h"
#include "host/ui/input.h"
#include "host/ui/state_machine.h"

namespace kelvo::test {
namespace {

#ifdef KELVO_LOCK_ORDER_CHECK

State quietScreen() {
  State s;
  s.name = "Quiet_Screen";
  return s;
}
State quiet = quietScreen();
Pedal pedal{};

class GdkLockChecks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kelvoGdkThreadsInit(); }  // the host's lock, which the checks can see
};

TEST_F(GdkLockChecks, AnEntryCalledWithoutTheGdkLockAbortsNamingItself) {
  struct Case {
    const char* entry;
    void (*call)();
  };
  const Case cases[] = {
      {"switchState", [] { switchState(&quiet); }},
      {"buttonPressed", [] { buttonPressed(0); }},
      {"buttonReleased", [] { buttonReleased(4); }},
      {"dialValueChanged", [] { dialValueChanged(1); }},
      {"pedalSetActive", [] { pedalSetActive(&pedal, 1); }},
      {"pedalUpdatePedalWidgetForBoardView", [] { pedalUpdatePedalWidgetForBoardView(&pedal); }},
      {"boardTogglePedal", [] { boardTogglePedal(0); }},
      // The kit's check, as a module's main-loop work and the tuner's
      // timer make it, reaches the host's through the program's symbol.
      {"a module's main-loop work", [] { kelvo::extras::expectGdkLock("a module's main-loop work"); }},
  };
  for (const Case& c : cases)
    EXPECT_DEATH(c.call(), std::string("Lock order: ") + c.entry + " without the GDK lock") << c.entry;
}

TEST_F(GdkLockChecks, WithTheLockTheyRun) {
  GdkLock gdk;
  switchState(&quiet);
  EXPECT_EQ(curState, &quiet);
  EXPECT_EQ(dialValueChanged(1), 0);
  pedalSetActive(&pedal, 1);  // an empty entry does nothing
  EXPECT_EQ(boardTogglePedal(0), BoardStatus::kNoChain);
  kelvo::extras::expectGdkLock("a module's main-loop work");
}

// The main loop runs a module's timer holding the lock (its dispatch takes
// it), so the timer's own check passes.
TEST_F(GdkLockChecks, AModuleTimerRunFromTheMainLoopHoldsTheLock) {
  int runs = 0;
  bool heldInRun = false;
  kelvo::extras::MainLoopTimer timer([&] {
    ++runs;
    heldInRun = gdkLockHeld();
  });
  timer.start(1);
  const gint64 limit = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;  // only against a hang
  while (runs == 0 && g_get_monotonic_time() < limit) g_main_context_iteration(nullptr, TRUE);
  timer.stop();
  EXPECT_GE(runs, 1);
  EXPECT_TRUE(heldInRun);
}

#endif

}  // namespace
}  // namespace kelvo::test
