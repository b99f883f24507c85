// A board change heard at the master output: with a sine playing through a
// board of Debian LADSPA amplifiers at 0 dB (LinFxRunner clients), loading
// another board may not make the output jump by more than the sine's own
// largest step from one sample to the next. The master output is recorded
// from before the load starts until after it has returned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "host/audio/board_loading.h"
#include "tests/effects/effect_fixture.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

constexpr float kAmplitude = 0.25f;
constexpr float kFrequency = 220.0f;
constexpr int kRate = 48000;
constexpr std::size_t kPeriod = 128;
// Steady sine recorded on either side of the load, in periods (~0.1 s).
constexpr unsigned kSteadyPeriods = 40;
constexpr int kSteadySamples = 2400;  // the first and last 50 ms are looked at
// An attempt an xrun may have spoilt is made again, this often at most.
constexpr int kAttempts = 4;

// The sine's largest step from one sample to the next (at its zero crossings).
double sineStep() { return 2.0 * M_PI * kFrequency / kRate * kAmplitude; }
// What a step may exceed it by: float rounding in the dozen clients on the
// way (-100 dBFS, where a click is hundreds of times the sine's step).
constexpr double kRounding = 1e-5;

struct Step {
  double size = 0.0;
  std::size_t at = 0;  // the sample after the step
};

Step largestStep(const std::vector<float>& x) {
  Step largest;
  for (std::size_t n = 1; n < x.size(); ++n) {
    const double step = std::fabs(static_cast<double>(x[n]) - x[n - 1]);
    if (step > largest.size) largest = {step, n};
  }
  return largest;
}

float peakOf(const std::vector<float>& x, std::size_t from, std::size_t to) {
  float peak = 0.0f;
  for (std::size_t n = from; n < to && n < x.size(); ++n) peak = std::max(peak, std::fabs(x[n]));
  return peak;
}

// The longest run of samples that are exactly 0.
std::size_t longestSilence(const std::vector<float>& x) {
  std::size_t longest = 0, run = 0;
  for (float v : x) {
    run = v == 0.0f ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// One recorded board change, and whether an xrun may have spoilt it.
struct Change {
  std::vector<float> output;
  unsigned gaps = 0;
  unsigned xruns = 0;
  bool overflowed = false;
  bool disturbed() const { return gaps != 0 || xruns != 0; }
};

class BoardChange : public EffectTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EffectTest::SetUp());
    ASSERT_TRUE(tone.start("tone", kAmplitude, kFrequency));
    ASSERT_TRUE(recorder.start("recorder", 60.0));
    ASSERT_TRUE(recorder.connectFrom("master:out1", "in1"));
    // The dummy server's capture ports carry silence: the tone is the
    // guitar input that the wiring sends into the first slot.
    ChainLock lock(chain);
    chain->captureSource[0] = jack_port_by_name(chain->client.get(), (tone.name() + ":out1").c_str());
    ASSERT_NE(chain->captureSource[0], nullptr);
  }

  // A board of `size` amplifiers at their default gain of 0 dB, switched
  // on, each its own file (so its own client, not a clone of the one before).
  std::vector<BoardSlotRecord> amplifiers(const std::string& board, int size) {
    std::vector<BoardSlotRecord> slots(static_cast<std::size_t>(chain->numSlots));
    for (int i = 0; i < size; ++i) {
      const std::string path = env.home().path("plugins/" + board + "_" + std::to_string(i) + ".so");
      fs::create_directories(fs::path(path).parent_path());
      if (!fs::exists(path)) fs::create_symlink(kGain, path);
      slots[static_cast<std::size_t>(i)].effect = path;
      slots[static_cast<std::size_t>(i)].active = "1";
    }
    return slots;
  }

  // Loads `next` while the master output is recorded, from a steady sine
  // through the board before it to a steady sine through `next`.
  Change recordChange(const std::vector<BoardSlotRecord>& next) {
    awaitHeard();
    Change change;
    const unsigned xrunsBefore = chain->xrunCount.load();
    recorder.record();
    EXPECT_TRUE(recorder.awaitPeriods(kSteadyPeriods));
    chainLoadBoard(chain, next);
    EXPECT_TRUE(recorder.awaitPeriods(kSteadyPeriods));
    recorder.stop();
    change.output = recorder.samples();
    change.gaps = recorder.gaps();
    change.overflowed = recorder.overflowed();
    change.xruns = chain->xrunCount.load() - xrunsBefore;
    return change;
  }

  // A load returns while the outputs fade back in: until they are heard.
  void awaitHeard() {
    EXPECT_TRUE(eventually([&] { return chain->fadeLevel.load() == 1.0f; }, 20000));
  }

  SignalRecorder recorder;
};

