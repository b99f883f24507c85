// The master client's real-time callbacks never allocate. This binary
// replaces the allocator and counts the calls made on the master client's
// process thread while the server runs it through level metering, MIDI
// clock, the timebase, a loop wrap and a transport stop.
#include <jack/jack.h>
#include <jack/thread.h>
#include <jack/transport.h>
#include <pthread.h>

#include <cstddef>
#include <cstdlib>

#include "tests/audio/chain_fixture.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace {

std::atomic<pthread_t> watchedThread{};
std::atomic<bool> watching{false};
std::atomic<long> allocations{0};

inline void countIfWatched() {
  if (watching.load(std::memory_order_relaxed) && pthread_equal(pthread_self(), watchedThread.load()))
    allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) {
  countIfWatched();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  countIfWatched();
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
  countIfWatched();
  return __libc_realloc(pointer, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  countIfWatched();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  countIfWatched();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  countIfWatched();
  void* pointer = __libc_memalign(alignment, size);
  if (pointer == nullptr) return ENOMEM;
  *out = pointer;
  return 0;
}
void free(void* pointer) { __libc_free(pointer); }
}

namespace kelvo::test {
namespace {

void watch(pthread_t thread) {
  watchedThread = thread;
  allocations = 0;
  watching = true;
}

// Kept out of the optimiser's reach, which may drop an unused allocation.
void* volatile sink = nullptr;

void allocateTwice() {
  sink = std::malloc(16);
  std::free(sink);
  int* volatile number = new int(1);
  delete number;
}

TEST(AllocationCounter, CountsOnlyTheWatchedThread) {
  watch(pthread_self());
  allocateTwice();
  watching = false;
  EXPECT_EQ(allocations.load(), 2);

  // Another thread watched: what this one allocates does not count.
  std::atomic<bool> go{false};
  std::thread other([&] {
    while (!go) std::this_thread::yield();
  });
  watch(other.native_handle());
  allocateTwice();
  go = true;
  other.join();
  watching = false;
  EXPECT_EQ(allocations.load(), 0);
}

TEST_F(ChainTest, AudioThreadNeverAllocates) {
  ASSERT_NO_FATAL_FAILURE(createChain(kOutputMono));
  FakePedal looper("looper", PEDAL_KIND_EXTRA);  // outlives the client, whose departure reads the slots
  TestClient control("control");
  looper.pedal.usesTransport = 1;
  chainSetSlotPedal(ChainLock(chain), 0, &looper.pedal);
  chain->midiClockOutput = 1;

  jack_position_t start = chainBarOnePosition();
  jack_transport_reposition(control.get(), &start);
  sleepMs(50);

  watch(jack_client_thread_id(chain->client.get()));
  // Rolling with the clock on and a 0.25 s loop wrapping a few times.
  chainSetLoopLength(chain, 12000);
  jack_transport_start(control.get());
  sleepMs(700);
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
  watching = false;

  EXPECT_EQ(allocations.load(), 0);
  EXPECT_EQ(chainLoopLength(chain), kNoLoopLength);
}

}  // namespace
}  // namespace kelvo::test
