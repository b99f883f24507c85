// Counts the allocations one thread makes: a test binary that links
// allocation_counter.cpp has its allocator replaced by one that counts the
// calls of the watched thread (for example a JACK client's process
// thread) and otherwise does what the C library does.
#pragma once

#include <pthread.h>

namespace kelvo::test {

void watchAllocations(pthread_t thread);  // and start counting from 0
void stopWatchingAllocations();
long allocationsSeen();

}  // namespace kelvo::test
