#include "platform/audio_layer/stream.h"

#include <sndfile.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace kelvo::audio_layer::detail {
namespace {

constexpr int kSeekFrameBits = 40;
constexpr std::uint64_t kSeekFrameMask = (std::uint64_t{1} << kSeekFrameBits) - 1;
constexpr int kIdleWaitMs = 50;

std::atomic<int> readersAlive{0};

// The creator and the reader agree on the outcome of opening the file; the
// creator may give up waiting, and the reader then cleans up alone.
struct Opening {
  enum class State { kPending, kOpen, kFailed, kAbandoned };
  std::mutex mutex;
  std::condition_variable done;
  State state = State::kPending;
  Error error = Error::kNone;
};

// Interleaved frames of any channel count as stereo: mono on both sides,
// the first two channels of a wider file.
void toStereo(const float* in, int channels, float* out, std::int64_t frames) {
  for (std::int64_t i = 0; i < frames; ++i) {
    const float* frame = in + i * channels;
    out[2 * i] = frame[0];
    out[2 * i + 1] = channels > 1 ? frame[1] : frame[0];
  }
}

bool waitForWork(sem_t& wake) {
  timespec until{};
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_nsec += kIdleWaitMs * 1000000L;
  until.tv_sec += until.tv_nsec / 1000000000L;
  until.tv_nsec %= 1000000000L;
  return sem_timedwait(&wake, &until) == 0;
}

// The stream's reader thread: owns the file and, from the moment the
// stream is freed and no pull can see it any more, the stream itself.
class Reader {
 public:
  Reader(std::unique_ptr<Stream> stream, std::shared_ptr<Opening> opening)
      : stream_(std::move(stream)), opening_(std::move(opening)) {}

  void run() {
    readersAlive.fetch_add(1);
    if (report(open())) {
      serve();
      readSections().waitForEarlierReaders();
    }
    if (file_ != nullptr) sf_close(file_);
    stream_.reset();
    readersAlive.fetch_sub(1);
  }

 private:
  // [reader] Opens the file and lays the stream out; the error when not.
  Error open() {
    SF_INFO info{};
    file_ = sf_open(stream_->path.c_str(), SFM_READ, &info);
    if (file_ == nullptr) return sf_error(nullptr) == SF_ERR_SYSTEM ? Error::kOpen : Error::kFormat;
    if (info.channels < 1 || info.samplerate < 1) return Error::kFormat;
    Stream& s = *stream_;
    s.ownRate = info.samplerate;
    s.channels = info.channels;
    seekable_ = info.seekable != 0;
    s.headerFrames = info.frames >= 0 && info.frames < (INT64_MAX / 4) ? info.frames : kUnknown;
    s.headCapacity = std::int64_t{kHeadSeconds} * info.samplerate;
    if (s.headerFrames != kUnknown) s.headCapacity = std::min(s.headCapacity, s.headerFrames);
    s.rateHz = info.samplerate;
    try {
      s.head.assign(static_cast<std::size_t>(s.headCapacity) * 2, 0.0f);
      s.blocks.resize(kBlockCount);
      for (Block& b : s.blocks) b.data.assign(kBlockFrames * 2, 0.0f);
      chunk_.assign(static_cast<std::size_t>(kBlockFrames) * static_cast<std::size_t>(info.channels), 0.0f);
    } catch (const std::bad_alloc&) {
      return Error::kMemory;
    }
    int srcError = 0;
    s.resampler = src_new(SRC_SINC_FASTEST, 2, &srcError);
    if (s.resampler == nullptr) return Error::kMemory;
    ringPos_ = s.headCapacity;
    return Error::kNone;
  }

  // Tells the creator; false when the stream is not to be served.
  bool report(Error error) {
    std::lock_guard<std::mutex> guard(opening_->mutex);
    if (opening_->state == Opening::State::kAbandoned) return false;
    opening_->state = error == Error::kNone ? Opening::State::kOpen : Opening::State::kFailed;
    opening_->error = error;
    opening_->done.notify_all();
    return error == Error::kNone;
  }

