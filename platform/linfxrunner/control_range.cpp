/*
 * Maps a LADSPA port's hints to a range, then converts between the host's 0.0..1.0 parameter and
 * the port's value and formats that value as text. fromHint settles the bounds first, because the
 * scale and the default are worked out from them. toPort and toParameter test the kinds in the
 * same order (toggle, enumeration, logarithmic, linear), and a change to one has to be mirrored in
 * the other or a value will not survive the round trip.
 */
#include "platform/linfxrunner/control_range.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace linfx {

namespace {

// The defaults LADSPA gives as fixed numbers (never scaled by the rate).
bool fixedDefault(LADSPA_PortRangeHintDescriptor hints, float& value) {
  switch (hints & LADSPA_HINT_DEFAULT_MASK) {
    case LADSPA_HINT_DEFAULT_0: value = 0.0f; return true;
    case LADSPA_HINT_DEFAULT_1: value = 1.0f; return true;
    case LADSPA_HINT_DEFAULT_100: value = 100.0f; return true;
    case LADSPA_HINT_DEFAULT_440: value = 440.0f; return true;
    default: return false;
  }
}

// A point between the bounds, `weightOfLower` of the way from the upper
// one, on the range's own scale (geometric for logarithmic ranges).
float between(float lower, float upper, float weightOfLower, bool logarithmic) {
  // Halfway between 20 and 20000 is about 632 here but 10010 on the linear line below. A bound at
  // or below zero has no logarithm, so such a range falls back to linear.
  if (logarithmic && lower > 0.0f && upper > 0.0f)
    return std::exp(std::log(lower) * weightOfLower + std::log(upper) * (1.0f - weightOfLower));
  return lower * weightOfLower + upper * (1.0f - weightOfLower);
}

}  // namespace

ControlRange ControlRange::fromHint(const LADSPA_PortRangeHint& hint, unsigned long sampleRate) {
  const LADSPA_PortRangeHintDescriptor hints = hint.HintDescriptor;
  ControlRange range;
  range.toggled = LADSPA_IS_HINT_TOGGLED(hints);
  // A toggle ignores the port's bounds, and a default other than 1 or maximum means off.
  if (range.toggled) {
    range.lower = 0.0f;
    range.upper = 1.0f;
    int d = hints & LADSPA_HINT_DEFAULT_MASK;
    range.defaultValue = (d == LADSPA_HINT_DEFAULT_1 || d == LADSPA_HINT_DEFAULT_MAXIMUM) ? 1.0f : 0.0f;
    return range;
  }
  range.frequency = LADSPA_IS_HINT_SAMPLE_RATE(hints);
  const float scale = range.frequency ? static_cast<float>(sampleRate) : 1.0f;
  const bool hasLower = LADSPA_IS_HINT_BOUNDED_BELOW(hints);
  const bool hasUpper = LADSPA_IS_HINT_BOUNDED_ABOVE(hints);
  float fixed = 0.0f;
  const bool hasFixed = fixedDefault(hints, fixed);

  // With the sample rate hint, an upper bound of 0.5 at 48000 becomes 24000.
  range.lower = hasLower ? hint.LowerBound * scale : 0.0f;
  range.upper = hasUpper ? hint.UpperBound * scale : 0.0f;
  // Keeps the range at least 1 wide below the upper bound: 5 gives 0..5, 0.5 gives -0.5..0.5, and
  // -3 gives -4..-3.
  if (!hasLower && hasUpper) range.lower = std::min(0.0f, range.upper - 1.0f);
  if (!hasUpper) {
    // The span leaves room for a fixed default: 440 with no bounds gives 0..4400, and no fixed
    // default gives 0..10.
    float span = 10.0f * std::max(1.0f, hasFixed ? std::fabs(fixed) : 1.0f);
    range.upper = range.lower + span;
  }
  if (range.upper < range.lower) std::swap(range.lower, range.upper);
  // toParameter divides by the width, so 3..3 is widened to 3..4.
  if (range.upper == range.lower) range.upper = range.lower + 1.0f;
  range.logarithmic = LADSPA_IS_HINT_LOGARITHMIC(hints) && range.upper > 0.0f;
  range.integer = LADSPA_IS_HINT_INTEGER(hints);

  float value;
  switch (hints & LADSPA_HINT_DEFAULT_MASK) {
    case LADSPA_HINT_DEFAULT_MINIMUM: value = range.lower; break;
    // The weight belongs to the lower bound, so "low" on a linear 0..100 is 25 and "high" is 75.
    case LADSPA_HINT_DEFAULT_LOW: value = between(range.lower, range.upper, 0.75f, range.logarithmic); break;
    case LADSPA_HINT_DEFAULT_MIDDLE: value = between(range.lower, range.upper, 0.5f, range.logarithmic); break;
    case LADSPA_HINT_DEFAULT_HIGH: value = between(range.lower, range.upper, 0.25f, range.logarithmic); break;
    case LADSPA_HINT_DEFAULT_MAXIMUM: value = range.upper; break;
    default: value = hasFixed ? fixed : 0.0f; break;  // no default: zero when the range holds it
  }
  // A fixed default can lie outside the bounds: 440 on 0..100 becomes 100.
  value = std::clamp(value, range.lower, range.upper);
  // Rounding can leave fractional bounds: on 0.5..3.5 the value 3.5 rounds to 4 and is brought
  // back to 3.
  if (range.integer) value = std::clamp(std::round(value), std::ceil(range.lower), std::floor(range.upper));
  range.defaultValue = value;
  return range;
}

