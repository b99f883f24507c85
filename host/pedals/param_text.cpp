/*
 * Splits a bracketed unit off the end of a parameter name and joins such a unit to a displayed
 * value. A name that does not fit comes back as a label with an empty unit, and paramValueWithUnit
 * then adds nothing.
 */
#include "host/pedals/param_text.h"

#include <strings.h>

#include <algorithm>

namespace {

constexpr std::size_t kLongestUnit = 10;

bool isUnit(const std::string& text) {
  return !text.empty() && text.size() <= kLongestUnit && text.find_first_of(",=;:") == std::string::npos &&
         std::count(text.begin(), text.end(), ' ') == 0;
}

void trimRight(std::string& text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
}

bool endsWithNoCase(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && strcasecmp(text.c_str() + text.size() - end.size(), end.c_str()) == 0;
}

}  // namespace

ParamNameParts paramNameParts(const std::string& name) {
  std::string label = name;
  trimRight(label);
  if (label.size() < 3) return {label, ""};
  const char close = label.back();
  const char open = close == ']' ? '[' : close == ')' ? '(' : '\0';
  const std::size_t at = open != '\0' ? label.rfind(open) : std::string::npos;
  if (at == std::string::npos || at == 0) return {label, ""};
  // "Delay [ms]" has size 10 and its bracket at 6, so 10 - 6 - 2 = 2 characters are taken: "ms".
  std::string unit = label.substr(at + 1, label.size() - at - 2);
  if (!isUnit(unit)) return {label, ""};
  label.erase(at);
  trimRight(label);
  // A name such as " [ms]" has nothing but blanks before the bracket, so it is kept whole.
  if (label.empty()) return {name, ""};
  return {label, unit};
}

std::string paramValueWithUnit(const std::string& display, const std::string& unit) {
  std::string value = display;
  trimRight(value);
  if (value.empty() || unit.empty() || endsWithNoCase(value, unit)) return value;
  return value + (unit == "%" ? "" : " ") + unit;
}
