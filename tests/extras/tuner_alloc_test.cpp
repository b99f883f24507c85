// The tuner's process callback never allocates. This binary replaces the
// allocator and counts the calls made on the tuner client's process thread
// while notes and silence play into it.
#include <pthread.h>

#include <cstdlib>

#include "tests/extras/tuner_fixture.h"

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

TEST_F(TunerTest, ProcessCallbackNeverAllocates) {
  ASSERT_NO_FATAL_FAILURE(loadTuner());
  jack_client_t* client = reinterpret_cast<ExtraPedal*>(tuner)->jackClient;
  ASSERT_NE(client, nullptr);
  watchedThread = jack_client_thread_id(client);
  allocations = 0;
  watching = true;
  for (double f : {82.41, 0.0, 440.0, 1318.5}) {
    player.play(f);
    const unsigned long from = reading().sequence;
    ASSERT_TRUE(waitForReading(from + 8, [](const TunerReading&) { return true; }));
  }
  watching = false;
  EXPECT_EQ(allocations.load(), 0);
}

}  // namespace
}  // namespace kelvo::test
