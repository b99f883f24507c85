// The master client on a real server: levels and the three output modes,
// MIDI clock, the transport timebase, and vanished plug-in clients.
#include <jack/midiport.h>
#include <jack/transport.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <ostream>

#include "tests/audio/chain_fixture.h"

namespace kelvo::test {
namespace {

constexpr jack_nframes_t kPeriod = 128;

// ---------------------------------------------------------------- levels

// A feeder client sends v at sample 7 and v / 4 elsewhere into the master
// inputs; a reader client takes samples 0 and 7 of the master outputs.
class SignalRig {
 public:
  explicit SignalRig(Chain* chain) : feeder_("feeder"), reader_("reader") {
    for (int k = 0; k < 2; ++k) {
      const std::string n = std::to_string(k + 1);
      feed_[k] = feeder_.addPort(("out" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
      read_[k] = reader_.addPort(("in" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
    }
    jackClientSetProcess(feeder_.get(), feed, this);
    jackClientSetProcess(reader_.get(), read, this);
    jackClientActivate(feeder_.get());
    jackClientActivate(reader_.get());
    for (int k = 0; k < 2; ++k) {
      const std::string n = std::to_string(k + 1);
      feeder_.connect(feeder_.name() + ":out" + n, "master:in" + n);
      reader_.connect("master:out" + n, reader_.name() + ":in" + n);
    }
    (void)chain;
  }

  // Sets the inputs and waits until the outputs have carried them for a few periods.
  void send(float v1, float v2) {
    value_[0] = v1;
    value_[1] = v2;
    settle();
  }
  // Until the outputs have been read for a few more periods.
  void settle() {
    const int start = periods_.load();
    eventually([&] { return periods_.load() > start + 4; });
  }
  float sample(int k, int i) const { return i == 7 ? at7_[k].load() : at0_[k].load(); }

 private:
  static int feed(jack_nframes_t n, void* arg) {
    auto* rig = static_cast<SignalRig*>(arg);
    for (int k = 0; k < 2; ++k) {
      float* out = static_cast<float*>(jack_port_get_buffer(rig->feed_[k], n));
      const float v = rig->value_[k].load();
      for (jack_nframes_t i = 0; i < n; ++i) out[i] = i == 7 ? v : v * 0.25f;
    }
    return 0;
  }
  static int read(jack_nframes_t n, void* arg) {
    auto* rig = static_cast<SignalRig*>(arg);
    for (int k = 0; k < 2; ++k) {
      const float* in = static_cast<const float*>(jack_port_get_buffer(rig->read_[k], n));
      rig->at0_[k] = in[0];
      rig->at7_[k] = in[7];
    }
    ++rig->periods_;
    return 0;
  }

  TestClient feeder_, reader_;
  jack_port_t* feed_[2] = {};
  jack_port_t* read_[2] = {};
  std::atomic<float> value_[2] = {0.0f, 0.0f};
  std::atomic<float> at0_[2] = {0.0f, 0.0f};
  std::atomic<float> at7_[2] = {0.0f, 0.0f};
  std::atomic<int> periods_{0};
};

TEST_F(ChainTest, OutputModesAndPeakLevels) {
  ASSERT_NO_FATAL_FAILURE(createChain());
  SignalRig rig(chain);
  struct Case {
    const char* what;
    int mode;
    float in1, in2;
    float out1, out2;    // at the spike (sample 7)
    float peak1, peak2;  // highest square, at least 0.0001
  };
  const Case cases[] = {
      {"stereo passes each channel", kOutputStereo, 0.25f, -0.5f, 0.25f, -0.5f, 0.0625f, 0.25f},
      {"stereo silence", kOutputStereo, 0.0f, 0.0f, 0.0f, 0.0f, 0.0001f, 0.0001f},
      {"split passes each channel", kOutputSplit, -0.8f, 0.1f, -0.8f, 0.1f, 0.64f, 0.01f},
      {"mono averages", kOutputMono, 0.25f, 0.75f, 0.5f, 0.5f, 0.25f, 0.25f},
      {"mono cancels opposite inputs", kOutputMono, 1.0f, -1.0f, 0.0f, 0.0f, 0.0001f, 0.0001f},
      {"a tiny signal stays at the floor", kOutputStereo, 0.005f, -0.005f, 0.005f, -0.005f, 0.0001f, 0.0001f},
  };
  for (const Case& c : cases) {
    chain->audioOutputMode = c.mode;  // chainSetAudioOutput would rewire the feeder away
    rig.send(c.in1, c.in2);
    EXPECT_FLOAT_EQ(rig.sample(0, 7), c.out1) << c.what;
    EXPECT_FLOAT_EQ(rig.sample(1, 7), c.out2) << c.what;
    EXPECT_FLOAT_EQ(rig.sample(0, 0), c.out1 * 0.25f) << c.what;
    EXPECT_FLOAT_EQ(rig.sample(1, 0), c.out2 * 0.25f) << c.what;
    EXPECT_FLOAT_EQ(chain->peakLevel[0], c.peak1) << c.what;
    EXPECT_FLOAT_EQ(chain->peakLevel[1], c.peak2) << c.what;
  }
}

// ---------------------------------------------------------------- the fade

// While a silence is held nothing reaches the outputs and the meters show
// silence, in every mode; once it is let go both come back in full.
TEST_F(ChainTest, AHeldSilenceSilencesEveryOutputModeAndItsMeters) {
  ASSERT_NO_FATAL_FAILURE(createChain());
  SignalRig rig(chain);
  struct Case {
    const char* what;
    int mode;
    float out1, out2;  // at the spike, when heard
  };
  const Case cases[] = {{"stereo", kOutputStereo, 0.5f, -0.25f},
                        {"split", kOutputSplit, 0.5f, -0.25f},
                        {"mono", kOutputMono, 0.125f, 0.125f}};
  for (const Case& c : cases) {
    chain->audioOutputMode = c.mode;
    rig.send(0.5f, -0.25f);
    {
      ChainMasterSilence silence(chain);
      EXPECT_EQ(chain->fadeLevel.load(), 0.0f) << c.what;
      rig.settle();
      for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(rig.sample(k, 7), 0.0f) << c.what;
        EXPECT_EQ(rig.sample(k, 0), 0.0f) << c.what;
        EXPECT_FLOAT_EQ(chain->peakLevel[k], 0.0001f) << c.what;
      }
    }
    EXPECT_EQ(chain->fadeLevel.load(), 1.0f) << c.what;
    rig.settle();
    EXPECT_FLOAT_EQ(rig.sample(0, 7), c.out1) << c.what;
    EXPECT_FLOAT_EQ(rig.sample(1, 7), c.out2) << c.what;
    EXPECT_FLOAT_EQ(chain->peakLevel[0], c.out1 * c.out1) << c.what;
    EXPECT_FLOAT_EQ(chain->peakLevel[1], c.out2 * c.out2) << c.what;
  }
}

// Two loads that overlap: the outputs come back only when the last lets go.
TEST_F(ChainTest, OverlappingSilencesFadeInWhenTheLastEnds) {
  ASSERT_NO_FATAL_FAILURE(createChain());
  SignalRig rig(chain);
  rig.send(0.5f, 0.5f);
  auto first = std::make_unique<ChainMasterSilence>(chain);
  auto second = std::make_unique<ChainMasterSilence>(chain);
  first.reset();
  rig.settle();
  EXPECT_EQ(chain->fadeLevel.load(), 0.0f);
  EXPECT_EQ(rig.sample(0, 7), 0.0f);
  second.reset();
  EXPECT_EQ(chain->fadeLevel.load(), 1.0f);
  rig.settle();
  EXPECT_FLOAT_EQ(rig.sample(0, 7), 0.5f);
}

// A master client that runs no periods (its server stalled or gone) holds
// neither the fade out nor the fade in up for ever.
TEST_F(ChainTest, ASilenceGivesUpWhenTheMasterClientRunsNoPeriods) {
  ASSERT_NO_FATAL_FAILURE(createChain());
  jackClientDeactivate(chain->client.get());
  const auto start = std::chrono::steady_clock::now();
  { ChainMasterSilence silence(chain); }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));  // against a hang only
  EXPECT_EQ(chain->silenceHolds.load(), 0);
  EXPECT_EQ(chain->fadeLevel.load(), 1.0f);  // no period ever ran the ramp
}

// ---------------------------------------------------------------- transport helpers

jack_position_t barOne(jack_nframes_t frame, double bpm) {
  jack_position_t pos = chainBarOnePosition(bpm);
  pos.frame = frame;
  return pos;
}

jack_transport_state_t transportState(jack_client_t* client, jack_position_t* pos = nullptr) {
  jack_position_t ignored;
  return jack_transport_query(client, pos != nullptr ? pos : &ignored);
}

// Moves the stopped transport and waits until the move has happened.
void relocate(jack_client_t* client, const jack_position_t& where) {
  jack_position_t request = where;
  ASSERT_EQ(jack_transport_reposition(client, &request), 0);
  ASSERT_TRUE(eventually([&] {
    jack_position_t pos;
    transportState(client, &pos);
    return pos.frame == where.frame;
  }));
}

void rollUntil(jack_client_t* client, jack_nframes_t frame) {
  jack_transport_start(client);
  ASSERT_TRUE(eventually([&] {
    jack_position_t pos;
    return transportState(client, &pos) == JackTransportRolling && pos.frame >= frame;
  }, 20000));
}

void stopTransport(jack_client_t* client) {
  jack_transport_stop(client);
  ASSERT_TRUE(eventually([&] { return transportState(client) == JackTransportStopped; }));
}

// ---------------------------------------------------------------- MIDI clock

struct ClockEvent {
  jack_nframes_t periodFrame;
  jack_nframes_t offset;
  jack_transport_state_t state;
  std::vector<unsigned char> bytes;
  jack_nframes_t at() const { return periodFrame + offset; }
};

std::ostream& operator<<(std::ostream& os, const ClockEvent& e) {
  os << "[" << e.at() << " state " << e.state << ":";
  for (unsigned char b : e.bytes) os << " " << std::hex << int(b) << std::dec;
  return os << "]";
}

// Reads "master:clock" and records each event with the transport position
// of its period (the reader runs after the master in the same period).
class ClockRig {
 public:
  ClockRig() : reader_("clockreader") {
    port_ = reader_.addPort("in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
    jackClientSetProcess(reader_.get(), process, this);
    jackClientActivate(reader_.get());
    reader_.connect("master:clock", reader_.name() + ":in");
  }
  jack_client_t* client() const { return reader_.get(); }

  // Forgets what was recorded so far.
  void clear() { base_ = count_.load(std::memory_order_acquire); }
  // Until the reader has run `n` more periods: what the master sent in the
  // period under way has then been recorded.
  void awaitPeriods(unsigned n) const {
    const unsigned from = periods_.load(std::memory_order_acquire);
    ASSERT_TRUE(eventually([&] { return periods_.load(std::memory_order_acquire) - from >= n; }, 20000));
  }
  // What was recorded since the last clear.
  std::vector<ClockEvent> events() const {
    std::vector<ClockEvent> list;
    const int n = std::min(count_.load(std::memory_order_acquire), kCapacity);
    for (int i = base_; i < n; ++i) {
      const Raw& r = raw_[i];
      list.push_back({r.frame, r.offset, r.state, std::vector<unsigned char>(r.bytes, r.bytes + r.size)});
    }
    return list;
  }

 private:
  static constexpr int kCapacity = 8192;
  struct Raw {
    jack_nframes_t frame, offset;
    jack_transport_state_t state;
    unsigned char bytes[3];
    std::size_t size;
  };
  static int process(jack_nframes_t n, void* arg) {
    auto* rig = static_cast<ClockRig*>(arg);
    rig->periods_.fetch_add(1, std::memory_order_release);
    void* buffer = jack_port_get_buffer(rig->port_, n);
    jack_position_t pos;
    const jack_transport_state_t state = jack_transport_query(rig->reader_.get(), &pos);
    const uint32_t events = jack_midi_get_event_count(buffer);
    for (uint32_t e = 0; e < events; ++e) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, buffer, e) != 0) continue;
      const int index = rig->count_.load(std::memory_order_relaxed);
      if (index >= kCapacity) continue;
      Raw& r = rig->raw_[index];
      r.frame = pos.frame;
      r.offset = event.time;
      r.state = state;
      r.size = std::min<std::size_t>(event.size, 3);
      std::memcpy(r.bytes, event.buffer, r.size);
      rig->count_.store(index + 1, std::memory_order_release);
    }
    return 0;
  }

