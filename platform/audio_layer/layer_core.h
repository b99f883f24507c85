// What the layer's objects share: the handle table through which every
// call reaches a mixer or a stream, and the read sections that keep an
// object alive while some thread may still be using it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/audio_layer/audio_layer.h"

namespace kelvo::audio_layer::detail {

struct Object {
  enum class Kind { kMixer, kStream };
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  const Kind kind;
  Handle handle = kNone;  // set when the object is entered in the table
};

// Every use of a layer object happens inside a read section, which a
// thread enters and leaves with a few atomic operations ([rt]). An object
// taken out of reach (its handle refused, out of its mixer) is deleted only
// after waitForEarlierReaders: readers count themselves in the half of the
// count the epoch names; a waiter moves the epoch on and waits for the old
// half to empty, so readers that come later cannot hold it up.
class ReadSections {
 public:
  class Section {
   public:
    explicit Section(ReadSections& sections);
    ~Section() { sections_.readers_[half_].fetch_sub(1, std::memory_order_release); }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;

   private:
    ReadSections& sections_;
    unsigned half_ = 0;
  };
  // [any] Returns once no section begun before the call is still open.
  void waitForEarlierReaders();

 private:
  std::atomic<unsigned> epoch_{0};
  std::array<std::atomic<int>, 2> readers_{};
  std::mutex waiting_;  // one waiter at a time
};
ReadSections& readSections();

// Handles: an index into a fixed table and the generation of its entry, so
// a freed handle is refused even when its entry holds a new object.
class HandleTable {
 public:
  // [any] kNone when the table is full.
  Handle insert(Object* object);
  // [rt-safe] Inside a read section; none for a freed or unknown handle.
  Object* find(Handle handle) const;
  // [rt-safe] True when this call took the object out of the table.
  bool remove(Handle handle);
  // [rt-safe] Inside a read section: fn(object) for every object in the table.
  template <typename Fn>
  void forEach(Fn fn) const {
    for (const std::atomic<std::uint64_t>& entry : entries_)
      if (Object* object = reinterpret_cast<Object*>(entry.load(std::memory_order_acquire) & kPointerBits)) fn(*object);
  }

 private:
  static constexpr std::size_t kSize = 4096;
  static constexpr std::uint64_t kPointerBits = (std::uint64_t{1} << 48) - 1;
  static std::uint64_t pack(std::uint64_t generation, Object* object) {
    return (generation << 48) | reinterpret_cast<std::uintptr_t>(object);
  }
  std::array<std::atomic<std::uint64_t>, kSize> entries_{};
  std::mutex inserting_;
};
HandleTable& handles();

template <typename T>
T* findAs(Handle handle, Object::Kind kind) {
  Object* object = handles().find(handle);
  return object != nullptr && object->kind == kind ? static_cast<T*>(object) : nullptr;
}

// A monotonic clock in nanoseconds (vDSO, no system call). [rt]
std::uint64_t nowNs();

}  // namespace kelvo::audio_layer::detail
