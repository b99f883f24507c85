// The master's MIDI clock period by period, with the periods a busy
// machine leaves the master client out of: what a device following the
// clock hears, and when.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <vector>

#include "host/audio/midi_clock.h"

namespace kelvo::test {
namespace {

constexpr jack_nframes_t kPeriod = 128;
using Bytes = std::vector<std::uint8_t>;

struct Heard {
  jack_nframes_t at;  // transport frame: the period's first frame plus the offset
  Bytes bytes;
};

std::ostream& operator<<(std::ostream& os, const Heard& h) {
  os << "[" << h.at << ":";
  for (std::uint8_t b : h.bytes) os << " " << std::hex << int(b) << std::dec;
  return os << "]";
}

// A transport and a server's frame time, period by period; the clock runs
// in the periods the master client is given, as the master runs it.
class Transport {
 public:
  explicit Transport(double tempo = 120.0) : tempo_(tempo) {}

  void stopped(int periods = 1) { go(JackTransportStopped, periods, {}); }
  void starting() { go(JackTransportStarting, 1, {}); }
  // Rolls on; the periods counted from 0 in `missed` do not reach the clock.
  void roll(int periods, const std::set<int>& missed = {}) { go(JackTransportRolling, periods, missed); }
  void relocate(jack_nframes_t frame) { frame_ = frame; }
  // The server runs the client once more in the period it just ran.
  void again() { run(lastState_, lastFrame_, lastTime_); }
  // Switched off for `periods` rolling periods.
  void offFor(int periods) {
    for (int i = 0; i < periods; ++i) {
      clock_.pause();
      time_ += kPeriod;
      frame_ += kPeriod;
    }
  }

  const std::vector<Heard>& heard() const { return heard_; }
  int mostInOnePeriod() const { return most_; }

 private:
  void go(jack_transport_state_t state, int periods, const std::set<int>& missed) {
    for (int i = 0; i < periods; ++i) {
      if (missed.count(i) == 0) run(state, frame_, time_);
      time_ += kPeriod;
      if (state == JackTransportRolling) frame_ += kPeriod;
    }
  }
  void run(jack_transport_state_t state, jack_nframes_t frame, jack_nframes_t time) {
    MidiClockPeriod p;
    p.state = state;
    p.frame = frame;
    p.time = time;
    p.frames = kPeriod;
    p.frameRate = 48000.0;
    p.tempo = tempo_;
    const bool repeat = time == lastTime_ && ran_;
    clock_.run(p);
    most_ = std::max(most_, clock_.count());
    lastState_ = state;
    lastFrame_ = frame;
    lastTime_ = time;
    ran_ = true;
    if (repeat) {
      again_.clear();
      for (int i = 0; i < clock_.count(); ++i) again_.push_back(heardOf(clock_.message(i), frame));
      return;
    }
    for (int i = 0; i < clock_.count(); ++i) heard_.push_back(heardOf(clock_.message(i), frame));
  }
  static Heard heardOf(const MidiClockMessage& m, jack_nframes_t frame) {
    return {frame + m.offset, Bytes(m.bytes.begin(), m.bytes.begin() + m.size)};
  }

 public:
  std::vector<Heard> again_;  // what the last repeated period sent