// A range of 0..20000 gets the floor 20, which leaves three decades to sweep.
float ControlRange::logFloor() const { return lower > 0.0f ? lower : upper * 1e-3f; }

float ControlRange::toPort(double parameter) const {
  const float p = static_cast<float>(std::clamp(parameter, 0.0, 1.0));
  if (toggled) return p >= 0.5f ? upper : lower;
  // Spreads the labels evenly: with four of them, 0.4 * 3 = 1.2 rounds to index 1. Two are needed
  // because toParameter divides by the count less one.
  if (enumeration && labels.size() >= 2)
    return labels[static_cast<std::size_t>(std::lround(p * static_cast<float>(labels.size() - 1)))].first;
  float value;
  if (logarithmic) {
    const float floor = logFloor();
    value = (p <= 0.0f && lower < floor) ? lower : floor * std::pow(upper / floor, p);
  } else {
    value = lower + p * (upper - lower);
  }
  if (integer) value = std::clamp(std::round(value), std::ceil(lower), std::floor(upper));
  return std::clamp(value, lower, upper);
}

double ControlRange::toParameter(float portValue) const {
  const float v = std::clamp(portValue, lower, upper);
  if (toggled) return v > 0.0f ? 1.0 : 0.0;
  if (enumeration && labels.size() >= 2) {
    // The strict comparison below keeps the earlier label on a tie, so 1.5 between 1 and 2 picks
    // 1.
    std::size_t nearest = 0;
    for (std::size_t i = 1; i < labels.size(); ++i)
      if (std::fabs(labels[i].first - v) < std::fabs(labels[nearest].first - v)) nearest = i;
    return static_cast<double>(nearest) / static_cast<double>(labels.size() - 1);
  }
  if (logarithmic) {
    const float floor = logFloor();
    // Values between `lower` and the floor share parameter 0.0, so on 0..20000 a 5 comes back from
    // toPort as 0.
    if (v <= floor) return 0.0;
    return std::log(v / floor) / std::log(upper / floor);
  }
  return (v - lower) / (upper - lower);
}

// Enough decimals that one step of 0.01 on the parameter shows: on a
// linear range the step is a hundredth of the span; on a logarithmic one
// it grows with the value, so about three significant digits.
int ControlRange::decimals(float portValue) const {
  float step = logarithmic ? std::fabs(portValue) / 100.0f : (upper - lower) / 100.0f;
  // A logarithmic port at 0 gives a step of 0, whose logarithm is not finite.
  if (!(step > 0.0f)) step = 0.01f;
  // A span of 24 has the step 0.24, and 0.62 rounds up to one decimal.
  int places = static_cast<int>(std::ceil(-std::log10(step)));
  if (!logarithmic && upper - lower <= 200.0f) places = std::max(places, 1);
  return std::clamp(places, 0, 3);
}

const std::string* ControlRange::labelOf(float portValue) const {
  // The tolerance grows with the span, 0.2 on 0..20000, to absorb float rounding.
  const float near = std::max(1e-6f, (upper - lower) * 1e-5f);
  for (const auto& [value, name] : labels)
    if (std::fabs(value - portValue) <= near) return &name;
  return nullptr;
}

std::string ControlRange::display(float portValue) const {
  if (const std::string* name = labelOf(portValue); name != nullptr && !name->empty()) return *name;
  if (toggled) return portValue > 0.0f ? "On" : "Off";
  char text[64];
  if (integer) {
    std::snprintf(text, sizeof text, "%ld", std::lround(portValue));
  } else {
    // Tiny values print as plain zero, which avoids a text such as "-0.000".
    std::snprintf(text, sizeof text, "%.*f", decimals(portValue), std::fabs(portValue) < 0.0005f ? 0.0f : portValue);
  }
  std::string shown = text;
  if (!unit.empty()) {
    shown += " " + unit;
  } else if (frequency) {
    shown += " Hz";
  }
  return shown;
}

}  // namespace linfx
