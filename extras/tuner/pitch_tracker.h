// The tuner's analysis: aubio's YIN (its FFT form) on a 4096-sample window
// every 512 samples, refined above 250 Hz, where YIN's interpolation of the
// period drifts towards a cent, by the phase advance of the fundamental
// between two windows. A note is shown only once the whole window holds
// it: a window that still reaches back into the silence before the note
// reads a few cents off. Runs on the analysis thread, never on the JACK one.
#pragma once

#include <aubio/aubio.h>

#include <cstddef>
#include <vector>

#include "extras/common/kelvo_tuner.h"

namespace tuner {

// Note name, octave and cents of a frequency (A4 = 440 Hz).
void nameNote(double frequency, TunerReading& reading);

class PitchTracker {
 public:
  static constexpr std::size_t kWindow = 4096;
  static constexpr std::size_t kHop = 512;
  static constexpr double kLowest = 30.0;      // Hz: below B0, nothing to tune
  static constexpr double kHighest = 2000.0;
  static constexpr double kRefineAbove = 250.0;
  static constexpr double kSilence = 0.001;    // RMS of the window: -60 dBFS
  static constexpr double kConfidence = 0.8;

  explicit PitchTracker(double sampleRate);
  ~PitchTracker();
  PitchTracker(const PitchTracker&) = delete;
  PitchTracker& operator=(const PitchTracker&) = delete;

  bool ok() const { return pitch_ != nullptr; }

  // Takes samples; analyses every full hop. True when a frame was analysed.
  bool push(const float* samples, std::size_t count);

  // The input broke off and goes on here: what came before is forgotten,
  // and the last reading stays until a whole window of the new input is in.
  void restart();

  const TunerReading& reading() const { return reading_; }

 private:
  void analyse();
  double refine(double estimate) const;
  double level(std::size_t samples) const;

  double sampleRate_;
  aubio_pitch_t* pitch_ = nullptr;
  fvec_t* hopIn_ = nullptr;
  fvec_t* result_ = nullptr;
  std::vector<float> window_;  // the last kWindow samples, oldest first
  std::vector<float> hann_;    // for the refinement's windows
  std::size_t pending_ = 0;    // samples of the current hop taken so far
  std::size_t sounding_ = 0;   // samples since the input last fell silent or broke off
  bool settling_ = false;      // broke off while sounding: keep the last reading meanwhile
  TunerReading reading_{};
};

}  // namespace tuner
