#include "platform/audio_layer/mixer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace kelvo::audio_layer::detail {
namespace {

constexpr int kMaxEndsPerChunk = 64;  // end handlers that keep a stream ending at once cannot hold a pull
constexpr auto kDataWaitLimit = std::chrono::seconds(5);

// The streams a segment renders, gathered by the scan before it.
struct Active {
  std::array<Stream*, kMixerSlots> streams{};
  int count = 0;
};

// [rt] Marks the end, lets a looping stream start again, and calls the
// handler with the mixer's position at the frame after the last one.
void endOf(Mixer& mixer, Stream& s, std::int64_t position) {
  s.play.ended = true;
  if (s.loop) restartNow(s);
  mixer.position.store(position, std::memory_order_release);
  if (EndHandler handler = s.endHandler.load(std::memory_order_acquire))
    handler(s.handle, s.endUser.load(std::memory_order_acquire));
}

// [rt] Finds the streams that play on and the frames until the first of
// them ends; ends reached at this frame are handled first (true: the scan
// must be made again, the handlers may have changed anything).
bool scan(Mixer& mixer, std::int64_t position, std::uint32_t& segment, Active& active, int& ends) {
  active.count = 0;
  for (std::atomic<Stream*>& slot : mixer.slots) {
    Stream* s = slot.load(std::memory_order_acquire);
    if (s == nullptr) continue;
    applySeek(*s);
    if (s->isPaused.load(std::memory_order_acquire) || s->play.ended) continue;
    const std::int64_t left = framesUntilEnd(*s, mixer.sampleRate);
    if (left == 0) {
      if (ends >= kMaxEndsPerChunk) continue;
      ++ends;
      endOf(mixer, *s, position);
      return true;
    }
    segment = static_cast<std::uint32_t>(std::min<std::int64_t>(segment, left));
    active.streams[active.count++] = s;
  }
  return false;
}

// Renders the rest of a segment that ran dry, waiting for the reader
// (reading a whole track: not real-time).
std::uint32_t waitAndRender(Mixer& mixer, Stream& s, float* out, std::uint32_t done, std::uint32_t frames) {
  const auto giveUp = std::chrono::steady_clock::now() + kDataWaitLimit;
  while (done < frames && s.decodeError.load() == 0 && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    done += render(s, mixer.sampleRate, out + done * 2, mixer.scratch.data(), frames - done);
  }
  return done;
}

// [rt] Whether some source ran dry.
bool renderSegment(Mixer& mixer, const Active& active, float* out, std::uint32_t frames, bool waitForData) {
  bool dry = false;
  for (int i = 0; i < active.count; ++i) {
    Stream& s = *active.streams[i];
    std::uint32_t done = render(s, mixer.sampleRate, out, mixer.scratch.data(), frames);
    if (done < frames && waitForData) done = waitAndRender(mixer, s, out, done, frames);
    if (done < frames) {
      dry = true;
      const std::uint64_t pull = mixer.pulls.load(std::memory_order_relaxed);
      if (s.play.lastUnderrunPull != pull + 1) {
        s.play.lastUnderrunPull = pull + 1;
        s.underruns.fetch_add(1, std::memory_order_relaxed);
      }
    }
  }
  return dry;
}

// [rt] One chunk, split where sources end.
bool mixChunk(Mixer& mixer, float* out, std::uint32_t frames, bool waitForData) {
  const std::int64_t base = mixer.position.load(std::memory_order_relaxed);
  std::uint32_t offset = 0;
  int ends = 0;
  bool dry = false;
  Active active;
  for (;;) {
    std::uint32_t segment = frames - offset;
    if (scan(mixer, base + offset, segment, active, ends)) continue;
    if (offset == frames) break;
    dry |= renderSegment(mixer, active, out + offset * 2, segment, waitForData);
    offset += segment;
    mixer.position.store(base + offset, std::memory_order_release);
  }
  return dry;
}

void keepMax(std::atomic<std::uint64_t>& value, std::uint64_t candidate) {
  std::uint64_t seen = value.load(std::memory_order_relaxed);
  while (candidate > seen && !value.compare_exchange_weak(seen, candidate, std::memory_order_relaxed)) {
  }
}

}  // namespace

Error addSource(Mixer& mixer, Stream& stream, bool paused) {
  if (stream.owner != &mixer) return Error::kMixer;
  if (stream.mixer.load(std::memory_order_acquire) == &mixer) return Error::kAlready;
  stream.isPaused.store(paused, std::memory_order_release);
  for (std::atomic<Stream*>& slot : mixer.slots) {
    Stream* empty = nullptr;
    if (slot.compare_exchange_strong(empty, &stream, std::memory_order_acq_rel)) {
      stream.mixer.store(&mixer, std::memory_order_release);
      return stream.decodeError.load(std::memory_order_relaxed) != 0 ? Error::kDecode : Error::kNone;
    }
  }
  return Error::kFull;
}

bool removeSource(Stream& stream) {
  Mixer* mixer = stream.mixer.exchange(nullptr, std::memory_order_acq_rel);
  if (mixer == nullptr) return false;
  for (std::atomic<Stream*>& slot : mixer->slots) {
    Stream* expected = &stream;
    slot.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
  }
  return true;
}

std::uint32_t pull(Mixer& mixer, float* interleaved, std::uint32_t frames, bool waitForData) {
  if (mixer.pulling.exchange(true, std::memory_order_acquire)) return 0;  // one pull at a time
  const std::uint64_t started = nowNs();
  std::memset(interleaved, 0, sizeof(float) * frames * 2);
  bool dry = false;
  for (std::uint32_t done = 0; done < frames;) {
    const std::uint32_t n = std::min(kChunkFrames, frames - done);
    dry |= mixChunk(mixer, interleaved + done * 2, n, waitForData);
    done += n;
  }
  if (dry) mixer.underruns.fetch_add(1, std::memory_order_relaxed);
  mixer.pulls.fetch_add(1, std::memory_order_relaxed);
  const std::uint64_t took = nowNs() - started;
  mixer.lastPullNs.store(took, std::memory_order_relaxed);
  keepMax(mixer.maxPullNs, took);
  mixer.pulling.store(false, std::memory_order_release);
  return frames;
}

}  // namespace kelvo::audio_layer::detail