 private:
  double tempo_;
  MidiClock clock_;
  jack_nframes_t frame_ = 0;
  jack_nframes_t time_ = 1000000;  // the server's clock never starts with the transport
  jack_transport_state_t lastState_ = JackTransportStopped;
  jack_nframes_t lastFrame_ = 0;
  jack_nframes_t lastTime_ = 0;
  bool ran_ = false;
  std::vector<Heard> heard_;
  int most_ = 0;
};

const Bytes kStart{0xFA};
const Bytes kTick{0xF8};
const Bytes kStop{0xFC};
Bytes songPosition(unsigned sixteenths) {
  return {0xF2, static_cast<std::uint8_t>(sixteenths & 0x7F), static_cast<std::uint8_t>((sixteenths >> 7) & 0x7F)};
}

// Where a message due at `due` is heard: there, unless its period was
// missed; then at the start of the next period the clock ran.
jack_nframes_t heardAt(jack_nframes_t due, const std::set<int>& missed) {
  int period = static_cast<int>(due / kPeriod);
  if (missed.count(period) == 0) return due;
  while (missed.count(period) != 0) ++period;
  return static_cast<jack_nframes_t>(period) * kPeriod;
}

TEST(MidiClockPeriods, AMissedPeriodNeitherLosesNorDelaysTheCountBeyondIt) {
  struct Case {
    const char* what;
    std::set<int> missed;  // rolling periods, counted from frame 0
  };
  const Case cases[] = {
      {"every period run", {}},
      {"the period holding the second tick", {7}},
      {"two periods in a row, across a tick", {15, 16}},
      {"the first rolling period, holding the start", {0}},
      {"the first three, the start and nothing else", {0, 1, 2}},
      {"a long stall holding ticks 9 to 14", {70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87,
                                              88, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 100, 101, 102, 103, 104,
                                              105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116}},
  };
  constexpr int kPeriods = 160;  // 20480 frames: ticks 0 to 20 at 1000 frames a tick
  for (const Case& c : cases) {
    Transport t;
    t.stopped(3);
    t.starting();
    t.roll(kPeriods, c.missed);
    const std::vector<Heard>& heard = t.heard();
    ASSERT_GE(heard.size(), 2u) << c.what;
    // The start byte the starting period may send, then the song position and
    // Start on frame 0, then every tick once, in order.
    std::size_t e = heard[0].bytes == kStart ? 1 : 0;
    ASSERT_LT(e + 1, heard.size());
    EXPECT_EQ(heard[e].bytes, songPosition(0)) << c.what << " " << heard[e];
    EXPECT_EQ(heard[e].at, heardAt(0, c.missed)) << c.what;
    EXPECT_EQ(heard[e + 1].bytes, kStart) << c.what;
    EXPECT_EQ(heard[e + 1].at, heardAt(0, c.missed)) << c.what;
    unsigned tick = 1;
    for (e += 2; e < heard.size(); ++e, ++tick) {
      EXPECT_EQ(heard[e].bytes, kTick) << c.what << " " << heard[e];
      EXPECT_EQ(heard[e].at, heardAt(tick * 1000, c.missed)) << c.what << " tick " << tick;
    }
    EXPECT_EQ(tick, 21u) << c.what;
  }
}

TEST(MidiClockPeriods, ARollStartsOnItsFirstSixteenthAsAContinueFromElsewhere) {
  // Stopped at 5500: the roll goes on from there and starts on 6000.
  Transport t;
  t.relocate(5500);
  t.stopped();
  t.roll(8, {3});  // 6000 falls in the fourth period, which is missed
  const std::vector<Heard>& heard = t.heard();
  ASSERT_EQ(heard.size(), 3u);  // the next tick, 7000, lies beyond
  EXPECT_EQ(heard[0].bytes, songPosition(1));  // where it stands, announced while stopped
  EXPECT_EQ(heard[1].bytes, songPosition(1));
  EXPECT_EQ(heard[1].at, 5500u + 4 * kPeriod);
  EXPECT_EQ(heard[2].bytes, Bytes{0xFB});
  EXPECT_EQ(heard[2].at, 5500u + 4 * kPeriod);
}

TEST(MidiClockPeriods, APeriodRunTwiceSendsItsMessagesAgainAndNoMore) {
  Transport t;
  t.stopped();
  t.starting();
  t.roll(1);
  t.again();
  EXPECT_EQ(t.again_.size(), 2u);  // the song position and Start once more, for the buffer now cleared
  t.roll(7);
  t.again();
  EXPECT_EQ(t.again_.size(), 1u);  // the tick at 1000 of the period 896 to 1023
  t.roll(100);
  const std::vector<Heard>& heard = t.heard();
  unsigned ticks = 0;
  for (const Heard& h : heard) ticks += h.bytes == kTick;
  EXPECT_EQ(ticks, 13u);  // 1000 to 13000 of 108 periods, none twice
}

TEST(MidiClockPeriods, NothingIsOwedForARelocateOrWhileTheClockIsOff) {
  struct Case {
    const char* what;
    void (*between)(Transport&);
  };
  const Case cases[] = {
      {"a relocate while rolling", [](Transport& t) { t.relocate(100000); }},
      {"the clock off for 90 periods", [](Transport& t) { t.offFor(90); }},
  };
  for (const Case& c : cases) {
    Transport t;
    t.stopped();
    t.starting();
    t.roll(40);  // up to 5120: ticks 1 to 5
    const std::size_t before = t.heard().size();
    c.between(t);
    t.roll(40);
    const std::vector<Heard>& heard = t.heard();
    ASSERT_GT(heard.size(), before) << c.what;
    // On from where the transport is: each tick at its own frame.
    for (std::size_t e = before; e < heard.size(); ++e) {
      EXPECT_EQ(heard[e].bytes, kTick) << c.what;
      EXPECT_EQ(heard[e].at % 1000, 0u) << c.what << " " << heard[e];
    }
    EXPECT_LE(t.mostInOnePeriod(), 2) << c.what;
  }
}

TEST(MidiClockPeriods, AStallLongerThanABufferCatchesUpOverPeriods) {
  Transport t(300.0);  // 400 frames a tick
  t.stopped();
  t.starting();
  std::set<int> missed;
  for (int p = 10; p < 210; ++p) missed.insert(p);  // 25600 frames: 64 ticks
  t.roll(260, missed);
  EXPECT_EQ(t.mostInOnePeriod(), MidiClock::kMaxMessages);
  unsigned tick = 1;
  for (std::size_t e = 3; e < t.heard().size(); ++e, ++tick) ASSERT_EQ(t.heard()[e].bytes, kTick);  // after Start, SPP, Start
  EXPECT_EQ(tick, 260u * kPeriod / 400 + 1);  // every tick up to the end of the last period
}

TEST(MidiClockPeriods, StopThenTheSongPositionOfARelocateOnce) {
  Transport t;
  t.stopped();
  t.starting();
  t.roll(10);
  const std::size_t rolled = t.heard().size();
  t.stopped(2);
  t.relocate(48000);
  t.stopped(3);
  const std::vector<Heard>& heard = t.heard();
  ASSERT_EQ(heard.size(), rolled + 3);
  EXPECT_EQ(heard[rolled].bytes, kStop);
  EXPECT_EQ(heard[rolled + 1].bytes, songPosition(0));  // where it stopped, 1280
  EXPECT_EQ(heard[rolled + 2].bytes, songPosition(8));
}

}  // namespace
}  // namespace kelvo::test
