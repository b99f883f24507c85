// A parameter's name and value as the screens show them. Plug-ins often
// write the unit in brackets at the end of the name ("Delay [ms]", "Dry
// level (dB)"): shown apart, the value can carry it ("18.0 ms").
#pragma once

#include <string>

struct ParamNameParts {
  std::string label;  // the name without its unit
  std::string unit;   // empty when the name gives none
};

// A short bracketed word at the end is the unit; a longer remark in
// brackets ("(inches/sec, 1=normal)") stays part of the label.
ParamNameParts paramNameParts(const std::string& name);

// `display` followed by `unit` ("60%", "18.0 ms"), unless it shows the
// unit already or there is none.
std::string paramValueWithUnit(const std::string& display, const std::string& unit);
