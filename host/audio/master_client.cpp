// The callbacks of the "master" client. masterProcess and masterTimebase
// run on the server's real-time thread: they read the chain without locks,
// never allocate, block, do I/O or call the toolkit. And the fade of the
// master outputs: the process callback applies it, ChainMasterSilence (at
// the end) asks for it and waits for it.
#include <jack/midiport.h>
#include <jack/transport.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "host/audio/chain.h"
#include "host/core/globals.h"
#include "host/core/lock_order.h"
#include "host/pedals/pedal.h"

namespace {

constexpr float kPeakFloor = 0.0001f;  // the meters' floor: -40 dB

// Real-time.
void writeMidi(void* buffer, std::uint64_t offset, const unsigned char* bytes, std::size_t size) {
  jack_midi_data_t* event = jack_midi_event_reserve(buffer, static_cast<jack_nframes_t>(offset), size);
  if (event != nullptr) std::memcpy(event, bytes, size);
}

// Real-time. The master outputs' fade over one period. Its position moves
// one step a sample towards its target (0 while a silence is held, else
// 1), so a change of target mid-ramp turns it round where it stands; the
// gain follows the position along an S-curve, which starts and ends the
// ramp without a corner.
class FadeRamp {
 public:
  FadeRamp(Chain* chain, jack_nframes_t n) {
    start_ = chain->fadeLevel.load(std::memory_order_relaxed);
    const float target = chain->silenceHolds.load(std::memory_order_acquire) == 0 ? 1.0f : 0.0f;
    const int rate = chain->sampleRate > 0 ? chain->sampleRate : 48000;
    const auto step = static_cast<float>(1.0 / (kMasterFadeSeconds * rate));
    step_ = target > start_ ? step : target < start_ ? -step : 0.0f;
    end_ = position(n);
  }
  // Writes the n samples of `in` through the fade to `out` (which may be
  // `in`) and returns the highest square written, at least the meters'
  // floor: the meters show what is heard. A silent sample is 0 whatever
  // came in.
  float apply(const float* in, float* out, jack_nframes_t n) const {
    float peak = kPeakFloor;
    if (step_ == 0.0f && start_ == 0.0f) {
      std::fill(out, out + n, 0.0f);
      return peak;
    }
    if (step_ == 0.0f) {
      for (jack_nframes_t i = 0; i < n; ++i) {
        const float y = in[i];
        out[i] = y;
        peak = y * y > peak ? y * y : peak;
      }
      return peak;
    }
    for (jack_nframes_t i = 0; i < n; ++i) {
      const float p = position(i + 1);
      const float gain = p * p * (3.0f - 2.0f * p);
      const float y = gain > 0.0f ? in[i] * gain : 0.0f;
      out[i] = y;
      peak = y * y > peak ? y * y : peak;
    }
    return peak;
  }
  // Where the ramp stands after the period, for the next one and the waiters.
  void finish(Chain* chain) const { chain->fadeLevel.store(end_, std::memory_order_release); }

 private:
  // The position after `samples` samples of this period.
  float position(jack_nframes_t samples) const {
    return std::clamp(start_ + step_ * static_cast<float>(samples), 0.0f, 1.0f);
  }

