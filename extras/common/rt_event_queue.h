// Events handed from a module's real-time thread (its JACK process
// callback, or code it calls such as a stream's end handler) to the thread
// that acts on them, usually the module's main-loop timer: a fixed-size
// ring of trivially copyable events with one producer and one consumer.
//
// The producer never allocates, locks or waits: a push into a full queue
// drops the event and counts it, so a consumer that falls behind loses
// events, never the audio thread's time. The order of the events kept is
// the order they were pushed in. A value where only the latest counts (a
// gain, a position) is an atomic beside the queue, not an event in it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>

namespace kelvo::extras {

template <typename Event, std::size_t Capacity>
class RtEventQueue {
  static_assert(std::is_trivially_copyable_v<Event>,
                "a real-time event is copied as bytes: it owns nothing (no string, no vector, no pointer it frees)");
  static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "the capacity is a power of two");

 public:
  // [rt-safe] The producer's one call: false, and the event counted as dropped,
  // when the queue is full.
  bool push(const Event& event) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) == Capacity) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    slots_[head & (Capacity - 1)] = event;
    head_.store(head + 1, std::memory_order_release);
    return true;
  }

  // The consumer's: the oldest event, none when the queue is empty.
  std::optional<Event> pop() {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) return std::nullopt;
    const Event event = slots_[tail & (Capacity - 1)];
    tail_.store(tail + 1, std::memory_order_release);
    return event;
  }

  // The consumer's: fn(event) for each event there is now, oldest first;
  // events pushed meanwhile may be served too. Returns how many were.
  template <typename Fn>
  std::size_t drain(Fn fn) {
    std::size_t served = 0;
    while (const std::optional<Event> event = pop()) {
      fn(*event);
      ++served;
    }
    return served;
  }

  // [any] Events pushed into a full queue since it was made.
  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

  static constexpr std::size_t capacity() { return Capacity; }

 private:
  std::array<Event, Capacity> slots_{};
  // Counts of events pushed and taken; they only grow (and wrap together).
  alignas(64) std::atomic<std::size_t> head_{0};
  alignas(64) std::atomic<std::size_t> tail_{0};
  std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace kelvo::extras