  void serve() {
    Stream& s = *stream_;
    while (!s.freed.load(std::memory_order_acquire)) {
      const bool worked = headIncomplete() ? readHeadChunk() : (followSeek(), readBlock());
      if (!worked) waitForWork(s.wake);
    }
  }

  bool headIncomplete() const {
    const Stream& s = *stream_;
    return s.headFilled.load(std::memory_order_relaxed) < s.headCapacity &&
           s.eofFrame.load(std::memory_order_relaxed) == kUnknown;
  }

  // Reads up to `frames` frames at the file position into `out` (stereo);
  // marks the end (or a decoding error) when fewer come.
  std::int64_t readFrames(float* out, std::int64_t frames) {
    const sf_count_t got = sf_readf_float(file_, chunk_.data(), frames);
    const std::int64_t read = got > 0 ? got : 0;
    toStereo(chunk_.data(), stream_->channels, out, read);
    filePos_ += read;
    if (read < frames) {
      if (sf_error(file_) != SF_ERR_NO_ERROR) stream_->decodeError.store(1, std::memory_order_relaxed);
      stream_->eofFrame.store(filePos_, std::memory_order_release);
    }
    return read;
  }

  bool readHeadChunk() {
    Stream& s = *stream_;
    const std::int64_t filled = s.headFilled.load(std::memory_order_relaxed);
    const std::int64_t want = std::min<std::int64_t>(kBlockFrames, s.headCapacity - filled);
    const std::int64_t got = readFrames(s.head.data() + filled * 2, want);
    s.headFilled.store(filled + got, std::memory_order_release);
    return got > 0;
  }

  // A new seek: the ring goes on from its target, or from the end of the
  // head when the target lies inside it.
  void followSeek() {
    const std::uint64_t request = stream_->seekRequest.load(std::memory_order_acquire);
    if (seekSeqOf(request) == seq_) return;
    seq_ = seekSeqOf(request);
    ringPos_ = std::max(seekFrameOf(request), stream_->headCapacity);
    stuck_ = false;
  }

  bool readBlock() {
    Stream& s = *stream_;
    const std::uint32_t w = s.writeIndex.load(std::memory_order_relaxed);
    if (stuck_ || w - s.readIndex.load(std::memory_order_acquire) >= kBlockCount) return false;
    const std::int64_t eof = s.eofFrame.load(std::memory_order_relaxed);
    if (eof != kUnknown && ringPos_ >= eof) return false;
    if (filePos_ != ringPos_) {
      if (!seekable_ || sf_seek(file_, ringPos_, SEEK_SET) < 0) {
        stuck_ = true;  // a pipe cannot go back: silence until the next seek
        return false;
      }
      filePos_ = ringPos_;
    }
    Block& block = s.blocks[w % kBlockCount];
    const std::int64_t got = readFrames(block.data.data(), kBlockFrames);
    if (got == 0) return false;
    block.start = ringPos_;
    block.frames = static_cast<std::uint32_t>(got);
    block.seq = seq_;
    s.writeIndex.store(w + 1, std::memory_order_release);
    ringPos_ += got;
    return true;
  }