  float start_ = 1.0f;
  float step_ = 0.0f;
  float end_ = 1.0f;
};

// Real-time. Stereo and split modes: each output follows its input through
// the fade.
void passThrough(Chain* chain, jack_nframes_t n, const FadeRamp& fade) {
  for (int k = 0; k < 2; ++k) {
    jack_port_t* inPort = chain->masterIn[k].load(std::memory_order_acquire);
    jack_port_t* outPort = chain->masterOut[k].load(std::memory_order_acquire);
    if (inPort == nullptr || outPort == nullptr) continue;  // keeps its old level
    const float* in = static_cast<const float*>(jack_port_get_buffer(inPort, n));
    float* out = static_cast<float*>(jack_port_get_buffer(outPort, n));
    if (in == nullptr || out == nullptr) continue;
    chain->peakLevel[k].store(fade.apply(in, out, n), std::memory_order_relaxed);
  }
}

// Real-time. Mono mode: both outputs carry the average of the inputs,
// through the fade. False when a buffer is missing (the period ends there).
bool monoMix(Chain* chain, jack_nframes_t n, const FadeRamp& fade) {
  jack_port_t* ports[4] = {chain->masterIn[0].load(std::memory_order_acquire),
                           chain->masterIn[1].load(std::memory_order_acquire),
                           chain->masterOut[0].load(std::memory_order_acquire),
                           chain->masterOut[1].load(std::memory_order_acquire)};
  float* buffers[4];
  for (int k = 0; k < 4; ++k) {
    if (ports[k] == nullptr) return false;
    buffers[k] = static_cast<float*>(jack_port_get_buffer(ports[k], n));
    if (buffers[k] == nullptr) return false;
  }
  const float* in1 = buffers[0];
  const float* in2 = buffers[1];
  float* out1 = buffers[2];
  for (jack_nframes_t i = 0; i < n; ++i) out1[i] = (in1[i] + in2[i]) * 0.5f;
  const float peak = fade.apply(out1, out1, n);
  std::memcpy(buffers[3], out1, n * sizeof(float));
  chain->peakLevel[0].store(peak, std::memory_order_relaxed);
  chain->peakLevel[1].store(peak, std::memory_order_relaxed);
  return true;
}

// Real-time. The MIDI clock's messages of this period on "master:clock"
// (host/audio/midi_clock.h).
void sendMidiClock(Chain* chain, jack_nframes_t n) {
  jack_port_t* port = chain->clockPort.load(std::memory_order_acquire);
  if (port == nullptr) return;
  // Cleared even with the clock off: an output buffer left alone would send
  // its last events again every period.
  void* buffer = jack_port_get_buffer(port, n);
  jack_midi_clear_buffer(buffer);
  if (chain->midiClockOutput.load(std::memory_order_relaxed) == 0) {
    chain->midiClock.pause();
    return;
  }
  jack_position_t pos;
  MidiClockPeriod period;
  period.state = jack_transport_query(chain->client.get(), &pos);
  period.frame = pos.frame;
  period.time = jack_last_frame_time(chain->client.get());
  period.frames = n;
  period.frameRate = pos.frame_rate;
  period.tempo = (pos.valid & JackPositionBBT) ? pos.beats_per_minute : 0.0;
  chain->midiClock.run(period);
  for (int i = 0; i < chain->midiClock.count(); ++i) {
    const MidiClockMessage& m = chain->midiClock.message(i);
    writeMidi(buffer, m.offset, m.bytes.data(), m.size);
  }
}

// Real-time. Bar 1, beat 1, tick 0 at frame 0, keeping the metre and tempo.
void rewindPosition(jack_position_t* pos) {
  pos->frame = 0;
  pos->bar = 1;
  pos->beat = 1;
  pos->tick = 0;
  pos->bar_start_tick = 0.0;
}

// Real-time. Ticks (microseconds within a beat) past a whole beat move on
// the beat and the bar.
void carryBeats(jack_position_t* pos) {
  while (pos->tick >= pos->ticks_per_beat) {
    pos->tick -= static_cast<int32_t>(pos->ticks_per_beat);
    pos->beat += 1;
    if (pos->beat > pos->beats_per_bar) {
      pos->beat = 1;
      pos->bar += 1;
    }
  }
}

// Real-time. The loop starts again. The frames the period ran past its end
// are kept, so that every pass is exactly `loopLength` frames whatever the
// period: a loop of 72 000 frames at 128 a period wraps mid-period, and
// dropping the rest would put the loops that follow the transport 64
// frames behind on every pass.
void wrapPosition(jack_position_t* pos, std::uint32_t loopLength, int rate) {
  const jack_nframes_t over = (pos->frame - loopLength) % loopLength;
  rewindPosition(pos);
  pos->frame = over;
  if (rate > 0) pos->tick = static_cast<int32_t>(std::lround(static_cast<double>(over) / rate * 1000000.0));
  carryBeats(pos);
}

// Real-time. True when any pedal on the board needs the transport.
bool anyPedalUsesTransport(Chain* chain) {
  ChainSlotReader reading(chain);
  for (int slot = 0; slot < chain->numSlots; ++slot) {
    Pedal* pedal = chainSlotPedal(chain, slot);
    if (pedal != nullptr && std::atomic_ref<int>(pedal->usesTransport).load(std::memory_order_relaxed) != 0)
      return true;
  }
  return false;
}

// Real-time. The frames the transport moved since the timebase's last
// rolling period. A busy machine can leave the master client out of a period
// while the server moves the transport on; counting the frames rather than
// the calls keeps bar, beat and tick with the transport.
jack_nframes_t framesSinceLastPeriod(Chain* chain, const jack_position_t* pos, jack_nframes_t nframes, bool moved) {
  const bool follows = chain->timebaseRolling && !moved && pos->frame >= chain->timebaseFrame;
  const jack_nframes_t frames = follows ? pos->frame - chain->timebaseFrame : nframes;
  chain->timebaseFrame = pos->frame;
  return frames;
}

}  // namespace

// Real-time.
int masterProcess(jack_nframes_t nframes, void* arg) {
  Chain* chain = static_cast<Chain*>(arg);
  const FadeRamp fade(chain, nframes);
  bool complete = true;
  if (chain->audioOutputMode.load(std::memory_order_relaxed) == kOutputMono)
    complete = monoMix(chain, nframes, fade);
  else
    passThrough(chain, nframes, fade);
  fade.finish(chain);
  if (!complete) return 0;
  sendMidiClock(chain, nframes);
  chain->periods.fetch_add(1, std::memory_order_release);
  return 0;
}