  TestClient reader_;
  jack_port_t* port_ = nullptr;
  std::atomic<int> count_{0};  // written by the reader's process callback only
  std::atomic<unsigned> periods_{0};  // the same
  int base_ = 0;
  Raw raw_[kCapacity];
};

using Bytes = std::vector<unsigned char>;

Bytes songPosition(unsigned sixteenths) {
  return {0xF2, static_cast<unsigned char>(sixteenths & 0x7F), static_cast<unsigned char>((sixteenths >> 7) & 0x7F)};
}

struct RollCase {
  const char* what;
  jack_nframes_t startFrame;
  double bpm;                 // in the transport position
  jack_nframes_t tick;        // frames per MIDI clock tick expected
  jack_nframes_t firstSync;   // where song position and start go out
  unsigned char startByte;
};

void PrintTo(const RollCase& c, std::ostream* os) { *os << c.what; }

// Every period is read exactly, so the server waits each period for every
// client: a busy machine could otherwise leave the master out of one (the
// clock then sends that tick late, see midi_clock_test) or the reader (which
// then misses what the master sent).
class MidiClock : public ChainTest, public ::testing::WithParamInterface<RollCase> {
 protected:
  void SetUp() override { setenv("KELVO_JACKD_SYNC", "1", 1); }
};

TEST_P(MidiClock, StartsOnASixteenthTicksEvenlyAndStops) {
  const RollCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(createChain());
  ClockRig rig;
  chain->midiClockOutput = 1;
  relocate(rig.client(), barOne(c.startFrame, c.bpm));
  rig.awaitPeriods(3);
  rig.clear();
  rollUntil(rig.client(), c.firstSync + 8 * c.tick);
  stopTransport(rig.client());
  jack_position_t stopped;
  transportState(rig.client(), &stopped);
  rig.awaitPeriods(3);
  const std::vector<ClockEvent> events = rig.events();
  ASSERT_FALSE(events.empty());

  // Before the transport rolls, at most the start byte of the starting period.
  std::size_t e = 0;
  while (e < events.size() && events[e].state != JackTransportRolling) {
    EXPECT_EQ(events[e].state, JackTransportStarting) << events[e];
    EXPECT_EQ(events[e].bytes, Bytes{c.startByte}) << events[e];
    ++e;
  }
  // The song position, then Start or Continue, on the first sixteenth boundary.
  ASSERT_LT(e + 1, events.size());
  EXPECT_EQ(events[e].bytes, songPosition(c.firstSync / c.tick / 6)) << events[e];
  EXPECT_EQ(events[e].at(), c.firstSync) << events[e];
  EXPECT_EQ(events[e + 1].bytes, Bytes{c.startByte}) << events[e + 1];
  EXPECT_EQ(events[e + 1].at(), c.firstSync) << events[e + 1];
  e += 2;

  // Timing Clocks every tick, none missed, while rolling.
  jack_nframes_t expected = c.firstSync + c.tick;
  int clocks = 0;
  for (; e < events.size() && events[e].state == JackTransportRolling; ++e, expected += c.tick, ++clocks) {
    EXPECT_EQ(events[e].bytes, Bytes{0xF8}) << events[e];
    EXPECT_EQ(events[e].at(), expected) << events[e];
  }
  EXPECT_GE(clocks, 8);

  // Stop at once, then the song position of where it stopped.
  ASSERT_LT(e, events.size());
  EXPECT_EQ(events[e].state, JackTransportStopped);
  EXPECT_EQ(events[e].bytes, Bytes{0xFC}) << events[e];
  EXPECT_EQ(events[e].offset, 0u);
  ++e;
  const long clocksAtStop = std::lround(stopped.frame / double(c.tick));
  if (clocksAtStop != 0) {
    ASSERT_LT(e, events.size());
    EXPECT_EQ(events[e].bytes, songPosition(static_cast<unsigned>(clocksAtStop / 6))) << events[e];
    ++e;
  }
  EXPECT_EQ(e, events.size()) << "unexpected " << events[e];
}

INSTANTIATE_TEST_SUITE_P(
    Rolls, MidiClock,
    ::testing::Values(RollCase{"from frame 0 at 120 bpm", 0, 120.0, 1000, 0, 0xFA},
                      RollCase{"tempo field 0 counts as 120 bpm", 0, 0.0, 1000, 0, 0xFA},
                      RollCase{"from frame 0 at 60 bpm", 0, 60.0, 2000, 0, 0xFA},
                      // The timebase starts every roll at frame 0, so a start is never a Continue.
                      RollCase{"a start from elsewhere begins at frame 0", 48500, 120.0, 1000, 0, 0xFA}),
    [](const auto& info) { return std::to_string(info.index); });

TEST_F(ChainTest, ClockAnnouncesARelocateWhileStoppedOnce) {
  ASSERT_NO_FATAL_FAILURE(createChain());
  ClockRig rig;
  chain->midiClockOutput = 1;
  struct Case {
    jack_nframes_t frame;
    Bytes announced;  // empty: nothing
  };
  const Case cases[] = {
      {48000, songPosition(8)},      // 2 beats = 48 clocks = 8 sixteenths
      {48000, {}},                   // the same place again: nothing new
      {1920000, songPosition(320)},  // 40 s: beyond 7 bits
      {0, songPosition(0)},
  };
  for (const Case& c : cases) {
    rig.clear();
    relocate(rig.client(), barOne(c.frame, 120.0));
    rig.awaitPeriods(3);
    const std::vector<ClockEvent> events = rig.events();
    if (c.announced.empty()) {
      EXPECT_TRUE(events.empty()) << c.frame << " " << events.front();
    } else {
      ASSERT_EQ(events.size(), 1u) << c.frame;
      EXPECT_EQ(events[0].bytes, c.announced) << events[0];
      EXPECT_EQ(events[0].offset, 0u);
    }
  }
}

TEST_F(ChainTest, NoClockWhenSwitchedOffEvenMidRoll) {
  ASSERT_NO_FATAL_FAILURE(createChain());
  ClockRig rig;
  chain->midiClockOutput = 1;
  relocate(rig.client(), barOne(0, 120.0));
  rollUntil(rig.client(), 20000);
  ASSERT_FALSE(rig.events().empty());

  chain->midiClockOutput = 0;
  rig.awaitPeriods(2);
  rig.clear();
  rig.awaitPeriods(40);
  stopTransport(rig.client());
  relocate(rig.client(), barOne(96000, 120.0));
  rollUntil(rig.client(), 110000);
  stopTransport(rig.client());
  rig.awaitPeriods(3);
  const std::vector<ClockEvent> events = rig.events();
  EXPECT_TRUE(events.empty()) << events.size() << " events, first " << events.front();
}

// ---------------------------------------------------------------- timebase

// Bars, beats and ticks as microseconds since bar 1, beat 1 in 4/4.
double elapsedMicroseconds(const jack_position_t& pos) {
  return ((pos.bar - 1) * pos.beats_per_bar + (pos.beat - 1)) * pos.ticks_per_beat + pos.tick;
}

TEST_F(ChainTest, TimebaseCountsBarsBeatsAndTicks) {
  ASSERT_NO_FATAL_FAILURE(createChain());
  TestClient control("control");
  relocate(control.get(), barOne(0, 120.0));
  rollUntil(control.get(), 110000);  // about 2.3 s: into bar 2
  stopTransport(control.get());
  jack_position_t pos;
  transportState(control.get(), &pos);

  EXPECT_TRUE(pos.valid & JackPositionBBT);
  EXPECT_EQ(pos.bar, 2);
  EXPECT_GE(pos.beat, 1);
  EXPECT_LE(pos.beat, 4);
  EXPECT_GE(pos.tick, 0);
  EXPECT_LT(pos.tick, 500000);
  // Each period adds its length in microseconds (2667 for 128 frames).
  const double periods = pos.frame / double(kPeriod);
  EXPECT_NEAR(elapsedMicroseconds(pos), periods * 2667.0, 2 * 2667.0) << pos.frame;
}

TEST_F(ChainTest, LoopLengthWrapsTheTransportToBarOne) {
  ASSERT_NO_FATAL_FAILURE(createChain());
  FakePedal looper("looper", PEDAL_KIND_EXTRA);
  looper.pedal.usesTransport = 1;
  PlacedPedal placed(chain, 2, &looper.pedal);
  TestClient control("control");
  constexpr jack_nframes_t kLoop = 48000;
  chainSetLoopLength(chain, kLoop);
  relocate(control.get(), barOne(0, 120.0));

  jack_transport_start(control.get());
  jack_nframes_t highest = 0;
  int wraps = 0;
  int checked = 0;
  jack_position_t last{};
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2600);
  while (std::chrono::steady_clock::now() < until) {
    jack_position_t pos;
    transportState(control.get(), &pos);
    highest = std::max(highest, pos.frame);
    if (pos.frame < last.frame) {
      ++wraps;
      // Within the first beat after the wrap: bar 1, beat 1 again. (A sample
      // taken late on a loaded machine only counts the wrap.)
      if (pos.frame < 24000) {
        ++checked;
        EXPECT_EQ(pos.bar, 1) << pos.frame;
        EXPECT_EQ(pos.beat, 1) << pos.frame;
      }
    }
    last = pos;
    sleepMs(2);
  }
  stopTransport(control.get());
  EXPECT_GE(wraps, 2);
  EXPECT_GE(checked, 1);
  EXPECT_LT(highest, kLoop + 2 * kPeriod);
  EXPECT_EQ(chainLoopLength(chain), kLoop);
}

