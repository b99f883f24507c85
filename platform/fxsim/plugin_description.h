// The simulated plug-in that kelvo-fx-sim plays: a JSON file standing where
// a Windows plug-in file would. Every member is optional:
//
// {
//   "name": "Sim Gain", "vendor": "Kelvo Lab", "category": "Effect",
//   "jack_name": "SimGain",                  (JACK client name; default: name)
//   "inputs": 2, "outputs": 2,               (audio ports, 0 to 2 each)
//   "midi_inputs": 1,                        (1 registers "midi-in", where
//                                             control change n moves parameter n)
//   "parameters": [
//     { "name": "Gain", "default": 0.5, "format": "range",
//       "min": -24, "max": 24, "decimals": 1, "unit": "dB" },
//     { "name": "Mix", "format": "percent" },
//     { "name": "Mode", "format": "choice", "choices": ["Clean", "Dirty"] } ],
//   "gain_parameter": 0,                     (its range in dB sets the gain)
//   "programs": [ { "name": "Loud", "values": [0.75, 1.0] } ],
//   "chunks": true, "chunk_padding": 10000,  (state as a chunk, padded)
//   "editor": { "width": 400, "height": 300, "color": "#3050a0",
//               "touch": { "parameter": 1, "value": 0.25 } },
//   "probe": 256,                            (method 0; 255 or less: not usable)
//   "setup_delay_ms": 500,                   (before the JACK client opens)
//   "link_trace": "/tmp/x/sim.trace",         (this client's request trace, as
//                                             KELVO_LINK_TRACE gives it)
//   "faults": {
//     "answer_delay_ms": 50, "delay_methods": [12],
//     "garbage_methods": [13], "garbage_text": "###",
//     "unanswered": [ { "method": 15, "param": 10 } ],  (the first such call
//                                             gets no answer; "param" is
//                                             the first of its params)
//     "die_after_calls": 5, "never_registers": true, "ignore_quit": true } }
//
// "touch" is the simulated user: showing the editor moves that parameter,
// so the editor reports a change and the parameter last touched.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace fxsim {

struct ParameterDescription {
  enum class Format { Range, Percent, Choice };

  std::string name;
  double defaultValue = 0.0;
  Format format = Format::Range;
  double min = 0.0;
  double max = 1.0;
  int decimals = 2;
  std::string unit;
  std::vector<std::string> choices;

  // The plug-in's own reading of a value 0.0..1.0.
  double scaled(double value) const { return min + value * (max - min); }
  std::string display(double value) const;
};

struct ProgramDescription {
  std::string name;
  std::vector<double> values;  // for the first parameters; the rest keep theirs
};

struct EditorDescription {
  bool present = false;
  int width = 0;
  int height = 0;
  unsigned long color = 0x304060;  // 0xRRGGBB
  int touchParameter = -1;         // none
  double touchValue = 0.0;
};

// A call the simulated plug-in never answers, the first time it comes.
struct UnansweredCall {
  int method = -1;
  long long param = -1;  // its first param; -1: any
};

struct FaultDescription {
  int answerDelayMs = 0;
  std::set<int> delayMethods;  // empty: every method
  std::set<int> garbageMethods;
  std::string garbageText = "%% not an answer %%";
  int dieAfterCalls = 0;  // 0: never
  bool neverRegisters = false;
  bool ignoreQuit = false;
  std::vector<UnansweredCall> unanswered;

  bool delays(int method) const { return answerDelayMs > 0 && (delayMethods.empty() || delayMethods.count(method) > 0); }
};

struct PluginDescription {
  std::string name = "Simulated Plug-in";
  std::string vendor;
  std::string category = "Effect";
  std::string jackName;
  int inputs = 2;
  int outputs = 2;
  int midiInputs = 0;
  std::vector<ParameterDescription> parameters;
  int gainParameter = -1;
  std::vector<ProgramDescription> programs;
  bool chunks = false;
  int chunkPadding = 0;
  EditorDescription editor;
  long long probe = 256;
  int setupDelayMs = 0;
  std::string linkTrace;
  FaultDescription faults;

  bool usable() const { return probe > 255; }
};

// Reads a description. False, with `error`, when the file cannot be read,
// is not a JSON object, or holds a member of the wrong type or range.
bool loadPluginDescription(const std::string& path, PluginDescription& description, std::string& error);
bool parsePluginDescription(const std::string& text, PluginDescription& description, std::string& error);

// A Windows path into the wine drive ("c:\dir\x.dll", "C:/dir/x.dll") as
// the Linux path it names under WINEPREFIX (drive c: is its drive_c, z: the
// root, others its dosdevices links); any other path unchanged.
std::string linuxPathOf(const std::string& path, const std::string& winePrefix);

}  // namespace fxsim
