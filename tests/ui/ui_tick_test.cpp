// The 40 ms tick's own duties on the real window: the level meters' rule,
// and the tick ending for good once the host stops.
#include <glib.h>
#include <gtest/gtest.h>

#include <array>

#include "host/audio/chain.h"
#include "host/core/globals.h"
#include "host/core/ui_timer.h"
#include "host/ui/main_window.h"
#include "host/ui/ui_tick.h"
#include "tests/support/published_chain.h"
#include "tests/ui/ui_fixture.h"
#include "widgets/vumeter.h"

namespace kelvo::test {
namespace {

const bool registered = registerUiDisplay();

int shownLevel(int k) {
  GdkLock gdk;
  return GTK_VUMETER(vu[k])->level;
}

class UiTick : public ::testing::Test {
 protected:
  void SetUp() override {
    HOST_RUNNING = 1;
    uiTickReset();
    published.emplace(&chain);
  }
  void TearDown() override {
    published.reset();
    HOST_RUNNING = 1;
  }
  Chain chain;  // no server: the tick reads only its levels
  PublishedChainSlot published;
};

// 100 + 4 x the peak in dB of full scale: full scale reads 100, -10 dB 60,
// silence -60. A higher level shows at once, a steady one stays, a lower one
// is fallen to by 2 a tick, never below 0.
TEST_F(UiTick, TheMetersRiseAtOnceHoldAndFallTwoATick) {
  struct Step {
    const char* what;
    std::array<float, 2> peak;  // squared samples, as the master measures them
    int ticks;
    std::array<int, 2> shown;
  };
  const Step steps[] = {
      {"full scale, and -10 dB", {1.0f, 0.1f}, 1, {100, 60}},
      {"-10 dB on both: the first falls, the second stays", {0.1f, 0.1f}, 1, {98, 60}},
      {"down to 60 and no further", {0.1f, 0.1f}, 19, {60, 60}},
      {"silence: falling", {0.0001f, 0.0001f}, 29, {2, 2}},
      {"silence: at 0", {0.0001f, 0.0001f}, 1, {0, 0}},
      {"silence: never below 0", {0.0001f, 0.0001f}, 5, {0, 0}},
      {"-3 dB rises at once; -30 dB stays at 0", {0.5f, 0.001f}, 1, {87, 0}},
  };
  for (const Step& s : steps) {
    for (int k = 0; k < 2; ++k) chain.peakLevel[k] = s.peak[k];
    ticks(s.ticks);
    EXPECT_EQ(shownLevel(0), s.shown[0]) << s.what;
    EXPECT_EQ(shownLevel(1), s.shown[1]) << s.what;
  }
}

// The tick is the main loop's 40 ms timeout; once the host has stopped, its
// next tick ends it, and starting the host again does not bring it back.
TEST_F(UiTick, TheTickEndsWhenTheHostStops) {
  auto timer = [] {
    GdkLock gdk;
    return g_main_context_find_source_by_funcs_user_data(nullptr, &g_timeout_funcs, nullptr);
  };
  ASSERT_EQ(timer(), nullptr) << "another timeout without data would be taken for the tick";
  chain.peakLevel[0] = 1.0f;
  uiTimerStart();
  ASSERT_NE(timer(), nullptr);
  ASSERT_TRUE(pumpUntil([] { return shownLevel(0) == 100; })) << "the tick runs";

  HOST_RUNNING = 0;
  EXPECT_TRUE(pumpUntil([&] { return timer() == nullptr; })) << "the tick ended";
  HOST_RUNNING = 1;
  chain.peakLevel[0] = 0.0001f;
  ticks(1);  // a tick of its own still works: only the timer is gone
  EXPECT_EQ(shownLevel(0), 98);
  EXPECT_EQ(timer(), nullptr);
}

}  // namespace
}  // namespace kelvo::test
