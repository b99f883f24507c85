// Watches one thread for what a real-time thread must never do: allocate
// memory, or call something that can block it (a mutex lock, a wait, a
// sleep, opening or reading a file). A program that links thread_watch.cpp
// replaces the allocator and those calls with counting ones, so link it
// only into the tests that watch (never with the thread checker, whose own
// allocator cannot be replaced).
#pragma once

#include <pthread.h>

#include <string>

namespace kelvo::test {

void watchThread(pthread_t thread);
void stopWatching();
long allocationsSeen();
long blockingCallsSeen();
// The names of the blocking calls seen, in the order first seen.
std::string blockingCallsNamed();

}  // namespace kelvo::test
