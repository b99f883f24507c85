// A single-producer, single-consumer ring of samples: the JACK thread
// writes, the analysis thread reads. Fixed size, allocated once; neither
// side ever waits for the other.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

namespace tuner {

class SampleRing {
 public:
  explicit SampleRing(std::size_t capacityPowerOfTwo) : samples_(capacityPowerOfTwo), mask_(capacityPowerOfTwo - 1) {}

  // Real-time: no allocation, no lock. What does not fit is dropped (the
  // reader is far behind, and old sound is of no use to a tuner anyway).
  std::size_t write(const float* data, std::size_t count) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    const std::size_t tail = tail_.load(std::memory_order_acquire);
    const std::size_t room = samples_.size() - (head - tail);
    const std::size_t n = std::min(count, room);
    for (std::size_t i = 0; i < n; ++i) samples_[(head + i) & mask_] = data[i];
    head_.store(head + n, std::memory_order_release);
    if (n < count) dropped_.fetch_add(count - n, std::memory_order_relaxed);
    return n;
  }

  // Real-time, before writing the samples that follow a break in the
  // input (a period the server did not run us for): the reader can then
  // start its analysis afresh exactly there.
  void markGap() { lastGap_.store(head_.load(std::memory_order_relaxed), std::memory_order_relaxed); }

  // The position in the stream of the next sample read, and of the first
  // sample after the latest break (0 for none yet). A gap marked before
  // samples the reader has read is visible to it with them.
  std::size_t readPosition() const { return tail_.load(std::memory_order_relaxed); }
  std::size_t lastGap() const { return lastGap_.load(std::memory_order_relaxed); }

  // Up to `count` samples into `out`; how many there were.
  std::size_t read(float* out, std::size_t count) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t head = head_.load(std::memory_order_acquire);
    const std::size_t n = std::min(count, head - tail);
    for (std::size_t i = 0; i < n; ++i) out[i] = samples_[(tail + i) & mask_];
    tail_.store(tail + n, std::memory_order_release);
    return n;
  }

  std::size_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  std::vector<float> samples_;
  std::size_t mask_;
  std::atomic<std::size_t> head_{0};  // written by the producer
  std::atomic<std::size_t> tail_{0};  // written by the consumer
  std::atomic<std::size_t> dropped_{0};
  std::atomic<std::size_t> lastGap_{0};
};

}  // namespace tuner
