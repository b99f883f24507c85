/*
 * Keeps a table of held locks for each thread, filled by acquiring and emptied by released. Being
 * thread-local, it needs no lock of its own. A breach prints one line to standard error and
 * aborts.
 */
#include "host/core/lock_order.h"

#ifdef KELVO_LOCK_ORDER_CHECK

#include <cstdio>
#include <cstdlib>

namespace lockorder {
namespace {

struct Held {
  Rank rank;
  const void* lock;
  int depth;  // recursive locks
};

// A thread holds a handful of locks at most.
constexpr int kMaxHeld = 16;
thread_local Held held[kMaxHeld];
thread_local int heldCount = 0;

const char* nameOf(Rank rank) {
  switch (rank) {
    case Rank::kGdk:
      return "GDK";
    case Rank::kChain:
      return "chain";
    case Rank::kEffectClient:
      return "effect client";
  }
  return "unknown";
}

[[noreturn]] void breach(const char* what, Rank holding) {
  std::fprintf(stderr, "Lock order: %s while holding the %s lock\n", what, nameOf(holding));
  std::fflush(stderr);
  std::abort();
}

}  // namespace

void acquiring(Rank rank, const void* lock) {
  for (int i = 0; i < heldCount; ++i) {
    if (held[i].lock != lock) continue;
    // Only the effect client's lock may be taken again by its holder.
    if (rank != Rank::kEffectClient) breach("taking a lock again", rank);
    ++held[i].depth;
    return;
  }
  for (int i = 0; i < heldCount; ++i) {
    // With the chain lock (2) held, GDK (1) aborts since 2 >= 1, while an effect client (3)
    // passes; a second effect client's lock then aborts too, since 3 >= 3.
    if (held[i].rank >= rank) {
      char what[64];
      std::snprintf(what, sizeof what, "taking the %s lock", nameOf(rank));
      breach(what, held[i].rank);
    }
  }
  if (heldCount == kMaxHeld) breach("taking one lock too many", held[heldCount - 1].rank);
  held[heldCount++] = Held{rank, lock, 1};
}

void released(Rank, const void* lock) {
  for (int i = heldCount - 1; i >= 0; --i) {
    if (held[i].lock != lock) continue;
    // A lock taken twice stays in the table until its second release.
    if (--held[i].depth == 0) {
      // Locks may be released in any order, so the later entries move down to close the gap.
      for (int k = i; k + 1 < heldCount; ++k) held[k] = held[k + 1];
      --heldCount;
    }
    return;
  }
}

// An effect client's lock is no breach here: its holder may wait.
void mayWait(const char* what) {
  for (int i = 0; i < heldCount; ++i)
    if (held[i].rank == Rank::kGdk || held[i].rank == Rank::kChain) breach(what, held[i].rank);
}

void missing(Rank rank, const char* entry) {
  std::fprintf(stderr, "Lock order: %s without the %s lock\n", entry, nameOf(rank));
  std::fflush(stderr);
  std::abort();
}

bool holds(Rank rank) {
  for (int i = 0; i < heldCount; ++i)
    if (held[i].rank == rank) return true;
  return false;
}

}  // namespace lockorder

#endif