  std::unique_ptr<Stream> stream_;
  std::shared_ptr<Opening> opening_;
  SNDFILE* file_ = nullptr;
  bool seekable_ = false;
  std::int64_t filePos_ = 0;
  std::uint32_t seq_ = 0;
  std::int64_t ringPos_ = 0;
  bool stuck_ = false;
  std::vector<float> chunk_;
};

// [rt] Frames of input available at `pos` in one piece, and where; drops
// the ring's blocks that are stale (another seek) or played.
std::int64_t inputAt(Stream& s, std::int64_t pos, const float*& data) {
  if (pos < s.headCapacity) {
    const std::int64_t filled = s.headFilled.load(std::memory_order_acquire);
    if (pos >= filled) return 0;
    data = s.head.data() + pos * 2;
    return filled - pos;
  }
  for (;;) {
    const std::uint32_t r = s.readIndex.load(std::memory_order_relaxed);
    if (r == s.writeIndex.load(std::memory_order_acquire)) return 0;
    const Block& block = s.blocks[r % kBlockCount];
    if (block.seq == s.play.seq && block.start <= pos && pos < block.start + block.frames) {
      data = block.data.data() + (pos - block.start) * 2;
      return block.start + block.frames - pos;
    }
    if (block.seq == s.play.seq && block.start > pos) return 0;  // not read yet
    s.readIndex.store(r + 1, std::memory_order_release);
    s.wakeReader();
  }
}

// [rt] Drops the blocks of earlier seeks at the front of the ring, so the
// reader has room for the new position while the head plays.
void dropStaleBlocks(Stream& s) {
  for (;;) {
    const std::uint32_t r = s.readIndex.load(std::memory_order_relaxed);
    if (r == s.writeIndex.load(std::memory_order_acquire) || s.blocks[r % kBlockCount].seq == s.play.seq) return;
    s.readIndex.store(r + 1, std::memory_order_release);
  }
}

void accumulate(float* out, const float* in, std::uint32_t frames, float gain) {
  for (std::uint32_t i = 0; i < frames * 2; ++i) out[i] += in[i] * gain;
}

// [rt] Copies at the file's own rate (the mixer's rate and normal speed).
std::uint32_t renderDirect(Stream& s, float* out, std::uint32_t frames, float gain) {
  std::uint32_t done = 0;
  while (done < frames) {
    const float* data = nullptr;
    const std::int64_t available = inputAt(s, s.play.inputPos, data);
    if (available == 0) break;
    const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(available, frames - done));
    accumulate(out + done * 2, data, n, gain);
    s.play.inputPos += n;
    done += n;
  }
  return done;
}

// [rt] Resamples into `scratch`, then adds it. Past the end of the input
// the resampler's tail is drained, then silence fills up to the end the
// arithmetic gives.
std::uint32_t renderResampled(Stream& s, float* out, float* scratch, std::uint32_t frames, float gain) {
  static const float kNoInput[2] = {0.0f, 0.0f};  // the resampler wants a pointer even for no frames
  std::uint32_t done = 0;
  const std::int64_t end = s.knownEnd();
  while (done < frames) {
    const float* data = kNoInput;
    const std::int64_t available = inputAt(s, s.play.inputPos, data);
    const bool endOfInput = available == 0 && s.play.inputPos >= end;
    if (available == 0 && !endOfInput) break;
    SRC_DATA step{};
    step.data_in = data;
    step.input_frames = static_cast<long>(std::min<std::int64_t>(available, kBlockFrames));
    step.data_out = scratch + done * 2;
    step.output_frames = frames - done;
    step.end_of_input = endOfInput ? 1 : 0;
    step.src_ratio = s.play.ratio;
    if (src_process(s.resampler, &step) != 0) break;
    s.play.inputPos += step.input_frames_used;
    done += static_cast<std::uint32_t>(step.output_frames_gen);
    if (endOfInput && step.output_frames_gen == 0) {
      std::fill(scratch + done * 2, scratch + frames * 2, 0.0f);
      done = frames;
    } else if (step.input_frames_used == 0 && step.output_frames_gen == 0) {
      break;
    }
  }
  accumulate(out, scratch, done, gain);
  return done;
}

// [rt] Follows a change of the playback rate: positions count anew from
// the place reached.
void followRate(Stream& s, int mixerRate) {
  const double hz = s.rateHz.load(std::memory_order_relaxed);
  const double ratio = hz > 0.0 ? static_cast<double>(mixerRate) / hz : 1.0;
  if (ratio == s.play.ratio) return;
  s.play.basePos += static_cast<double>(s.play.outputDone) / s.play.ratio;
  s.play.outputDone = 0;
  s.play.ratio = std::clamp(ratio, 1.0 / 256.0, 256.0);
  const bool resampling = s.play.ratio != 1.0;
  if (resampling != s.play.resampling) {
    src_reset(s.resampler);
    if (!resampling) s.play.inputPos = std::llround(s.play.basePos);
    s.play.resampling = resampling;
  }
  if (resampling) src_set_ratio(s.resampler, s.play.ratio);
}