// A loop of 72 000 frames is 562.5 periods: the period that runs past its
// end carries on from the frames it ran over, bar 1, beat 1 again, so the
// transport stays in step with a loop of exactly that length.
TEST_F(ChainTest, APeriodThatRunsPastTheLoopEndKeepsTheFramesItRanOver) {
  // Frame follows frame only where the timebase ran in time: on a busy
  // machine a master late for its period left the transport on the same
  // frame for two periods. The server waits each period for every client,
  // so load makes the test slower, not its frames wrong.
  setenv("KELVO_JACKD_SYNC", "1", 1);
  ASSERT_NO_FATAL_FAILURE(createChain());
  FakePedal looper("looper", PEDAL_KIND_EXTRA);
  looper.pedal.usesTransport = 1;
  PlacedPedal placed(chain, 2, &looper.pedal);
  constexpr jack_nframes_t kLoop = 72000;
  struct Seen {
    jack_nframes_t time;  // the server's frame time: tells periods the watch missed
    jack_nframes_t frame;
    jack_nframes_t frames;
    std::int32_t bar, beat;
  };
  struct Watch {
    std::vector<Seen> seen = std::vector<Seen>(4000);
    std::atomic<std::size_t> count{0};
    jack_client_t* client = nullptr;
    static int process(jack_nframes_t n, void* arg) {
      auto* w = static_cast<Watch*>(arg);
      jack_position_t pos;
      if (jack_transport_query(w->client, &pos) != JackTransportRolling) return 0;
      const std::size_t at = w->count.load();
      if (at < w->seen.size()) {
        w->seen[at] = Seen{jack_last_frame_time(w->client), pos.frame, n, pos.bar, pos.beat};
        w->count.store(at + 1);
      }
      return 0;
    }
  } watch;
  TestClient control("control");
  watch.client = control.get();
  ASSERT_EQ(jackClientSetProcess(control.get(), Watch::process, &watch), 0);
  ASSERT_EQ(jackClientActivate(control.get()), 0);
  chainSetLoopLength(chain, kLoop);
  relocate(control.get(), barOne(0, 120.0));
  jack_transport_start(control.get());
  // Three passes, counted in periods the watch saw rolling.
  ASSERT_TRUE(eventually([&] { return watch.count.load() > 3 * kLoop / kPeriod + 8; }, 30000));
  stopTransport(control.get());
  int wraps = 0;
  for (std::size_t i = 1; i < watch.count.load(); ++i) {
    const Seen& a = watch.seen[i - 1];
    const Seen& b = watch.seen[i];
    if (b.frame < a.frame) {
      ++wraps;
      EXPECT_EQ(b.bar, 1) << i;
      EXPECT_EQ(b.beat, 1) << i;
    }
    // A period the watch missed on a loaded machine breaks the chain of frames.
    if (b.time != a.time + a.frames) continue;
    EXPECT_EQ(b.frame, (a.frame + a.frames) % kLoop) << "period " << i << " after frame " << a.frame;
  }
  EXPECT_GE(wraps, 2);
}

