// The module kit's real-time event queue: what a full queue does, the
// order of the events, and a producer that never allocates or blocks.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "extras/common/rt_event_queue.h"
#include "tests/support/allocation_counter.h"

namespace kelvo::test {
namespace {

using kelvo::extras::RtEventQueue;

struct Event {
  int kind;
  std::uint32_t sequence;
};

TEST(RtEventQueue, AFullQueueDropsAndCountsWhatDoesNotFitAndKeepsWhatDid) {
  RtEventQueue<Event, 4> queue;
  std::vector<bool> pushed;
  for (std::uint32_t i = 0; i < 6; ++i) pushed.push_back(queue.push({1, i}));
  EXPECT_EQ(pushed, (std::vector<bool>{true, true, true, true, false, false}));
  EXPECT_EQ(queue.dropped(), 2u);

  std::vector<std::uint32_t> taken;
  queue.drain([&](const Event& e) { taken.push_back(e.sequence); });
  EXPECT_EQ(taken, (std::vector<std::uint32_t>{0, 1, 2, 3})) << "the first ones stay, in order";
  EXPECT_FALSE(queue.pop().has_value());

  // Room again once taken, across the wrap of the ring.
  for (std::uint32_t i = 10; i < 13; ++i) EXPECT_TRUE(queue.push({1, i}));
  EXPECT_EQ(queue.pop()->sequence, 10u);
  EXPECT_EQ(queue.dropped(), 2u);
}

// A producer on its own thread as fast as it can, the consumer beside it:
// every event that was not dropped arrives once, in the order pushed.
TEST(RtEventQueue, EventsArriveInTheOrderPushedFromAnotherThread) {
  constexpr std::uint32_t kEvents = 200000;
  RtEventQueue<Event, 64> queue;
  std::atomic<bool> done{false};
  std::atomic<std::uint32_t> accepted{0};
  std::thread producer([&] {
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < kEvents; ++i)
      if (queue.push({2, i})) ++kept;
    accepted = kept;
    done = true;
  });
  std::uint32_t received = 0;
  std::int64_t last = -1;
  bool inOrder = true;
  auto take = [&](const Event& e) {
    inOrder = inOrder && static_cast<std::int64_t>(e.sequence) > last;
    last = e.sequence;
    ++received;
  };
  while (!done.load()) {
    if (queue.drain(take) == 0) std::this_thread::yield();
  }
  producer.join();
  queue.drain(take);
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(received, accepted.load());
  EXPECT_EQ(received + queue.dropped(), kEvents);
}

// The allocation counter replaces the allocator: not with the thread checker.
#ifndef KELVO_SANITIZE_THREAD
TEST(RtEventQueue, TheProducerNeitherAllocatesNorBlocksEmptyOrFull) {
  RtEventQueue<Event, 8> queue;
  watchAllocations(pthread_self());
  for (std::uint32_t i = 0; i < 100; ++i) queue.push({3, i});  // full after eight
  const std::uint64_t dropped = queue.dropped();
  stopWatchingAllocations();
  EXPECT_EQ(dropped, 92u);
  EXPECT_EQ(allocationsSeen(), 0);
  EXPECT_EQ(blockingCallsSeen(), 0) << blockingCallsNamed();
}
#endif

}  // namespace
}  // namespace kelvo::test