void startAt(Stream& s, std::int64_t frame) {
  const std::int64_t end = s.knownEnd();
  const std::int64_t at = std::clamp<std::int64_t>(frame, 0, end);
  s.play.basePos = static_cast<double>(at);
  s.play.outputDone = 0;
  s.play.inputPos = at;
  s.play.ended = false;
  src_reset(s.resampler);
}

}  // namespace

Stream::~Stream() {
  if (resampler != nullptr) src_delete(resampler);
  sem_destroy(&wake);
}

std::uint64_t packSeek(std::uint32_t seq, std::int64_t frame) {
  return (static_cast<std::uint64_t>(seq) << kSeekFrameBits) |
         (static_cast<std::uint64_t>(std::max<std::int64_t>(frame, 0)) & kSeekFrameMask);
}
std::uint32_t seekSeqOf(std::uint64_t request) { return static_cast<std::uint32_t>(request >> kSeekFrameBits); }
std::int64_t seekFrameOf(std::uint64_t request) { return static_cast<std::int64_t>(request & kSeekFrameMask); }

Stream* openStream(Mixer* owner, const std::string& path, int timeoutMs, bool loop, Error& error) {
  auto stream = std::make_unique<Stream>();
  stream->path = path;
  stream->owner = owner;
  stream->loop = loop;
  sem_init(&stream->wake, 0, 0);
  Stream* opened = stream.get();
  auto opening = std::make_shared<Opening>();
  try {
    std::thread([reader = std::make_shared<Reader>(std::move(stream), opening)] { reader->run(); }).detach();
  } catch (const std::system_error&) {
    error = Error::kMemory;
    return nullptr;
  }
  std::unique_lock<std::mutex> lock(opening->mutex);
  opening->done.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [&] { return opening->state != Opening::State::kPending; });
  if (opening->state == Opening::State::kPending) {
    opening->state = Opening::State::kAbandoned;  // the reader ends alone when the open returns
    error = Error::kStalled;
    return nullptr;
  }
  error = opening->error;
  return opening->state == Opening::State::kOpen ? opened : nullptr;
}

int liveReaders() { return readersAlive.load(); }

bool applySeek(Stream& s) {
  const std::uint64_t request = s.seekRequest.load(std::memory_order_acquire);
  if (seekSeqOf(request) == s.play.seq) return false;
  s.play.seq = seekSeqOf(request);
  startAt(s, seekFrameOf(request));
  dropStaleBlocks(s);
  s.wakeReader();
  return true;
}

void restartNow(Stream& s) {
  // Through a request of its own, so the reader follows to the start too.
  const std::uint64_t request = s.seekRequest.load(std::memory_order_relaxed);
  s.seekRequest.store(packSeek(seekSeqOf(request) + 1, 0), std::memory_order_release);
  applySeek(s);
}

std::int64_t framesUntilEnd(Stream& s, int mixerRate) {
  followRate(s, mixerRate);
  const std::int64_t end = s.knownEnd();
  if (end == INT64_MAX) return INT64_MAX;
  const double total = std::ceil((static_cast<double>(end) - s.play.basePos) * s.play.ratio - 1e-9);
  return std::max<std::int64_t>(0, static_cast<std::int64_t>(total) - s.play.outputDone);
}

std::uint32_t render(Stream& s, int mixerRate, float* out, float* scratch, std::uint32_t frames) {
  followRate(s, mixerRate);
  const float gain = s.gain.load(std::memory_order_relaxed);
  const std::uint32_t done =
      s.play.resampling ? renderResampled(s, out, scratch, frames, gain) : renderDirect(s, out, frames, gain);
  s.play.outputDone += done;
  return done;
}

}  // namespace kelvo::audio_layer::detail
