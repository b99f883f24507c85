// The tap tempo's engine: taps and the hold of the footswitch, the set
// tempo's start and stop, MIDI Machine Control and real-time messages, and
// the 5 ms timer that counts the taps' window and flashes the beat.
#include <time.h>

#include <cmath>
#include <cstdint>

#include "extras/dezivuro/tikka.h"

namespace kelvo::tikka {
namespace {

constexpr std::uint32_t kNoLoopLength = 0xFFFFFFFFu;
constexpr int kDefaultBeatsPerBar = 4;
constexpr unsigned char kMidiStart = 0xFA;
constexpr unsigned char kMidiContinue = 0xFB;
constexpr unsigned char kMidiStop = 0xFC;
constexpr unsigned char kMmcPlay = 0x02;
constexpr unsigned char kMmcStop = 0x01;

bool loopLengthSet(const TapTempo& t) {
  if (t.context == nullptr || t.context->loopLength == nullptr) return false;
  return __atomic_load_n(t.context->loopLength, __ATOMIC_RELAXED) != kNoLoopLength;
}

void clearLoopLength(TapTempo& t) {
  if (t.context != nullptr && t.context->loopLength != nullptr)
    __atomic_store_n(t.context->loopLength, kNoLoopLength, __ATOMIC_RELAXED);
}

void stopTransport(TapTempo& t) {
  if (t.transport != nullptr) jack_transport_stop(t.transport);
}

bool stopped(const TapTempo& t) {
  jack_position_t position{};
  return queryTransport(t, position) == JackTransportStopped;
}

// Beats per bar as the transport has them; a bar it does not describe is 4/4.
int beatsPerBar(const jack_position_t& position) {
  if ((position.valid & JackPositionBBT) == 0 || !(position.beats_per_bar >= 1.0f)) return kDefaultBeatsPerBar;
  return static_cast<int>(position.beats_per_bar);
}

void keepBeat(TapTempo& t, int microseconds) {
  t.ticksPerBeat = microseconds;
  t.beatCountdown = microseconds / 1000;
}

void countTap(TapTempo& t, double now) {
  t.lastTap = now;
  t.tapCountdown = kTapWindowMs;
  ++t.tapCount;
}

void forgetTaps(TapTempo& t) {
  t.tapCountdown = 0;
  t.tapCount = 0;
  t.tapSum = 0.0;
}

// The tap after a bar of timed taps: their mean beat is the tempo, and the
// tap is the first beat of a bar (a new one when the transport stood).
void tempoFromTaps(TapTempo& t, double beatMs, jack_position_t position, jack_transport_state_t state) {
  const double tempo = 60000.0 / beatMs;
  const int microseconds = static_cast<int>(std::floor(beatMs * 1000.0));
  t.tempo = tempo;
  keepBeat(t, microseconds);
  t.shownBeatMs = microseconds / 1000;
  showFlash(t, true);
  t.beatShown = true;
  if (t.transport != nullptr) {
    position.valid = JackPositionBBT;
    position.beats_per_minute = tempo;
    position.ticks_per_beat = microseconds;
    position.beat = 1;
    position.tick = 0;
    if (state == JackTransportStopped) {
      position.frame = 0;
      position.bar = 1;
      jack_transport_reposition(t.transport, &position);
      jack_transport_start(t.transport);
    } else {
      jack_transport_reposition(t.transport, &position);
    }
  }
  forgetTaps(t);
}

// A press: one more tap. True when the tap set the tempo.
bool tap(TapTempo& t) {
  jack_position_t position{};
  const jack_transport_state_t state = queryTransport(t, position);
  const int bar = beatsPerBar(position);
  const double now = t.clock();
  if (t.tapCount == 0) {
    countTap(t, now);
  } else if (t.tapCount < bar) {
    t.tapSum += now - t.lastTap;
    countTap(t, now);
  } else {
    // With one beat a bar there is no interval among the timed taps: the
    // one up to this tap is the beat.
    const double beatMs = bar >= 2 ? t.tapSum / (t.tapCount - 1) : now - t.lastTap;
    if (!(beatMs > 0.0)) {
      forgetTaps(t);
      countTap(t, now);
      return false;
    }
    tempoFromTaps(t, beatMs, position, state);
    return true;
  }
  return false;
}

// The flash's look and, when it blinks, the footswitch LED.
void flash(TapTempo& t, bool lit) {
  showFlash(t, lit);
  t.pedal->ledState = lit ? 1 : 0;
  t.beatShown = lit;
}

// [rt] A beat begun, or the transport stopped, since the last period: for
// the timer to show. The first beat of every start counts.
void watchBeats(TapTempo& t) {
  jack_position_t position{};
  if (queryTransport(t, position) != JackTransportRolling) {
    if (t.sawRolling) t.beats.push(BeatEvent{BeatEvent::Kind::kStopped, 0});
    t.sawRolling = false;
    t.lastBar = 0;
    t.lastBeat = 0;
    return;
  }
  t.sawRolling = true;
  if (position.bar == t.lastBar && position.beat == t.lastBeat) return;
  t.lastBar = position.bar;
  t.lastBeat = position.beat;
  t.beats.push(BeatEvent{BeatEvent::Kind::kBeat, static_cast<int>(position.ticks_per_beat / 1000.0)});
}

// The picture lights for the first 50 ms of every beat.
void showBeats(TapTempo& t) {
  t.beats.drain([&t](const BeatEvent& event) {
    if (event.kind == BeatEvent::Kind::kStopped) {
      if (t.beatShown) flash(t, false);
      return;
    }
    t.beatCountdown = event.beatMs;
    t.shownBeatMs = event.beatMs;
    flash(t, true);
  });
  if (!t.beatShown) return;
  // Measured against the beat shown: the transport's tempo may be another
  // pedal's (a loop's) than the one set here.
  if (t.beatCountdown.load() < t.shownBeatMs - kFlashMs) flash(t, false);
  t.beatCountdown -= kTimerMs;
}

bool isMachineControl(const jack_midi_event_t& event) {
  const unsigned char* b = event.buffer;
  return event.size == 6 && b[0] == 0xF0 && b[1] == 0x7F && b[3] == 0x06 && b[5] == 0xF7;
}

}  // namespace

double monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

int microsecondsPerBeat(double bpm) { return static_cast<int>(std::floor(60000000.0 / bpm)); }

jack_transport_state_t queryTransport(const TapTempo& t, jack_position_t& position) {
  if (t.transport == nullptr) return JackTransportStopped;
  return jack_transport_query(t.transport, &position);
}

// A loop on the board (the looper's, the player's) sets the transport's
// length and tempo while it plays: a start from here then keeps the loop's
// tempo, and one while it rolls leaves it running, so that the transport's
// bars and its wrap stay where the loop put them.
void startTransport(TapTempo& t) {
  if (t.transport == nullptr) return;
  jack_position_t position{};
  const jack_transport_state_t state = jack_transport_query(t.transport, &position);
  const bool loopLeads = loopLengthSet(t);
  if (loopLeads && state != JackTransportStopped) return;
  const bool loopTempo = loopLeads && (position.valid & JackPositionBBT) != 0 && position.beats_per_minute >= 1.0;
  const double tempo = loopTempo ? position.beats_per_minute : t.tempo.load();
  const int microseconds = microsecondsPerBeat(tempo);
  position.valid = JackPositionBBT;
  position.frame = 0;
  position.bar = 1;
  position.beat = 1;
  position.tick = 0;
  position.ticks_per_beat = microseconds;
  position.beats_per_minute = tempo;
  keepBeat(t, microseconds);
  jack_transport_reposition(t.transport, &position);
  jack_transport_start(t.transport);
}

int mainButton(TapTempo& t, int released) {
  if (released != 0) {
    if (t.tempoInput == kBpm) {
      if (stopped(t))
        startTransport(t);
      else
        stopTransport(t);
    }
    t.hold = -1;
    return 0;
  }
  t.hold = 0;
  // A loop sets the tempo while it plays: taps wait until it is cleared.
  if (!loopLengthSet(t) && tap(t)) return 0;
  return stopped(t) ? 0 : 1;
}

void timerTick(TapTempo& t) {
  if (t.tapCountdown > 0) {
    t.tapCountdown -= kTimerMs;
    if (t.tapCountdown <= 0) forgetTaps(t);
  }
  if (t.tempoInput == kTap && t.hold >= 0) {
    t.hold += kTimerMs;
    if (t.hold >= kHoldClearMs) {
      clearLoopLength(t);
      stopTransport(t);
      t.hold = -1;
    }
  }
  showBeats(t);
  if (t.blinkLed == 0) t.pedal->ledState = 0;
}

// [rt]
int process(jack_nframes_t nframes, TapTempo& t) {
  forEachMidiEvent(t.ports.midiIn, nframes, [&t](const jack_midi_event_t& event) {
    if (isMachineControl(event)) {
      if (event.buffer[4] == kMmcPlay) startTransport(t);
      if (event.buffer[4] == kMmcStop) stopTransport(t);
      return;
    }
    const unsigned char status = event.buffer[0];
    if (status == kMidiStart || status == kMidiContinue) startTransport(t);
    if (status == kMidiStop) stopTransport(t);
  });
  watchBeats(t);
  return 0;
}

}  // namespace kelvo::tikka
