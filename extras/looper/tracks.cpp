// Loop tracks read whole into a loop, previews played through the shared
// mixer, and a loop saved as two WAV files on the memory stick.
#include <libintl.h>
#include <sndfile.h>

#include <cstdio>
#include <new>

#include "extras/looper/looper.h"
#include "host/core/fixed_paths.h"

namespace kelvo::looper {
namespace {

struct TrackEnd {
  al::Handle mixer = al::kNone;
  std::atomic<bool> ended{false};
  std::atomic<std::int64_t> at{0};
};

// [rt] In mixing time: the frame after the track's last.
void trackEnded(al::Handle, void* user) {
  auto* end = static_cast<TrackEnd*>(user);
  end->at.store(al::mixerPosition(end->mixer), std::memory_order_relaxed);
  end->ended.store(true, std::memory_order_release);
}

void deinterleave(const float* frames, std::int64_t count, Bank& into, std::int64_t at) {
  for (std::int64_t done = 0; done < count;) {
    const std::int64_t run = std::min(count - done, kChunkFrames - (at + done) % kChunkFrames);
    float* left = into.at(0, at + done);
    float* right = into.at(1, at + done);
    for (std::int64_t k = 0; k < run; ++k) {
      left[k] = frames[2 * (done + k)];
      right[k] = frames[2 * (done + k) + 1];
    }
    done += run;
  }
}

// The whole track at the mixer's rate, until the stream's own end (a track
// at another rate is resampled, not cut to its length at its own rate).
// Frames read, -1 when it could not be read whole or is not wanted any more.
std::int64_t pullWhole(al::Handle mixer, Bank& into, const TrackEnd& end, const Looper& lp, std::uint32_t generation) {
  std::vector<float> block(2 * static_cast<std::size_t>(kChunkFrames));
  std::int64_t done = 0;
  while (!end.ended.load(std::memory_order_acquire)) {
    if (lp.loadGeneration.load() != generation) return -1;
    if (done + kChunkFrames > std::int64_t{kMaxChunks} * kChunkFrames) return -1;  // too long for a loop
    const std::uint64_t dryBefore = al::mixerStats(mixer).underruns;
    if (al::mixerRead(mixer, block.data(), kChunkFrames) == 0) return -1;
    if (al::mixerStats(mixer).underruns != dryBefore) return -1;  // the decoder failed or stalled
    const std::int64_t got = end.ended.load(std::memory_order_acquire)
                                 ? std::clamp<std::int64_t>(end.at.load() - done, 0, kChunkFrames)
                                 : kChunkFrames;
    if (!growBank(into, done + got)) return -1;
    deinterleave(block.data(), got, into, done);
    done += got;
  }
  return done;
}

std::int64_t readTrack(const Looper& lp, const std::string& path, Bank& into, std::uint32_t generation) {
  const al::Handle mixer = al::mixerCreate(lp.shared->sampleRate);
  if (mixer == al::kNone) return -1;
  al::Error error = al::Error::kNone;
  const al::Handle stream = al::streamCreate(mixer, path.c_str(), &error);
  std::int64_t frames = -1;
  if (stream != al::kNone) {
    TrackEnd end;
    end.mixer = mixer;
    al::setEndHandler(stream, trackEnded, &end);
    error = al::mixerAdd(mixer, stream, false);
    if (error == al::Error::kNone) frames = pullWhole(mixer, into, end, lp, generation);
    al::streamFree(stream);
  }
  al::mixerFree(mixer);
  if (frames <= 0 && lp.loadGeneration.load() == generation)
    std::printf("Rundle: the loop track %s cannot be read (%s)\n", path.c_str(),
                error != al::Error::kNone ? al::errorText(error) : "no audio");
  return frames;
}

// Bank A takes the loaded chunks. The instance is empty: the JACK thread
// does not reach its banks.
void moveChunks(Bank& from, Bank& to) {
  shrinkBank(to, 0);
  const int count = from.chunks.load();
  for (int i = 0; i < count; ++i)
    for (int c = 0; c < 2; ++c)
      to.chunk[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)].store(
          from.chunk[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)].exchange(nullptr));
  from.chunks = 0;
  to.chunks.store(count, std::memory_order_release);
}

bool install(Looper& lp, Bank& loaded, std::int64_t frames, std::uint32_t generation) {
  if (lp.loadGeneration.load() != generation || lp.state.load() != kEmpty || lp.loopLength.load() >= 0) return false;
  Bank& a = lp.banks[kBankA];
  moveChunks(loaded, a);
  a.start = 0;
  a.length = frames;
  a.gain = 1.0f;
  for (int b : {kBankB, kUndoBank}) {
    if (!growBank(lp.banks[b], frames)) std::printf("Rundle: no memory to overdub the loop track\n");
    lp.banks[b].length = 0;
    lp.banks[b].gain = 1.0f;
  }
  lp.playingBank.store(kBankA, std::memory_order_release);
  lp.loopLength.store(frames, std::memory_order_release);
  lp.state.store(kStopped, std::memory_order_release);
  return true;
}

