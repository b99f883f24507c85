// The appliance-wide settings and the working copy of the board, kept in
// one XML document (APP_PREFIX/global.xml) that stays open for the run and
// is saved after every change. The skin name lives beside it in
// APP_PREFIX/current_skin.
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <string>

struct GlobalSettings {
  int audioOutput = 0;       // 0 stereo, 1 mono, 2 guitar/keyboard left, mic right
  int auxInputVolume = 0;    // not kept in the file
  int headphonesVolume = 100;
  int hdmiAudioOutput = 0;   // 0 automatic, otherwise disabled
  int sampleRate = 0;        // index into globalSettingToSampleRateTable
  // 1: a plug-in client that dies is started again in its slot; 0 (and a
  // file without the setting): its slot is emptied.
  int restartCrashedPlugins = 0;
  std::string skinName = "Kelvo Classic";
};

struct XmlDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDocument = std::unique_ptr<xmlDoc, XmlDocFree>;

extern GlobalSettings globalSettings;
extern std::string wiFiControlPassword;

extern XmlDocument global;
extern xmlNodePtr globalBoardNode;     // the working copy of the board
extern std::string globalFilename;

// Sets the defaults, then reads global.xml, or writes the default document
// when it is missing or does not parse (an unparsable file is kept aside).
void loadConfig();

// The "value" of the setting `name` (the last such child of "Settings"),
// or `fallback` when the file has none. For settings that are only read,
// such as the service codes of the command input.
std::string globalSettingText(const char* name, const std::string& fallback);

// Writes the settings into the document, saves it and the skin file (both
// atomically). False when either could not be saved.
bool saveGlobalSettings();

// Saves the document as it stands (also used when the working board changes).
bool saveGlobalDocument();

// Frees the document at shutdown.
void freeGlobalSettings();

// The sample rate in hertz for the stored index.
int globalSampleRateHz();
