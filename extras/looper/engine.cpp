// The looper's JACK period: MIDI, the input passed through, every
// instance's loop played and recorded, the preview, and the transport.
//
// Positions. All loops run off one play position, `pointer`, which the
// JACK thread moves on by the period's frames. While no loop plays it is
// the transport's frame, so a loop started from rest starts with the
// transport; while loops play it runs on by itself, so a loop never jumps
// when the transport starts late or is moved. An instance's loop position
// is (pointer + phase) mod its loop length.
//
// Everything at the loop start happens at its exact frame inside the
// period: the first take ends and plays on at the frame after its last, a
// waiting loop starts, a stop or a bank switch happens. Fades are one
// period long and linear: a recorded layer fades in over its first period
// and out over its last, a loop that starts at its loop start fades in over
// its first period's worth of frames, one that stops there or switches
// banks fades out over the last period's worth before it.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "extras/looper/looper.h"

namespace kelvo::looper {

namespace {

constexpr std::uint8_t kNoteOff = 0x80;
constexpr std::uint8_t kNoteOn = 0x90;
constexpr int kDefaultBeatsPerBar = 4;

// What multiplies the loop (or a recorded layer) in one stretch of a period.
struct Fade {
  bool rampIn = false;     // i / n over the period
  bool rampOut = false;    // (n - i) / n over the period
  bool toEnd = false;      // the last n frames before the loop end fade out
  bool fromStart = false;  // the first n frames of the loop fade in
  bool any() const { return rampIn || rampOut || toEnd || fromStart; }
};

// [rt]
float weight(const Fade& f, jack_nframes_t i, jack_nframes_t n, std::int64_t q, std::int64_t loop) {
  const auto frames = static_cast<float>(n);
  float w = 1.0f;
  if (f.rampIn) w *= static_cast<float>(i) / frames;
  if (f.rampOut) w *= static_cast<float>(n - i) / frames;
  if (f.toEnd && loop - q <= static_cast<std::int64_t>(n)) w *= static_cast<float>(loop - q) / frames;
  if (f.fromStart && q < static_cast<std::int64_t>(n)) w *= static_cast<float>(q) / frames;
  return w;
}

// What one stretch of the period does with the loop.
struct Stretch {
  jack_nframes_t from = 0;
  jack_nframes_t to = 0;
  std::int64_t position = 0;  // loop position of `from`
  bool play = false;
  Fade playFade;
  bool record = false;
  Fade recordFade;
};

// [rt] Plays and overdubs one stretch: each frame is heard as it was
// before this period's input is added to it.
void runStretch(Bank& bank, const Period& p, const Stretch& s, std::int64_t loop, float gain) {
  if (!s.play && !s.record) return;
  const jack_nframes_t n = p.frames;
  const float bankGain = bank.gain.load(std::memory_order_relaxed);
  const float recordScale = bankGain > 0.0f ? 1.0f / bankGain : 1.0f;
  std::int64_t q = s.position;
  for (jack_nframes_t i = s.from; i < s.to;) {
    const std::int64_t run =
        std::min<std::int64_t>({static_cast<std::int64_t>(s.to - i), loop - q, kChunkFrames - q % kChunkFrames});
    for (int c = 0; c < 2; ++c) {
      float* loopFrames = bank.at(c, q);
      float* out = p.out[c] + i;
      const float* in = p.in[c] + i;
      if (s.play && !s.playFade.any()) {
        for (std::int64_t k = 0; k < run; ++k) out[k] += loopFrames[k] * gain;
      } else if (s.play) {
        for (std::int64_t k = 0; k < run; ++k)
          out[k] += loopFrames[k] * gain * weight(s.playFade, i + static_cast<jack_nframes_t>(k), n, q + k, loop);
      }
      if (s.record && !s.recordFade.any()) {
        for (std::int64_t k = 0; k < run; ++k) loopFrames[k] += in[k] * recordScale;
      } else if (s.record) {
        for (std::int64_t k = 0; k < run; ++k)
          loopFrames[k] +=
              in[k] * recordScale * weight(s.recordFade, i + static_cast<jack_nframes_t>(k), n, q + k, loop);
      }
    }
    i += static_cast<jack_nframes_t>(run);
    q += run;
    if (q == loop) q = 0;
  }
}

int beatsPerBar(const jack_position_t& position) {
  if ((position.valid & JackPositionBBT) == 0 || !(position.beats_per_bar >= 1.0f)) return kDefaultBeatsPerBar;
  return static_cast<int>(position.beats_per_bar);
}

void writeChainLoopLength(Shared& sh, std::int64_t frames) {
  if (sh.context == nullptr || sh.context->loopLength == nullptr) return;
  const auto wrap = frames > 0 && frames < 0xFFFFFFFF ? static_cast<std::uint32_t>(frames) : 0xFFFFFFFFu;
  __atomic_store_n(sh.context->loopLength, wrap, __ATOMIC_RELAXED);
}

// [rt] A loop that sounds moves the shared position on by itself.
bool sounds(const Looper& lp) {
  return (lp.prev & kPlaying) != 0 && lp.loopLength.load(std::memory_order_relaxed) >= 0;
}

bool anySounds(const Shared& sh, const Looper* except) {
  for (const auto& entry : sh.instance) {
    const Looper* lp = entry.load(std::memory_order_acquire);
    if (lp != nullptr && lp != except && sounds(*lp)) return true;
  }
  return false;
}

// [rt] Asks the stopped transport to start at bar 1 with the loop's tempo,
// the loop as its wrap point.
void askTransport(Shared& sh, Period& p, std::int64_t loop) {
  if (p.transport != JackTransportStopped || sh.startPending || loop <= 0) return;
  jack_position_t at = p.position;
  const int beats = beatsPerBar(p.position);
  const double tempo = loopTempo(loop, beats, sh.sampleRate);
  const bool hadBbt = (p.position.valid & JackPositionBBT) != 0 && p.position.ticks_per_beat > 0.0;
  at.valid = JackPositionBBT;
  at.frame = 0;
  at.bar = 1;
  at.beat = 1;
  at.tick = 0;
  at.bar_start_tick = 0.0;
  at.beats_per_bar = static_cast<float>(beats);
  if (!hadBbt) at.beat_type = 4.0f;
  if (tempo > 0.0) {
    at.beats_per_minute = tempo;
    at.ticks_per_beat = 60000000.0 / tempo;
  } else if (!hadBbt) {
    at.beats_per_minute = 120.0;
    at.ticks_per_beat = 500000.0;
  }
  p.startTransport = true;
  p.startAt = at;
  writeChainLoopLength(sh, loop);
  sh.startPending = true;
  sh.startLoop = loop;
  sh.aligning = false;
}

void setUsesTransportRt(Looper& lp, int on) { std::atomic_ref<int>(lp.pedal->usesTransport).store(on); }

// [rt] Periods this client was left out of leave silence in a take being
// recorded, in its time, so that what follows stays where it was played.
void skipInTake(Looper& lp, const Period& p) {
  Bank& bank = lp.banks[kBankA];
  const std::int64_t gap = std::clamp<std::int64_t>(bank.capacity() - lp.recordPos, 0, p.missed);
  for (std::int64_t done = 0; done < gap;) {
    const std::int64_t at = lp.recordPos + done;
    const std::int64_t run = std::min(gap - done, kChunkFrames - at % kChunkFrames);
    for (int c = 0; c < 2; ++c) std::memset(bank.at(c, at), 0, sizeof(float) * static_cast<std::size_t>(run));
    done += run;
  }
  lp.recordPos += gap;
}

// [rt] The first take: written while it records; ended, and with the state
// playing, its loop begins at the frame after its last. True then: the
// loop plays on in this period.
bool firstTake(Shared& sh, Looper& lp, Period& p, int s, bool newLayer) {
  Bank& bank = lp.banks[kBankA];
  const jack_nframes_t n = p.frames;
  if ((s & kRecording) != 0) {
    if (newLayer || (lp.prev & kRecording) == 0) {
      lp.recordPos = 0;
      lp.fadeInPending = true;
      lp.takeFull.store(false, std::memory_order_relaxed);
    }
    const std::int64_t capacity = bank.capacity();
    if (!(newLayer || (lp.prev & kRecording) == 0)) skipInTake(lp, p);
    if (lp.recordPos + static_cast<std::int64_t>(n) + kChunkFrames > capacity &&
        !lp.growthWanted.exchange(true, std::memory_order_acq_rel))
      sh.wakeWorker = true;
    const std::int64_t fits = std::clamp<std::int64_t>(capacity - lp.recordPos, 0, n);
    if (fits < static_cast<std::int64_t>(n)) lp.takeFull.store(true, std::memory_order_relaxed);
    for (std::int64_t done = 0; done < fits;) {
      const std::int64_t at = lp.recordPos + done;
      const std::int64_t run = std::min(fits - done, kChunkFrames - at % kChunkFrames);
      for (int c = 0; c < 2; ++c) {
        float* to = bank.at(c, at);
        const float* in = p.in[c] + done;
        if (lp.fadeInPending) {
          for (std::int64_t k = 0; k < run; ++k) to[k] = in[k] * static_cast<float>(done + k) / static_cast<float>(n);
        } else {
          std::memcpy(to, in, sizeof(float) * static_cast<std::size_t>(run));
        }
      }
      done += run;
    }
    lp.recordPos += fits;
    lp.fadeInPending = false;
    lp.recorded.store(lp.recordPos, std::memory_order_release);
    lp.prev = s;
    return false;
  }
  const bool ended = (lp.prev & kRecording) != 0;
  lp.prev = s;
  if (!ended) return false;
  skipInTake(lp, p);  // the take went on through the periods missed before its end
  if ((s & kPlaying) == 0) {  // dropped
    lp.layersEnded.fetch_add(1, std::memory_order_release);
    return false;
  }
  // The last period's worth of the take fades out.
  const std::int64_t loop = lp.recordPos;
  for (std::int64_t q = std::max<std::int64_t>(0, loop - n); q < loop; ++q)
    for (int c = 0; c < 2; ++c) *bank.at(c, q) *= static_cast<float>(loop - q) / static_cast<float>(n);
  bank.start.store(0, std::memory_order_relaxed);
  bank.length.store(loop, std::memory_order_relaxed);
  if (loop <= 0) {
    int expected = s;
    lp.state.compare_exchange_strong(expected, kEmpty, std::memory_order_acq_rel);
    lp.prev = kEmpty;
    lp.layersEnded.fetch_add(1, std::memory_order_release);
    return false;
  }
  if (!anySounds(sh, &lp)) {
    sh.pointer = 0;
    lp.phase = 0;
  } else {
    lp.phase = mod(-sh.pointer, loop);
  }
  lp.loopLength.store(loop, std::memory_order_release);
  lp.prev = kPlaying;
  lp.fadeFromStart = false;
  setUsesTransportRt(lp, 1);
  lp.normaliseWanted.store(true, std::memory_order_release);
  lp.layersEnded.fetch_add(1, std::memory_order_release);
  sh.wakeWorker = true;
  askTransport(sh, p, loop);
  return true;
}

// [rt] A loop that exists: playing, starting, stopping and switching at the
// loop start, and the layer being overdubbed.
void loopPeriod(Shared& sh, Looper& lp, Period& p, int s, bool newLayer, std::int64_t loop) {
  const jack_nframes_t n = p.frames;
  int prev = lp.prev;
  const int playing = lp.playingBank.load(std::memory_order_acquire);
  Bank* bank = &lp.banks[playing];
  if (loop <= 0 || bank->capacity() < loop) {
    lp.prev = s;
    return;
  }
  if (lp.wantsTransport.exchange(false, std::memory_order_acq_rel)) askTransport(sh, p, loop);
  // A new loop (loaded, or a take recorded against the transport) runs in
  // step with the others; a take recorded against the transport plays at once.
  if (prev == kEmpty && s != kEmpty) {
    lp.phase = 0;
    lp.fadeFromStart = false;
    if ((s & kPlaying) != 0) prev = kPlaying;
  }
  const std::int64_t position = mod(sh.pointer + lp.phase, loop);
  lp.position.store(position, std::memory_order_relaxed);
  const std::int64_t untilStart = position == 0 ? 0 : loop - position;
  const jack_nframes_t boundary =
      untilStart < static_cast<std::int64_t>(n) ? static_cast<jack_nframes_t>(untilStart) : n;

  const bool recording = (s & kRecording) != 0 || (prev & kRecording) != 0;
  if ((s & kRecording) != 0 && (newLayer || (prev & kRecording) == 0)) lp.fadeInPending = true;
  Fade layer;
  layer.rampIn = lp.fadeInPending;
  layer.rampOut = (s & kRecording) == 0;
  const float gain = lp.loopVolume.load(std::memory_order_relaxed) * bank->gain.load(std::memory_order_relaxed);

  Stretch before{0, boundary, position, false, {}, false, {}};
  Stretch after{boundary, n, 0, false, {}, false, {}};
  Bank* afterBank = bank;
  std::int64_t afterLoop = loop;
  int next = s;
  if ((prev & kPlaying) != 0 && (s & kPlaying) != 0) {
    before.play = true;
    before.playFade.toEnd = (s & kAtEnd) != 0;
    before.playFade.fromStart = lp.fadeFromStart;
    before.record = recording;
    before.recordFade = layer;
    if (boundary < n) {
      if ((s & kStopAtEnd) != 0) {
        int expected = s;
        if (lp.state.compare_exchange_strong(expected, kStopped, std::memory_order_acq_rel)) {
          setUsesTransportRt(lp, 0);
          next = kStopped;
        } else {
          after.play = true;  // a handler changed its mind meanwhile: the next period sees it
        }
      } else if ((s & kUndoAtEnd) != 0) {
        const int other = playing ^ 1;
        const std::int64_t otherLoop = lp.banks[other].length.load(std::memory_order_relaxed);
        int expected = s;
        if (otherLoop > 0 && lp.banks[other].capacity() >= otherLoop &&
            lp.state.compare_exchange_strong(expected, kPlaying, std::memory_order_acq_rel)) {
          lp.playingBank.store(other, std::memory_order_release);
          if (otherLoop != loop) lp.loopLength.store(otherLoop, std::memory_order_release);
          afterBank = &lp.banks[other];
          afterLoop = otherLoop;
          after.play = true;
          after.playFade.fromStart = true;
          lp.fadeFromStart = true;
          next = kPlaying;
        } else {
          after.play = true;
        }
      } else {
        after.play = true;
        after.record = recording;
        after.recordFade = layer;
        lp.fadeFromStart = false;
      }
    }
  } else if ((prev & kPlaying) != 0) {
    // Stopped or cleared now: out over this period.
    before = Stretch{0, n, position, true, {}, recording, layer};
    before.playFade.rampOut = true;
    before.playFade.fromStart = lp.fadeFromStart;
    before.recordFade.rampOut = true;
  } else if ((s & (kPlaying | kWaiting)) != 0 && p.transport == JackTransportRolling && boundary < n) {
    // A stopped or waiting loop starts at its loop start.
    after.play = true;
    after.playFade.fromStart = true;
    lp.fadeFromStart = true;
    if ((s & kWaiting) != 0) {
      int expected = s;
      next = (s & ~kWaiting) | kPlaying;
      if (!lp.state.compare_exchange_strong(expected, next, std::memory_order_acq_rel)) next = expected;
    }
    next |= kPlaying;
  } else {
    lp.prev = s;
    return;
  }
  runStretch(*bank, p, before, loop, gain);
  const float afterGain = lp.loopVolume.load(std::memory_order_relaxed) * afterBank->gain.load(std::memory_order_relaxed);
  runStretch(*afterBank, p, after, afterLoop, afterGain);
  if (recording) lp.fadeInPending = false;
  if (recording && (s & kRecording) == 0) {
    lp.normaliseWanted.store(true, std::memory_order_release);
    lp.layersEnded.fetch_add(1, std::memory_order_release);
    sh.wakeWorker = true;
  }
  lp.prev = next;
}

// [rt]
void stepInstance(Shared& sh, Looper& lp, Period& p) {
  const int s = lp.state.load(std::memory_order_acquire);
  const std::uint32_t takes = lp.takes.load(std::memory_order_acquire);
  const bool newLayer = takes != lp.takeSeen;
  lp.takeSeen = takes;
  const std::int64_t loop = lp.loopLength.load(std::memory_order_acquire);
  if (loop < 0) {
    if (!firstTake(sh, lp, p, s, newLayer)) return;
    // The seam: the loop plays on from its first frame in this period.
    loopPeriod(sh, lp, p, s, false, lp.loopLength.load(std::memory_order_relaxed));
    return;
  }
  loopPeriod(sh, lp, p, s, newLayer, loop);
}

// [rt] A message for one instance: a learn, or what a learned key does.
void takeMessage(Shared& sh, Looper& lp, std::uint32_t key, std::uint8_t status, std::uint8_t value) {
  int target = lp.learnTarget.load(std::memory_order_acquire);
  if (target >= 0) {
    const int param = target == 0 ? kLoopVol : target == 3 ? kRecPlayOver : target == 4 ? kStopClear : -1;
    if (param >= 0 && lp.learnTarget.compare_exchange_strong(target, -1, std::memory_order_acq_rel)) {
      lp.learnedKey[static_cast<std::size_t>(param)].store(key, std::memory_order_release);
      lp.learned.push(LearnedKey{static_cast<std::uint8_t>(param), key});
    }
    return;
  }
  const bool noteOn = (status & 0xF0) == kNoteOn;
  for (int param = 0; param < kParamCount; ++param) {
    if (lp.learnedKey[static_cast<std::size_t>(param)].load(std::memory_order_relaxed) != key) continue;
    if (param == kLoopVol) {
      const float level = static_cast<float>(value) / 127.0f;
      const float gain = level * level * level;
      lp.loopVolume.store(gain, std::memory_order_relaxed);
      lp.midiVolume.store(volumeDecibels(gain), std::memory_order_release);
      continue;
    }
    const bool press = param == kRecPlayOver ? !(noteOn && value == 0) : noteOn && value > 0;
    if (param == kRecPlayOver && !press) continue;  // a Note On of velocity 0 does nothing here
    LearnedPress event;
    event.instance = static_cast<std::uint8_t>(lp.index);
    event.param = static_cast<std::uint8_t>(param);
    event.press = press ? 1 : 0;
    if (sh.presses.push(event)) sh.wakeWorker = true;
  }
}

// [rt] Channel messages; a Note Off is a Note On of velocity 0. System
// messages (clock, start, ...) are not learned.
void readMidi(Shared& sh, const Period& p) {
  for (std::uint32_t e = 0; e < p.midiCount; ++e) {
    const MidiMessage& m = p.midi[e];
    if (m.size == 0) continue;
    std::uint8_t status = m.bytes[0];
    if (status < 0x80 || status >= 0xF0) continue;
    const std::uint8_t first = m.size > 1 ? m.bytes[1] : 0;
    std::uint8_t value = m.size > 2 ? m.bytes[2] : 0;
    if ((status & 0xF0) == kNoteOff) {
      status = static_cast<std::uint8_t>(kNoteOn | (status & 0x0F));
      value = 0;
    }
    const std::uint32_t key = std::uint32_t{status} << 16 | std::uint32_t{first} << 8;
    for (auto& entry : sh.instance)
      if (Looper* lp = entry.load(std::memory_order_acquire)) takeMessage(sh, *lp, key, status, value);
  }
}

// [rt]
void addPreview(Shared& sh, const Period& p) {
  if (sh.preview.load(std::memory_order_acquire) == al::kNone || sh.mixer == al::kNone) return;
  for (jack_nframes_t done = 0; done < p.frames;) {
    const jack_nframes_t count = std::min<jack_nframes_t>(kPreviewFrames, p.frames - done);
    if (al::mixerPull(sh.mixer, sh.interleaved.data(), count) == 0) return;
    for (jack_nframes_t i = 0; i < count; ++i) {
      p.out[0][done + i] += sh.interleaved[2 * i];
      p.out[1][done + i] += sh.interleaved[2 * i + 1];
    }
    done += count;
  }
}

// [rt] Once the transport started for a loop rolls, the loop may be some
// frames into its pass already (the start takes a few periods): the
// transport's first pass is cut short by that much, so that it wraps with
// the loop, and every pass after is the loop's length.
void followTransport(Shared& sh, const Period& p) {
  const bool rolling = p.transport == JackTransportRolling;
  const jack_nframes_t frame = p.position.frame;
  if (sh.startPending && rolling) {
    sh.startPending = false;
    const std::int64_t ahead = mod(sh.pointer - static_cast<std::int64_t>(frame), sh.startLoop);
    if (ahead != 0 && sh.startLoop - ahead > static_cast<std::int64_t>(frame)) {
      writeChainLoopLength(sh, sh.startLoop - ahead);
      sh.aligning = true;
    }
  } else if (sh.aligning && (!rolling || frame < sh.lastTransportFrame)) {
    if (rolling) writeChainLoopLength(sh, sh.startLoop);
    sh.aligning = false;
  }
  // A start that never came (another client holds the transport) is given
  // up after a second, so that a later loop may ask again.
  if (sh.startPending && !rolling && !p.startTransport) {
    sh.startWaited += p.frames;
    if (sh.startWaited > static_cast<std::int64_t>(sh.sampleRate)) sh.startPending = false;
  } else {
    sh.startWaited = 0;
  }
  sh.lastTransportFrame = frame;
  sh.transportRolling.store(rolling ? 1 : 0, std::memory_order_relaxed);
}

// [rt] Frames of the server's periods this client was left out of, from
// its frame time against the frames it ran. A client that starts a period
// late may read the next one's time once, and then the right one again: a
// difference is taken only when the next period shows it still.
jack_nframes_t periodsLeftOut(Shared& sh, jack_nframes_t now, jack_nframes_t nframes) {
  if (!sh.timed) {
    sh.timed = true;
    sh.firstFrameTime = now;
    sh.framesRun = 0;
    sh.aheadSeen = sh.aheadTaken = 0;
  }
  const auto ahead = static_cast<std::int32_t>(now - sh.firstFrameTime - sh.framesRun);
  sh.framesRun += nframes;
  jack_nframes_t missed = 0;
  if (ahead == sh.aheadSeen && ahead > sh.aheadTaken) {
    const std::int32_t more = ahead - sh.aheadTaken;
    if (more <= sh.sampleRate) missed = static_cast<jack_nframes_t>(more);  // longer: a new start, not made up
    sh.aheadTaken = ahead;
  } else if (ahead < sh.aheadTaken) {
    sh.aheadTaken = ahead;
  }
  sh.aheadSeen = ahead;
  if (missed > 0) sh.missedFrames.fetch_add(missed, std::memory_order_relaxed);
  return missed;
}

}  // namespace

double loopTempo(std::int64_t frames, int beatsPerBar, int sampleRate) {
  if (frames <= 0 || sampleRate <= 0) return 0.0;
  const bool odd = beatsPerBar % 2 != 0;
  if (odd && beatsPerBar > 31) return 0.0;
  int beats = odd ? beatsPerBar : 1;
  const double seconds = static_cast<double>(frames) / sampleRate;
  // Doubling only makes a tempo faster: one already above the range (a bar
  // of an odd metre that is quick) is kept rather than doubled on.
  for (;;) {
    const double tempo = beats * 60.0 / seconds;
    if (tempo >= 70.0 || beats >= 32) return tempo;
    beats *= 2;
  }
}

void runPeriod(Shared& sh, Period& p) {
  sh.pointer += p.missed;
  readMidi(sh, p);
  for (int c = 0; c < 2; ++c) {
    if (p.in[c] != nullptr)
      std::memcpy(p.out[c], p.in[c], sizeof(float) * p.frames);
    else
      std::memset(p.out[c], 0, sizeof(float) * p.frames);
  }
  if (p.transport == JackTransportRolling && !anySounds(sh, nullptr))
    sh.pointer = static_cast<std::int64_t>(p.position.frame);
  for (auto& entry : sh.instance)
    if (Looper* lp = entry.load(std::memory_order_acquire)) stepInstance(sh, *lp, p);
  addPreview(sh, p);
  followTransport(sh, p);
  sh.pointer += p.frames;
  sh.pointerShown.store(sh.pointer, std::memory_order_relaxed);
  if (sh.wakeWorker) {
    sh.wakeWorker = false;
    sh.worker.wake();
  }
  sh.periods.fetch_add(1, std::memory_order_release);
}

int process(jack_nframes_t nframes, void* arg) {
  Shared& sh = *static_cast<Shared*>(arg);
  if (!sh.ready.load(std::memory_order_acquire)) {
    // Set up still: what comes in goes out.
    for (int c = 0; c < 2; ++c) {
      if (sh.ports.out[c] == nullptr) continue;
      auto* out = static_cast<float*>(jack_port_get_buffer(sh.ports.out[c], nframes));
      const auto* in =
          sh.ports.in[c] != nullptr ? static_cast<const float*>(jack_port_get_buffer(sh.ports.in[c], nframes)) : nullptr;
      if (in != nullptr)
        std::memcpy(out, in, sizeof(float) * nframes);
      else
        std::memset(out, 0, sizeof(float) * nframes);
    }
    return 0;
  }
  Period p;
  p.frames = nframes;
  for (int c = 0; c < 2; ++c) {
    if (sh.ports.in[c] != nullptr) p.in[c] = static_cast<const float*>(jack_port_get_buffer(sh.ports.in[c], nframes));
    if (sh.ports.out[c] != nullptr) p.out[c] = static_cast<float*>(jack_port_get_buffer(sh.ports.out[c], nframes));
  }
  if (p.out[0] == nullptr || p.out[1] == nullptr || p.in[0] == nullptr || p.in[1] == nullptr) return 0;
  std::uint32_t count = 0;
  forEachMidiEvent(sh.ports.midiIn, nframes, [&](const jack_midi_event_t& event) {
    MidiMessage& m = sh.midi[count++];
    m.size = static_cast<std::uint8_t>(std::min<std::size_t>(event.size, 3));
    std::memcpy(m.bytes, event.buffer, m.size);
  });
  p.midi = sh.midi.data();
  p.midiCount = count;
  const jack_nframes_t now = jack_last_frame_time(sh.client);
  p.missed = periodsLeftOut(sh, now, nframes);
  p.transport = jack_transport_query(sh.client, &p.position);
  runPeriod(sh, p);
  if (p.startTransport) {
    jack_transport_reposition(sh.client, &p.startAt);
    jack_transport_start(sh.client);
  }
  sh.finishedAt.store(now, std::memory_order_release);
  return 0;
}

bool awaitPeriods(Shared& sh, int count) {
  if (sh.client == nullptr) {
    if (sh.drivePeriod)
      for (int i = 0; i < count; ++i) sh.drivePeriod();
    return true;
  }
  const std::uint64_t first = sh.periods.load(std::memory_order_acquire);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (sh.periods.load(std::memory_order_acquire) < first + static_cast<std::uint64_t>(count)) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

std::int64_t chainLoopLength(const Shared& sh) {
  if (sh.context == nullptr || sh.context->loopLength == nullptr) return kNoLoop;
  const std::uint32_t frames = __atomic_load_n(sh.context->loopLength, __ATOMIC_RELAXED);
  return frames == 0xFFFFFFFFu ? kNoLoop : static_cast<std::int64_t>(frames);
}

}  // namespace kelvo::looper
