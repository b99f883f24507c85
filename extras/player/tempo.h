// The player's tempo arithmetic: the tempo a loop file suggests, and the
// speed and loop length that fit a file to a tempo.
#pragma once

#include <cstdint>

namespace kelvo::player {

// Beats per minute of `beats` beats lasting `seconds`.
double lengthToBpm(double seconds, double beats);

// The tempo of a loop of `seconds` in a bar of `beatsPerBar`: the first of
// 1, 2, 4, 8, 16 beats (an odd bar: b, 2b, 4b ... beats) that gives 70 to
// 150 bpm, else the last one tried; 0 for an odd bar above 31 beats or no
// length.
double searchTempo(double seconds, int beatsPerBar);

// How a file of `seconds` fits `tempo`: the beat count whose tempo is at
// least three quarters of it (b, then 2, 4 ... 32 beats, or 2b, 4b ... for
// an odd bar), the speed that makes it `tempo`, and the loop length in
// frames at `sampleRate`. No fit (speed 0) without a length or a tempo.
struct LoopFit {
  int beats = 0;
  double fileTempo = 0.0;
  double speed = 0.0;
  std::int64_t loopFrames = -1;
};
LoopFit fitLoop(double seconds, std::int64_t framesAtOwnRate, int ownRate, int beatsPerBar, double tempo,
                int sampleRate);

}  // namespace kelvo::player