struct Size {
  const char* what;
  int effects;
};
void PrintTo(const Size& size, std::ostream* os) { *os << size.effects << " effects"; }

class BoardChangeOfSize : public BoardChange, public ::testing::WithParamInterface<Size> {};

TEST_P(BoardChangeOfSize, IsNeverHeardAsAClick) {
  const int size = GetParam().effects;
  const std::vector<BoardSlotRecord> first = amplifiers("first", size), second = amplifiers("second", size);
  const double bound = sineStep() + kRounding;

  Change change;
  Step step;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    chainLoadBoard(chain, first);
    for (int i = 0; i < size; ++i) ASSERT_NE(slot(i), nullptr) << "slot " << i;
    change = recordChange(second);
    for (int i = 0; i < size; ++i) ASSERT_NE(slot(i), nullptr) << "slot " << i;
    ASSERT_FALSE(change.overflowed) << "the recording ran out of room";
    ASSERT_GT(change.output.size(), 2 * kSteadyPeriods * kPeriod);
    step = largestStep(change.output);
    const std::size_t steady = kSteadyPeriods * kPeriod;
    const Step during = largestStep(std::vector<float>(change.output.begin() + steady, change.output.end() - steady));
    std::printf("%d effects, attempt %d: largest step %.5f (the sine's own %.5f) at sample %zu of %zu, "
                "%.5f while the board changed, %zu silent samples, %u gaps, %u xruns\n",
                size, attempt, step.size, sineStep(), step.at, change.output.size(), during.size,
                longestSilence(change.output), change.gaps, change.xruns);
    // A server that skipped periods can make a step of its own; only then
    // is the change recorded again.
    if (step.size <= bound || !change.disturbed()) break;
  }
  EXPECT_LE(step.size, bound) << "a click " << step.at << " samples into the recording"
                              << (change.disturbed() ? " (every attempt met an xrun)" : "");

  // What was measured is the sine through each board, heard in full on
  // either side, with silence between them while the slots changed.
  const std::vector<float>& x = change.output;
  const Step head = largestStep(std::vector<float>(x.begin(), x.begin() + kSteadySamples));
  EXPECT_GT(head.size, 0.95 * sineStep()) << "the sine's own steps";
  EXPECT_NEAR(peakOf(x, 0, kSteadySamples), kAmplitude, 0.01f * kAmplitude) << "before the load";
  EXPECT_NEAR(peakOf(x, x.size() - kSteadySamples, x.size()), kAmplitude, 0.01f * kAmplitude) << "after the load";
  EXPECT_GE(longestSilence(x), kPeriod) << "nothing reaches the output while the slots change";
}

INSTANTIATE_TEST_SUITE_P(Boards, BoardChangeOfSize,
                         ::testing::Values(Size{"OneEffect", 1}, Size{"TwelveEffects", 12}),
                         [](const ::testing::TestParamInfo<Size>& info) { return std::string(info.param.what); });

// Blocks of this many samples hold a whole cycle of the tone: the peak of
// each is the tone's own when it is heard in full.
constexpr std::size_t kBlock = 256;

// Samples in blocks whose peak is below 90 % of the tone's.
std::size_t samplesBelowFullLevel(const std::vector<float>& x) {
  std::size_t below = 0;
  for (std::size_t from = 0; from + kBlock <= x.size(); from += kBlock)
    if (peakOf(x, from, from + kBlock) < 0.9f * kAmplitude) below += kBlock;
  return below;
}

