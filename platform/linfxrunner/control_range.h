// How one LADSPA control input port appears to the host: a parameter from
// 0.0 to 1.0 mapped onto the port's range by its hints, and a display text.
#pragma once

#include <ladspa.h>

#include <string>
#include <utility>
#include <vector>

namespace linfx {

struct ControlRange {
  float lower = 0.0f;
  float upper = 1.0f;
  bool logarithmic = false;
  bool integer = false;
  bool toggled = false;
  bool frequency = false;    // bounds were given as fractions of the sample rate
  float defaultValue = 0.0f;  // in the port's own units
  // Named values (sorted by value); an enumeration takes only these, one
  // step of the parameter to each.
  std::vector<std::pair<float, std::string>> labels;
  bool enumeration = false;
  std::string unit;  // shown after the number ("dB", "ms"), if any

  // The range a port's hints describe at `sampleRate`. Missing bounds get
  // sensible ones so every port can be swept from 0.0 to 1.0.
  static ControlRange fromHint(const LADSPA_PortRangeHint& hint, unsigned long sampleRate);

  // Parameter (0.0..1.0, clamped) to the port's value, and back.
  float toPort(double parameter) const;
  double toParameter(float portValue) const;

  // What the user reads for a port value: "On"/"Off", the name the value
  // has, a whole number, or a number as fine as one step of 0.01 on the
  // parameter, with its unit (" Hz" for frequencies).
  std::string display(float portValue) const;

 private:
  // A logarithmic range cannot start at zero: below this floor the
  // parameter's first step jumps straight to `lower`.
  float logFloor() const;
  const std::string* labelOf(float portValue) const;
  int decimals(float portValue) const;
};

}  // namespace linfx
