// The master client's real-time callbacks never allocate. This binary
// replaces the allocator (allocation_counter.cpp) and counts the calls made
// on the master client's process thread while the server runs it through
// level metering, MIDI clock, the timebase, a loop wrap and a transport
// stop.
#include <jack/jack.h>
#include <jack/thread.h>
#include <jack/transport.h>
#include <pthread.h>

#include <cstddef>
#include <cstdlib>
#include <mutex>

#include "tests/audio/chain_fixture.h"
#include "tests/support/allocation_counter.h"

namespace kelvo::test {
namespace {

// Kept out of the optimiser's reach, which may drop an unused allocation.
void* volatile sink = nullptr;

void allocateTwice() {
  sink = std::malloc(16);
  std::free(sink);
  int* volatile number = new int(1);
  delete number;
}

TEST(AllocationCounter, CountsOnlyTheWatchedThread) {
  watchAllocations(pthread_self());
  allocateTwice();
  stopWatchingAllocations();
  EXPECT_EQ(allocationsSeen(), 2);

  // Another thread watched: what this one allocates does not count.
  std::atomic<bool> go{false};
  std::thread other([&] {
    while (!go) std::this_thread::yield();
  });
  watchAllocations(other.native_handle());
  allocateTwice();
  go = true;
  other.join();
  stopWatchingAllocations();
  EXPECT_EQ(allocationsSeen(), 0);

  // A lock that may wait counts as blocking; one that only tries does not.
  std::mutex mutex;
  watchAllocations(pthread_self());
  if (mutex.try_lock()) mutex.unlock();
  EXPECT_EQ(blockingCallsSeen(), 0);
  mutex.lock();
  mutex.unlock();
  stopWatchingAllocations();
  EXPECT_EQ(blockingCallsSeen(), 1);
  EXPECT_EQ(blockingCallsNamed(), "pthread_mutex_lock");
}

TEST_F(ChainTest, AudioThreadNeverAllocates) {
  ASSERT_NO_FATAL_FAILURE(createChain(kOutputMono));
  FakePedal looper("looper", PEDAL_KIND_EXTRA);
  looper.pedal.usesTransport = 1;
  PlacedPedal placed(chain, 0, &looper.pedal);
  TestClient control("control");
  chain->midiClockOutput = 1;

  jack_position_t start = chainBarOnePosition();
  jack_transport_reposition(control.get(), &start);
  sleepMs(50);

  watchAllocations(jack_client_thread_id(chain->client.get()));
  // Rolling with the clock on and a 0.25 s loop wrapping a few times.
  chainSetLoopLength(chain, 12000);
  jack_transport_start(control.get());
  sleepMs(700);
  // A board change's fade, out and back in, in mono mode.
  { ChainMasterSilence silence(chain); }
  // Every mode of the level pass.
  chain->audioOutputMode = kOutputStereo;
  sleepMs(100);
  chain->audioOutputMode = kOutputSplit;
  sleepMs(100);
  // No pedal needs the transport any more: the timebase stops it.
  std::atomic_ref<int>(looper.pedal.usesTransport).store(0);
  ASSERT_TRUE(eventually([&] {
    jack_position_t pos;
    return jack_transport_query(control.get(), &pos) == JackTransportStopped;
  }));
  // Stopped, with a relocate to announce.
  start.frame = 96000;
  jack_transport_reposition(control.get(), &start);
  sleepMs(200);
  stopWatchingAllocations();

  EXPECT_EQ(allocationsSeen(), 0);
  EXPECT_EQ(chainLoopLength(chain), kNoLoopLength);
}

}  // namespace
}  // namespace kelvo::test
