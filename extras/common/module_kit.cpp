/*
 * Fills in and releases a pedal record's common texts, and reads and writes the XML attributes and
 * "UserProgram" element of a board slot. The record's names are malloc'ed copies made by
 * ownedText, so they can be freed with std::free and replaced one by one. The attribute readers
 * return an empty optional for a missing value, so a caller can keep its default.
 */
#include "extras/common/module_kit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kelvo::extras {
namespace {

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

void replaceText(char*& field, const std::string& text) {
  std::free(field);
  field = ownedText(text);
}

}  // namespace

char* ownedText(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Overwrites the pointers without freeing them, so it belongs on a fresh record. Each name gets
// its own copy because freeCommonFields frees them separately; the vendor is a literal and must
// not be freed.
void fillCommonFields(Pedal* pedal, const ModuleIdentity& identity) {
  pedal->shortName = ownedText(identity.name);
  pedal->fileName = ownedText(identity.name);
  pedal->title = ownedText(identity.name);
  pedal->clientName = ownedText(identity.clientName);
  pedal->vendor = const_cast<char*>(kVendor);
  pedal->hasEditor = identity.hasEditor;
  pedal->numInputs = identity.numInputs;
  pedal->takesMidi = identity.takesMidi;
  pedal->numOutputs = identity.numOutputs;
}

void freeCommonFields(Pedal* pedal, char* ownClientName) {
  for (char** field : {&pedal->shortName, &pedal->fileName, &pedal->title}) {
    std::free(*field);
    *field = nullptr;
  }
  // Pointers are compared, not texts: a name put in by the host stays in the record, while the
  // module's own is cleared before it is freed.
  if (pedal->clientName == ownClientName) pedal->clientName = nullptr;
  std::free(ownClientName);
  pedal->vendor = nullptr;
}

void renameClient(Pedal* pedal, const std::string& name, bool titleToo) {
  // This frees the old client name, so a pointer to it kept for freeCommonFields must be taken
  // after the rename.
  replaceText(pedal->clientName, name);
  if (titleToo) replaceText(pedal->title, name);
}

xmlNode* newUserProgramElement(xmlNode* slotElement) {
  if (slotElement == nullptr) return xmlNewNode(nullptr, X("UserProgram"));
  for (xmlNode* child = slotElement->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE && xmlStrcmp(child->name, X("UserProgram")) == 0) {
      xmlUnlinkNode(child);
      xmlFreeNode(child);
      break;
    }
  }
  return xmlNewChild(slotElement, nullptr, X("UserProgram"), X(""));
}

std::optional<std::string> textAttribute(const xmlNode* element, const char* name) {
  if (element == nullptr) return std::nullopt;
  xmlChar* value = xmlGetProp(element, X(name));
  if (value == nullptr) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

std::optional<long> intAttribute(const xmlNode* element, const char* name) {
  const std::optional<std::string> text = textAttribute(element, name);
  if (!text) return std::nullopt;
  // strtol sets errno only on failure, so an old value must be cleared first. "12x" gives 12; "x",
  // an empty text and an out-of-range number give nothing.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text->c_str(), &end, 10);
  if (end == text->c_str() || errno != 0) return std::nullopt;
  return value;
}

void setIntAttribute(xmlNode* element, const char* name, long value) {
  char text[32];
  std::snprintf(text, sizeof text, "%ld", value);
  xmlSetProp(element, X(name), X(text));
}

void setTextAttribute(xmlNode* element, const char* name, const std::string& value) {
  xmlSetProp(element, X(name), X(value.c_str()));
}

}  // namespace kelvo::extras