// Real-time. Bar/beat/tick for tempo-aware extras; ticks are microseconds.
void masterTimebase(jack_transport_state_t state, jack_nframes_t nframes, jack_position_t* pos, int newPosition,
                    void* arg) {
  Chain* chain = static_cast<Chain*>(arg);
  if (state == JackTransportStarting) {
    chain->timebaseRolling = false;
    pos->frame = 0;
    return;
  }
  // A server that nobody has given a metre yet: 4/4 at 120 bpm, so the
  // beat arithmetic below stays finite.
  if (!(pos->ticks_per_beat > 0.0) || !(pos->beats_per_bar >= 1.0f)) {
    rewindPosition(pos);
    pos->beats_per_bar = 4.0f;
    pos->beat_type = 4.0f;
    pos->ticks_per_beat = 500000.0;
    pos->beats_per_minute = 120.0;
  }
  const int rate = chain->sampleRate > 0 ? chain->sampleRate : static_cast<int>(pos->frame_rate);
  if (state == JackTransportRolling) {
    const jack_nframes_t frames = framesSinceLastPeriod(chain, pos, nframes, newPosition != 0);
    chain->timebaseRolling = true;
    if (rate > 0) pos->tick += static_cast<int32_t>(std::lround(static_cast<double>(frames) / rate * 1000000.0));
    carryBeats(pos);
  } else {
    chain->timebaseRolling = false;
  }
  const std::uint32_t loopLength = chainLoopLength(chain);
  if (loopLength != kNoLoopLength) {
    if (loopLength > 0 && pos->frame >= loopLength) wrapPosition(pos, loopLength, rate);
    if (chain->busy.load(std::memory_order_relaxed) == 0 && !anyPedalUsesTransport(chain)) {
      rewindPosition(pos);
      chainSetLoopLength(chain, kNoLoopLength);
      jack_transport_stop(chain->client.get());
    }
  }
  pos->valid = JackPositionBBT;
}

// Notification thread: a plug-in client that vanished while a slot still
// wants it is reported through PIPE_SIGNAL; the UI tick cleans up.
void masterClientRegistration(const char* name, int registered, void* arg) {
  if (registered != 0 || name == nullptr) return;
  Chain* chain = static_cast<Chain*>(arg);
  ChainSlotReader reading(chain);
  for (int slot = 0; slot < chain->numSlots; ++slot) {
    Pedal* pedal = chainSlotPedal(chain, slot);
    if (pedal == nullptr || pedal->kind != PEDAL_KIND_EFFECT || pedal->clientName == nullptr) continue;
    if (pedalInstanceCount(pedal) < 1) continue;
    if (std::strcmp(pedal->clientName, name) == 0) {
      PIPE_SIGNAL = 1;
      return;
    }
  }
}

// Notification thread: one more xrun of the server; nothing else.
int masterXrun(void* arg) {
  Chain* chain = static_cast<Chain*>(arg);
  chain->lastXrunMs.store(chainNowMs(), std::memory_order_relaxed);
  chain->xrunCount.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

// --- the loader's side of the fade ------------------------------------------

namespace {

using FadeClock = std::chrono::steady_clock;

// A master client that has run no period for this long is gone or stalled.
constexpr auto kFadeStall = std::chrono::milliseconds(250);
// However slowly the periods come, a fade is not waited for longer.
constexpr auto kFadeLimit = std::chrono::seconds(2);

// [worker] Returns once the master's ramp stands at `level` (0 or 1). A fade
// in is no longer waited for once a silence is held again: that one waits
// for its own fade out. Gives up, saying so, when the master client stops
// running periods or the limit passes.
void awaitFade(Chain* chain, float level) {
  if (chain->client == nullptr) return;
  const bool fadingIn = level > 0.0f;
  const FadeClock::time_point start = FadeClock::now();
  FadeClock::time_point lastPeriod = start;
  unsigned periods = chain->periods.load(std::memory_order_acquire);
  for (;;) {
    if (chain->fadeLevel.load(std::memory_order_acquire) == level) return;
    if (fadingIn && chain->silenceHolds.load(std::memory_order_acquire) != 0) return;
    const FadeClock::time_point now = FadeClock::now();
    if (const unsigned seen = chain->periods.load(std::memory_order_acquire); seen != periods) {
      periods = seen;
      lastPeriod = now;
    }
    if (now - lastPeriod > kFadeStall || now - start > kFadeLimit) {
      std::printf("Chain: gave up waiting for the master output to fade %s\n", fadingIn ? "in" : "out");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

ChainMasterSilence::ChainMasterSilence(Chain* chain) : chain_(chain) {
  lockorder::mayWait("fading the master output out");
  chain_->silenceHolds.fetch_add(1, std::memory_order_acq_rel);
  awaitFade(chain_, 0.0f);
}

ChainMasterSilence::~ChainMasterSilence() {
  if (!held_) return;
  lockorder::mayWait("fading the master output in");
  if (chain_->silenceHolds.fetch_sub(1, std::memory_order_acq_rel) == 1) awaitFade(chain_, 1.0f);
}

void ChainMasterSilence::fadeInWithoutWaiting() {
  if (held_) chain_->silenceHolds.fetch_sub(1, std::memory_order_acq_rel);
  held_ = false;
}
