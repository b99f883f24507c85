// A wait in a test only bounds a hang; it never measures. The thread
// checker's build runs everything several times slower, and a busy machine
// slows it again, so its pass stretches every bound by
// KELVO_TEST_BOUND_SCALE (a whole number; 1 when unset).
#pragma once

#include <chrono>
#include <cstdlib>

namespace kelvo::test {

inline std::chrono::milliseconds bound(long long ms) {
  static const long long scale = [] {
    const char* text = std::getenv("KELVO_TEST_BOUND_SCALE");
    const long long n = text != nullptr ? std::atoll(text) : 1;
    return n > 0 ? n : 1;
  }();
  return std::chrono::milliseconds(ms * scale);
}

}  // namespace kelvo::test
