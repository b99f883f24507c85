// The tuner's analysis without JACK: note names, the accuracy over the
// guitar's and keyboard's tuning range, silence and noise.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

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

}  // namespace
