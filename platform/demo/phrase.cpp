/*
 * Renders the built-in riff as one loop, and reads or writes mono loops as sound files through
 * libsndfile. pluckedPhrase has pluckedString make each note, adds the notes into a loop whose
 * index wraps round at the end, then takes out the mean and scales the peak. readPhraseFile
 * averages the channels of a file and converts the rate only when it differs. The functions share
 * no state; the file functions report failure through `error` with an empty or false result.
 */
#include "platform/demo/phrase.h"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace kelvo::demo {

namespace {

// How long a plucked string takes to fall by 60 dB.
constexpr double kRingSeconds = 1.6;
// A string is rendered this long: shorter than the loop, so its tail wraps
// round the loop at most once, and long enough to have fallen below -70 dB.
constexpr double kNoteSeconds = 1.9;
// The end of each string is ramped to zero over this time, so cutting it off makes no click.
constexpr double kFadeSeconds = 0.05;

struct Note {
  double beat;  // in eighth notes from the start of the bar
  double hz;
  float velocity;
};

// E minor pentatonic, low E first.
constexpr Note kRiff[] = {
    {0, 82.41, 1.0f},  {1, 164.81, 0.7f}, {2, 196.00, 0.8f}, {3, 220.00, 0.7f},
    {4, 246.94, 0.9f}, {5, 220.00, 0.7f}, {6, 196.00, 0.8f}, {7, 146.83, 0.8f},
};
constexpr double kEighthSeconds = kPhraseSeconds / 8.0;

// A small generator of its own, so the phrase is the same on every machine.
class Noise {
 public:
  explicit Noise(unsigned seed) : state_(seed * 2654435761u + 1u) {}
  float next() {
    state_ = state_ * 1664525u + 1013904223u;
    // The top 24 bits fit a float exactly and give 0 to just under 2 after the division, so the
    // result lies in -1 up to but not including 1. The low bits dropped by the shift repeat after
    // short periods in a generator of this kind.
    return static_cast<float>(state_ >> 8) / static_cast<float>(1u << 23) - 1.0f;
  }

 private:
  std::uint32_t state_;
};

std::size_t framesOf(double seconds, int sampleRate) {
  return static_cast<std::size_t>(std::llround(seconds * sampleRate));
}

void normalise(std::vector<float>& samples, float peak) {
  float loudest = 0.0f;
  for (float s : samples) loudest = std::max(loudest, std::fabs(s));
  // Silence stays as it is: scaling it would divide by zero.
  if (loudest <= 0.0f) return;
  for (float& s : samples) s *= peak / loudest;
}

void removeOffset(std::vector<float>& samples) {
  if (samples.empty()) return;
  double sum = 0.0;
  for (float s : samples) sum += s;
  const auto mean = static_cast<float>(sum / static_cast<double>(samples.size()));
  for (float& s : samples) s -= mean;
}

// Lets the unique_ptr close the file on each way out of a function, early returns included.
struct SndfileClose {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SndfileClose>;

std::vector<float> resampled(const std::vector<float>& in, int fromRate, int toRate, std::string& error) {
  const double ratio = static_cast<double>(toRate) / fromRate;
  // One frame more than the rounded-up length leaves the converter room; the resize below cuts the
  // buffer to what it really produced.
  std::vector<float> out(static_cast<std::size_t>(std::ceil(static_cast<double>(in.size()) * ratio)) + 1);
  SRC_DATA data{};
  data.data_in = in.data();
  data.input_frames = static_cast<long>(in.size());
  data.data_out = out.data();
  data.output_frames = static_cast<long>(out.size());
  data.src_ratio = ratio;
  if (const int status = src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 1); status != 0) {
    error = src_strerror(status);
    return {};
  }
  out.resize(static_cast<std::size_t>(data.output_frames_gen));
  return out;
}

}  // namespace

