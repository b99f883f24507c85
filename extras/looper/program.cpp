// The looper's settings as a board keeps them: one "UserProgram" element
// in the pedal's slot with the stop mode, the loop track, and a "Param"
// child for each of its three controls.
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "extras/looper/looper.h"

namespace kelvo::looper {
namespace {

// Writes the settings as XML attributes and reads them back, with saveProgram and loadProgram each
// holding `control` from first field to last so that no other holder sees half a program. The read
// helpers return nothing for an attribute that is missing or holds no number, and loadProgram then
// leaves that setting as it is. Once the fields are in place it clears the looper, which starts it
// afresh with them.
const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// Numbers as the board files have them: "%1.3f" in the C locale.
void setFloatAttribute(xmlNode* element, const char* name, float value) {
  char text[G_ASCII_DTOSTR_BUF_SIZE];
  // Three decimals are kept, so 0.8766 is saved as 0.877 and loads as that.
  g_ascii_formatd(text, sizeof text, "%1.3f", value);
  xmlSetProp(element, X(name), X(text));
}

std::optional<float> floatAttribute(const xmlNode* element, const char* name) {
  const std::optional<std::string> text = textAttribute(element, name);
  if (!text) return std::nullopt;
  char* end = nullptr;
  const double value = g_ascii_strtod(text->c_str(), &end);
  // No character consumed means no number, which is kept apart from a real 0. Text after a number
  // is ignored: "0.5x" gives 0.5.
  if (end == text->c_str()) return std::nullopt;
  return static_cast<float>(value);
}

// A decimal number read up to what is no digit any more ("12.7" is 12).
std::optional<long> truncatedAttribute(const xmlNode* element, const char* name) {
  const std::optional<std::string> text = textAttribute(element, name);
  if (!text) return std::nullopt;
  char* end = nullptr;
  const long value = std::strtol(text->c_str(), &end, 10);
  if (end == text->c_str()) return std::nullopt;
  return value;
}

// The array reference lets sizeof see the real size. Longer text is cut to PEDAL_TEXT_SIZE - 1
// characters and still ends in a null.
void copyText(char (&into)[PEDAL_TEXT_SIZE], const std::string& text) {
  std::snprintf(into, sizeof into, "%s", text.c_str());
}

void saveParam(xmlNode* element, int index, const PedalParam& p) {
  xmlNode* child = xmlNewChild(element, nullptr, X("Param"), nullptr);
  setIntAttribute(child, "index", index);
  setFloatAttribute(child, "value", p.value);
  setIntAttribute(child, "assign", p.controller);
  // Going through the unsigned type keeps a key with its top bit set from being widened to a
  // negative long.
  setIntAttribute(child, "midi_learn", static_cast<long>(static_cast<std::uint32_t>(p.reserved)));
  setFloatAttribute(child, "min", p.minValue);
  setFloatAttribute(child, "max", p.maxValue);
  setTextAttribute(child, "min_disp", p.minText);
  setTextAttribute(child, "max_disp", p.maxText);
  setIntAttribute(child, "ped_min", p.pedMin);
  setIntAttribute(child, "ped_max", p.pedMax);
}

// `control` held.
void loadParam(Looper& lp, const xmlNode* child) {
  const std::optional<long> index = intAttribute(child, "index");
  // The index comes from the file and selects an array element, so it is checked before anything
  // is touched; a bad one drops the whole child.
  if (!index || *index < 0 || *index >= kParamCount || lp.pedal->params == nullptr) return;
  PedalParam& p = lp.pedal->params[*index];
  if (const auto value = floatAttribute(child, "value")) {
    // The loop volume goes through applyLoopVolume instead of being stored here, and is held to 0
    // to 1, so 1.7 becomes 1. Other values are stored as read.
    if (*index == kLoopVol)
      applyLoopVolume(lp, std::clamp(*value, 0.0f, 1.0f));
    else
      p.value = *value;
  }
  if (const auto key = truncatedAttribute(child, "midi_learn")) {
    // Only the middle two bytes are kept: 0x00903C01 loads as 0x00903C00. The parameter and
    // lp.learnedKey get the same masked key, so the two agree.
    const auto learned = static_cast<std::uint32_t>(*key) & 0x00FFFF00u;
    p.reserved = static_cast<int>(learned);
    lp.learnedKey[static_cast<std::size_t>(*index)].store(learned, std::memory_order_release);
  }
  // A number outside 0 to 13 leaves the present controller in place.
  if (const auto assign = intAttribute(child, "assign"); assign && *assign >= 0 && *assign <= 13)
    p.controller = static_cast<int>(*assign);
  if (const auto text = textAttribute(child, "min_disp")) copyText(p.minText, *text);
  if (const auto text = textAttribute(child, "max_disp")) copyText(p.maxText, *text);
  if (const auto value = floatAttribute(child, "min")) p.minValue = *value;
  if (const auto value = floatAttribute(child, "max")) p.maxValue = *value;
  if (const auto value = intAttribute(child, "ped_min")) p.pedMin = static_cast<int>(*value);
  if (const auto value = intAttribute(child, "ped_max")) p.pedMax = static_cast<int>(*value);
}

}  // namespace

xmlNode* saveProgram(Looper& lp, xmlNode* slot) {
  std::lock_guard<std::mutex> guard(lp.shared->control);
  xmlNode* element = newUserProgramElement(slot);
  setIntAttribute(element, "stop_mode", lp.stopMode);
  setTextAttribute(element, "track_name", lp.loopTrack);
  if (lp.pedal->params != nullptr)
    for (int i = 0; i < lp.pedal->paramCount; ++i) saveParam(element, i, lp.pedal->params[i]);
  return element;
}

void loadProgram(Looper& lp, xmlNode* element) {
  if (element == nullptr) return;
  std::lock_guard<std::mutex> guard(lp.shared->control);
  // Anything but 0 or 1 is ignored, so a "2" keeps the present mode.
  if (const auto mode = intAttribute(element, "stop_mode"); mode && (*mode == 0 || *mode == 1))
    lp.stopMode = static_cast<int>(*mode);
  if (const auto track = textAttribute(element, "track_name"); track && !track->empty()) {
    lp.loopTrack = *track;
    lp.trackChanged = true;  // the timer shows it on the pedal
  }
  // Line breaks and indents in the file are text nodes among the children, hence the test of the
  // type.
  for (const xmlNode* child = element->children; child != nullptr; child = child->next)
    if (child->type == XML_ELEMENT_NODE && xmlStrcmp(child->name, X("Param")) == 0) loadParam(lp, child);
  // Has to come after the track name is set, or the track of the previous program would be loaded.
  clearEverything(lp);  // and the loop track is loaded
}

}  // namespace kelvo::looper
