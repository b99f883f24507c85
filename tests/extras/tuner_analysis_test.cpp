// The tuner's analysis without JACK: note names, the accuracy over the
// guitar's and keyboard's tuning range, silence and noise.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "extras/tuner/analysis.h"
#include "extras/tuner/pitch_tracker.h"

namespace {

using tuner::PitchTracker;

constexpr double kRate = 48000.0;

std::vector<float> note(double frequency, int harmonics, double seconds) {
  std::vector<float> x(static_cast<std::size_t>(kRate * seconds));
  for (std::size_t i = 0; i < x.size(); ++i) {
    double s = 0.0;
    for (int k = 1; k <= harmonics; ++k) s += std::sin(2.0 * M_PI * frequency * k * i / kRate + k) / k;
    x[i] = static_cast<float>(0.25 * s);
  }
  return x;
}

TEST(TunerAnalysis, NamesTheNearestNoteAndTheCents) {
  const struct {
    double frequency;
    const char* note;
    int octave;
    double cents;
  } cases[] = {
      {440.0, "A", 4, 0.0},     {41.2034, "E", 1, 0.0},  {27.5, "A", 0, 0.0},      {261.626, "C", 4, 0.0},
      {466.164, "A#", 4, 0.0},  {452.63, "A", 4, 49.0},  {427.72, "A", 4, -49.0},  {1318.51, "E", 6, 0.0},
      {32.7032, "C", 1, 0.0},   {30.8677, "B", 0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frequency);
    TunerReading r{};
    tuner::nameNote(c.frequency, r);
    EXPECT_STREQ(r.note, c.note);
    EXPECT_EQ(r.octave, c.octave);
    EXPECT_NEAR(r.cents, c.cents, 0.02);
    EXPECT_DOUBLE_EQ(r.frequency, c.frequency);
  }
}

// Pure and harmonic tones from E1 to 1.3 kHz, in tune and detuned: within
// a cent once the window holds the note.
TEST(TunerAnalysis, WithinACentFromE1To1300Hz) {
  for (int harmonics : {1, 5}) {
    for (double base : {41.2034, 46.2493, 61.7354, 82.4069, 123.471, 196.0, 261.626, 392.0, 523.251, 783.991, 1046.5,
                        1300.0}) {
      for (double detune : {-49.0, -12.0, 0.0, 7.0, 33.0}) {
        const double f = base * std::pow(2.0, detune / 1200.0);
        SCOPED_TRACE(std::to_string(f) + " Hz, " + std::to_string(harmonics) + " harmonics");
        PitchTracker tracker(kRate);
        ASSERT_TRUE(tracker.ok());
        const std::vector<float> x = note(f, harmonics, 0.3);
        double worst = 0.0;
        int frames = 0;
        for (std::size_t at = 0; at + 128 <= x.size(); at += 128) {
          if (!tracker.push(&x[at], 128) || at + 128 < PitchTracker::kWindow) continue;  // not yet a whole window
          const TunerReading& r = tracker.reading();
          ASSERT_TRUE(r.hasNote);
          worst = std::max(worst, std::fabs(1200.0 * std::log2(r.frequency / f)));
          ++frames;
        }
        EXPECT_GT(frames, 10);
        EXPECT_LE(worst, 1.0);
      }
    }
  }
}

TEST(TunerAnalysis, SilenceAndNoiseAreNoNote) {
  PitchTracker tracker(kRate);
  std::vector<float> quiet(24000, 0.0f);
  tracker.push(quiet.data(), quiet.size());
  EXPECT_FALSE(tracker.reading().hasNote);
  EXPECT_GT(tracker.reading().sequence, 40u);

  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
  std::vector<float> hiss(24000);
  for (float& s : hiss) s = noise(random);
  int notes = 0;
  for (std::size_t at = 0; at < hiss.size(); at += 512) {
    tracker.push(&hiss[at], 512);
    notes += tracker.reading().hasNote;
  }
  EXPECT_EQ(notes, 0);

  // A tone far below the lowest string: no note either.
  const std::vector<float> rumble = note(12.0, 1, 0.5);
  tracker.push(rumble.data(), rumble.size());
  EXPECT_FALSE(tracker.reading().hasNote);
}

// The input breaks off (a period the server skipped) and goes on with
// another note: the reading from before stays until the new note fills a
// whole window, and is never anything in between.
TEST(TunerAnalysis, AfterABreakTheLastReadingStandsUntilTheNewNoteIsIn) {
  PitchTracker tracker(kRate);
  const std::vector<float> first = note(110.0, 5, 0.3);
  const std::vector<float> second = note(196.0, 5, 0.3);
  tracker.push(first.data(), first.size());
  ASSERT_TRUE(tracker.reading().hasNote);
  ASSERT_NEAR(tracker.reading().frequency, 110.0, 0.05);
  tracker.restart();
  for (std::size_t at = 0; at + 128 <= second.size(); at += 128) {
    if (!tracker.push(&second[at], 128)) continue;
    const TunerReading& r = tracker.reading();
    ASSERT_TRUE(r.hasNote);
    const double f = at + 128 < PitchTracker::kWindow ? 110.0 : 196.0;
    EXPECT_LE(std::fabs(1200.0 * std::log2(r.frequency / f)), 1.0) << at << ": " << r.frequency;
  }
  // Silence after a break: no note, as always.
  tracker.restart();
  std::vector<float> quiet(8192, 0.0f);
  tracker.push(quiet.data(), quiet.size());
  EXPECT_FALSE(tracker.reading().hasNote);
}

// A note the server keeps playing while it skips the tuner for a period
// now and then: 128 samples of it never arrive. Periods are fed as the JACK
// thread feeds them, one hop at a time, each hop's reading checked.
// Returns the worst error in cents once the note first showed.
double worstWithSkippedPeriods(double frequency, bool frameTimesTellTheBreak) {
  tuner::Analysis analysis(kRate);
  analysis.start();
  const std::vector<float> x = note(frequency, 5, 0.8);
  jack_nframes_t frameTime = 1000;
  double worst = 0.0;
  bool shown = false;
  std::size_t at = 0;
  for (int period = 0; at + 128 <= x.size(); ++period) {
    if (period % 37 == 36) {  // the server skips us: those samples are lost
      at += 128;
      if (frameTimesTellTheBreak) frameTime += 128;
    }
    analysis.feed(&x[at], 128, frameTime);
    at += 128;
    frameTime += 128;
    if (period % 4 != 3) continue;
    const unsigned long before = analysis.reading().sequence;
    for (int wait = 0; wait < 2000 && analysis.reading().sequence == before; ++wait)
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    const TunerReading r = analysis.reading();
    shown = shown || r.hasNote;
    if (shown) worst = std::max(worst, r.hasNote ? std::fabs(1200.0 * std::log2(r.frequency / frequency)) : 100.0);
  }
  analysis.stop();
  return worst;
}

TEST(TunerAnalysis, SkippedPeriodsNeverShowAWrongReading) {
  for (double f : {82.4069, 329.628, 1318.51}) {
    SCOPED_TRACE(f);
    EXPECT_LE(worstWithSkippedPeriods(f, true), 1.0);
  }
  // Had the frame times not told the break, the lost samples would show.
  EXPECT_GT(worstWithSkippedPeriods(329.628, false), 1.0);
}

}  // namespace