struct StopCase {
  const char* what;
  int usesTransport;
  int busy;
  bool stops;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.what; }

class TransportOwner : public ChainTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(TransportOwner, LoopWithoutAPedalUsingTheTransportStopsIt) {
  const StopCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(createChain());
  FakePedal player("player", PEDAL_KIND_EXTRA);
  player.pedal.usesTransport = c.usesTransport;
  PlacedPedal placed(chain, 0, &player.pedal);
  TestClient control("control");
  chain->busy = c.busy;
  chainSetLoopLength(chain, 96000);
  relocate(control.get(), barOne(0, 120.0));
  jack_transport_start(control.get());

  if (c.stops) {
    EXPECT_TRUE(eventually([&] { return chainLoopLength(chain) == kNoLoopLength; }));
    EXPECT_TRUE(eventually([&] { return transportState(control.get()) == JackTransportStopped; }));
    jack_position_t pos;
    transportState(control.get(), &pos);
    EXPECT_LT(pos.frame, 4 * kPeriod);
    EXPECT_EQ(pos.bar, 1);
    EXPECT_EQ(pos.beat, 1);
  } else {
    sleepMs(400);
    EXPECT_EQ(transportState(control.get()), JackTransportRolling);
    EXPECT_EQ(chainLoopLength(chain), 96000u);
  }
}

