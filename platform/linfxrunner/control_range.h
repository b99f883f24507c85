// How one LADSPA control input port appears to the host: a parameter from
// 0.0 to 1.0 mapped onto the port's range by its hints, and a display text.
#pragma once

#include <ladspa.h>

#include <string>

namespace linfx {

struct ControlRange {
  float lower = 0.0f;
  float upper = 1.0f;
  bool logarithmic = false;
  bool integer = false;
  bool toggled = false;
  bool frequency = false;    // bounds were given as fractions of the sample rate
  float defaultValue = 0.0f;  // in the port's own units

  // The range a port's hints describe at `sampleRate`. Missing bounds get
  // sensible ones so every port can be swept from 0.0 to 1.0.
  static ControlRange fromHint(const LADSPA_PortRangeHint& hint, unsigned long sampleRate);

  // Parameter (0.0..1.0, clamped) to the port's value, and back.
  float toPort(double parameter) const;
  double toParameter(float portValue) const;

  // What the user reads for a port value: "On"/"Off", a whole number, or a
  // number as fine as one step of 0.01 on the parameter (with " Hz" for
  // frequencies).
  std::string display(float portValue) const;

 private:
  // A logarithmic range cannot start at zero: below this floor the
  // parameter's first step jumps straight to `lower`.
  float logFloor() const;
  int decimals(float portValue) const;
};

}  // namespace linfx