// The board before goes on playing while the new one starts: with a client
// that takes a second and a half to open its JACK client, the output is
// below its full level for a small part of the load only (the two fades
// and the change), not for the whole of it.
TEST_F(BoardChange, TheOldBoardPlaysWhileTheNewOneStarts) {
  chainLoadBoard(chain, amplifiers("first", 2));
  std::vector<BoardSlotRecord> next = amplifiers("second", 1);
  next[1].effect = writeSim("Slow.dll", R"({"name": "Slow", "inputs": 2, "outputs": 2, "setup_delay_ms": 1500})");
  next[1].active = "1";
  awaitHeard();
  recorder.record();
  ASSERT_TRUE(recorder.awaitPeriods(kSteadyPeriods));
  const std::size_t before = recorder.recorded();
  ASSERT_TRUE(chainLoadBoard(chain, next));
  const std::size_t during = recorder.recorded() - before;
  ASSERT_TRUE(recorder.awaitPeriods(kSteadyPeriods));
  recorder.stop();
  ASSERT_NE(slot(1), nullptr);
  EXPECT_STREQ(slot(1)->title, "Slow");
  const std::vector<float> x = recorder.samples();
  const std::size_t below = samplesBelowFullLevel(x);
  std::printf("the load took %zu samples, %zu of them below full level\n", during, below);
  EXPECT_GT(during, static_cast<std::size_t>(kRate));  // the slow client was waited for
  EXPECT_LT(below, during / 4) << "the old board was not heard while the new one started";
  EXPECT_GT(below, 0u) << "the change itself is faded";
  EXPECT_NEAR(peakOf(x, x.size() - kSteadySamples, x.size()), kAmplitude, 0.01f * kAmplitude) << "the new board";
}

// A board none of whose pedals loads is not put in: the board before plays
// on, never faded, with the same pedals.
TEST_F(BoardChange, ABoardThatCannotLoadLeavesTheOldOnePlaying) {
  chainLoadBoard(chain, amplifiers("first", 2));
  Pedal* const playing[2] = {slot(0), slot(1)};
  ASSERT_NE(playing[0], nullptr);
  std::vector<BoardSlotRecord> broken(static_cast<std::size_t>(chain->numSlots));
  for (int i = 0; i < 2; ++i) broken[static_cast<std::size_t>(i)].effect = env.home().path("plugins/missing.so");
  const Change change = [&] {
    Change c;
    awaitHeard();
    recorder.record();
    EXPECT_TRUE(recorder.awaitPeriods(kSteadyPeriods));
    EXPECT_FALSE(chainLoadBoard(chain, broken));
    EXPECT_TRUE(recorder.awaitPeriods(kSteadyPeriods));
    recorder.stop();
    c.output = recorder.samples();
    return c;
  }();
  EXPECT_EQ(slot(0), playing[0]);
  EXPECT_EQ(slot(1), playing[1]);
  EXPECT_EQ(samplesBelowFullLevel(change.output), 0u);
  EXPECT_EQ(longestSilence(change.output), 0u);
}

// The measure hears a change nobody faded: the tone cut off from the board
// and put back a few times, wherever its phase stands, jumps by far more
// than the sine's own step.
TEST_F(BoardChange, AnUnfadedCutIsHeardAsAClick) {
  chainLoadBoard(chain, amplifiers("first", 1));
  ASSERT_NE(slot(0), nullptr);
  const std::string from = tone.name() + ":out1";
  const std::string to = std::string(slot(0)->clientName) + ":in1";
  recorder.record();
  ASSERT_TRUE(recorder.awaitPeriods(kSteadyPeriods));
  for (int cut = 0; cut < 3; ++cut) {
    ASSERT_EQ(jack_disconnect(tone.client(), from.c_str(), to.c_str()), 0);
    ASSERT_TRUE(recorder.awaitPeriods(8));
    ASSERT_EQ(jack_connect(tone.client(), from.c_str(), to.c_str()), 0);
    ASSERT_TRUE(recorder.awaitPeriods(8));
  }
  recorder.stop();
  const Step step = largestStep(recorder.samples());
  std::printf("unfaded cuts: largest step %.5f (the sine's own %.5f)\n", step.size, sineStep());
  EXPECT_GT(step.size, 3.0 * sineStep());
}

}  // namespace
}  // namespace kelvo::test