INSTANTIATE_TEST_SUITE_P(Pedals, TransportOwner,
                         ::testing::Values(StopCase{"no pedal uses it", 0, 0, true},
                                           StopCase{"a pedal uses it", 1, 0, false},
                                           StopCase{"a board is loading", 0, 1, false}),
                         [](const auto& info) { return std::to_string(info.index); });

TEST_F(ChainTest, TempoAndBeatMoveTheTransport) {
  ASSERT_NO_FATAL_FAILURE(createChain());
  TestClient control("control");
  relocate(control.get(), barOne(4800, 120.0));
  chainSetTempoBeat(chain, 93.5, 3);
  ASSERT_TRUE(eventually([&] {
    jack_position_t pos;
    transportState(control.get(), &pos);
    return pos.beat == 3;
  }));
  jack_position_t pos;
  transportState(control.get(), &pos);
  EXPECT_DOUBLE_EQ(pos.beats_per_minute, 93.5);
  EXPECT_EQ(pos.frame, 4800u);
  EXPECT_EQ(pos.bar, 1);
}

// ---------------------------------------------------------------- vanished clients

struct VanishCase {
  const char* what;
  int kind;
  bool sameName;
  int instances;
  bool signals;
};

void PrintTo(const VanishCase& c, std::ostream* os) { *os << c.what; }

