/*
 * Counts the memory allocations and possibly blocking calls that one chosen thread makes, by
 * defining the C library functions itself and passing the calls on. A test calls watchAllocations
 * with the thread, lets it work, calls stopWatchingAllocations and then reads the totals and
 * names. The wrappers check the calling thread first, so other threads pass through uncounted.
 * State is kept in atomics and a fixed array, because the counting itself must neither allocate
 * nor lock.
 */
#include "tests/support/allocation_counter.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <semaphore.h>
#include <stdarg.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

extern "C" {
// Entry points glibc offers beside the public names. Using them avoids looking up malloc with
// dlsym, which may allocate itself and would then call back into the wrapper.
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
std::atomic<long> blockingCalls{0};
constexpr int kNames = 8;
// Holds the first eight different names. A ninth is not recorded here, though its calls still
// count in blockingCalls.
std::atomic<const char*> namesSeen[kNames] = {};

// Tests the flag first, so calls made while nothing is watched cost little and the thread
// identifier is not compared before it has been set.
bool onWatchedThread() {
  return watching.load(std::memory_order_relaxed) && pthread_equal(pthread_self(), watchedThread.load());
}

void countAllocation() {
  if (onWatchedThread()) allocations.fetch_add(1, std::memory_order_relaxed);
}

// Names are compared by address, which works because a wrapper passes the same literal each time.
// Two reads followed by an open give a count of 3 but fill two slots.
void countBlocking(const char* name) {
  if (!onWatchedThread()) return;
  blockingCalls.fetch_add(1, std::memory_order_relaxed);
  for (std::atomic<const char*>& slot : namesSeen) {
    const char* seen = slot.load();
    if (seen == name) return;
    if (seen == nullptr && slot.compare_exchange_strong(seen, name)) return;
  }
}

// The real functions, found once before anything is watched.
template <typename F>
F real(const char* name) {
  // RTLD_NEXT searches the objects after this one, so it finds the library's function instead of
  // the wrapper of the same name, which would call itself forever.
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
using MutexLock = int (*)(pthread_mutex_t*);
using CondWait = int (*)(pthread_cond_t*, pthread_mutex_t*);
using CondTimedWait = int (*)(pthread_cond_t*, pthread_mutex_t*, const timespec*);
using SemWait = int (*)(sem_t*);
using SemTimedWait = int (*)(sem_t*, const timespec*);
using Sleep = int (*)(const timespec*, timespec*);
using ClockSleep = int (*)(clockid_t, int, const timespec*, timespec*);
using Read = ssize_t (*)(int, void*, size_t);
using Open = int (*)(const char*, int, ...);
using OpenAt = int (*)(int, const char*, int, ...);
using FileOpen = FILE* (*)(const char*, const char*);

struct Reals {
  Reals()
      : mutexLock(real<MutexLock>("pthread_mutex_lock")),
        condWait(real<CondWait>("pthread_cond_wait")),
        condTimedWait(real<CondTimedWait>("pthread_cond_timedwait")),
        semWait(real<SemWait>("sem_wait")),
        semTimedWait(real<SemTimedWait>("sem_timedwait")),
        sleep(real<Sleep>("nanosleep")),
        clockSleep(real<ClockSleep>("clock_nanosleep")),
        read(real<Read>("read")),
        open(real<Open>("open")),
        openAt(real<OpenAt>("openat")),
        fileOpen(real<FileOpen>("fopen")) {}
  MutexLock mutexLock;
  CondWait condWait;
  CondTimedWait condTimedWait;
  SemWait semWait;
  SemTimedWait semTimedWait;
  Sleep sleep;
  ClockSleep clockSleep;
  Read read;
  Open open;
  OpenAt openAt;
  FileOpen fileOpen;
};
// The local static is filled on first use, so a wrapper called by another constructor before
// findReals has run still finds its function.
const Reals& reals() {
  static const Reals found;
  return found;
}
[[gnu::constructor]] void findReals() { reals(); }

mode_t modeArgument(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) {
  countAllocation();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  countAllocation();
  return __libc_calloc(count, size);
}
// Counts as one allocation whatever the outcome, even if the block is resized in place.
void* realloc(void* pointer, std::size_t size) {
  countAllocation();
  return __libc_realloc(pointer, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  countAllocation();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  countAllocation();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  countAllocation();
  void* pointer = __libc_memalign(alignment, size);
  // This function reports failure through its result, and the caller's pointer is left untouched.
  if (pointer == nullptr) return ENOMEM;
  *out = pointer;
  return 0;
}
// Freeing is not counted, but it is defined here too so that blocks go back to the same allocator
// that the wrappers take them from.
void free(void* pointer) { __libc_free(pointer); }

// Counts the call itself, not actual waiting: locking a free mutex is recorded as well, since it
// could have blocked. The same holds for the wrappers below.
int pthread_mutex_lock(pthread_mutex_t* mutex) {
  countBlocking("pthread_mutex_lock");
  return reals().mutexLock(mutex);
}
int pthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex) {
  countBlocking("pthread_cond_wait");
  return reals().condWait(cond, mutex);
}
int pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex, const timespec* until) {
  countBlocking("pthread_cond_timedwait");
  return reals().condTimedWait(cond, mutex, until);
}
int sem_wait(sem_t* sem) {
  countBlocking("sem_wait");
  return reals().semWait(sem);
}
int sem_timedwait(sem_t* sem, const timespec* until) {
  countBlocking("sem_timedwait");
  return reals().semTimedWait(sem, until);
}
int nanosleep(const timespec* request, timespec* remaining) {
  countBlocking("nanosleep");
  return reals().sleep(request, remaining);
}
int clock_nanosleep(clockid_t clock, int flags, const timespec* request, timespec* remaining) {
  countBlocking("clock_nanosleep");
  return reals().clockSleep(clock, flags, request, remaining);
}
ssize_t read(int fd, void* buffer, size_t size) {
  countBlocking("read");
  return reals().read(fd, buffer, size);
}
int open(const char* path, int flags, ...) {
  countBlocking("open");
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  return reals().open(path, flags, mode);
}
int openat(int dir, const char* path, int flags, ...) {
  countBlocking("openat");
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  return reals().openAt(dir, path, flags, mode);
}
FILE* fopen(const char* path, const char* mode) {
  countBlocking("fopen");
  return reals().fileOpen(path, mode);
}
}

namespace kelvo::test {

// Switches watching on last, after the thread is set and the totals are cleared, so no call is
// counted and then wiped by the reset.
void watchAllocations(pthread_t thread) {
  watchedThread = thread;
  allocations = 0;
  blockingCalls = 0;
  for (std::atomic<const char*>& slot : namesSeen) slot = nullptr;
  watching = true;
}

// Leaves totals and names in place, so they can be read afterwards until the next watch begins.
void stopWatchingAllocations() { watching = false; }
long allocationsSeen() { return allocations.load(); }
long blockingCallsSeen() { return blockingCalls.load(); }

// Builds a string and may allocate, so when called from the watched thread it belongs after
// watching has stopped.
std::string blockingCallsNamed() {
  std::string names;
  for (const std::atomic<const char*>& slot : namesSeen)
    if (const char* name = slot.load()) names += std::string(names.empty() ? "" : ", ") + name;
  return names;
}

}  // namespace kelvo::test
