// Counts what one thread does that a real-time thread must never do: a test
// binary that links allocation_counter.cpp has its allocator, and the calls
// that can block a thread (a mutex lock, a wait, a sleep, opening or
// reading a file), replaced by ones that count the calls of the watched
// thread (for example a JACK client's process thread) and otherwise do what
// the C library does. Link it only into the tests that watch, and never
// with the thread checker, whose own allocator cannot be replaced.
#pragma once

#include <pthread.h>

#include <string>

namespace kelvo::test {

void watchAllocations(pthread_t thread);  // and start counting from 0
void stopWatchingAllocations();
long allocationsSeen();
long blockingCallsSeen();
// The names of the blocking calls seen, in the order first seen.
std::string blockingCallsNamed();

}  // namespace kelvo::test
