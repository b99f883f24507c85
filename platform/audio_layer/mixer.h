// A mixer: the sources of one pull, in a fixed set of slots that any
// thread may fill and empty without a lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/audio_layer/stream.h"

namespace kelvo::audio_layer::detail {

inline constexpr int kMixerSlots = 32;
inline constexpr std::uint32_t kChunkFrames = 1024;  // a pull is mixed in pieces of at most this

struct Mixer : Object {
  explicit Mixer(int rate) : Object(Kind::kMixer), sampleRate(rate), scratch(kChunkFrames * 2, 0.0f) {}
  const int sampleRate;
  std::array<std::atomic<Stream*>, kMixerSlots> slots{};
  std::vector<float> scratch;  // one chunk of resampled frames
  std::atomic<bool> pulling{false};
  std::atomic<std::int64_t> position{0};
  std::atomic<std::uint64_t> pulls{0};
  std::atomic<std::uint64_t> underruns{0};
  std::atomic<std::uint64_t> maxPullNs{0};
  std::atomic<std::uint64_t> lastPullNs{0};
};

// [rt-safe]
Error addSource(Mixer& mixer, Stream& stream, bool paused);
bool removeSource(Stream& stream);
// [rt] unless waitForData, which sleeps while a source waits for its data.
std::uint32_t pull(Mixer& mixer, float* interleaved, std::uint32_t frames, bool waitForData);

}  // namespace kelvo::audio_layer::detail
