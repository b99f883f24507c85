// A signal that names every frame: frame g holds (g + 1) / 2^23 on the
// left and -(g + 1) / 2^24 on the right, exact in a float, and sums of two
// such values are exact too. What comes out of a loop says which frame it
// was recorded from.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>

namespace kelvo::test {

inline float rampLeft(std::int64_t g) { return static_cast<float>((g % (1 << 21)) + 1) / static_cast<float>(1 << 23); }
inline float rampRight(std::int64_t g) { return -static_cast<float>((g % (1 << 21)) + 1) / static_cast<float>(1 << 24); }
// The input frame a left sample was recorded from, -1 for none.
inline std::int64_t frameOf(float left) {
  const double scaled = static_cast<double>(left) * (1 << 23);
  const double rounded = std::round(scaled);
  return rounded >= 1.0 && rounded == scaled ? static_cast<std::int64_t>(rounded) - 1 : -1;
}

// The looper's clock in the tests that set it (milliseconds).
inline std::atomic<std::int64_t> fakeNowMs{0};

}  // namespace kelvo::test