class VanishedClient : public ChainTest, public ::testing::WithParamInterface<VanishCase> {};

TEST_P(VanishedClient, SetsThePipeFlagOnlyForAWantedEffect) {
  const VanishCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(createChain());
  PIPE_SIGNAL = 0;
  const std::string name = "fxclient" + std::to_string(getpid());
  FakePedal pedal(c.sameName ? name : name + "x", c.kind, c.instances);
  PlacedPedal placed(chain, 5, &pedal.pedal);  // a late departure notice reads the slots

  // An observer tells when the server has announced the departure.
  TestClient observer("observer");
  std::atomic<int> gone{0};
  struct Watch {
    std::string name;
    std::atomic<int>* gone;
  } watch{name, &gone};
  jack_set_client_registration_callback(
      observer.get(),
      [](const char* client, int registered, void* arg) {
        auto* w = static_cast<Watch*>(arg);
        if (!registered && w->name == client) *w->gone = 1;
      },
      &watch);
  jackClientActivate(observer.get());

  {
    TestClient plugin(name);
    ASSERT_EQ(plugin.name(), name);
    jackClientActivate(plugin.get());
    sleepMs(50);
    EXPECT_EQ(PIPE_SIGNAL.load(), 0) << "a registration is not a failure";
  }
  ASSERT_TRUE(eventually([&] { return gone.load() == 1; }));
  if (c.signals) {
    EXPECT_TRUE(eventually([] { return PIPE_SIGNAL.load() == 1; }));
  } else {
    sleepMs(200);
    EXPECT_EQ(PIPE_SIGNAL.load(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Pedals, VanishedClient,
                         ::testing::Values(VanishCase{"wanted effect", PEDAL_KIND_EFFECT, true, 1, true},
                                           VanishCase{"shared effect", PEDAL_KIND_EFFECT, true, 2, true},
                                           VanishCase{"another name", PEDAL_KIND_EFFECT, false, 1, false},
                                           VanishCase{"an extra", PEDAL_KIND_EXTRA, true, 1, false},
                                           VanishCase{"no longer wanted", PEDAL_KIND_EFFECT, true, 0, false}),
                         [](const auto& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace kelvo::test
