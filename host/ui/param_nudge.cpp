#include "host/ui/param_nudge.h"

#include <algorithm>
#include <cstring>

#include "host/pedals/pedal.h"

namespace {

constexpr int kEditingTimeLimitMs = 40;
constexpr int kHundredths = 100;  // the largest try moves the whole range

bool sameText(const char* a, const char* b) { return std::strncmp(a, b, PEDAL_TEXT_SIZE) == 0; }

}  // namespace

float uiNudgeParameter(Pedal* pedal, int index, int direction, float lo, float hi) {
  // A range given high end first (an inverted assignment) still bounds the
  // value on both sides.
  if (lo > hi) std::swap(lo, hi);
  const float base = pedalGetParam(pedal, index);
  char before[PEDAL_TEXT_SIZE] = {};
  char now[PEDAL_TEXT_SIZE] = {};
  pedalGetParamDisplay(pedal, index, before);
  const float sign = direction < 0 ? -1.0f : 1.0f;
  float value = base;
  for (int k = 1; k <= kHundredths; ++k) {
    value = base + sign * static_cast<float>(k) / kHundredths;
    if (value < lo || value > hi) {
      value = value < lo ? lo : hi;
      pedalSetParam(pedal, index, value, kEditingTimeLimitMs);
      return value;
    }
    pedalSetParam(pedal, index, value, kEditingTimeLimitMs);
    now[0] = '\0';
    pedalGetParamDisplay(pedal, index, now);
    if (!sameText(before, now)) return value;
  }
  return value;
}
