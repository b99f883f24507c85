/*
 * Keeps layer objects reachable by handle and alive while in use. A caller opens a section, looks
 * its handle up in the table and uses the object before the section closes. To delete one, the
 * handle is removed first and waitForEarlierReaders called next; in the reverse order a new reader
 * could still find the object.
 */
#include "platform/audio_layer/layer_core.h"

#include <time.h>

#include <chrono>
#include <thread>

namespace kelvo::audio_layer::detail {
namespace {

constexpr std::uint64_t kPointerMask = (std::uint64_t{1} << 48) - 1;

Object* pointerOf(std::uint64_t entry) { return reinterpret_cast<Object*>(entry & kPointerMask); }
std::uint64_t generationOf(std::uint64_t entry) { return entry >> 48; }

std::size_t indexOf(Handle handle) { return (handle & 0xFFFFu) - 1u; }
std::uint64_t handleGeneration(Handle handle) { return handle >> 16; }

}  // namespace

// Real-time: a few atomic operations, never waits.
ReadSections::Section::Section(ReadSections& sections) : sections_(sections) {
  for (;;) {
    const unsigned epoch = sections_.epoch_.load(std::memory_order_acquire);
    half_ = epoch & 1u;
    sections_.readers_[half_].fetch_add(1, std::memory_order_seq_cst);
    // Seeing the same epoch again proves the count was in place before any later waiter moved it,
    // so that waiter will see this reader.
    if (sections_.epoch_.load(std::memory_order_seq_cst) == epoch) return;
    // A waiter moved the epoch on in between and may not have seen us.
    sections_.readers_[half_].fetch_sub(1, std::memory_order_release);
  }
}

void ReadSections::waitForEarlierReaders() {
  // A second waiter moving the epoch meanwhile would send new readers back into the half still
  // being drained.
  std::lock_guard<std::mutex> guard(waiting_);
  // With epoch 4, readers count in half 0; the move to 5 sends newcomers to half 1 while half 0
  // empties.
  const unsigned old = epoch_.fetch_add(1, std::memory_order_seq_cst);
  std::atomic<int>& earlier = readers_[old & 1u];
  while (earlier.load(std::memory_order_acquire) != 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

ReadSections& readSections() {
  static ReadSections sections;
  return sections;
}

Handle HandleTable::insert(Object* object) {
  std::lock_guard<std::mutex> guard(inserting_);
  for (std::size_t i = 0; i < kSize; ++i) {
    std::uint64_t entry = entries_[i].load(std::memory_order_acquire);
    if (pointerOf(entry) != nullptr) continue;
    const std::uint64_t generation = generationOf(entry) & 0xFFFFu;
    if (!entries_[i].compare_exchange_strong(entry, pack(generation, object), std::memory_order_acq_rel)) continue;
    // Entry 4 at generation 3 gives handle 0x30005; the index is stored plus one.
    object->handle = static_cast<Handle>((generation << 16) | (i + 1));
    return object->handle;
  }
  return kNone;
}

Object* HandleTable::find(Handle handle) const {
  if (handle == kNone || (handle & 0xFFFFu) > kSize) return nullptr;
  const std::uint64_t entry = entries_[indexOf(handle)].load(std::memory_order_acquire);
  return generationOf(entry) == handleGeneration(handle) ? pointerOf(entry) : nullptr;
}

bool HandleTable::remove(Handle handle) {
  if (handle == kNone || (handle & 0xFFFFu) > kSize) return false;
  std::atomic<std::uint64_t>& slot = entries_[indexOf(handle)];
  std::uint64_t entry = slot.load(std::memory_order_acquire);
  if (generationOf(entry) != handleGeneration(handle) || pointerOf(entry) == nullptr) return false;
  // Bumping the generation as the entry empties makes old handles fail in find: 0x30005 no longer
  // matches generation 4.
  const std::uint64_t next = (handleGeneration(handle) + 1) & 0xFFFFu;
  // When two threads remove the same handle, the exchange succeeds for just one.
  return slot.compare_exchange_strong(entry, pack(next, nullptr), std::memory_order_acq_rel);
}

HandleTable& handles() {
  static HandleTable table;
  return table;
}

std::uint64_t nowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace kelvo::audio_layer::detail
