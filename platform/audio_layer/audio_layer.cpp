// The layer's calls: each reaches its object through the handle table
// inside a read section, so an object freed meanwhile is never followed.
#include "platform/audio_layer/audio_layer.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/audio_layer/mixer.h"

namespace kelvo::audio_layer {
namespace {

using detail::Mixer;
using detail::Object;
using detail::ReadSections;
using detail::Stream;

// Bounds the wait in release, which holds usersMutex throughout: an acquire on another thread can
// be held up this long.
constexpr auto kReaderEndLimit = std::chrono::seconds(2);

// Guards the count the users share and keeps a start from overlapping a stop; started() reads the
// flag without it.
std::mutex usersMutex;
std::atomic<bool> layerStarted{false};

// The pointer is good only inside the caller's read section, so look it up again from the handle
// in each new one.
Stream* streamOf(Handle h) { return detail::findAs<Stream>(h, Object::Kind::kStream); }
Mixer* mixerOfHandle(Handle h) { return detail::findAs<Mixer>(h, Object::Kind::kMixer); }

void setError(Error* out, Error error) {
  if (out != nullptr) *out = error;
}

// Calls fn(stream) inside a read section; `otherwise` for no such stream.
template <typename Fn, typename R>
R withStream(Handle h, R otherwise, Fn fn) {
  // Stays open until fn has returned, so fn may use the stream throughout but must not keep a
  // pointer to it.
  ReadSections::Section reading(detail::readSections());
  Stream* s = streamOf(h);
  return s != nullptr ? fn(*s) : otherwise;
}

}  // namespace

// A value outside the enum reaches the last return, so the result is never null.
const char* errorText(Error error) {
  switch (error) {
    case Error::kNone: return "no error";
    case Error::kNotStarted: return "the audio layer has not been started";
    case Error::kOpen: return "the file cannot be opened";
    case Error::kFormat: return "not an audio file";
    case Error::kStalled: return "the file did not open in time";
    case Error::kHandle: return "no such stream or mixer";
    case Error::kMixer: return "the stream belongs to another mixer";
    case Error::kAlready: return "the stream is in the mixer already";
    case Error::kFull: return "the mixer is full";
    case Error::kDecode: return "the file's data cannot be decoded";
    case Error::kMemory: return "out of memory";
  }
  return "unknown error";
}

bool acquire(std::intptr_t* users) {
  std::lock_guard<std::mutex> guard(usersMutex);
  if (users == nullptr) return false;
  // Only the step from 0 to 1 starts the layer; later users just raise the count.
  if (*users == 0) layerStarted = true;
  ++*users;
  return true;
}

void release(std::intptr_t* users) {
  std::lock_guard<std::mutex> guard(usersMutex);
  // An extra release leaves the count at 0. At -1 the next acquire would miss its test for 0 and
  // the layer would stay stopped.
  if (users == nullptr || *users <= 0) return;
  if (--*users > 0) return;
  // From here mixerCreate and streamCreate refuse new calls; the calls on existing handles don't
  // test this flag.
  layerStarted = false;
  // Streams freed last are deleted by their readers; a reader stuck on a
  // stalled file is left to end when the file gives way (the layer's code
  // stays loaded for it).
  const auto limit = std::chrono::steady_clock::now() + kReaderEndLimit;
  while (detail::liveReaders() > 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool started() { return layerStarted.load(); }

Handle mixerCreate(int sampleRate, Error* error) {
  if (!started()) {
    setError(error, Error::kNotStarted);
    return kNone;
  }
  auto* mixer = new Mixer(sampleRate > 0 ? sampleRate : 48000);
  // Until insert gives a handle no other thread can reach the mixer, so on failure it is deleted
  // directly, with no wait for readers.
  const Handle h = detail::handles().insert(mixer);
  if (h == kNone) delete mixer;
  setError(error, h == kNone ? Error::kMemory : Error::kNone);
  return h;
}

void mixerFree(Handle h) {
  Mixer* mixer = nullptr;
  {
    ReadSections::Section reading(detail::readSections());
    mixer = mixerOfHandle(h);
    // Only the caller whose remove succeeds goes on to delete, so a handle freed twice does no
    // harm.
    if (mixer == nullptr || !detail::handles().remove(h)) return;
    // Its streams can join no other mixer.
    detail::handles().forEach([&](Object& object) {
      // streamFree opens a read section inside this one and removes its entry during the walk:
      // sections must nest, and forEach must bear removals.
      if (object.kind == Object::Kind::kStream && static_cast<Stream&>(object).owner == mixer) streamFree(object.handle);
    });
  }
  // Waits outside the section above, as a thread still in a section would be waiting for itself.
  // With the handle gone no new call can find the mixer, so the readers already inside are the
  // last.
  detail::readSections().waitForEarlierReaders();
  delete mixer;
}

// Real-time.
std::uint32_t mixerPull(Handle h, float* interleaved, std::uint32_t frames) {
  // Covers the whole mix, so that an end handler may free a stream while the pull is still using
  // it.
  ReadSections::Section reading(detail::readSections());
  Mixer* mixer = mixerOfHandle(h);
  return mixer != nullptr ? detail::pull(*mixer, interleaved, frames, false) : 0;
}

std::uint32_t mixerRead(Handle h, float* interleaved, std::uint32_t frames) {
  // The section stays open while pull waits for data, so a wait for earlier readers lasts at least
  // as long.
  ReadSections::Section reading(detail::readSections());
  Mixer* mixer = mixerOfHandle(h);
  return mixer != nullptr ? detail::pull(*mixer, interleaved, frames, true) : 0;
}

std::int64_t mixerPosition(Handle h) {
  ReadSections::Section reading(detail::readSections());
  Mixer* mixer = mixerOfHandle(h);
  return mixer != nullptr ? mixer->position.load(std::memory_order_acquire) : 0;
}

MixerStats mixerStats(Handle h) {
  ReadSections::Section reading(detail::readSections());
  Mixer* mixer = mixerOfHandle(h);
  if (mixer == nullptr) return {};
  // The counters are loaded one by one; during a pull they may belong to different moments.
  return MixerStats{mixer->pulls.load(), mixer->underruns.load(), mixer->maxPullNs.load(), mixer->lastPullNs.load()};
}

Error mixerAdd(Handle mixerHandle, Handle stream, bool isPaused) {
  // One section for both lookups and the add, so neither object can go away in between.
  ReadSections::Section reading(detail::readSections());
  Mixer* mixer = mixerOfHandle(mixerHandle);
  Stream* s = streamOf(stream);
  if (mixer == nullptr || s == nullptr) return Error::kHandle;
  return detail::addSource(*mixer, *s, isPaused);
}

bool mixerRemove(Handle stream) {
  return withStream(stream, false, [](Stream& s) { return detail::removeSource(s); });
}

Handle mixerOf(Handle stream) {
  return withStream(stream, kNone, [](Stream& s) {
    // Loaded once into a local: another thread may change the pointer between the test and the
    // use.
    Mixer* mixer = s.mixer.load(std::memory_order_acquire);
    return mixer != nullptr ? mixer->handle : kNone;
  });
}

bool setPaused(Handle stream, bool isPaused) {
  return withStream(stream, false, [&](Stream& s) {
    s.isPaused.store(isPaused, std::memory_order_release);
    return true;
  });
}

bool paused(Handle stream) {
  return withStream(stream, false, [](Stream& s) { return s.isPaused.load(std::memory_order_acquire); });
}

Handle streamCreate(Handle mixerHandle, const char* path, Error* error, StreamOptions options) {
  if (!started()) {
    setError(error, Error::kNotStarted);
    return kNone;
  }
  if (path == nullptr || path[0] == '\0') {
    setError(error, Error::kOpen);
    return kNone;
  }
  Mixer* mixer = nullptr;
  {
    // Closed again before the file is opened, which may take as long as the open timeout; a
    // section held that long would delay whoever waits for readers.
    ReadSections::Section reading(detail::readSections());
    mixer = mixerOfHandle(mixerHandle);
  }
  if (mixer == nullptr) {
    setError(error, Error::kHandle);
    return kNone;
  }
  Error opened = Error::kNone;
  Stream* s = detail::openStream(mixer, path, options.openTimeoutMs, options.loop, opened);
  if (s == nullptr) {
    setError(error, opened);
    return kNone;
  }
  const Handle h = detail::handles().insert(s);
  if (h == kNone) {
    // The stream has a reader of its own by now, so it isn't deleted here: the flag hands it over,
    // and the wake lets a sleeping reader notice.
    s->freed.store(true);
    s->wakeReader();
    setError(error, Error::kMemory);
    return kNone;
  }
  setError(error, Error::kNone);
  return h;
}

// Real-time: out of reach at once, deleted by its reader later.
void streamFree(Handle stream) {
  ReadSections::Section reading(detail::readSections());
  Stream* s = streamOf(stream);
  // The order matters. Once the handle is gone no new call finds the stream, then it leaves the
  // mix, and only then does the flag let its reader delete it. The open section keeps the stream
  // alive for the wake that follows.
  if (s == nullptr || !detail::handles().remove(stream)) return;
  detail::removeSource(*s);
  s->freed.store(true, std::memory_order_release);
  s->wakeReader();
}

StreamInfo streamInfo(Handle stream) {
  return withStream(stream, StreamInfo{}, [](Stream& s) {
    const std::int64_t end = s.knownEnd();
    // INT64_MAX means the end isn't known yet; callers get kUnknown instead of a huge length.
    return StreamInfo{s.ownRate, s.channels, end == INT64_MAX ? detail::kUnknown : end};
  });
}

std::int64_t streamLength(Handle stream) {
  // A missing stream gives -1 here, but a length of 0 in streamInfo.
  return withStream(stream, std::int64_t{-1}, [](Stream& s) {
    const std::int64_t end = s.knownEnd();
    return end == INT64_MAX ? detail::kUnknown : end;
  });
}

double framesToSeconds(Handle stream, std::int64_t frames) {
  // Counts at the file's own rate, whatever setRate has chosen: 22050 frames of a 44100 Hz file
  // are 0.5 s at any playback speed.
  return withStream(stream, 0.0,
                    [&](Stream& s) { return s.ownRate > 0 ? static_cast<double>(frames) / s.ownRate : 0.0; });
}

std::int64_t secondsToFrames(Handle stream, double seconds) {
  // Adding 0.5 before the cut rounds a positive time to the nearest frame: at 44100 Hz, 0.00002 s
  // is 0.882 frames, becomes 1.382 and gives 1.
  return withStream(stream, std::int64_t{0},
                    [&](Stream& s) { return static_cast<std::int64_t>(seconds * s.ownRate + 0.5); });
}

bool streamSeek(Handle stream, std::int64_t frame) {
  return withStream(stream, false, [&](Stream& s) {
    // One writer at a time in practice; the sequence makes every seek a new one.
    std::uint64_t request = s.seekRequest.load(std::memory_order_relaxed);
    // Frame and sequence number share one word, so neither is ever seen without the other. A
    // failed exchange reloads request and the loop packs again from the new number. Two seeks to
    // frame 0 thus still differ.
    while (!s.seekRequest.compare_exchange_weak(request, detail::packSeek(detail::seekSeqOf(request) + 1, frame),
                                                std::memory_order_acq_rel)) {
    }
    s.wakeReader();
    return true;
  });
}

bool setVolume(Handle stream, float gain) {
  return withStream(stream, false, [&](Stream& s) {
    // Stored as given, with no limit on the range. Relaxed order is enough, as no other data is
    // published with it.
    s.gain.store(gain, std::memory_order_relaxed);
    return true;
  });
}

float volume(Handle stream) {
  return withStream(stream, 0.0f, [](Stream& s) { return s.gain.load(std::memory_order_relaxed); });
}

bool setRate(Handle stream, double hz) {
  return withStream(stream, false, [&](Stream& s) {
    // Written as a negation to refuse NaN too: a test for hz <= 0.0 is false for NaN and would let
    // it through.
    if (!(hz > 0.0)) return false;
    s.rateHz.store(hz, std::memory_order_relaxed);
    return true;
  });
}

double rate(Handle stream) {
  return withStream(stream, 0.0, [](Stream& s) { return s.rateHz.load(std::memory_order_relaxed); });
}

bool setEndHandler(Handle stream, EndHandler handler, void* user) {
  return withStream(stream, false, [&](Stream& s) {
    s.endHandler.store(nullptr, std::memory_order_release);
    // Stored before the handler it belongs to, so that a thread which acquires the new handler
    // also sees this value.
    s.endUser.store(user, std::memory_order_release);
    s.endHandler.store(handler, std::memory_order_release);
    return true;
  });
}

StreamStats streamStats(Handle stream) {
  return withStream(stream, StreamStats{}, [](Stream& s) {
    StreamStats stats;
    stats.underruns = s.underruns.load(std::memory_order_relaxed);
    const std::uint32_t w = s.writeIndex.load(std::memory_order_acquire);
    const std::uint32_t r = s.readIndex.load(std::memory_order_acquire);
    // The indices count blocks, and the unsigned difference holds across the wrap: w = 2 with r =
    // 4294967295 gives 3 blocks.
    stats.buffered = static_cast<std::int64_t>(w - r) * detail::kBlockFrames;
    // A file shorter than the part kept from its start never fills it, so a known end of file
    // counts as decoded too.
    stats.startDecoded = s.headFilled.load(std::memory_order_acquire) >= s.headCapacity ||
                         s.eofFrame.load(std::memory_order_acquire) != detail::kUnknown;
    stats.ended = s.play.ended.load(std::memory_order_relaxed);
    return stats;
  });
}

}  // namespace kelvo::audio_layer
