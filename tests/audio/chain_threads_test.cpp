// The host's lock order and the chain values other threads read while they
// change. Built with the thread checker these tests show the races they
// guard against; the lock-order cases need the run-time check.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/audio/chain.h"
#include "host/audio/chain_slots.h"
#include "host/audio/controller_assignments.h"
#include "host/control/controllers.h"
#include "host/core/gdk_lock.h"
#include "host/core/lock_order.h"
#include "host/effects/rpc_calls.h"
#include "host/pedals/pedal.h"
#include "tests/audio/chain_fixture.h"
#include "tests/support/published_chain.h"

namespace kelvo::test {
namespace {

#ifdef KELVO_LOCK_ORDER_CHECK
constexpr bool kChecked = true;
#else
constexpr bool kChecked = false;
#endif

class LockOrder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kelvoGdkThreadsInit(); }
  void SetUp() override {
    if (!kChecked) GTEST_SKIP() << "built without the lock-order check";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    chain.numSlots = 1;
    chain.pedals.assign(1, nullptr);
  }
  Chain chain;
  EffectClientMutex effect;
};

TEST_F(LockOrder, TheHostsOrderPasses) {
  GdkLock gdk;
  ChainLock lock(&chain);
  std::lock_guard<EffectClientMutex> outer(effect);
  std::lock_guard<EffectClientMutex> again(effect);  // the clones' lock is recursive
  EXPECT_TRUE(lockorder::holds(lockorder::Rank::kChain));
}

TEST_F(LockOrder, InversionsAbortWhereTheyHappen) {
  EXPECT_DEATH(
      {
        ChainLock lock(&chain);
        GdkLock gdk;
      },
      "Lock order: taking the GDK lock while holding the chain lock");
  EXPECT_DEATH(
      {
        std::lock_guard<EffectClientMutex> held(effect);
        ChainLock lock(&chain);
      },
      "Lock order: taking the chain lock while holding the effect client lock");
  EXPECT_DEATH(
      {
        ChainLock first(&chain);
        ChainLock second(&chain);
      },
      "Lock order: taking a lock again while holding the chain lock");
}

TEST_F(LockOrder, WaitingForOthersIsRefusedUnderTheGdkOrTheChainLock) {
  EXPECT_DEATH(
      {
        GdkLock gdk;
        chainWaitForSlotReaders(&chain);
      },
      "Lock order: waiting for slot readers while holding the GDK lock");
  EXPECT_DEATH(
      {
        ChainLock lock(&chain);
        chainDestroyPedals({});
      },
      "Lock order: destroying pedals while holding the chain lock");
  chainWaitForSlotReaders(&chain);  // holding nothing: fine
}

// The start-up thread publishes the chain while the control board reader
// may already be walking the controllers (a pedal moved during boot): the
// reader finds the chain whole, its pedal and that pedal's assignments, so
// the first move after the publication reaches the parameter.
TEST(ChainThreads, AChainIsSeenWholeOnceItIsPublished) {
  static std::atomic<int> reached{0};
  static std::atomic<float> lastValue{-1.0f};
  for (int round = 0; round < 20; ++round) {
    reached = 0;
    lastValue = -1.0f;
    FakePedal gain("Gain");
    PedalParam param{};
    param.controller = 1;
    param.minValue = 0.0f;
    param.maxValue = 1.0f;
    param.pedMin = 0;
    param.pedMax = 127;
    gain.pedal.paramCount = 1;
    gain.pedal.params = &param;
    gain.pedal.ops.setParam = [](Pedal*, int, float value, int) {
      lastValue = value;
      ++reached;
    };
    std::atomic<bool> published{false};
    std::thread reader([&] {
      while (!published.load()) exprPedalValueChanged(1, 64);
      exprPedalValueChanged(1, 127);
    });
    auto chain = std::make_unique<Chain>();
    chain->numSlots = 4;
    chain->pedals.assign(4, nullptr);
    chainSetSlotPedal(ChainLock(chain.get()), 2, &gain.pedal);
    chainUpdateControllerAssignmentsFromPedals(chain.get());
    {
      PublishedChain publishing(chain.get());
      published = true;
      reader.join();
    }
    EXPECT_GE(reached.load(), 1) << "round " << round;
    EXPECT_EQ(lastValue.load(), 1.0f) << "round " << round;  // the move after the publication, 127
    chainSetSlotPedal(ChainLock(chain.get()), 2, nullptr);
  }
}

// The slot queries read slots and `active` while a loader places and
// removes pedals and a screen switches them.
TEST(ChainThreads, SlotQueriesMeetPedalsComingAndGoing) {
  Chain chain;
  chain.numSlots = 2;
  chain.pedals.assign(2, nullptr);
  FakePedal a("A", PEDAL_KIND_EFFECT, 2);
  FakePedal b("B");
  std::atomic<bool> done{false};
  std::thread loader([&] {
    for (int i = 0; i < 2000; ++i) {
      {
        ChainLock lock(&chain);
        chainSetSlotPedal(lock, 0, (i % 2) != 0 ? &a.pedal : nullptr);
        chainSetSlotPedal(lock, 1, &b.pedal);
      }
      pedalStoreActive(&b.pedal, i % 2);
      std::atomic_ref<int>(a.instanceCount).store(1 + i % 2);
    }
    done = true;
  });
  int seen = 0;
  while (!done.load()) {
    seen += chainGetPedalActive(&chain, 0) + chainGetPedalActive(&chain, 1);
    seen += chainIsPedalFirstOccurrence(&chain, 0) + chainIsPedalFirstOccurrence(&chain, 1);
  }
  loader.join();
  EXPECT_EQ(chainGetPedalActive(&chain, 1), 1);
  (void)seen;
}

}  // namespace
}  // namespace kelvo::test
