// The looper's engine and gestures driven period by period with the test's
// own clock: the timings of the gestures, the loop lengths and tempo they
// give, and what each bank holds afterwards, frame by frame.
#include "tests/extras/rundle_rig.h"

namespace kelvo::test {
namespace {

using lo::kPlaying;
using lo::kRecording;
using lo::kStopped;

// A take of `seconds` from the empty looper, the ramp fed from `from` to
// `to` (input frames): press, the periods, press again `ms` later.
void recordTake(EngineRig& rig, std::int64_t frames, std::int64_t ms, std::int64_t from, std::int64_t to) {
  rig.feed(from, to);
  rig.tap();
  rig.until(rig.fed() + frames);
  EngineRig::later(ms);
  rig.tap();
}

// Every frame of `heard` from `start` on for `count` frames holds the loop
// position (start + i - seam) mod loop, as the bank gives it.
::testing::AssertionResult playsBank(EngineRig& rig, const lo::Bank& bank, std::int64_t start, std::int64_t count,
                                     std::int64_t seam, std::int64_t loop) {
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t at = start + i;
    const std::int64_t q = lo::mod(at - seam, loop);
    const float want = rig.bankLeft(bank, q);
    if (rig.heardLeft.at(static_cast<std::size_t>(at)) != want)
      return ::testing::AssertionFailure() << "output frame " << at << " (loop position " << q << ") is "
                                           << rig.heardLeft[static_cast<std::size_t>(at)] << ", the bank holds " << want;
  }
  return ::testing::AssertionSuccess();
}

TEST(RundleEngine, ATakeOfOneAndAHalfSecondsIsAnEightyBpmLoopThatRepeatsFromTheFrameAfterItsLast) {
  EngineRig rig(64);
  recordTake(rig, 72000, 1500, 4800, 67200);
  EXPECT_EQ(rig.state(), kPlaying);
  rig.period();  // the take ends: its loop plays from this period on
  ASSERT_EQ(rig.loop(), 72000);
  // The transport starts at bar 1 with the loop's tempo: in 4/4 one beat
  // would be 40 bpm, two are 80.
  ASSERT_EQ(rig.starts, 1);
  EXPECT_DOUBLE_EQ(rig.lastStart.beats_per_minute, 80.0);
  EXPECT_DOUBLE_EQ(rig.lastStart.ticks_per_beat, 750000.0);
  EXPECT_EQ(rig.lastStart.bar, 1);
  EXPECT_EQ(rig.lastStart.beat, 1);
  EXPECT_EQ(rig.lastStart.tick, 0);
  EXPECT_EQ(rig.chainLoop, 72000u);
  EXPECT_EQ(std::atomic_ref<int>(rig.pedal->usesTransport).load(), 1);
  rig.periods(72000 / 64 * 2);
  // Every recorded frame comes back, in order, from the frame after the
  // take's last, pass after pass; the ramp was quiet: nothing normalised.
  const lo::Bank& bank = rig.playingBank();
  EXPECT_EQ(bank.gain.load(), 1.0f);
  for (std::int64_t q = 0; q < 72000; ++q) ASSERT_EQ(rig.bankLeft(bank, q), rig.inputLeft(q)) << q;
  EXPECT_TRUE(playsBank(rig, bank, 72000, 2 * 72000, 72000, 72000));
  EXPECT_EQ(rig.heardRight[72000 + 4800], rampRight(4800));
}

TEST(RundleEngine, ATakeEndedWithinASecondIsDroppedAndOneEndedAfterItIsKept) {
  struct Case {
    std::int64_t ms;
    bool kept;
  };
  for (const Case c : {Case{800, false}, Case{999, false}, Case{1000, true}}) {
    SCOPED_TRACE(c.ms);
    EngineRig rig(128);
    recordTake(rig, c.ms * 48, c.ms, 0, INT64_MAX);
    rig.periods(2);
    EXPECT_EQ(rig.state(), c.kept ? kPlaying : lo::kEmpty);
    EXPECT_EQ(rig.loop() > 0, c.kept);
    EXPECT_EQ(rig.starts, c.kept ? 1 : 0);
  }
}

// A loop of 1.5 s (a whole number of periods: 72 064 frames at 128), and
// an overdub of the ramp begun by a tap while it plays.
struct OverdubbedLoop {
  explicit OverdubbedLoop(jack_nframes_t period) : rig(period) {
    recordTake(rig, 72000, 1500, 4800, 67200);
    rig.period();
    loop = rig.loop();
    rig.periods(loop / period + 1);
    for (std::int64_t q = 0; q < loop; ++q) before.push_back(rig.bankLeft(rig.playingBank(), q));
  }
  void overdub(std::int64_t frames) {
    EngineRig::later(2000);
    rig.feed(rig.fed() + 3000, rig.fed() + frames - 3000);
    rig.tap();
    rig.until(rig.fed() + frames);
  }
  EngineRig rig;
  std::int64_t loop = 0;      // the loop starts at every multiple of it in output frames
  std::vector<float> before;  // the loop before the overdub
};

TEST(RundleEngine, AnOverdubAddsTheInputToEachFrameItPlaysOver) {
  OverdubbedLoop o(128);
  const std::int64_t begun = o.rig.fed();
  o.overdub(60000);
  EngineRig::later(1500);
  o.rig.tap();  // ends the layer
  o.rig.periods(2);
  EXPECT_EQ(o.rig.state(), kPlaying);
  const lo::Bank& bank = o.rig.playingBank();
  // Output frame f plays loop position f mod the loop; the layer fed at
  // input frame g went where the loop was then.
  for (std::int64_t g = begun; g < begun + 60000; ++g) {
    const std::int64_t q = lo::mod(g, o.loop);
    ASSERT_EQ(o.rig.bankLeft(bank, q), o.before[static_cast<std::size_t>(q)] + o.rig.inputLeft(g)) << g;
  }
}

TEST(RundleEngine, ADoublePressStopsOnTheVersionBeforeTheLayerTheFirstPressBegan) {
  OverdubbedLoop o(128);
  o.overdub(12000);
  EngineRig::later(300);  // within 750 ms of the press that began the layer
  o.rig.press();
  o.rig.release();  // used up by the double press
  EXPECT_EQ(o.rig.state(), kStopped);
  const lo::Bank& bank = o.rig.playingBank();
  for (std::int64_t q = 0; q < o.loop; ++q) ASSERT_EQ(o.rig.bankLeft(bank, q), o.before[static_cast<std::size_t>(q)]) << q;
  // The other bank holds what was there before the overdub: nothing.
  EXPECT_EQ(o.rig.looper().banks[o.rig.looper().playingBank.load() ^ 1].length.load(), 0);
}

TEST(RundleEngine, HoldingAfterAnOverdubGoesBackToTheVersionBeforeAtTheNextLoopStart) {
  OverdubbedLoop o(128);
  o.overdub(30000);
  EngineRig::later(1500);
  o.rig.press();  // ends the layer, and the hold begins
  o.rig.periods(2);
  EngineRig::later(600);
  {
    std::lock_guard<std::mutex> guard(o.rig.shared().control);
    lo::serveHolds(o.rig.looper());  // the UI timer
  }
  o.rig.release();
  EXPECT_EQ(o.rig.state(), kPlaying | lo::kUndoAtEnd);
  const int layered = o.rig.looper().playingBank.load();
  const std::int64_t start = (o.rig.fed() / o.loop + 1) * o.loop;
  o.rig.until(start + o.loop);
  EXPECT_EQ(o.rig.state(), kPlaying);
  EXPECT_NE(o.rig.looper().playingBank.load(), layered);
  // The pass after the switch is the version before the overdub, faded in
  // over its first period.
  for (std::int64_t q = 0; q < o.loop; ++q) {
    const float fade = q < 128 ? static_cast<float>(q) / 128.0f : 1.0f;
    ASSERT_EQ(o.rig.heardLeft[static_cast<std::size_t>(start + q)], o.before[static_cast<std::size_t>(q)] * fade) << q;
  }
}

TEST(RundleEngine, StopAtTheLoopEndFadesOutOverTheLastPeriodAndASecondPressStopsAtOnce) {
  for (bool second : {false, true}) {
    SCOPED_TRACE(second ? "pressed twice" : "pressed once");
    EngineRig rig(128);
    rig.level(0.1f);
    recordTake(rig, 96000, 2000, 0, INT64_MAX);
    rig.feed(0, 0);
    rig.periods(96000 / 128 / 2);
    rig.looper().stopMode = lo::kStopLoopEnd;
    switchButtonHandler(rig.pedal, lo::kStopClear, 1, nullptr);
    switchButtonHandler(rig.pedal, lo::kStopClear, 0, nullptr);
    EXPECT_EQ(rig.state(), kPlaying | lo::kStopAtEnd);
    if (second) {
      switchButtonHandler(rig.pedal, lo::kStopClear, 1, nullptr);
      EXPECT_EQ(rig.state(), kStopped);
      continue;
    }
    constexpr std::size_t kEnd = 2 * 96000;  // the loop start after the press
    rig.until(kEnd + 128);
    EXPECT_EQ(rig.state(), kStopped);
    EXPECT_EQ(std::atomic_ref<int>(rig.pedal->usesTransport).load(), 0);
    // The level 0.1 of the take (faded in and out over a period itself)
    // fades out again over the last 128 frames before the loop start.
    for (std::size_t d = 1; d <= 128; ++d)
      EXPECT_FLOAT_EQ(rig.heardLeft[kEnd - d], 0.1f * static_cast<float>(d) / 128.0f * static_cast<float>(d) / 128.0f)
          << d;
    EXPECT_FLOAT_EQ(rig.heardLeft[kEnd - 129], 0.1f);
    for (std::size_t i = 0; i < 128; ++i) EXPECT_EQ(rig.heardLeft[kEnd + i], 0.0f);
  }
}

TEST(RundleEngine, WithTheTransportRollingRoundALoopATakeRecordsExactlyThatLoopInStepWithIt) {
  EngineRig rig(128);
  rig.roll(5000, 96000);
  rig.feed(0, INT64_MAX);
  rig.period();  // the looper sees the transport roll
  rig.tap();
  EXPECT_EQ(rig.state(), kPlaying | kRecording);
  EXPECT_EQ(rig.loop(), 96000);
  const std::int64_t begun = rig.fed();
  rig.until(begun + 96000);
  EngineRig::later(2000);
  rig.tap();
  rig.periods(2);
  EXPECT_EQ(rig.state(), kPlaying);
  EXPECT_EQ(rig.loop(), 96000);
  EXPECT_EQ(rig.starts, 0) << "the transport rolls already";
  EXPECT_EQ(rig.chainLoop, 96000u);
  // Input frame g was recorded where the transport stood then (frame 5000
  // at input frame 0); away from the ends' fades every frame is exact.
  const lo::Bank& bank = rig.playingBank();
  for (std::int64_t g = begun + 128; g < begun + 96000 - 128; ++g)
    ASSERT_EQ(rig.bankLeft(bank, lo::mod(5000 + g, 96000)), rampLeft(g)) << g;
}

TEST(RundleEngine, ALoudLoopIsHalvedAndAQuietOneIsLeftAsItIs) {
  struct Case {
    float level;
    float gain;
  };
  for (const Case c : {Case{0.7f, 0.5f}, Case{0.2f, 1.0f}}) {
    SCOPED_TRACE(c.level);
    EngineRig rig(128);
    rig.level(c.level);
    recordTake(rig, 96000, 2000, 0, INT64_MAX);
    rig.periods(2);
    // The fades at the take's ends make it a little quieter than its level.
    const double faded = std::sqrt((96000.0 - 2 * 128 + 2 * 128 / 3.0) / 96000.0);
    const float gain = rig.playingBank().gain.load();
    if (c.gain < 1.0f)
      EXPECT_NEAR(gain, 0.35 / (c.level * faded), 1e-4);
    else
      EXPECT_EQ(gain, 1.0f);
  }
}

TEST(RundleEngine, LearnedMessagesDriveTheControlsAndStopClearTakesANoteOfVelocityZeroAsARelease) {
  EngineRig rig(128);
  lo::Looper& lp = rig.looper();
  // Learn: CC 7 for the volume, CC 20 for Rec/Play/Over, note 60 for Stop/Clear.
  lp.learnTarget = 0;
  rig.midi({0xB0, 7, 127});
  rig.period();
  lp.learnTarget = 3;
  rig.midi({0xB0, 20, 127});
  rig.period();
  lp.learnTarget = 4;
  rig.midi({0x90, 60, 100});
  rig.period();
  EXPECT_EQ(lp.learnTarget.load(), -1);
  EXPECT_EQ(lp.learnedKey[0].load(), 0xB00700u);
  EXPECT_EQ(lp.learnedKey[1].load(), 0xB01400u);
  EXPECT_EQ(lp.learnedKey[2].load(), 0x903C00u);

  rig.midi({0xB0, 7, 64});
  rig.period();
  EXPECT_FLOAT_EQ(lp.loopVolume.load(), std::pow(64.0f / 127.0f, 3.0f));
  EXPECT_EQ(lp.midiVolume.load(), -18);

  rig.midi({0xB0, 20, 0});  // any message of the learned key is a press
  rig.period();
  EXPECT_EQ(rig.state(), kRecording);
  rig.until(rig.fed() + 48000);
  EngineRig::later(1000);
  rig.midi({0xB0, 20, 127});
  rig.periods(2);
  EXPECT_EQ(rig.state(), kPlaying);

  struct Case {
    std::uint8_t status, velocity;
    bool holding;  // a press starts the hold timing, a release ends it
  };
  const Case cases[] = {{0x90, 100, true}, {0x90, 0, false}, {0x90, 100, true}, {0x80, 64, false}};
  for (const Case& c : cases) {
    rig.midi({c.status, 60, c.velocity});
    rig.period();
    std::lock_guard<std::mutex> guard(rig.shared().control);
    EXPECT_EQ(lp.stopHoldSince >= 0, c.holding);
  }
  EXPECT_EQ(rig.state(), kStopped) << "stop mode IMMEDIATE";
}

TEST(RundleEngine, TheTempoIsTheLoopsBeatsBetweenSeventyAndOneHundredFifty) {
  struct Case {
    std::int64_t frames;
    int beatsPerBar;
    double bpm;
  };
  const Case cases[] = {
      {72000, 4, 80.0},  {96000, 4, 120.0}, {72000, 3, 120.0}, {48000, 4, 120.0},
      {240000, 4, 96.0}, {72000, 33, 0.0},  {72000, 7, 280.0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(lo::loopTempo(c.frames, c.beatsPerBar, 48000), c.bpm) << c.frames << " frames, " << c.beatsPerBar;
}

}  // namespace
}  // namespace kelvo::test
