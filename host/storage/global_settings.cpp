/*
 * Keeps the appliance-wide settings in step with an XML document held in memory. loadConfig parses
 * the file or builds a default document, holdDocument takes it over and finds its Board and
 * Settings nodes, and readSettings copies the values it knows into the globals. Saving runs the
 * other way: saveGlobalSettings writes the globals into the Settings node, then saveGlobalDocument
 * writes the whole tree, working board included, to disk. The node pointers are borrowed from the
 * document, so they must be replaced or cleared together with it. loadConfig has to come first,
 * because the save functions return false without a document.
 */
#include "host/storage/global_settings.h"

#include <libxml/parser.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/core/audio_processors.h"
#include "host/core/globals.h"
#include "host/core/mixer.h"
#include "host/core/utils.h"
#include "host/storage/atomic_file.h"
#include "host/storage/board_settings.h"
#include "host/storage/xml_nodes.h"

GlobalSettings globalSettings;
std::string wiFiControlPassword;

XmlDocument global;
xmlNodePtr globalBoardNode = nullptr;
std::string globalFilename;

namespace {

const int globalSettingToSampleRateTable[2] = {44100, 48000};
xmlNodePtr globalRootNode = nullptr;
xmlNodePtr globalSettingsNode = nullptr;

using kelvo::xml::attribute;
using kelvo::xml::named;
using kelvo::xml::X;

// The processors of the audio graph, as the file names them; none when it
// does not (files older than the setting): the default applies then.
std::optional<std::string> audioProcessorsSetting;

// Decimal; text that is no number leaves `out` as it was.
void readNumber(const std::string& text, int& out, int low, int high) {
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  // Only text without a leading number is turned away here: "abc" changes nothing, while "12abc"
  // is read as 12.
  if (end == text.c_str()) return;
  // Values out of range are dropped, not clamped: with the default 100 in place, a volume of 150
  // leaves 100. A number too large for long comes back from strtol as its limit and is dropped
  // here as well.
  if (value < low || value > high) {
    std::printf("Global settings: value %ld out of range %d..%d, kept %d\n", value, low, high, out);
    return;
  }
  out = static_cast<int>(value);
}

// Needs a non-null globalSettingsNode, which loadConfig checks. Children are taken in document
// order, so of two usable entries with the same name the later one wins.
void readSettings() {
  for (xmlNodePtr child = globalSettingsNode->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    std::optional<std::string> found = attribute(child, "value");
    if (!found) continue;  // a setting without a value counts as absent
    const std::string& value = *found;
    if (named(child, "HeadphonesVolume")) {
      readNumber(value, globalSettings.headphonesVolume, 0, 100);
      // Runs even when readNumber rejected the text, and then applies the volume that was kept.
      setAlsaHeadphonesVolume(globalSettings.headphonesVolume);
    } else if (named(child, "HDMIAudioOutput")) {
      readNumber(value, globalSettings.hdmiAudioOutput, 0, 1 << 30);
    } else if (named(child, "SampleRate")) {
      readNumber(value, globalSettings.sampleRate, 0, 1);
    } else if (named(child, "WifiControlPassword")) {
      wiFiControlPassword = value;
    } else if (named(child, "AudioOutput")) {
      readNumber(value, globalSettings.audioOutput, 0, 2);
    } else if (named(child, "RestartCrashedPlugins")) {
      readNumber(value, globalSettings.restartCrashedPlugins, 0, 1);
    } else if (named(child, "AudioProcessors")) {
      // Held as text until loadConfig passes it to configureAudioProcessors, after the whole file
      // is read.
      audioProcessorsSetting = value;
    }
  }
}

XmlDocument defaultDocument() {
  XmlDocument doc(xmlNewDoc(X("1.0")));
  xmlNodePtr root = xmlNewNode(nullptr, X("Global"));
  // From here the document owns the root and everything added below it, so freeing the document
  // frees the whole tree.
  xmlDocSetRootElement(doc.get(), root);
  xmlNodePtr board = xmlNewChild(root, nullptr, X("Board"), nullptr);
  xmlNewProp(board, X("name"), X("LIVE"));
  xmlNewProp(board, X("source_type"), X("0"));
  for (int slot = 0; slot < NUM_PEDAL_SLOTS; ++slot) {
    xmlNodePtr s = xmlNewChild(board, nullptr, X("Slot"), nullptr);
    xmlNewProp(s, X("index"), X(std::to_string(slot).c_str()));
    xmlNewProp(s, X("effect"), X(""));
    for (const char* attribute : {"prog_type", "prog_index", "active", "edited"}) xmlNewProp(s, X(attribute), X("0"));
  }
  xmlNewChild(root, nullptr, X("Settings"), nullptr);
  return doc;
}

// Takes ownership of the document. The assignment frees the previous one, which leaves the old
// node pointers dangling until the lines below set them again. A node the new document lacks stays
// null; with several of one name the last is used.
void holdDocument(XmlDocument doc) {
  global = std::move(doc);
  globalRootNode = xmlDocGetRootElement(global.get());
  globalBoardNode = globalSettingsNode = nullptr;
  for (xmlNodePtr child = globalRootNode ? globalRootNode->children : nullptr; child; child = child->next) {
    if (named(child, "Board")) globalBoardNode = child;
    if (named(child, "Settings")) globalSettingsNode = child;
  }
}

// Parses the file; a file that exists but yields no "Global" document is
// moved aside so the default that replaces it loses nothing.
XmlDocument readDocument() {
  // A missing file is the ordinary first start: nothing is moved aside or reported, and null makes
  // loadConfig write the default.
  if (!fileExists(globalFilename.c_str())) return nullptr;
  XmlDocument doc(xmlReadFile(globalFilename.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  xmlNodePtr root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  if (root != nullptr && named(root, "Global")) return doc;
  std::string aside = keepAside(globalFilename);
  std::printf("Global settings file %s cannot be read; kept as %s\n", globalFilename.c_str(),
              aside.empty() ? "(could not be moved)" : aside.c_str());
  return nullptr;
}

// Changes the entry in place or adds it, and leaves the other children alone. That is how
// AudioProcessors, which saveGlobalSettings does not write, survives a save. Needs a non-null
// globalSettingsNode.
void setValue(const char* name, const std::string& value) {
  xmlNodePtr target = nullptr;
  for (xmlNodePtr child = globalSettingsNode->children; child != nullptr && !target; child = child->next)
    if (named(child, name)) target = child;
  if (target == nullptr) target = xmlNewChild(globalSettingsNode, nullptr, X(name), nullptr);
  xmlSetProp(target, X("value"), X(value.c_str()));
}

}  // namespace

void loadConfig() {
  globalFilename = APP_PREFIX + "/global.xml";
  // The skin name is not part of the XML document, so it is carried over the reset of the struct.
  const std::string skin = globalSettings.skinName;
  globalSettings = GlobalSettings{};
  globalSettings.skinName = skin;
  boardSettings.onePedalActive = 0;
  boardSettings.midiClockOutput = 0;
  // Cleared before reading, so that a file without these entries does not leave the values of an
  // earlier load in force.
  wiFiControlPassword.clear();
  audioProcessorsSetting.reset();

  if (XmlDocument doc = readDocument()) {
    holdDocument(std::move(doc));
    // Without a Settings node the defaults stay, and saveGlobalSettings creates the node later.
    if (globalSettingsNode != nullptr) readSettings();
  } else {
    holdDocument(defaultDocument());
    saveGlobalDocument();
  }
  configureAudioProcessors(audioProcessorsSetting);
}

std::string globalSettingText(const char* name, const std::string& fallback) {
  std::optional<std::string> found;
  for (xmlNodePtr child = globalSettingsNode != nullptr ? globalSettingsNode->children : nullptr; child != nullptr;
       child = child->next)
    if (named(child, name))
      if (std::optional<std::string> value = attribute(child, "value")) found = std::move(value);
  return found.value_or(fallback);
}

bool saveGlobalDocument() {
  if (!global) return false;
  // Mode 0600 lets only the owning user read the file, which holds WifiControlPassword as plain
  // text.
  return saveXmlAtomically(global.get(), globalFilename, 0600);
}

bool saveGlobalSettings() {
  if (!global) return false;
  // setValue dereferences this node, and a file that was loaded may have had none.
  if (globalSettingsNode == nullptr) globalSettingsNode = xmlNewChild(globalRootNode, nullptr, X("Settings"), nullptr);
  setValue("AudioOutput", std::to_string(globalSettings.audioOutput));
  setValue("HeadphonesVolume", std::to_string(globalSettings.headphonesVolume));
  setValue("HDMIAudioOutput", std::to_string(globalSettings.hdmiAudioOutput));
  setValue("SampleRate", std::to_string(globalSettings.sampleRate));
  setValue("WifiControlPassword", wiFiControlPassword);
  setValue("RestartCrashedPlugins", std::to_string(globalSettings.restartCrashedPlugins));
  // The result is stored instead of returned at once, so a failure here does not keep the skin
  // file from being written.
  const bool saved = saveGlobalDocument();
  // Atomically too: a full disk must not leave an empty file, which would
  // lose the skin choice at the next start.
  const bool skinSaved = writeFileAtomically(APP_PREFIX + "/current_skin", globalSettings.skinName, 0644);
  return saved && skinSaved;
}

void freeGlobalSettings() {
  // Frees the nodes too, so the borrowed pointers are cleared next. Afterwards the save functions
  // return false and globalSettingText gives its fallback.
  global.reset();
  globalRootNode = globalBoardNode = globalSettingsNode = nullptr;
  globalFilename.clear();
}

// Any index other than 1 counts as 0, so the lookup cannot leave the table: 1 gives 48000,
// everything else 44100.
int globalSampleRateHz() { return globalSettingToSampleRateTable[globalSettings.sampleRate == 1 ? 1 : 0]; }
