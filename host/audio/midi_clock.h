// The MIDI clock the master client sends on "master:clock", decided one
// period at a time: 24 Timing Clocks a quarter note, the song position and
// Start or Continue on the first sixteenth of a roll, Stop when it stops,
// and the song position after a relocate while stopped.
//
// A busy machine can leave the master client out of a period while the
// server rolls the transport on. The clock keeps its count then: the ticks
// (or the start) that fell in the periods it missed go out at the start of
// the next period it runs, so a device following it stays on the beat. It
// tells a missed period from a relocate by the server's frame time, which
// moves on with every period. Real-time: no allocation, no lock.
#pragma once

#include <jack/transport.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

// One period as the master client sees it.
struct MidiClockPeriod {
  jack_transport_state_t state = JackTransportStopped;
  jack_nframes_t frame = 0;      // the transport's frame at the period's start
  jack_nframes_t time = 0;       // the server's frame time at the period's start
  jack_nframes_t frames = 0;     // the period's length
  double frameRate = 0.0;        // of the transport position; 0 sends nothing
  double tempo = 0.0;            // beats per minute; below 1 (or NaN) counts as 120
};

struct MidiClockMessage {
  jack_nframes_t offset = 0;  // in the period
  std::uint8_t size = 0;
  std::array<std::uint8_t, 3> bytes{};
};

class MidiClock {
 public:
  // At most this many messages a period; ticks owed beyond go out next period.
  static constexpr int kMaxMessages = 32;

  // [rt] Decides the messages of `period`, in the order to send them. A
  // second call for the same period (the server ran the client twice in it)
  // leaves them as they were.
  void run(const MidiClockPeriod& period);
  // [rt] The clock was off for a period: nothing is owed for it.
  void pause() { seen_ = false; }

  int count() const { return count_; }
  const MidiClockMessage& message(int i) const { return messages_[static_cast<std::size_t>(i)]; }

 private:
  void add(jack_nframes_t offset, std::initializer_list<std::uint8_t> bytes);
  void sendTicks(std::uint64_t periodStart, std::uint64_t periodEnd, std::uint64_t framesPerTick);
  void roll(const MidiClockPeriod& p, bool follows, std::uint64_t rollFrom, std::uint64_t framesPerTick);
  void stop(const MidiClockPeriod& p, double tempo);

  // What the transport did in the previous period the clock saw.
  int lastTransportState = JackTransportStopped;
  int lastSongPosition = 0;   // last song position sent while stopped, in MIDI clocks
  int clockRunning = 0;       // a Start or Continue has gone out since the last stop
  std::uint64_t nextTick_ = 0;    // while running: the first tick not sent yet
  std::uint64_t startFrom_ = 0;   // while rolling before the start: where the roll began
  bool seen_ = false;
  jack_nframes_t lastTime_ = 0;
  jack_nframes_t lastFrame_ = 0;
  jack_nframes_t lastFrames_ = 0;

  std::array<MidiClockMessage, kMaxMessages> messages_{};
  int count_ = 0;
};
