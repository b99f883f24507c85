/*
 * Turns a table of boards into the XML files and database rows a host starts from. writeDemoHome
 * drives it all: it sets the host's paths before a path is read, then opens each distinct plug-in
 * once and keeps its facts in a map. Those facts translate port values into parameters for the
 * program file and later supply the effect rows. The helpers report trouble by throwing Failure,
 * which writeDemoHome turns into its error text. What was written before a failure stays on disk.
 */
#include "platform/demo/demo_home.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "host/core/globals.h"
#include "host/plugins/effects_db.h"
#include "host/storage/atomic_file.h"
#include "host/storage/user_programs.h"
#include "host/storage/xml_nodes.h"
#include "host/effects/lv2_names.h"
#include "platform/linfxrunner/ladspa_plugin.h"
#include "platform/linfxrunner/lv2_plugin.h"

namespace kelvo::demo {

namespace {

using kelvo::xml::X;

// Compared with std::string::size(), so it counts bytes: an accented letter in UTF-8 uses up two
// of the ten.
constexpr std::size_t kLongestProgramName = 10;

// Frees the whole tree hanging from the document. That is why the writers hold nodes as raw
// pointers: once linked under the root, a node belongs to the document and must not be freed by
// itself.
struct XmlDocFree {
  void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
using Document = std::unique_ptr<xmlDoc, XmlDocFree>;

// What the writer needs of a plug-in: its names and its parameters, in the
// order LinFxRunner gives them to the host.
struct PluginFacts {
  // As demoPluginPath gives it. Boards and effect rows carry the same text, so all of them must
  // get it from that function.
  std::string path;
  std::string name;
  std::string maker;
  // The position in this list is the parameter's index in the program files, so the order must not
  // be changed.
  std::vector<linfx::ControlPort> controls;
};

// A program as the host stores it: one parameter (0.0 to 1.0) per control.
struct StoredProgram {
  std::string name;
  // As long as PluginFacts::controls and in the same order.
  std::vector<double> params;
};

// Not derived from std::exception, so the handler in writeDemoHome catches just these; a
// std::bad_alloc, for instance, passes through to the caller.
struct Failure {
  std::string text;
};

// Rounds to three decimals: 0.12345 becomes 0.123. The decimal sign follows the process's locale,
// so a caller that sets one with a decimal comma changes what the files hold.
std::string formatted(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%1.3f", value);
  return text;
}

void setNumber(xmlNodePtr node, const char* name, long long value) {
  xmlSetProp(node, X(name), X(std::to_string(value)));
}

// The plug-in is open only while this runs; its names and controls are copied out, so nothing in
// the facts depends on it afterwards. As openDemoPlugin also instantiates it, a plug-in that loads
// but cannot run fails here, before its program file is written.
PluginFacts factsOf(const std::string& folder, const std::string& file) {
  PluginFacts facts;
  facts.path = demoPluginPath(folder, file);
  std::string error;
  std::unique_ptr<linfx::HostedPlugin> plugin = openDemoPlugin(facts.path, error);
  if (!plugin) throw Failure{facts.path + ": " + (error.empty() ? "cannot be run" : error)};
  facts.name = plugin->name();
  facts.maker = plugin->vendor();
  facts.controls = plugin->controls();
  return facts;
}

// The name must match exactly, case and spaces included. If two ports share a name, the first one
// is taken.
std::size_t controlIndex(const PluginFacts& plugin, const std::string& port) {
  for (std::size_t i = 0; i < plugin.controls.size(); ++i)
    if (plugin.controls[i].name == port) return i;
  throw Failure{plugin.path + " has no control port \"" + port + "\""};
}

// A port value as the host's parameter; values outside the port's range
// are refused rather than clamped, so a slip in a table shows.
double parameterOf(const PluginFacts& plugin, std::size_t control, float value) {
  const linfx::ControlRange& range = plugin.controls[control].range;
  // One millionth of the range, to let rounding at the limits through: for 0 to 20000 Hz the slack
  // is 0.02 Hz.
  const float slack = (range.upper - range.lower) * 1e-6f;
  if (value < range.lower - slack || value > range.upper + slack)
    throw Failure{plugin.path + ": \"" + plugin.controls[control].name + "\" " + formatted(value) + " is outside " +
                  formatted(range.lower) + " to " + formatted(range.upper)};
  return range.toParameter(value);
}

StoredProgram storedProgram(const PluginFacts& plugin, const DemoProgram& program) {
  if (program.name.empty() || program.name.size() > kLongestProgramName)
    throw Failure{plugin.path + ": the program name \"" + program.name + "\" is not 1 to 10 characters"};
  StoredProgram stored{program.name, {}};
  // Starting from every port's default makes the list complete, so the index found below is in
  // range and a program need name only the ports it changes. If it names a port twice, the later
  // value stays.
  for (const linfx::ControlPort& control : plugin.controls) stored.params.push_back(control.range.toParameter(control.range.defaultValue));
  for (const PortValue& v : program.values) {
    const std::size_t i = controlIndex(plugin, v.port);
    stored.params[i] = parameterOf(plugin, i, v.value);
  }
  return stored;
}

// min and max are parameters on the 0.0 to 1.0 scale, while min_disp and max_disp show the same
// two ends as text in the plug-in's units. Heel and toe are each checked against the range but not
// against each other, so a heel above the toe gives a pedal that works in reverse.
void writeAssignment(xmlNodePtr param, const PluginFacts& plugin, std::size_t control, const PedalAssignment& pedal) {
  const linfx::ControlRange& range = plugin.controls[control].range;
  setNumber(param, "assign", pedal.controller);
  xmlSetProp(param, X("min"), X(formatted(parameterOf(plugin, control, pedal.heel))));
  xmlSetProp(param, X("max"), X(formatted(parameterOf(plugin, control, pedal.toe))));
  xmlSetProp(param, X("min_disp"), X(range.display(pedal.heel)));
  xmlSetProp(param, X("max_disp"), X(range.display(pedal.toe)));
  setNumber(param, "ped_min", 0);
  setNumber(param, "ped_max", 127);
}

// The plug-in's user program file: program n at position n with id n.
void writeProgramFile(const PluginFacts& plugin, const DemoEffect& effect) {
  if (effect.pedal && (effect.pedal->controller < 1 || effect.pedal->controller > 4))
    throw Failure{plugin.path + ": expression pedal " + std::to_string(effect.pedal->controller) + " does not exist"};
  // The largest size_t, which no parameter index reaches, so without a pedal the comparison in the
  // loop never holds.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // Looked up before the loop, so a misspelt pedal port fails even for an effect without programs.
  const std::size_t assigned = effect.pedal ? controlIndex(plugin, effect.pedal->port) : kNone;
  Document doc(xmlNewDoc(X("1.0")));
  xmlNodePtr root = xmlNewNode(nullptr, X("Effect"));
  xmlDocSetRootElement(doc.get(), root);
  for (std::size_t n = 0; n < effect.programs.size(); ++n) {
    const StoredProgram program = storedProgram(plugin, effect.programs[n]);
    xmlNodePtr element = xmlNewChild(root, nullptr, X("UserProgram"), nullptr);
    xmlSetProp(element, X("name"), X(program.name));
    setNumber(element, "index", static_cast<long long>(n));
    setNumber(element, "id", static_cast<long long>(n));
    for (std::size_t i = 0; i < program.params.size(); ++i) {
      xmlNodePtr param = xmlNewChild(element, nullptr, X("Param"), nullptr);
      setNumber(param, "index", static_cast<long long>(i));
      xmlSetProp(param, X("value"), X(formatted(program.params[i])));
      if (assigned == i) writeAssignment(param, plugin, i, *effect.pedal);
    }
  }
  const std::string file = userProgramFilePath(demoPluginFileName(plugin.path));
  if (!saveXmlAtomically(doc.get(), file, 0644)) throw Failure{"cannot write " + file};
}

// The slots of a board: the board's effects from slot 0 on, each with its
// first program, switched on; slot 0 takes the guitar, the others what
// comes before them; the rest empty.
void fillBoard(xmlNodePtr board, const DemoBoard& demo, const std::string& folder) {
  xmlSetProp(board, X("name"), X(demo.name));
  xmlNodePtr settings = xmlNewChild(board, nullptr, X("Settings"), nullptr);
  xmlSetProp(xmlNewChild(settings, nullptr, X("OnePluginEnabled"), nullptr), X("value"), X("0"));
  xmlSetProp(xmlNewChild(settings, nullptr, X("AutoLoadProgramOnChange"), nullptr), X("value"), X("1"));
  // An element is written for every slot, not just the used ones: a board of three effects fills
  // slots 0 to 2 and gives slots 3 to 11 an empty effect. The table is indexed only when the slot
  // is filled.
  for (int slot = 0; slot < kDemoSlots; ++slot) {
    const bool filled = static_cast<std::size_t>(slot) < demo.slots.size();
    xmlNodePtr s = xmlNewChild(board, nullptr, X("Slot"), nullptr);
    setNumber(s, "index", slot);
    xmlSetProp(s, X("effect"), X(filled ? demoPluginPath(folder, demo.slots[static_cast<std::size_t>(slot)].plugin) : ""));
    setNumber(s, "prog_type", filled ? 1 : 0);  // a user program
    setNumber(s, "prog_index", 0);               // the first program's id
    setNumber(s, "active", 1);
    setNumber(s, "edited", 0);
    setNumber(s, "source", filled && slot == 0 ? 1 : 0);
    xmlSetProp(s, X("midi_source"), X(filled ? "-" : ""));
    setNumber(s, "volume", 0);
  }
}

void writeBoardFile(const DemoBoard& demo, const std::string& folder) {
  Document doc(xmlNewDoc(X("1.0")));
  xmlNodePtr board = xmlNewNode(nullptr, X("Board"));
  xmlDocSetRootElement(doc.get(), board);
  fillBoard(board, demo, folder);
  const std::string file = BOARDS_PATH + "/" + demo.name + ".brd";
  if (!saveXmlAtomically(doc.get(), file, 0644)) throw Failure{"cannot write " + file};
}

// The working copy is the first board, as saved: not edited. The server
// runs at 48 kHz, as the demo's recordings assume; a plug-in that crashes
// is started again.
void writeGlobalSettings(const DemoBoard& first, const std::string& folder) {
  Document doc(xmlNewDoc(X("1.0")));
  xmlNodePtr root = xmlNewNode(nullptr, X("Global"));
  xmlDocSetRootElement(doc.get(), root);
  xmlNodePtr board = xmlNewChild(root, nullptr, X("Board"), nullptr);
  // The same function writes the board files, so the working copy and the first board's file
  // cannot drift apart.
  fillBoard(board, first, folder);
  xmlSetProp(board, X("edited"), X("0"));
  xmlSetProp(board, X("source_type"), X("0"));
  xmlNodePtr settings = xmlNewChild(root, nullptr, X("Settings"), nullptr);
  xmlSetProp(xmlNewChild(settings, nullptr, X("AudioOutput"), nullptr), X("value"), X("0"));
  // An index, not a rate: it has to be changed together with kDemoSampleRate.
  xmlSetProp(xmlNewChild(settings, nullptr, X("SampleRate"), nullptr), X("value"), X("1"));
  xmlSetProp(xmlNewChild(settings, nullptr, X("RestartCrashedPlugins"), nullptr), X("value"), X("1"));
  const std::string file = APP_PREFIX + "/global.xml";
  if (!saveXmlAtomically(doc.get(), file, 0600)) throw Failure{"cannot write " + file};
}

void writeEffectRows(const std::map<std::string, PluginFacts>& plugins, const std::vector<DemoBoard>& boards) {
  dB_Open();
  // Closes the database on every way out, including the throws below.
  struct Close {
    ~Close() { dB_Close(); }
  } closing;
  if (effectsDB == nullptr) throw Failure{"cannot open " + APP_PREFIX + "/effects.db"};
  for (const DemoBoard& board : boards) {
    for (const DemoEffect& effect : board.slots) {
      // The map's key is the name as the table gives it, not the path. writeDemoHome has entered
      // every effect of these boards by now, so at() finds it.
      const PluginFacts& plugin = plugins.at(effect.plugin);
      EffectInstallRecord record;
      record.name = plugin.name;
      record.vendor = plugin.maker;
      record.category = effect.category;
      record.path = plugin.path;
      if (!dB_Install_Effect(record, std::nullopt, effect.pedalStyle, std::nullopt))
        throw Failure{"cannot write the effects database row of " + plugin.path};
    }
  }
}

}  // namespace

// With the folder "/usr/lib/ladspa", "amp.so" becomes "/usr/lib/ladspa/amp.so".
std::string demoPluginPath(const std::string& ladspaFolder, const std::string& plugin) {
  return lv2IsPluginName(plugin) ? plugin : ladspaFolder + "/" + plugin;
}

// Expects a result of demoPluginPath: "/usr/lib/ladspa/amp.so" gives "amp.so". A URI may hold
// slashes of its own, so LV2 names take another way than cutting at the last one.
std::string demoPluginFileName(const std::string& path) {
  return lv2IsPluginName(path) ? lv2FileNameFor(lv2PluginUri(path)) : std::filesystem::path(path).filename().string();
}

std::unique_ptr<linfx::HostedPlugin> openDemoPlugin(const std::string& path, std::string& error) {
  std::unique_ptr<linfx::HostedPlugin> plugin;
  if (lv2IsPluginName(path)) {
    plugin = linfx::Lv2Plugin::open(lv2PluginUri(path), error);
  } else {
    plugin = linfx::LadspaPlugin::open(path, error);
  }
  // A plug-in that opens but cannot be instantiated is dropped, so a caller that gets a pointer
  // has one that is ready.
  if (plugin && !plugin->instantiate(kDemoSampleRate, 1024, error)) plugin.reset();
  return plugin;
}

bool writeDemoHome(const std::string& home, const std::vector<DemoBoard>& boards, const std::string& ladspaFolder,
                   std::string& error) {
  try {
    if (boards.empty()) throw Failure{"no board to write"};
    setHostPaths(home);
    std::error_code made;
    for (const std::string& folder : {USERPROGRAM_PATH, BOARDS_PATH}) std::filesystem::create_directories(folder, made);
    if (made) throw Failure{"cannot make the data folder " + APP_PREFIX + ": " + made.message()};

    std::map<std::string, PluginFacts> plugins;
    for (const DemoBoard& board : boards) {
      if (board.slots.size() > static_cast<std::size_t>(kDemoSlots)) throw Failure{"board " + board.name + " has too many slots"};
      for (const DemoEffect& effect : board.slots) {
        // A plug-in has one program file, however many slots use it. The first effect that names
        // it supplies the programs and the pedal; those given with later uses are not written.
        if (plugins.count(effect.plugin) != 0) continue;
        const PluginFacts& plugin = plugins[effect.plugin] = factsOf(ladspaFolder, effect.plugin);
        writeProgramFile(plugin, effect);
      }
      writeBoardFile(board, ladspaFolder);
    }
    // The list was found not to be empty above, so front() exists. The rows come last because they
    // need the facts of all the plug-ins.
    writeGlobalSettings(boards.front(), ladspaFolder);
    writeEffectRows(plugins, boards);
    return true;
  } catch (const Failure& failure) {
    error = failure.text;
    return false;
  }
}

}  // namespace kelvo::demo
