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

void freeCommonFields(Pedal* pedal) {
  for (char** field : {&pedal->shortName, &pedal->fileName, &pedal->title, &pedal->clientName}) {
    std::free(*field);
    *field = nullptr;
  }
  pedal->vendor = nullptr;
}

void renameClient(Pedal* pedal, const std::string& name, bool titleToo) {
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

bool openOwnClient(Pedal* pedal, const OwnClientRequest& request, OwnClientPorts& ports) {
  jack_status_t status;
  jack_client_t* client = jack_client_open(request.name.c_str(), JackNullOption, &status);
  if (client == nullptr) {
    std::printf("%s: cannot open its JACK client\n", request.name.c_str());
    return false;
  }
  OwnClientPorts opened;
  if (request.midiIn)
    opened.midiIn = jack_port_register(client, "midi-in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  char portName[16];
  for (int i = 0; i < request.inputs && i < 2; ++i) {
    std::snprintf(portName, sizeof portName, "in%d", i + 1);
    opened.in[i] = jack_port_register(client, portName, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  }
  for (int i = 0; i < request.outputs && i < 2; ++i) {
    std::snprintf(portName, sizeof portName, "out%d", i + 1);
    opened.out[i] = jack_port_register(client, portName, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  }
  if (request.process != nullptr) jack_set_process_callback(client, request.process, pedal);
  // The ports are there before the first period can use them.
  ports = opened;
  if (jack_activate(client) != 0) {
    std::printf("%s: cannot activate its JACK client\n", request.name.c_str());
    jack_client_close(client);
    ports = OwnClientPorts{};
    return false;
  }
  extraOf(pedal)->jackClient = client;
  renameClient(pedal, jack_get_client_name(client), request.titleFromClient);
  return true;
}

}  // namespace kelvo::extras
