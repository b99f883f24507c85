// Small readers for the appliance's XML files (settings, boards, user
// programs), on libxml2's tree API.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

namespace kelvo::xml {

// libxml2 sets its global state up on first use, and two threads using it
// first at once race: boards load their pedals' program files side by side.
// Every program that reads these files sets it up before main.
inline const bool kParserReady = (xmlInitParser(), true);

inline const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
inline const xmlChar* X(const std::string& text) { return X(text.c_str()); }

// An element with this name.
inline bool named(xmlNodePtr node, const char* name) {
  return node != nullptr && node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, X(name)) == 0;
}

// The attribute's text; none when the element lacks it.
inline std::optional<std::string> attribute(xmlNodePtr node, const char* name) {
  xmlChar* value = xmlGetProp(node, X(name));
  if (value == nullptr) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

// A whole decimal number that fits an int; none otherwise.
inline std::optional<int> parseInt(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

// A decimal attribute; none when absent or not a whole number.
inline std::optional<int> number(xmlNodePtr node, const char* name) {
  std::optional<std::string> text = attribute(node, name);
  return text ? parseInt(*text) : std::nullopt;
}

}  // namespace kelvo::xml
