// Audio files the tests make themselves with libsndfile, and what tests
// measure in decoded audio.
#pragma once

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kelvo::test {

enum class AudioFormat { kWavFloat, kWav16, kOgg, kMp3, kFlac };

inline int sndfileFormat(AudioFormat format) {
  switch (format) {
    case AudioFormat::kWavFloat: return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    case AudioFormat::kWav16: return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case AudioFormat::kOgg: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case AudioFormat::kMp3: return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    case AudioFormat::kFlac: return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  }
  return 0;
}

// Writes `frames` frames; sample(frame, channel) gives each value.
inline bool writeAudioFile(const std::string& path, AudioFormat format, int rate, int channels, std::int64_t frames,
                           const std::function<float(std::int64_t, int)>& sample) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = sndfileFormat(format);
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return false;
  std::vector<float> chunk(4096 * static_cast<std::size_t>(channels));
  for (std::int64_t done = 0; done < frames;) {
    const std::int64_t n = std::min<std::int64_t>(4096, frames - done);
    for (std::int64_t i = 0; i < n; ++i)
      for (int c = 0; c < channels; ++c) chunk[static_cast<std::size_t>(i * channels + c)] = sample(done + i, c);
    if (sf_writef_float(file, chunk.data(), n) != n) {
      sf_close(file);
      return false;
    }
    done += n;
  }
  return sf_close(file) == 0;
}

inline bool writeSine(const std::string& path, AudioFormat format, int rate, double seconds, double hz,
                      float amplitude = 0.5f, int channels = 2) {
  const auto frames = static_cast<std::int64_t>(std::llround(seconds * rate));
  return writeAudioFile(path, format, rate, channels, frames, [&](std::int64_t i, int) {
    return amplitude * static_cast<float>(std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
  });
}

// A ramp that tells every frame apart: frame i holds (i + 1) / 2^20 on the
// left and its negative on the right (exact in a float file).
inline float rampValue(std::int64_t frame) { return static_cast<float>(frame + 1) / 1048576.0f; }
inline bool writeRamp(const std::string& path, int rate, std::int64_t frames) {
  return writeAudioFile(path, AudioFormat::kWavFloat, rate, 2, frames,
                        [](std::int64_t i, int c) { return c == 0 ? rampValue(i) : -rampValue(i); });
}

// RMS level in dBFS of one channel of interleaved stereo.
inline double levelDb(const float* interleaved, std::int64_t frames, int channel = 0) {
  double sum = 0.0;
  for (std::int64_t i = 0; i < frames; ++i) sum += static_cast<double>(interleaved[2 * i + channel]) * interleaved[2 * i + channel];
  return frames > 0 ? 10.0 * std::log10(sum / static_cast<double>(frames) + 1e-20) : -200.0;
}

// The frequency of a tone from its rising zero crossings.
inline double toneHz(const float* interleaved, std::int64_t frames, int rate, int channel = 0) {
  std::int64_t first = -1, last = -1, crossings = 0;
  for (std::int64_t i = 1; i < frames; ++i) {
    if (interleaved[2 * (i - 1) + channel] < 0.0f && interleaved[2 * i + channel] >= 0.0f) {
      if (first < 0) first = i;
      last = i;
      ++crossings;
    }
  }
  if (crossings < 2) return 0.0;
  return static_cast<double>(crossings - 1) * rate / static_cast<double>(last - first);
}

}  // namespace kelvo::test
