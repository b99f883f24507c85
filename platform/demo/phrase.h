// The test phrase the demo plays into the guitar input: a one-bar riff of
// plucked strings (Karplus-Strong), or a sound file, as one loop of mono
// samples at the audio server's rate.
#pragma once

#include <string>
#include <vector>

namespace kelvo::demo {

// The riff is one bar of eight eighth notes at 120 beats per minute.
inline constexpr double kPhraseSeconds = 2.0;
// Its loudest sample: about where a guitar's pickup peaks at the input.
inline constexpr float kPhrasePeak = 0.35f;

// One string of `hz` plucked at the start and left to ring for `seconds`;
// `seed` picks the noise of the pluck.
std::vector<float> pluckedString(int sampleRate, double hz, double seconds, unsigned seed);

// The riff, exactly kPhraseSeconds long. Strings still ringing at the end
// of the bar ring on at its start, as when the riff is played again, so
// the loop repeats without a seam.
std::vector<float> pluckedPhrase(int sampleRate);

// A sound file with its channels mixed to one and converted to
// `sampleRate`; empty, with `error` saying why, when it cannot be read.
std::vector<float> readPhraseFile(const std::string& path, int sampleRate, std::string& error);

// Writes `samples` as a mono 32-bit float WAV file.
bool writePhraseFile(const std::string& path, const std::vector<float>& samples, int sampleRate, std::string& error);

}  // namespace kelvo::demo