std::vector<float> pluckedString(int sampleRate, double hz, double seconds, unsigned seed) {
  // The averaging filter delays by half a sample: the string is that much
  // shorter than a whole period.
  const auto length = static_cast<std::size_t>(std::max(2L, std::lround(sampleRate / hz - 0.5)));
  // 60 dB is a factor of 1000, spread over the hz * kRingSeconds periods of the ring time: 82.41
  // Hz makes about 132 periods, so each keeps about 0.949 of the level.
  const double lossPerPeriod = std::pow(10.0, -3.0 / (hz * kRingSeconds));
  std::vector<float> string(length);
  Noise noise(seed);
  for (float& s : string) s = noise.next();
  // A softer pick: the burst's highest partials smoothed away once.
  for (std::size_t i = length - 1; i > 0; --i) string[i] = 0.5f * (string[i] + string[i - 1]);

  std::vector<float> out(framesOf(seconds, sampleRate));
  std::size_t at = 0;
  for (float& sample : out) {
    sample = string[at];
    const std::size_t next = at + 1 == length ? 0 : at + 1;
    // The old value has gone out already, so the first period heard is the raw burst. Averaging
    // with the neighbour on every round dulls the high partials faster than the low ones.
    string[at] = static_cast<float>(lossPerPeriod * 0.5 * (string[at] + string[next]));
    at = next;
  }
  return out;
}

std::vector<float> pluckedPhrase(int sampleRate) {
  std::vector<float> loop(framesOf(kPhraseSeconds, sampleRate), 0.0f);
  const std::size_t fade = framesOf(kFadeSeconds, sampleRate);
  unsigned seed = 1;
  for (const Note& note : kRiff) {
    std::vector<float> string = pluckedString(sampleRate, note.hz, kNoteSeconds, seed++);
    for (std::size_t i = 0; i < fade && i < string.size(); ++i)
      string[string.size() - 1 - i] *= static_cast<float>(i) / static_cast<float>(fade);
    // At 48000 the last note starts at sample 84000 and is 91200 long, so it runs past the loop's
    // 96000 and ends at index 79199 of the next round.
    const std::size_t start = framesOf(note.beat * kEighthSeconds, sampleRate);
    for (std::size_t i = 0; i < string.size(); ++i) loop[(start + i) % loop.size()] += note.velocity * string[i];
  }
  // Before normalise, since taking out the mean moves the peak.
  removeOffset(loop);
  normalise(loop, kPhrasePeak);
  return loop;
}

std::vector<float> readPhraseFile(const std::string& path, int sampleRate, std::string& error) {
  SF_INFO info{};
  SoundFile file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) {
    // No handle exists after a failed open, so the library's general error is asked for.
    error = sf_strerror(nullptr);
    return {};
  }
  if (info.channels < 1 || info.frames <= 0) {
    error = "no sound in the file";
    return {};
  }
  std::vector<float> frames(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
  const sf_count_t read = sf_readf_float(file.get(), frames.data(), info.frames);
  // Sized by the frames really read, which can be fewer than the header announced.
  std::vector<float> mono(static_cast<std::size_t>(std::max<sf_count_t>(read, 0)));
  for (std::size_t i = 0; i < mono.size(); ++i) {
    float sum = 0.0f;
    for (int c = 0; c < info.channels; ++c) sum += frames[i * static_cast<std::size_t>(info.channels) + static_cast<std::size_t>(c)];
    mono[i] = sum / static_cast<float>(info.channels);
  }
  if (mono.empty()) {
    error = "no sound in the file";
    return {};
  }
  if (info.samplerate == sampleRate) return mono;
  return resampled(mono, info.samplerate, sampleRate, error);
}

bool writePhraseFile(const std::string& path, const std::vector<float>& samples, int sampleRate, std::string& error) {
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SoundFile file(sf_open(path.c_str(), SFM_WRITE, &info));
  if (!file) {
    error = sf_strerror(nullptr);
    return false;
  }
  const auto count = static_cast<sf_count_t>(samples.size());
  if (sf_writef_float(file.get(), samples.data(), count) != count) {
    error = sf_strerror(file.get());
    return false;
  }
  return true;
}

}  // namespace kelvo::demo
