#include "host/audio/midi_clock.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::uint8_t kMidiClock = 0xF8;
constexpr std::uint8_t kMidiStart = 0xFA;
constexpr std::uint8_t kMidiContinue = 0xFB;
constexpr std::uint8_t kMidiStop = 0xFC;
constexpr std::uint8_t kMidiSongPosition = 0xF2;
constexpr std::uint64_t kTicksPerSixteenth = 6;

std::uint8_t low7(std::uint64_t value) { return static_cast<std::uint8_t>(value & 0x7F); }

// The first tick at or after `frame`; tick 0 falls on frame 0.
std::uint64_t tickAtOrAfter(std::uint64_t frame, std::uint64_t framesPerTick) {
  return (frame + framesPerTick - 1) / framesPerTick;
}

}  // namespace

void MidiClock::add(jack_nframes_t offset, std::initializer_list<std::uint8_t> bytes) {
  if (count_ >= kMaxMessages) return;
  MidiClockMessage& m = messages_[static_cast<std::size_t>(count_++)];
  m.offset = offset;
  m.size = static_cast<std::uint8_t>(std::min<std::size_t>(bytes.size(), m.bytes.size()));
  std::copy_n(bytes.begin(), m.size, m.bytes.begin());
}

// Timing Clocks from the first one owed up to the period's end; one already
// due (its period was missed) goes out at the period's start.
void MidiClock::sendTicks(std::uint64_t periodStart, std::uint64_t periodEnd, std::uint64_t framesPerTick) {
  for (; nextTick_ * framesPerTick < periodEnd && count_ < kMaxMessages; ++nextTick_) {
    const std::uint64_t at = nextTick_ * framesPerTick;
    add(static_cast<jack_nframes_t>(at > periodStart ? at - periodStart : 0), {kMidiClock});
  }
}

// `rollFrom`: where the roll went on from, as far as the clock knows.
void MidiClock::roll(const MidiClockPeriod& p, bool follows, std::uint64_t rollFrom, std::uint64_t framesPerTick) {
  const std::uint64_t start = p.frame;
  const std::uint64_t end = start + p.frames;
  if (clockRunning == 0) {
    if (lastTransportState != JackTransportRolling || !follows) startFrom_ = rollFrom;
    // On the first sixteenth of the roll, so that the song position is exact.
    const std::uint64_t sixteenth =
        (tickAtOrAfter(startFrom_, framesPerTick) + kTicksPerSixteenth - 1) / kTicksPerSixteenth * kTicksPerSixteenth;
    const std::uint64_t at = sixteenth * framesPerTick;
    if (at >= end) return;
    const auto offset = static_cast<jack_nframes_t>(at > start ? at - start : 0);
    const std::uint64_t position = sixteenth / kTicksPerSixteenth;
    add(offset, {kMidiSongPosition, low7(position), low7(position >> 7)});
    add(offset, {sixteenth == 0 ? kMidiStart : kMidiContinue});
    clockRunning = 1;
    nextTick_ = sixteenth + 1;
  } else if (!follows) {
    nextTick_ = tickAtOrAfter(start, framesPerTick);  // relocated while rolling: on from here
  }
  sendTicks(start, end, framesPerTick);
}

void MidiClock::stop(const MidiClockPeriod& p, double tempo) {
  clockRunning = 0;
  if (lastTransportState == JackTransportRolling) {
    add(0, {kMidiStop});
    lastSongPosition = 0;
    return;
  }
  // A relocate while stopped is announced once.
  const int clocks = static_cast<int>(std::llround(static_cast<double>(p.frame) / p.frameRate * tempo / 60.0 * 24.0));
  if (clocks == lastSongPosition) return;
  lastSongPosition = clocks;
  const auto position = static_cast<std::uint64_t>(clocks / 6);
  add(0, {kMidiSongPosition, low7(position), low7(position >> 7)});
}

void MidiClock::run(const MidiClockPeriod& p) {
  if (seen_ && p.time == lastTime_) return;
  count_ = 0;
  if (!(p.frameRate > 0.0)) {
    seen_ = false;
    return;
  }
  // Whether only missed periods lie between the last one seen and this: the
  // transport stood or rolled on within the frames they held.
  const jack_nframes_t lastEnd = lastFrame_ + (lastTransportState == JackTransportRolling ? lastFrames_ : 0);
  const jack_nframes_t elapsed = p.time - lastTime_;
  const bool follows =
      seen_ && elapsed >= lastFrames_ && p.frame >= lastEnd && p.frame - lastEnd <= elapsed - lastFrames_;
  seen_ = true;
  lastTime_ = p.time;
  lastFrame_ = p.frame;
  lastFrames_ = p.frames;

  double tempo = p.tempo;
  if (!(tempo >= 1.0)) tempo = 120.0;
  const auto framesPerTick =
      std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(p.frameRate * 60.0 / tempo / 24.0)));
  switch (p.state) {
    case JackTransportStarting: {
      const std::uint64_t offset = tickAtOrAfter(p.frame, framesPerTick) * framesPerTick - p.frame;
      if (clockRunning == 0 && offset < p.frames)
        add(static_cast<jack_nframes_t>(offset), {p.frame == 0 ? kMidiStart : kMidiContinue});
      break;
    }
    case JackTransportRolling:
      roll(p, follows, follows ? lastEnd : p.frame, framesPerTick);
      break;
    case JackTransportStopped:
      stop(p, tempo);
      break;
    default:
      break;
  }
  lastTransportState = p.state;
}
