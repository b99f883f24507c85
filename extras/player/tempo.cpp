/*
 * Turns a loop's length into a tempo, and fits a file to a wanted tempo by trying beat counts
 * until the resulting bpm comes close enough. The functions keep no state.
 */
#include "extras/player/tempo.h"

#include <cmath>

namespace kelvo::player {
namespace {

constexpr double kLowTempo = 70.0;
constexpr double kHighTempo = 150.0;
constexpr int kMostBeats = 32;
constexpr double kLowestRatio = 0.75;

bool odd(int n) { return n % 2 != 0; }

}  // namespace

double lengthToBpm(double seconds, double beats) { return seconds > 0.0 ? beats * 60.0 / seconds : 0.0; }

double searchTempo(double seconds, int beatsPerBar) {
  // Written as a negation so that NaN is refused too.
  if (!(seconds > 0.0)) return 0.0;
  if (odd(beatsPerBar) && beatsPerBar >= kMostBeats) return 0.0;
  int beats = odd(beatsPerBar) ? beatsPerBar : 1;
  double tempo = 0.0;
  for (;;) {
    tempo = lengthToBpm(seconds, beats);
    if (tempo >= kLowTempo && tempo <= kHighTempo) return tempo;
    beats *= 2;
    // With 8 s and 4 beats per bar, counts 1 to 8 give 7.5 to 60 bpm and 16 gives 120.
    if (beats >= kMostBeats) return tempo;
  }
}

LoopFit fitLoop(double seconds, std::int64_t framesAtOwnRate, int ownRate, int beatsPerBar, double tempo,
                int sampleRate) {
  LoopFit fit;
  if (!(seconds > 0.0) || !(tempo > 0.0) || ownRate <= 0 || framesAtOwnRate <= 0) return fit;
  fit.beats = beatsPerBar;
  fit.fileTempo = lengthToBpm(seconds, fit.beats);
  // The counts after the bar's own: 2, 4 ... 32, or 2b, 4b ... for an odd bar.
  for (int step = 1; fit.fileTempo / tempo < kLowestRatio; ++step) {
    // The count can fall at first: a bar of 4 goes on with 2.
    const int next = odd(beatsPerBar) ? beatsPerBar << step : 1 << step;
    if (next > kMostBeats || next <= 0) break;
    fit.beats = next;
    fit.fileTempo = lengthToBpm(seconds, fit.beats);
  }
  if (!(fit.fileTempo > 0.0)) return fit;
  fit.speed = tempo / fit.fileTempo;
  // A file of 352800 frames at 44100 Hz is 384000 at 48000 Hz; at speed 1.25 the loop is 307200.
  fit.loopFrames = static_cast<std::int64_t>(
      std::floor(static_cast<double>(framesAtOwnRate) * sampleRate / ownRate / fit.speed));
  return fit;
}

}  // namespace kelvo::player
