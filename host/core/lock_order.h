// The host's one lock order, checked at run time in checking builds.
//
// Locks are taken in rank order: the GDK lock, then the chain lock, then an
// effect client's lock, then any short leaf lock. A thread that holds a lock
// never takes one of the same or a lower rank (taking again a recursive lock
// it already holds is fine), and never waits for slow work while holding the
// GDK or the chain lock. docs/threads.md says why.
//
// With KELVO_LOCK_ORDER_CHECK each thread remembers what it holds, and a
// breach prints both locks and aborts at the point it happens, whether or not
// the timing would have deadlocked this time. Without it every check is empty.
#pragma once

namespace lockorder {

enum class Rank { kGdk = 1, kChain = 2, kEffectClient = 3 };

#ifdef KELVO_LOCK_ORDER_CHECK
// Before locking `lock` of `rank` (the address names it).
void acquiring(Rank rank, const void* lock);
// After unlocking it.
void released(Rank rank, const void* lock);
// Before waiting for another thread or process (`what` is reported): the
// GDK and the chain lock must not be held.
void mayWait(const char* what);
// Whether this thread holds a lock of `rank`.
bool holds(Rank rank);
// An entry that promises the lock of `rank` held was called without it:
// reports `entry` and the lock, and aborts.
[[noreturn]] void missing(Rank rank, const char* entry);
#else
inline void acquiring(Rank, const void*) {}
inline void released(Rank, const void*) {}
inline void mayWait(const char*) {}
inline bool holds(Rank) { return false; }
#endif

}  // namespace lockorder
