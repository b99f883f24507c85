#include "extras/tuner/pitch_tracker.h"

#include <aubio/aubio.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>

namespace tuner {

namespace {

constexpr double kPi = 3.14159265358979323846;
// The refinement's two windows: 2048 samples, 512 apart. The advance of the
// fundamental's phase over 512 samples is unambiguous within +-47 Hz of
// the estimate at 48 kHz, far wider than YIN's error.
constexpr std::size_t kRefineWindow = 2048;
constexpr std::size_t kRefineHop = 512;

const char* const kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// The windowed projection of `x` on a complex tone of `frequency`.
std::complex<double> project(const float* x, const std::vector<float>& hann, double frequency, double sampleRate) {
  const std::complex<double> step = std::polar(1.0, -2.0 * kPi * frequency / sampleRate);
  std::complex<double> phasor = 1.0;
  std::complex<double> sum = 0.0;
  for (std::size_t n = 0; n < hann.size(); ++n) {
    sum += static_cast<double>(hann[n] * x[n]) * phasor;
    phasor *= step;
  }
  return sum;
}

}  // namespace

void nameNote(double frequency, TunerReading& reading) {
  const double midi = 69.0 + 12.0 * std::log2(frequency / 440.0);
  const long nearest = std::lround(midi);
  const int index = static_cast<int>(((nearest % 12) + 12) % 12);
  std::snprintf(reading.note, sizeof reading.note, "%s", kNoteNames[index]);
  reading.octave = static_cast<int>(std::floor(static_cast<double>(nearest) / 12.0)) - 1;
  reading.cents = (midi - static_cast<double>(nearest)) * 100.0;
  reading.frequency = frequency;
}

PitchTracker::PitchTracker(double sampleRate)
    : sampleRate_(sampleRate), window_(kWindow, 0.0f), hann_(kRefineWindow) {
  pitch_ = new_aubio_pitch("yinfast", kWindow, kHop, static_cast<uint_t>(sampleRate));
  if (pitch_ == nullptr) return;
  aubio_pitch_set_unit(pitch_, "Hz");
  aubio_pitch_set_silence(pitch_, -70.0f);
  hopIn_ = new_fvec(kHop);
  result_ = new_fvec(1);
  for (std::size_t n = 0; n < kRefineWindow; ++n)
    hann_[n] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(n) / (kRefineWindow - 1)));
}

PitchTracker::~PitchTracker() {
  if (pitch_ != nullptr) del_aubio_pitch(pitch_);
  if (hopIn_ != nullptr) del_fvec(hopIn_);
  if (result_ != nullptr) del_fvec(result_);
}

bool PitchTracker::push(const float* samples, std::size_t count) {
  bool analysed = false;
  while (count > 0 && pitch_ != nullptr) {
    const std::size_t n = std::min(count, kHop - pending_);
    std::memcpy(hopIn_->data + pending_, samples, n * sizeof(float));
    pending_ += n;
    samples += n;
    count -= n;
    if (pending_ < kHop) break;
    pending_ = 0;
    std::memmove(window_.data(), window_.data() + kHop, (kWindow - kHop) * sizeof(float));
    std::memcpy(window_.data() + (kWindow - kHop), hopIn_->data, kHop * sizeof(float));
    analyse();
    analysed = true;
  }
  return analysed;
}

void PitchTracker::restart() {
  std::fill(window_.begin(), window_.end(), 0.0f);
  pending_ = 0;
  settling_ = sounding_ > 0 || settling_;
  sounding_ = 0;
}

// RMS of the newest `samples` of the window.
double PitchTracker::level(std::size_t samples) const {
  double sum = 0.0;
  for (std::size_t i = kWindow - samples; i < kWindow; ++i) sum += static_cast<double>(window_[i]) * window_[i];
  return std::sqrt(sum / static_cast<double>(samples));
}

void PitchTracker::analyse() {
  aubio_pitch_do(pitch_, hopIn_, result_);
  const double estimate = result_->data[0];
  const double confidence = aubio_pitch_get_confidence(pitch_);
  ++reading_.sequence;
  if (level(kHop) < kSilence) {
    sounding_ = 0;
    settling_ = false;
  } else {
    sounding_ += kHop;
  }
  if (sounding_ < kWindow && settling_) return;  // the reading from before the break stands
  settling_ = false;
  if (sounding_ < kWindow || confidence < kConfidence || !(estimate >= kLowest && estimate <= kHighest)) {
    reading_.hasNote = 0;
    return;
  }
  nameNote(estimate > kRefineAbove ? refine(estimate) : estimate, reading_);
  reading_.hasNote = 1;
}

// The fundamental's phase advances by 2 pi f H / rate from one window to
// the next, H samples later, whatever the window does to its amplitude:
// the advance gives f, the estimate picks the turn.
double PitchTracker::refine(double estimate) const {
  const float* last = window_.data() + (kWindow - kRefineWindow);
  const float* before = last - kRefineHop;
  const std::complex<double> a = project(before, hann_, estimate, sampleRate_);
  const std::complex<double> b = project(last, hann_, estimate, sampleRate_);
  if (std::abs(a) == 0.0 || std::abs(b) == 0.0) return estimate;
  const double advance = std::arg(b / a);
  const double expected = 2.0 * kPi * estimate * kRefineHop / sampleRate_;
  const double turns = std::round((expected - advance) / (2.0 * kPi));
  const double refined = (advance + 2.0 * kPi * turns) * sampleRate_ / (2.0 * kPi * kRefineHop);
  // A window that straddles a change of note gives nonsense: keep YIN's.
  return std::fabs(refined / estimate - 1.0) < 0.01 ? refined : estimate;
}

}  // namespace tuner
