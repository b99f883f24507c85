// The player's engine: its streams, the five modes and their triggers,
// the tempo of loops and the transport they follow, and the JACK period.
#include <time.h>

#include <algorithm>
#include <cmath>

#include "extras/player/player.h"
#include "extras/player/tempo.h"

extern "C" std::int64_t updateLoopLength(kelvo::audio_layer::Handle stream, int beatsPerBar, double tempo,
                                         int sampleRate);

namespace kelvo::player {

void streamEnded(Player& p, al::Handle stream);

namespace {

constexpr unsigned char kMidiStart = 0xFA;
constexpr unsigned char kMidiContinue = 0xFB;
constexpr unsigned char kMidiStop = 0xFC;
constexpr unsigned char kControlChange = 0xB0;
constexpr unsigned char kVolumeController = 7;
constexpr int kTapWindowMs = 1000;
constexpr int kDefaultBeatsPerBar = 4;
constexpr double kDefaultTempo = 120.0;

void freeStream(al::Handle& stream) {
  if (stream != al::kNone) al::streamFree(stream);
  stream = al::kNone;
}

void setUsesTransport(Player& p, int on) { std::atomic_ref<int>(p.pedal->usesTransport).store(on); }

double monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

int beatsPerBar(const jack_position_t& position) {
  if ((position.valid & JackPositionBBT) == 0 || !(position.beats_per_bar >= 1.0f)) return kDefaultBeatsPerBar;
  return static_cast<int>(position.beats_per_bar);
}

double tempoOf(const jack_position_t& position) {
  return (position.valid & JackPositionBBT) != 0 && position.beats_per_minute > 0.0 ? position.beats_per_minute
                                                                                     : kDefaultTempo;
}

double lengthSeconds(al::Handle stream) { return al::framesToSeconds(stream, al::streamLength(stream)); }

// The transport's wrap point, through the host context. [any]
void writeChainLoopLength(Player& p, std::int64_t frames) {
  if (p.context == nullptr || p.context->loopLength == nullptr) return;
  const auto wrap = frames > 0 && frames < 0xFFFFFFFF ? static_cast<std::uint32_t>(frames) : 0xFFFFFFFFu;
  __atomic_store_n(p.context->loopLength, wrap, __ATOMIC_RELAXED);
}

// Bar 1, beat 1, tick 0 at `tempo` from the position queried, and rolling.
void startTransportAt(Player& p, jack_position_t position, double tempo) {
  if (p.client == nullptr) return;
  position.valid = JackPositionBBT;
  position.bar = 1;
  position.beat = 1;
  position.tick = 0;
  position.ticks_per_beat = 60000000.0 / tempo;
  position.beats_per_minute = tempo;
  jack_transport_reposition(p.client, &position);
  jack_transport_start(p.client);
  p.transportStartAsked = true;
}

// [rt] A stream's end, in mixing time.
void endOfStream(al::Handle stream, void* user) { streamEnded(*static_cast<Player*>(user), stream); }

// Puts a file the opener opened in place.
void install(Player& p, const OpenRequest& request, al::Handle opened) {
  al::setEndHandler(opened, endOfStream, &p);
  al::setVolume(opened, p.gain.load());
  if (request.kind == OpenRequest::Kind::kCursor) {
    freeStream(p.next);
    p.next = opened;
    p.loadedPath = request.path;
  } else {
    freeStream(p.linkNext);
    p.linkNext = opened;
    p.linkNextEntry = request.entry;
    p.linkNextPath = request.path;
  }
}

bool alreadyOpen(const Player& p, const OpenRequest& request) {
  if (request.kind == OpenRequest::Kind::kCursor) return request.path == p.loadedPath;
  return p.linkNext != al::kNone && request.path == p.linkNextPath && request.entry == p.linkNextEntry;
}

// [opener] Opens the file (waiting for it outside every lock) and puts it
// in place; the request's next step runs whether or not it opened.
void serve(Player& p, const OpenRequest& request) {
  bool open = false;
  {
    std::lock_guard<std::mutex> guard(p.control);
    open = !request.path.empty() && !alreadyOpen(p, request);
  }
  const al::Handle opened = open ? al::streamCreate(p.mixer, request.path.c_str()) : al::kNone;
  std::lock_guard<std::mutex> guard(p.control);
  if (opened != al::kNone) install(p, request, opened);
  if (request.then) request.then();
}

// The requests wait in the player's state, under its lock, which the opener
// lets go while it waits and while it opens.
void openerLoop(Player& p) {
  std::unique_lock<std::mutex> lock(p.control);
  for (;;) {
    p.openerWake.wait(lock, [&] { return !p.openerRunning || !p.requests.empty(); });
    if (!p.openerRunning) return;
    OpenRequest request = std::move(p.requests.front());
    p.requests.pop_front();
    lock.unlock();
    serve(p, request);
    lock.lock();
  }
}

// `control` held.
void ask(Player& p, OpenRequest request) {
  if (!p.openerRunning) return;
  p.requests.push_back(std::move(request));
  p.openerWake.notify_one();
}

void countTap(Player& p) {
  p.tapCountdown = kTapWindowMs;
  ++p.tapCount;
  p.led = 1;
}

// --- The footswitch, `control` not held on entry ---------------------------

void releaseOnce(Player& p) {
  std::string path;
  {
    std::lock_guard<std::mutex> guard(p.control);
    if (p.playing.load() != 0) {
      stop(p);
      p.led = 0;
      return;
    }
    path = selectedPath(p);
  }
  preload(p, path, [&p] {
    if (playSelected(p, p.mode)) p.led = 1;  // nothing chosen yet: the release does nothing
  });
}

void joinOrStart(Player& p, bool mayStart) {
  std::string path;
  jack_transport_state_t state;
  {
    std::lock_guard<std::mutex> guard(p.control);
    jack_position_t position{};
    state = queryTransport(p, position);
    path = selectedPath(p);
  }
  if (state == JackTransportRolling) {
    preload(p, path, [&p] {
      adoptSelected(p, p.mode);
      joinRolling(p, true);
    });
  } else if (mayStart) {
    preload(p, path, [&p] {
      adoptSelected(p, p.mode);
      loopStart(p, false);
    });
  }
}

// LOOP and LOOP/TAP release; false when the release was used up already.
bool loopRelease(Player& p, bool mayStart) {
  {
    std::lock_guard<std::mutex> guard(p.control);
    if (p.skipRelease != 0) {
      p.skipRelease = 0;
      return false;
    }
    p.led = 0;
    if (p.playing.load() != 0) {
      stopDecision(p);
      return true;
    }
  }
  joinOrStart(p, mayStart);
  return true;
}

// The tap that comes after the bar's timed taps starts the loop on it:
// what it does once the selected file is in place. `control` held.
std::function<void()> startFromTaps(Player& p, double tempo) {
  p.tapCountdown = 0;
  p.tapCount = 0;
  p.tapSum = 0.0;
  p.skipRelease = 1;
  return [&p, tempo] {
    adoptSelected(p, p.mode);
    if (p.current == al::kNone) return;
    jack_position_t position{};
    queryTransport(p, position);
    p.loopLength = updateLoopLength(p.current, beatsPerBar(position), tempo, p.sampleRate);
    writeChainLoopLength(p, p.loopLength);
    startTransportAt(p, position, tempo);
    p.played = 0;
    p.lastBeat = 1;
    retireOld(p);
    startInMixer(p);
  };
}

// Counts a tap, or returns how to start the loop on it.
std::function<void()> tap(Player& p) {
  if (p.playing.load() != 0 || (p.current == al::kNone && p.next == al::kNone)) return {};
  jack_position_t position{};
  if (queryTransport(p, position) != JackTransportStopped) {
    countTap(p);
    return {};
  }
  const int bar = beatsPerBar(position);
  const double now = monotonicMs();
  if (p.tapCount == 0) {
    p.lastTap = now;
    countTap(p);
  } else if (p.tapCount < bar) {
    p.tapSum += now - p.lastTap;
    p.lastTap = now;
    countTap(p);
  } else if (p.tapCount > bar) {
    countTap(p);
  } else {
    // With one beat a bar there is no interval among the timed taps: the
    // one up to this tap is the beat.
    const double beatMs = bar >= 2 ? p.tapSum / (bar - 1) : now - p.lastTap;
    if (beatMs > 0.0) return startFromTaps(p, 60000.0 / beatMs);
    countTap(p);
  }
  return {};
}

void pressTap(Player& p) {
  std::unique_lock<std::mutex> lock(p.control);
  std::function<void()> start = tap(p);
  if (!start) return;
  const std::string path = selectedPath(p);
  // Opened already in the usual case: the loop starts on the tap itself.
  if (path.empty() || path == p.loadedPath) {
    start();
    return;
  }
  lock.unlock();
  preload(p, path, std::move(start));
}

// --- The ends of files, in mixing time --------------------------------------

void advanceLink(Player& p) {
  if (p.cursor + 1 >= static_cast<int>(p.entries.size())) {
    p.playing = 0;
    return;
  }
  ++p.cursor;
  p.toTimer.push({PlayerEvent::Kind::kCursorMoved});
  if (p.linkNext == al::kNone || p.linkNextEntry != p.cursor) {
    p.toTimer.push({PlayerEvent::Kind::kLinkRestart});  // not opened ahead: the timer starts it
    return;
  }
  freeStream(p.next);  // the cursor's preload is not what plays now
  p.next = p.linkNext;
  p.linkNext = al::kNone;
  p.linkNextEntry = -1;
  adoptSelected(p, p.playMode);
  startInMixer(p);
  retireOld(p);
  p.toTimer.push({PlayerEvent::Kind::kLinkAdvanced});  // the timer opens the one after
}

}  // namespace

void handleEnd(Player& p, al::Handle stream) {
  if (stream != p.current) return;  // an old stream fading out, or one replaced meanwhile
  switch (p.playMode) {
    case kSingle:
      p.playing = 0;
      break;
    case kLink:
      advanceLink(p);
      break;
    case kSelNext:
      if (p.cursor + 1 < static_cast<int>(p.entries.size())) {
        ++p.cursor;
        p.toTimer.push({PlayerEvent::Kind::kCursorMoved});
      }
      p.playing = 0;
      break;
    default:
      // A loop file shorter than the loop starts again at once; one that
      // ends late waits for the next pass.
      if (p.loopLength > 0 && static_cast<double>(p.played.load()) / static_cast<double>(p.loopLength) < 0.9)
        al::streamSeek(p.current, 0);
      break;
  }
}

// [rt] With `control` held by this period it acts at once, otherwise the
// next period does.
void streamEnded(Player& p, al::Handle stream) {
  if (!p.inControl.load(std::memory_order_relaxed)) {
    p.toNextPeriod.push({PlayerEvent::Kind::kStreamEnded, stream});
    return;
  }
  handleEnd(p, stream);
}

void startOpener(Player& p) {
  std::lock_guard<std::mutex> guard(p.control);
  p.openerRunning = true;
  p.opener = std::thread(openerLoop, std::ref(p));
}

void stopOpener(Player& p) {
  {
    std::lock_guard<std::mutex> guard(p.control);
    p.openerRunning = false;
    p.requests.clear();
  }
  p.openerWake.notify_all();
  if (p.opener.joinable()) p.opener.join();
}

void preload(Player& p, const std::string& path, std::function<void()> then) {
  std::lock_guard<std::mutex> guard(p.control);
  if (path.empty() || path == p.loadedPath) {
    // A folder, or the file in place already.
    if (then) then();
    return;
  }
  ask(p, OpenRequest{OpenRequest::Kind::kCursor, path, -1, std::move(then)});
}

std::string selectedPath(const Player& p) {
  if (p.cursor < p.folderCount || p.cursor >= static_cast<int>(p.entries.size())) return {};
  return p.currentFolder + "/" + p.entries[static_cast<std::size_t>(p.cursor)];
}

void adoptSelected(Player& p, int mode) {
  if (p.next != al::kNone) {
    const al::Handle previous = p.current;
    p.current = p.next;
    p.next = al::kNone;
    // A stream that waited for its bar or faded in, which nothing else holds.
    if (previous != al::kNone && previous != p.old) al::streamFree(previous);
    p.loopLength = -1;  // a loop length belongs to its file
  }
  p.playMode = mode;
  p.playing = p.current != al::kNone ? 1 : 0;
  if (loopMode(p.playMode)) {
    setUsesTransport(p, 1);
  } else if (p.current != al::kNone) {
    al::streamSeek(p.current, 0);
  }
}

void stop(Player& p) {
  if (p.current != al::kNone) al::mixerRemove(p.current);
  if (p.crossfadePos != 0 && p.old != p.current && p.old != al::kNone) al::mixerRemove(p.old);
  p.crossfadePos = 0;
  p.playing = 0;
  if (loopMode(p.playMode)) setUsesTransport(p, 0);
}

void retireOld(Player& p) {
  if (p.old != al::kNone && p.old != p.current) al::streamFree(p.old);
  p.old = p.current;
}

void startInMixer(Player& p) {
  if (p.current == al::kNone) return;
  al::streamSeek(p.current, 0);
  al::setPaused(p.current, false);
  al::mixerAdd(p.mixer, p.current, false);
}

void loopStart(Player& p, bool searchTempo) {
  if (p.current == al::kNone) return;
  jack_position_t position{};
  queryTransport(p, position);
  const int bar = beatsPerBar(position);
  double tempo = tempoOf(position);
  if (searchTempo || p.loopLength < 0) {
    tempo = kelvo::player::searchTempo(lengthSeconds(p.current), bar);
    p.loopLength = updateLoopLength(p.current, bar, tempo, p.sampleRate);
  }
  if (!(tempo > 0.0) || p.loopLength <= 0) {
    stop(p);  // no tempo to be found in this file
    return;
  }
  writeChainLoopLength(p, p.loopLength);
  p.played = 0;
  p.lastBeat = 1;
  retireOld(p);
  startTransportAt(p, position, tempo);
  startInMixer(p);
}

void joinRolling(Player& p, bool fromFootswitch) {
  if (p.current == al::kNone) return;
  jack_position_t position{};
  queryTransport(p, position);
  // The beat under way is not a bar's start to come in on, even the first:
  // the file waits for the next first beat its trigger names.
  p.lastBeat = position.beat;
  p.loopLength = updateLoopLength(p.current, beatsPerBar(position), tempoOf(position), p.sampleRate);
  if (fromFootswitch) {
    p.played = 0;
    al::streamSeek(p.current, 0);
    al::setPaused(p.current, true);
  }
  // Waits for the bar to start it.
  al::mixerAdd(p.mixer, p.current, true);
}

void stopDecision(Player& p) {
  if (p.stopPending != 0) {
    stop(p);
    p.stopPending = 0;
  } else if (p.stopTrigger == kImmediate) {
    stop(p);
  } else {
    p.stopPending = 1;
  }
}

void crossfadeIn(Player& p) {
  if (p.crossfadePos != 0) {
    // A crossfade still running ends now: the one fading out goes.
    retireOld(p);
    al::setVolume(p.current, p.gain.load());
    p.crossfadePos = 0;
  }
  adoptSelected(p, p.mode);
  if (p.current == al::kNone || p.current == p.old) return;  // the same file: it starts again
  al::setVolume(p.current, 0.0f);
  al::setPaused(p.current, false);
  al::mixerAdd(p.mixer, p.current, false);
  p.crossfadePos = 1;
}

bool playSelected(Player& p, int mode) {
  adoptSelected(p, mode);
  if (p.current == al::kNone) return false;
  startInMixer(p);
  retireOld(p);
  if (p.playMode == kLink) prepareLinkNext(p);
  return true;
}

void prepareLinkNext(Player& p) {
  const int entry = p.cursor + 1;
  if (entry < p.folderCount || entry >= static_cast<int>(p.entries.size())) return;
  OpenRequest request{OpenRequest::Kind::kLinkNext, p.currentFolder + "/" + p.entries[static_cast<std::size_t>(entry)],
                      entry, {}};
  if (alreadyOpen(p, request)) return;
  ask(p, std::move(request));
}

float gainOf(int decibels) {
  return decibels <= kMuteDb ? 0.0f : std::pow(10.0f, static_cast<float>(decibels) / 20.0f);
}

void applyVolume(Player& p, int decibels) {
  p.pedal->volume = decibels;
  const float gain = gainOf(decibels);
  p.gain = gain;
  al::setVolume(p.current != al::kNone ? p.current : p.next, gain);
}

jack_transport_state_t queryTransport(Player& p, jack_position_t& position) {
  if (p.client == nullptr) return JackTransportStopped;
  return jack_transport_query(p.client, &position);
}

int mainButton(Player& p, int released) {
  if (p.client == nullptr) return 0;  // no server to play into
  int mode = kSingle;
  {
    std::lock_guard<std::mutex> guard(p.control);
    mode = p.playing.load() != 0 ? p.playMode : p.mode;
  }
  if (!loopMode(mode)) {
    if (released != 0) releaseOnce(p);
  } else if (mode == kLoop) {
    if (released != 0) loopRelease(p, true);
  } else if (released != 0) {
    loopRelease(p, false);
  } else {
    pressTap(p);
  }
  return 0;
}

void serveHandOffs(Player& p, bool linkAdvanced) {
  if (linkAdvanced) {
    p.loadedPath = selectedPath(p);
    prepareLinkNext(p);
  }
  if (p.tapCountdown > 0) {
    p.tapCountdown -= kTimerMs;
    if (p.tapCountdown <= 0) {
      p.tapCount = 0;
      p.tapCountdown = 0;
      p.tapSum = 0.0;
    }
  }
  if (p.stopPending != 0) {
    if ((p.stopPending - 1) % 60 == 0) p.led = p.led.load() != 0 ? 0 : 1;
    ++p.stopPending;
  }
}

namespace {

// [rt] The bar's first beat: a waiting file starts, the playing loop is
// put back in step with the transport, a pending stop happens.
void barStart(Player& p, const jack_position_t& position) {
  if ((p.startTrigger == kNextBarStart && p.old != p.current) || position.bar == 1) {
    const double offset = position.tick / 1000000.0;
    al::streamSeek(p.current, al::secondsToFrames(p.current, offset));
    p.played = std::llround(offset * p.sampleRate);
    al::setPaused(p.current, false);
    if (p.old != al::kNone && p.old != p.current) {
      al::streamFree(p.old);
      p.played = 0;
      p.old = p.current;
    }
  }
  if (p.stopPending != 0) {
    p.stopPending = 0;
    stop(p);
    p.played = 0;
  }
}

// [rt]
void followTransport(Player& p) {
  jack_position_t position{};
  const jack_transport_state_t state = queryTransport(p, position);
  const bool inMixer = p.current != al::kNone && al::mixerOf(p.current) != al::kNone;
  if (state == JackTransportStopped) {
    if (!p.transportStartAsked && inMixer) stop(p);
    return;
  }
  p.transportStartAsked = false;
  if (state != JackTransportRolling || position.beat == p.lastBeat) return;
  p.lastBeat = position.beat;
  if (position.beat == 1 && inMixer) barStart(p, position);
}

// [rt]
void stepCrossfade(Player& p, jack_nframes_t nframes) {
  if (p.crossfadePos == 0) return;
  const float gain = p.gain.load();
  const float part = static_cast<float>(p.crossfadePos) / static_cast<float>(p.crossfadeLength);
  const bool fading = p.old != al::kNone && p.old != p.current;
  al::setVolume(p.current, gain * part);
  if (fading) al::setVolume(p.old, gain * (1.0f - part));
  p.crossfadePos += static_cast<int>(nframes);
  if (p.crossfadePos > p.crossfadeLength) {
    al::setVolume(p.current, gain);
    retireOld(p);
    p.crossfadePos = 0;
  }
}

// [rt] CC 7 0..127 as -21 (mute) .. +10 dB, truncated toward zero.
int volumeFromController(int value) { return static_cast<int>(value / 127.0 * (kMostDb - kMuteDb) + kMuteDb); }

// [rt] What arrived on "midi-in". Start and Continue are a press and a
// release, which the timer makes (they may open files and change the
// pedal); the rest is kept for the period that holds `control`.
void readMidi(Player& p, jack_nframes_t nframes) {
  forEachMidiEvent(p.ports.midiIn, nframes, [&p](const jack_midi_event_t& event) {
    const unsigned char status = event.buffer[0];
    if (status == kMidiStart || status == kMidiContinue) {
      p.toTimer.push({PlayerEvent::Kind::kMidiStart});
    } else if (status == kMidiStop) {
      p.toNextPeriod.push({PlayerEvent::Kind::kMidiStop});
    } else if ((status & 0xF0) == kControlChange && event.size >= 3 && event.buffer[1] == kVolumeController) {
      const int decibels = volumeFromController(event.buffer[2]);
      p.midiVolume = decibels;
      p.midiGain = gainOf(decibels);
      p.toNextPeriod.push({PlayerEvent::Kind::kVolumeChanged});
    }
  });
}

// [rt] The player's own output, or the one the host opened for it when
// there was no master client to open its own beside (it stays silent).
float* outputBuffer(Player& p, int k, jack_nframes_t nframes) {
  jack_port_t* port = p.ports.out[k] != nullptr ? p.ports.out[k] : extraOf(p.pedal)->outputPorts[k];
  return port != nullptr ? static_cast<float*>(jack_port_get_buffer(port, nframes)) : nullptr;
}

// [rt] With `control` held: what earlier periods left for it, in order.
void serveEarlierPeriods(Player& p) {
  p.toNextPeriod.drain([&p](const PlayerEvent& event) {
    switch (event.kind) {
      case PlayerEvent::Kind::kVolumeChanged: {
        // The timer may already have taken midiVolume for the display.
        const float gain = p.midiGain.load();
        p.gain = gain;
        if (p.crossfadePos == 0) al::setVolume(p.current != al::kNone ? p.current : p.next, gain);
        break;
      }
      case PlayerEvent::Kind::kMidiStop:
        stop(p);
        break;
      case PlayerEvent::Kind::kStreamEnded:
        handleEnd(p, event.stream);
        break;
      default:
        break;
    }
  });
}

// [rt] With `control` held.
void periodInControl(Player& p, jack_nframes_t nframes) {
  serveEarlierPeriods(p);
  if (loopMode(p.playMode)) followTransport(p);
  // A crossfade that ran through periods without the lock catches up, so it
  // lasts its time however often the editor held `control`; one started
  // meanwhile (still at its first position) has nothing to make up.
  const jack_nframes_t late = p.crossfadePos > 1 ? p.framesOutOfControl : 0;
  p.framesOutOfControl = 0;
  stepCrossfade(p, nframes + late);
}

}  // namespace

// [rt]
int process(jack_nframes_t nframes, Player& p) {
  float* left = outputBuffer(p, 0, nframes);
  float* right = outputBuffer(p, 1, nframes);
  if (left == nullptr || right == nullptr) return 0;
  if (!p.ready.load(std::memory_order_acquire) || p.client == nullptr) {
    std::fill(left, left + nframes, 0.0f);
    std::fill(right, right + nframes, 0.0f);
    return 0;
  }
  readMidi(p, nframes);
  std::unique_lock<std::mutex> held(p.control, std::try_to_lock);
  p.inControl.store(held.owns_lock(), std::memory_order_relaxed);
  if (held.owns_lock())
    periodInControl(p, nframes);
  else
    p.framesOutOfControl += nframes;
  const auto chunk = static_cast<jack_nframes_t>(p.interleave.size() / 2);
  for (jack_nframes_t done = 0; done < nframes && chunk > 0;) {
    const jack_nframes_t n = std::min(chunk, nframes - done);
    float* frames = p.interleave.data();
    if (al::mixerPull(p.mixer, frames, n) == 0) std::fill(frames, frames + 2 * n, 0.0f);
    else p.played.fetch_add(n, std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < n; ++i) {
      left[done + i] = frames[2 * i];
      right[done + i] = frames[2 * i + 1];
    }
    done += n;
  }
  p.inControl.store(false, std::memory_order_relaxed);
  return 0;
}

}  // namespace kelvo::player

// The speed that fits the stream to `tempo`, set as its rate; the loop
// length in frames at `sampleRate`, -1 when it does not fit.
extern "C" std::int64_t updateLoopLength(kelvo::audio_layer::Handle stream, int beatsPerBar, double tempo,
                                         int sampleRate) {
  namespace al = kelvo::audio_layer;
  const al::StreamInfo info = al::streamInfo(stream);
  const std::int64_t frames = al::streamLength(stream);
  const kelvo::player::LoopFit fit =
      kelvo::player::fitLoop(al::framesToSeconds(stream, frames), frames, info.sampleRate, beatsPerBar, tempo, sampleRate);
  if (!(fit.speed > 0.0)) return -1;
  al::setRate(stream, info.sampleRate * fit.speed);
  return fit.loopFrames;
}
