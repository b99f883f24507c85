// The entries that promise the GDK lock held check it in the checking
// builds: called without it, each aborts with the lock-order reporter's
// message naming it; with it, each runs.
#include <gtest/gtest.h>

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
}

#endif

}  // namespace
}  // namespace kelvo::test