void interleave(const Bank& bank, std::int64_t frames, std::vector<float>& into) {
  const std::int64_t have = std::min({bank.length.load(), bank.capacity(), frames});
  const float gain = bank.gain.load();
  for (std::int64_t i = 0; i < have; ++i) {
    into[static_cast<std::size_t>(2 * i)] = *bank.at(0, i) * gain;
    into[static_cast<std::size_t>(2 * i + 1)] = *bank.at(1, i) * gain;
  }
}

bool writeWave(const std::string& path, const std::vector<float>& frames, std::int64_t count, int rate) {
  SF_INFO info{};
  info.frames = count;
  info.samplerate = rate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_32;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    std::printf("Error : Not able to open output file.\n");
    return false;
  }
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);  // a loud loop is clipped, not wrapped round
  const sf_count_t written = sf_writef_float(file, frames.data(), count);
  const bool closed = sf_close(file) == 0;
  if (written != count || !closed) {
    std::printf("Rundle: %s was not written whole\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

void loadTrack(Looper& lp, const std::string& path, std::uint32_t generation) {
  auto loaded = std::make_unique<Bank>();
  const std::int64_t frames = readTrack(lp, path, *loaded, generation);
  std::lock_guard<std::mutex> guard(lp.shared->control);
  if (frames <= 0 || !install(lp, *loaded, frames, generation)) shrinkBank(*loaded, 0);
  lp.loadsTried.fetch_add(1, std::memory_order_release);
}

std::string saveName(const std::string& pedalName, std::time_t seconds, const char* part) {
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
  return pedalName + "_" + stamp + "_" + part + ".wav";
}

bool requestSave(Looper& lp) {
  const std::int64_t loop = lp.loopLength.load(std::memory_order_acquire);
  if (loop <= 0) return false;
  auto showFailed = [&lp] {
    lp.saveResult = gettext("SAVE FAILED");
    lp.saveResultNew = true;
  };
  // A layer being recorded is not saved half way; one that just ended may
  // still have its last period (and its fade out) written by the JACK
  // thread: the copy waits until that thread is done with what it saw.
  if ((lp.state.load(std::memory_order_acquire) & kRecording) != 0 || !awaitPeriods(*lp.shared)) {
    showFailed();
    return true;
  }
  auto partA = std::make_shared<std::vector<float>>();
  auto partB = std::make_shared<std::vector<float>>();
  try {
    partA->assign(2 * static_cast<std::size_t>(loop), 0.0f);
    partB->assign(2 * static_cast<std::size_t>(loop), 0.0f);
  } catch (const std::bad_alloc&) {
    std::printf("Error : Not able to allocate memory.\n");
    showFailed();
    return true;
  }
  interleave(lp.banks[lp.playingBank.load(std::memory_order_acquire)], loop, *partA);
  interleave(lp.banks[kUndoBank], loop, *partB);
  const std::string name = lp.pedal->fileName != nullptr ? lp.pedal->fileName : "Rundle";
  const int rate = lp.shared->sampleRate;
  Looper* looper = &lp;
  lp.shared->worker.post([looper, partA, partB, loop, name, rate] {
    const std::time_t now = std::time(nullptr);
    const std::string folder = usbRoot();
    const bool saved = writeWave(folder + "/" + saveName(name, now, "partA"), *partA, loop, rate) &&
                       writeWave(folder + "/" + saveName(name, now, "partB"), *partB, loop, rate);
    std::lock_guard<std::mutex> guard(looper->shared->control);
    looper->saveResult = gettext(saved ? "SAVED" : "SAVE FAILED");
    looper->saveResultNew = true;
  });
  return true;
}

void startPreview(Looper& lp, const std::string& path) {
  Shared& sh = *lp.shared;
  stopPreview(sh);
  sh.previewWanted = true;
  const std::uint32_t generation = ++sh.previewGeneration;
  Shared* shared = &sh;
  sh.worker.post([shared, path, generation] {
    al::StreamOptions options;
    options.loop = true;
    al::Error error = al::Error::kNone;
    const al::Handle stream = al::streamCreate(shared->mixer, path.c_str(), &error, options);
    if (stream == al::kNone) {
      std::printf("Rundle: no preview of %s (%s)\n", path.c_str(), al::errorText(error));
      return;
    }
    std::lock_guard<std::mutex> guard(shared->control);
    // Published only once it is in the mixer.
    if (generation != shared->previewGeneration || al::mixerAdd(shared->mixer, stream, false) != al::Error::kNone) {
      al::streamFree(stream);
      return;
    }
    shared->previewStream = stream;
    shared->preview.store(stream, std::memory_order_release);
  });
}

void stopPreview(Shared& sh) {
  sh.previewWanted = false;
  ++sh.previewGeneration;
  sh.preview.store(al::kNone, std::memory_order_release);
  // The layer frees it once no pull of the JACK thread can see it.
  if (sh.previewStream != al::kNone) al::streamFree(sh.previewStream);
  sh.previewStream = al::kNone;
}

}  // namespace kelvo::looper
