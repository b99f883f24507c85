/*
 * Tries offsets of 0.01, 0.02 and so on from the starting value, setting the parameter and reading
 * its display text back until that text differs from the first one.
 */
#include "host/ui/parameter_nudge.h"

#include <cstring>

#include "host/pedals/pedal.h"

namespace {

constexpr int kEditLimitMs = 40;
constexpr int kSteps = 100;  // 0.01 .. 1.0

}  // namespace

float uiNudgeParameter(Pedal* pedal, int index, int direction, float lo, float hi) {
  const double base = pedalGetParam(pedal, index);
  char before[PEDAL_TEXT_SIZE];
  pedalGetParamDisplay(pedal, index, before);
  double value = base;
  for (int step = 1; step <= kSteps; ++step) {
    // Counted from base, so rounding does not add up: 0.50 downwards at step 3 is 0.47.
    value = base + direction * step / 100.0;
    if (value < lo || value > hi) {
      const float limit = value < lo ? lo : hi;
      pedalSetParam(pedal, index, limit, kEditLimitMs);
      return limit;
    }
    pedalSetParam(pedal, index, static_cast<float>(value), kEditLimitMs);
    char now[PEDAL_TEXT_SIZE];
    pedalGetParamDisplay(pedal, index, now);
    if (std::strcmp(now, before) != 0) break;
  }
  return static_cast<float>(value);
}
