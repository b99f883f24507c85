// One stream: the file, decoded by the stream's reader thread into the
// head (its first second, kept) and a ring of blocks filled ahead, and the
// playback state the pulling thread renders it with.
#pragma once

#include <samplerate.h>
#include <semaphore.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio_layer/layer_core.h"

namespace kelvo::audio_layer::detail {

struct Mixer;

inline constexpr std::int64_t kUnknown = -1;

// Decoded frames, always stereo interleaved at the file's own rate.
struct Block {
  std::int64_t start = 0;     // source frame of the first frame
  std::uint32_t frames = 0;
  std::uint32_t seq = 0;      // the seek the block was read for
  std::vector<float> data;
};

// What the pulling thread keeps of a stream between its pulls. Only the
// thread that pulls the stream's mixer touches it.
struct Playback {
  std::uint32_t seq = 0;        // the seek request applied last
  double basePos = 0.0;         // source frame at which outputDone was 0
  std::int64_t outputDone = 0;  // frames played since basePos
  double ratio = 1.0;           // output frames per source frame
  std::int64_t inputPos = 0;    // next source frame to feed
  bool resampling = false;
  std::atomic<bool> ended{false};  // also read by streamStats
  std::uint64_t lastUnderrunPull = 0;
};

struct Stream : Object {
  Stream() : Object(Kind::kStream) {}
  ~Stream() override;

  // Fixed once the file is open.
  std::string path;
  Mixer* owner = nullptr;
  bool loop = false;
  int ownRate = 0;
  int channels = 0;
  std::int64_t headerFrames = kUnknown;  // the length the file's header gives
  std::int64_t headCapacity = 0;         // frames kept from the start
  std::vector<float> head;
  std::vector<Block> blocks;
  SRC_STATE* resampler = nullptr;

  // The reader's side.
  std::atomic<std::int64_t> headFilled{0};
  std::atomic<std::int64_t> eofFrame{kUnknown};  // where the reader found the end
  std::atomic<std::uint32_t> writeIndex{0};      // blocks published (counter)
  std::atomic<std::uint32_t> readIndex{0};       // blocks the pull is done with (counter)
  std::atomic<int> decodeError{0};
  sem_t wake;                                    // posted when the reader has work

  // Any thread.
  std::atomic<std::uint64_t> seekRequest{0};     // seq << 40 | frame
  std::atomic<float> gain{1.0f};
  std::atomic<double> rateHz{0.0};
  std::atomic<bool> isPaused{false};
  std::atomic<Mixer*> mixer{nullptr};
  std::atomic<EndHandler> endHandler{nullptr};
  std::atomic<void*> endUser{nullptr};
  std::atomic<bool> freed{false};
  std::atomic<std::uint64_t> underruns{0};

  Playback play;

  // The end: where the reader found it, else the header's length.
  std::int64_t knownEnd() const {
    const std::int64_t eof = eofFrame.load(std::memory_order_acquire);
    if (eof != kUnknown) return eof;
    return headerFrames != kUnknown ? headerFrames : INT64_MAX;
  }
  void wakeReader() { sem_post(&wake); }  // async-signal-safe, never blocks
};

inline constexpr std::uint32_t kBlockFrames = 4096;
inline constexpr std::uint32_t kBlockCount = 16;
inline constexpr int kHeadSeconds = 1;

std::uint64_t packSeek(std::uint32_t seq, std::int64_t frame);
std::uint32_t seekSeqOf(std::uint64_t request);
std::int64_t seekFrameOf(std::uint64_t request);

// Opens `path` on a new reader thread and waits up to `timeoutMs` for it to
// be open. The stream (not yet in the handle table) or none with `error`.
Stream* openStream(Mixer* owner, const std::string& path, int timeoutMs, bool loop, Error& error);
// Reader threads alive (streams not yet deleted).
int liveReaders();

// The pulling thread's side [rt].
// Applies a new seek request, if any; true when it did.
bool applySeek(Stream& s);
// Restarts at the beginning now (a looping stream at its end).
void restartNow(Stream& s);
// Output frames until the stream's end at the current rate.
std::int64_t framesUntilEnd(Stream& s, int mixerRate);
// Renders up to `frames` frames, adding them times the gain into `out`
// (stereo interleaved); `scratch` holds at least `frames` stereo frames.
// Returns the frames rendered: fewer when its buffer ran dry.
std::uint32_t render(Stream& s, int mixerRate, float* out, float* scratch, std::uint32_t frames);

}  // namespace kelvo::audio_layer::detail
