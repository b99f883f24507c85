// The demo's test phrase: plucked strings at their pitch that die away, a
// bar that loops without a gap, and sound files read at the server's rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/demo/phrase.h"
#include "tests/support/audio_files.h"
#include "tests/support/temp_home.h"

namespace kelvo::test {
namespace {

using kelvo::demo::kPhrasePeak;
using kelvo::demo::kPhraseSeconds;

double rmsDb(const std::vector<float>& x, std::size_t from, std::size_t count) {
  double sum = 0.0;
  for (std::size_t i = from; i < from + count; ++i) sum += static_cast<double>(x[i]) * x[i];
  return 10.0 * std::log10(sum / static_cast<double>(count) + 1e-20);
}

// The period of the strongest repetition between 40 and 1000 Hz.
double pitchHz(const std::vector<float>& x, std::size_t from, std::size_t count, int rate) {
  const auto shortest = static_cast<std::size_t>(rate / 1000);
  const auto longest = static_cast<std::size_t>(rate / 40);
  std::size_t best = 0;
  double bestScore = -1.0;
  for (std::size_t lag = shortest; lag <= longest; ++lag) {
    double score = 0.0;
    for (std::size_t i = from; i < from + count; ++i) score += static_cast<double>(x[i]) * x[i + lag];
    if (score > bestScore) {
      bestScore = score;
      best = lag;
    }
  }
  return static_cast<double>(rate) / static_cast<double>(best);
}

TEST(Phrase, APluckedStringRingsAtItsPitchAndDiesAway) {
  struct Case {
    int rate;
    double hz;
  };
  const Case cases[] = {{48000, 82.41}, {48000, 246.94}, {44100, 146.83}, {44100, 196.00}};
  for (const Case& c : cases) {
    const std::vector<float> s = kelvo::demo::pluckedString(c.rate, c.hz, 1.5, 7);
    ASSERT_EQ(s.size(), static_cast<std::size_t>(1.5 * c.rate)) << c.hz;
    const auto tenth = static_cast<std::size_t>(c.rate / 10);
    EXPECT_NEAR(pitchHz(s, tenth, tenth, c.rate), c.hz, c.hz * 0.01) << c.rate << " Hz, string of " << c.hz;
    EXPECT_LT(rmsDb(s, s.size() - tenth, tenth), rmsDb(s, 0, tenth) - 30.0) << c.hz << " does not die away";
  }
}

TEST(Phrase, IsOneBarAtThePeakOfAGuitarAndTheSameEveryTime) {
  for (int rate : {44100, 48000}) {
    const std::vector<float> phrase = kelvo::demo::pluckedPhrase(rate);
    ASSERT_EQ(phrase.size(), static_cast<std::size_t>(kPhraseSeconds * rate)) << rate;
    float peak = 0.0f;
    for (float s : phrase) peak = std::max(peak, std::fabs(s));
    EXPECT_NEAR(peak, kPhrasePeak, 1e-6) << rate;
    EXPECT_EQ(phrase, kelvo::demo::pluckedPhrase(rate)) << rate;
  }
}

// The strength of one frequency in a stretch of samples (Goertzel), in dB.
double toneDb(const std::vector<float>& x, std::size_t from, std::size_t count, double hz, int rate) {
  const double w = 2.0 * M_PI * hz / rate;
  double s1 = 0.0, s2 = 0.0;
  for (std::size_t i = from; i < from + count; ++i) {
    const double s0 = x[i] + 2.0 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return 10.0 * std::log10(s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2 + 1e-20);
}

// Played over and over, the bar's end leads into its start as any eighth
// note leads into the next: the last string (D, plucked on the eighth
// eighth) still rings through the first eighth, as strongly as in the bar
// itself, and the step from the last sample to the first is no bigger
// than a pluck's.
TEST(Phrase, LoopsWithoutAGapOrAClick) {
  const int rate = 48000;
  const double lastString = 146.83;
  const std::vector<float> phrase = kelvo::demo::pluckedPhrase(rate);
  const std::size_t eighth = phrase.size() / 8;
  const double ringingOn = toneDb(phrase, 0, eighth, lastString, rate);
  const double whilePlucked = toneDb(phrase, 7 * eighth, eighth, lastString, rate);
  const double notPlayed = toneDb(phrase, 3 * eighth, eighth, lastString, rate);
  EXPECT_GT(ringingOn, notPlayed + 10.0) << "the last string does not ring on into the first beat";
  EXPECT_GT(ringingOn, whilePlucked - 15.0) << "the last string is cut off at the end of the bar";

  float largestStep = 0.0f;
  for (std::size_t i = 1; i < phrase.size(); ++i) largestStep = std::max(largestStep, std::fabs(phrase[i] - phrase[i - 1]));
  EXPECT_LE(std::fabs(phrase.front() - phrase.back()), largestStep);
}

TEST(Phrase, SoundFilesAreReadMixedToOneChannelAtTheServersRate) {
  TempHome home(false);
  struct Case {
    const char* what;
    int fileRate;
    int channels;
    int serverRate;
  };
  const Case cases[] = {
      {"mono at the server's rate", 48000, 1, 48000},
      {"stereo at 44.1 kHz on a 48 kHz server", 44100, 2, 48000},
      {"mono at 48 kHz on a 44.1 kHz server", 48000, 1, 44100},
  };
  for (const Case& c : cases) {
    const std::string path = home.path("tone.wav");
    const double seconds = 0.5;
    ASSERT_TRUE(writeAudioFile(path, AudioFormat::kWavFloat, c.fileRate, c.channels,
                               static_cast<std::int64_t>(seconds * c.fileRate), [&](std::int64_t i, int channel) {
                                 // The channels differ; their mix is the sine at 0.25.
                                 const float sine = 0.25f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * i / c.fileRate));
                                 return c.channels == 1 ? sine : (channel == 0 ? 2.0f * sine : 0.0f);
                               }));
    std::string error;
    const std::vector<float> read = kelvo::demo::readPhraseFile(path, c.serverRate, error);
    ASSERT_FALSE(read.empty()) << c.what << ": " << error;
    EXPECT_NEAR(static_cast<double>(read.size()), seconds * c.serverRate, 2.0) << c.what;
    std::vector<float> stereo;
    for (float s : read) stereo.insert(stereo.end(), {s, s});
    const auto frames = static_cast<std::int64_t>(read.size());
    EXPECT_NEAR(toneHz(stereo.data(), frames, c.serverRate), 440.0, 2.0) << c.what;
    EXPECT_NEAR(levelDb(stereo.data() + frames / 2, frames / 2), 20.0 * std::log10(0.25 / std::sqrt(2.0)), 0.5) << c.what;
  }
}

TEST(Phrase, AWrittenPhraseReadsBackAndBadFilesSayWhy) {
  TempHome home(false);
  const std::vector<float> phrase = kelvo::demo::pluckedPhrase(48000);
  std::string error;
  ASSERT_TRUE(kelvo::demo::writePhraseFile(home.path("phrase.wav"), phrase, 48000, error)) << error;
  EXPECT_EQ(kelvo::demo::readPhraseFile(home.path("phrase.wav"), 48000, error), phrase);

  home.writeFile(home.path("noise.wav"), "this is no sound file");
  for (const std::string& bad : {home.path("missing.wav"), home.path("noise.wav")}) {
    error.clear();
    EXPECT_TRUE(kelvo::demo::readPhraseFile(bad, 48000, error).empty()) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
  EXPECT_FALSE(kelvo::demo::writePhraseFile(home.path("no/such/folder/x.wav"), phrase, 48000, error));
}

}  // namespace
}  // namespace kelvo::test
