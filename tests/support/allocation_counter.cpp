#include "tests/support/allocation_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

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

void watchAllocations(pthread_t thread) {
  watchedThread = thread;
  allocations = 0;
  watching = true;
}

void stopWatchingAllocations() { watching = false; }

long allocationsSeen() { return allocations.load(); }

}  // namespace kelvo::test
