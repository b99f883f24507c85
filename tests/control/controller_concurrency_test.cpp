// Controller values applied (and pedal ranges learned) on one thread while
// another loads and unloads pedals and rebuilds the assignment lists:
// nothing the walk reaches may be destroyed under it. Built under ThreadSanitizer too (build-ctl-tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "host/audio/chain_slots.h"
#include "host/audio/controller_assignments.h"
#include "host/control/controllers.h"
#include "host/core/gdk_lock.h"
#include "host/core/globals.h"
#include "host/effects/effect.h"
#include "host/pedals/extra.h"
#include "host/pedals/pedal.h"
#include "tests/effects/effect_fixture.h"
#include "tests/support/link_trace.h"
#include "tests/support/published_chain.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kGain = "/usr/lib/ladspa/amp_1181.so";
constexpr auto kRunFor = std::chrono::seconds(3);

// The controllers the effect's parameter takes turns on: an expression
// pedal, an external switch, a virtual switch.
constexpr int kControllers[] = {1, 5, 9};

std::string moduleName(const std::string& module) { return "extra:" + module + "/" + module + ".ex"; }

class ControllerConcurrencyTest : public ChainTest {
 protected:
  PublishedChainSlot published;
  void SetUp() override {
    env.prepareEffectLoading();
    for (const char* module : {"TestSilent", "TestSilentClones"}) {
      const std::string folder = HOST_PREFIX + "/extras/" + module;
      fs::create_directories(folder);
      fs::copy_file(std::string(KELVO_TEST_MODULE_DIR) + "/" + module + ".ex", folder + "/" + module + ".ex",
                    fs::copy_options::overwrite_existing);
    }
    setenv("KELVO_LINK_TRACE", trace.path().c_str(), 1);
    useCheckableGdkLock();
    ASSERT_NO_FATAL_FAILURE(createChain());
    effectRegisterLoader();
    published.emplace(chain);  // what the modules' dispatcher reads
  }
  void TearDown() override {
    clearExprPedalLearnTarget();
    published.reset();
    for (int slot = 0; slot < chain->numSlots; ++slot) chainLoadPedal(chain, "", slot);
    pedalSetEffectLoader(nullptr);
    unsetenv("KELVO_LINK_TRACE");
    ChainTest::TearDown();
  }

  LinkTrace trace{env.home().path("link-trace")};
};

TEST_F(ControllerConcurrencyTest, ValuesAppliedWhilePedalsComeAndGo) {
  ASSERT_GE(chain->numSlots, 4);
  std::atomic<bool> stop{false};
  std::atomic<long> walks{0};
  std::atomic<long> learned{0};
  std::atomic<long> namesRead{0};
  std::thread controllers([&] {
    int state = 0;
    for (int i = 0; !stop; ++i) {
      exprPedalValueChanged(1, i % 128);
      switchPedalValueChanged(5, i & 1, &state);
      flipsoPedalValueChanged(9, i & 1);
      // A virtual switch module asks what its switch drives and where the
      // parameter stands, from its own thread.
      const char* name = nullptr;
      hostDispatcher(HOST_OP_ASSIGNED_PARAM_NAME, kControllers[i % 3], &name, 0.0f);
      if (name != nullptr && name[0] != '\0') namesRead++;
      hostDispatcher(HOST_OP_FLIPSO_STATE, 0, nullptr, 0.0f);
      walks++;
    }
  });

  int effectLoads = 0;
  const auto until = Clock::now() + kRunFor;
  for (int round = 0; Clock::now() < until; ++round) {
    // Modules come and go fast; a clone joins and leaves its first copy.
    // They have no audio ports: JACK hands buffers between the clients of
    // one process through the server, which ThreadSanitizer cannot see.
    ASSERT_EQ(chainLoadPedal(chain, moduleName("TestSilent").c_str(), 1), 1);
    ASSERT_EQ(chainLoadPedal(chain, moduleName("TestSilentClones").c_str(), 2), 2);
    ASSERT_EQ(chainLoadPedal(chain, moduleName("TestSilentClones").c_str(), 3), 3);
    chainUpdateControllerAssignmentsFromPedals(chain);
    chainLoadPedal(chain, "", 3);
    chainLoadPedal(chain, "", 1);

    // The effect, its parameter on another controller each round, replaced
    // every second round.
    // The range is set while the parameter is in no list yet; the walk
    // never reads the controller number, which only the rebuild here does.
    if (round % 2 == 0) {
      ASSERT_EQ(chainLoadPedal(chain, kGain, 0), 0);
      effectLoads++;
      PedalParam& gain = chainSlotPedal(chain, 0)->params[0];
      gain.minValue = 0.25f;
      gain.maxValue = 0.75f;
      gain.pedMin = 0;
      gain.pedMax = 127;
    }
    Pedal* effect = chainSlotPedal(chain, 0);
    {
      GdkLock gdk;  // as the parameter editor changes assignments
      effect->params[0].controller = kControllers[round % 3];
    }
    chainUpdateControllerAssignmentsFromPedals(chain);
    // The editor's cursor on the Min or Max cell: pedal 1 teaches it while
    // the parameter is assigned to it, and the pedal may go at any time.
    setExprPedalLearnTarget({effect, 0, round % 2 == 0 ? ExprPedalLearnColumn::kMin : ExprPedalLearnColumn::kMax,
                             [&] { learned++; }});
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // let values reach it
    if (round % 2 == 1) chainLoadPedal(chain, "", 0);
    chainLoadPedal(chain, "", 2);
  }
  stop = true;
  controllers.join();

  std::printf("%d effect loads, %ld walks, %ld moves learned, %ld names read\n", effectLoads, walks.load(),
              learned.load(), namesRead.load());
  EXPECT_GT(effectLoads, 1);
  EXPECT_GT(learned.load(), 0);
  EXPECT_GT(walks.load(), 1000);
  EXPECT_GT(namesRead.load(), 0);
  EXPECT_FALSE(trace.newSetParams().empty());  // values did reach the effects
}

}  // namespace
}  // namespace kelvo::test
