// The banks' memory and what the non-real-time side does with their
// contents: growing, freeing, clearing, copying and measuring them.
#include <algorithm>
#include <cstring>
#include <new>

#include "extras/looper/looper.h"

namespace kelvo::looper {
namespace {

// Rounds up, so one frame past a full chunk takes a second one; a negative count gives 0, and the
// result stops at kMaxChunks.
int chunksFor(std::int64_t frames) {
  return static_cast<int>(std::min<std::int64_t>((std::max<std::int64_t>(frames, 0) + kChunkFrames - 1) / kChunkFrames,
                                                 kMaxChunks));
}

// One chunk of both channels, silent; none when memory ran out.
bool addChunk(Bank& bank) {
  const int at = bank.chunks.load(std::memory_order_relaxed);
  if (at >= kMaxChunks) return false;
  float* left = new (std::nothrow) float[kChunkFrames]();
  float* right = new (std::nothrow) float[kChunkFrames]();
  // Either allocation may have failed alone; delete[] on the null one does nothing, so the other
  // is not leaked.
  if (left == nullptr || right == nullptr) {
    delete[] left;
    delete[] right;
    return false;
  }
  // Both pointers go in before the count: its release store makes them and the silence visible to
  // a thread that acquires the count.
  bank.chunk[0][static_cast<std::size_t>(at)].store(left, std::memory_order_relaxed);
  bank.chunk[1][static_cast<std::size_t>(at)].store(right, std::memory_order_relaxed);
  bank.chunks.store(at + 1, std::memory_order_release);  // the JACK thread may write there from now on
  return true;
}

// Calls fn(left, right, count) over the frames [0, frames) chunk by chunk.
template <typename Fn>
void forEachPiece(const Bank& bank, std::int64_t frames, Fn fn) {
  frames = std::min(frames, bank.capacity());
  for (std::int64_t done = 0; done < frames;) {
    // A piece stops at the chunk's end, because frames lie side by side only within one chunk.
    const std::int64_t count = std::min(kChunkFrames - done % kChunkFrames, frames - done);
    fn(bank.at(0, done), bank.at(1, done), count, done);
    done += count;
  }
}

}  // namespace

// Chunks added before a failure stay. A request beyond kMaxChunks grows the bank as far as it goes
// and still returns false.
bool growBank(Bank& bank, std::int64_t frames) {
  const int wanted = chunksFor(frames);
  while (bank.chunks.load(std::memory_order_relaxed) < wanted)
    if (!addChunk(bank)) return false;
  return bank.capacity() >= frames;
}

// Frees whole chunks from the last down, lowering the count before each goes. Nothing here waits
// for a reader, so the caller must keep other threads off those frames.
void shrinkBank(Bank& bank, std::int64_t frames) {
  const int kept = chunksFor(frames);
  for (int at = bank.chunks.load(std::memory_order_relaxed); at > kept; --at) {
    bank.chunks.store(at - 1, std::memory_order_relaxed);
    for (auto& channel : bank.chunk) delete[] channel[static_cast<std::size_t>(at - 1)].exchange(nullptr);
  }
  bank.length = std::min(bank.length.load(), bank.capacity());
}

void zeroBank(Bank& bank, std::int64_t frames) {
  forEachPiece(bank, frames, [](float* left, float* right, std::int64_t count, std::int64_t) {
    std::memset(left, 0, sizeof(float) * static_cast<std::size_t>(count));
    std::memset(right, 0, sizeof(float) * static_cast<std::size_t>(count));
  });
}

// The target is not grown: a longer source is cut to its capacity.
void copyBank(const Bank& from, Bank& to) {
  const std::int64_t frames = std::min(from.length.load(), to.capacity());
  forEachPiece(from, frames, [&to](const float* left, const float* right, std::int64_t count, std::int64_t at) {
    std::memcpy(to.at(0, at), left, sizeof(float) * static_cast<std::size_t>(count));
    std::memcpy(to.at(1, at), right, sizeof(float) * static_cast<std::size_t>(count));
  });
  to.start = from.start.load();
  to.length = frames;
  to.gain = from.gain.load();
}

// Mean over both channels as heard, hence the gain squared: samples all at 0.5 with a gain of 2
// give 1.0.
double meanSquare(const Bank& bank, std::int64_t frames) {
  // Clipped here too, since the divisor must match the frames summed.
  frames = std::min(frames, bank.capacity());
  if (frames <= 0) return 0.0;
  double sum = 0.0;
  forEachPiece(bank, frames, [&sum](const float* left, const float* right, std::int64_t count, std::int64_t) {
    for (std::int64_t i = 0; i < count; ++i) sum += double{left[i]} * left[i] + double{right[i]} * right[i];
  });
  const double gain = bank.gain.load();
  return sum * gain * gain / (2.0 * static_cast<double>(frames));
}

}  // namespace kelvo::looper
