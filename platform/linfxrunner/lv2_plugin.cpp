/*
 * Loads one LV2 plug-in through lilv, sorts its ports by role, runs it and serves the link's
 * program and state requests. open reads the description, ports and presets; instantiate makes the
 * features, the instance, its buffers, the worker and the editor, and has to come before
 * connecting, activating and running. Presets and saved states both pass through restore, which
 * sets control values by way of the audio engine. Values the plug-in puts out are copied to
 * atomics after each run for readers on other threads.
 */
#include "platform/linfxrunner/lv2_plugin.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/units/units.h>
#include <lv2/worker/worker.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "host/effects/rpc_methods.h"
#include "platform/linfxrunner/audio_engine.h"
#include "platform/linfxrunner/link_server.h"
#include "platform/linfxrunner/lv2_editor.h"

namespace linfx {

namespace {

constexpr const char* kRdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";
constexpr const char* kStateUri = "urn:kelvo:state";
// The audio thread's own: messages it would log are dropped, not printed.
thread_local bool inAudioThread = false;

// A node lilv owns for the life of the scope.
class Node {
 public:
  Node(LilvWorld* world, const char* uri) : node_(lilv_new_uri(world, uri)) {}
  // Takes over the node and frees it, so it is only for results lilv hands to the caller, not for
  // borrowed ones such as those of lilv_nodes_get. It may hold null, as for a plug-in without an
  // author.
  explicit Node(LilvNode* owned) : node_(owned) {}
  ~Node() { lilv_node_free(node_); }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  const LilvNode* get() const { return node_; }
  explicit operator bool() const { return node_ != nullptr; }

 private:
  LilvNode* node_;
};

std::string textOf(const LilvNode* node) {
  if (node == nullptr) return {};
  const char* text = lilv_node_as_string(node);
  return text != nullptr ? text : "";
}

// Whole numbers are accepted too, since a value written as 3 is an integer node and not a float.
float floatOf(const LilvNode* node, float fallback) {
  if (node == nullptr || !(lilv_node_is_float(node) || lilv_node_is_int(node))) return fallback;
  return lilv_node_as_float(node);
}

// The symbols of the LV2 units, for worlds that have not loaded their
// description.
std::string standardUnitSymbol(const std::string& unit) {
  static const std::pair<const char*, const char*> symbols[] = {
      {"bar", "bars"}, {"beat", "beats"}, {"bpm", "BPM"}, {"cent", "ct"}, {"cm", "cm"}, {"db", "dB"},
      {"degree", "deg"}, {"frame", "frames"}, {"hz", "Hz"}, {"inch", "in"}, {"khz", "kHz"}, {"km", "km"},
      {"m", "m"}, {"mhz", "MHz"}, {"midiNote", "note"}, {"min", "min"}, {"mm", "mm"}, {"ms", "ms"},
      {"oct", "oct"}, {"pc", "%"}, {"s", "s"}, {"semitone12TET", "semi"},
  };
  const std::string prefix = LV2_UNITS_PREFIX;
  // Only the part after the prefix is looked up: the prefix followed by "db" gives "dB". A unit
  // from elsewhere, or one not in the table, gives an empty string.
  if (unit.compare(0, prefix.size(), prefix) != 0) return {};
  const std::string name = unit.substr(prefix.size());
  for (const auto& [key, symbol] : symbols)
    if (name == key) return symbol;
  return {};
}

bool makeFolders(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // create_directories returns false for a folder that was already there, so success is judged by
  // whether the folder exists now.
  return std::filesystem::is_directory(path, ec);
}

}  // namespace

// Both feature structs keep the address of this object, so it must stay where it was built.
UridMap::UridMap() {
  map_.handle = this;
  map_.map = [](LV2_URID_Map_Handle self, const char* uri) { return static_cast<UridMap*>(self)->map(uri); };
  unmap_.handle = this;
  unmap_.unmap = [](LV2_URID_Unmap_Handle self, LV2_URID urid) { return static_cast<UridMap*>(self)->unmap(urid); };
}

// Ids count from 1 because 0 is LV2's value for no URID. The first URI is stored at uris_[0] and
// gets 1, and unmap(1) reads uris_[0] again. The same URI gets the same id each time.
LV2_URID UridMap::map(const char* uri) {
  if (uri == nullptr) return 0;
  std::lock_guard<std::mutex> guard(lock_);
  auto found = ids_.find(uri);
  if (found != ids_.end()) return found->second;
  // Each string has its own allocation, so the pointers unmap gives out stay valid while the
  // vector grows.
  uris_.push_back(std::make_unique<std::string>(uri));
  const auto id = static_cast<LV2_URID>(uris_.size());
  ids_.emplace(*uris_.back(), id);
  return id;
}

const char* UridMap::unmap(LV2_URID urid) {
  std::lock_guard<std::mutex> guard(lock_);
  if (urid == 0 || urid > uris_.size()) return nullptr;
  return uris_[urid - 1]->c_str();
}

std::unique_ptr<Lv2Plugin> Lv2Plugin::open(const std::string& uri, std::string& error) {
  std::unique_ptr<Lv2Plugin> p(new Lv2Plugin());
  p->uri_ = uri;
  p->fileName_ = lv2FileNameFor(uri);
  p->world_ = lilv_world_new();
  {
    const std::string path = lv2SearchPath(lv2DataFolder());
    LilvNode* value = lilv_new_string(p->world_, path.c_str());
    // The search path has to be set before lilv_world_load_all, which reads the bundles found
    // through it.
    lilv_world_set_option(p->world_, LILV_OPTION_LV2_PATH, value);
    lilv_node_free(value);
  }
  lilv_world_load_all(p->world_);
  Node uriNode(p->world_, uri.c_str());
  if (!uriNode) {
    error = "LV2 plug-in <" + uri + ">: not a URI";
    return nullptr;
  }
  // The plug-in belongs to the world and is not freed on its own; it is valid as long as world_
  // is.
  p->plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(p->world_), uriNode.get());
  if (p->plugin_ == nullptr) {
    error = "LV2 plug-in <" + uri + ">: not installed, or its bundle's data does not parse";
    return nullptr;
  }
  Node name(lilv_plugin_get_name(p->plugin_));
  if (!lilv_plugin_verify(p->plugin_) || !name) {
    error = "LV2 plug-in <" + uri + ">: its data is incomplete or does not parse";
    return nullptr;
  }
  p->name_ = textOf(name.get());
  Node author(lilv_plugin_get_author_name(p->plugin_));
  p->vendor_ = textOf(author.get());
  const LilvPluginClass* cls = lilv_plugin_get_class(p->plugin_);
  p->category_ = cls != nullptr ? textOf(lilv_plugin_class_get_label(cls)) : "";
  // Both leave only the bare reason in `error`; the plug-in's name and URI are put in front here.
  if (!p->checkFeatures(error) || !p->readPorts(error)) {
    error = "LV2 plug-in " + p->name_ + " <" + uri + ">: " + error;
    return nullptr;
  }
  p->readPresets();
  return p;
}

// The order matters: the editor uses the instance, and the worker is given its handle, so both end
// before it is freed. The world goes last because plugin_ belongs to it. Only an instance that was
// activated is deactivated.
Lv2Plugin::~Lv2Plugin() {
  editor_.reset();
  worker_.stop();
  if (instance_ != nullptr) {
    if (active_) lilv_instance_deactivate(instance_);
    lilv_instance_free(instance_);
  }
  if (world_ != nullptr) lilv_world_free(world_);
}

bool Lv2Plugin::checkFeatures(std::string& error) const {
  LilvNodes* required = lilv_plugin_get_required_features(plugin_);
  bool ok = true;
  LILV_FOREACH (nodes, i, required) {
    const std::string feature = textOf(lilv_nodes_get(required, i));
    if (!lv2OfferedFeature(feature)) {
      error = "it requires the feature <" + feature + ">, which this host does not offer";
      ok = false;
      // Leaves the loop rather than the method, so that the node list is still freed.
      break;
    }
  }
  lilv_nodes_free(required);
  return ok;
}

// Each vector keeps LV2 port numbers, while the rest of the client counts within a role. With port
// 0 audio in, 1 audio out and 2 a control, audioInputs_ is {0}, audioOutputs_ is {1} and
// controls_[0].index is 2.
bool Lv2Plugin::readPorts(std::string& error) {
  LilvWorld* w = world_;
  Node audio(w, LV2_CORE__AudioPort), control(w, LV2_CORE__ControlPort), cv(w, LV2_CORE__CVPort),
      atom(w, LV2_ATOM__AtomPort), input(w, LV2_CORE__InputPort), output(w, LV2_CORE__OutputPort),
      optional(w, LV2_CORE__connectionOptional), toggled(w, LV2_CORE__toggled), integer(w, LV2_CORE__integer),
      enumeration(w, LV2_CORE__enumeration), logarithmic(w, LV2_PORT_PROPS__logarithmic),
      sampleRate(w, LV2_CORE__sampleRate), reportsLatency(w, LV2_CORE__reportsLatency),
      designation(w, LV2_CORE__designation), latencyDesignation(w, LV2_CORE__latency),
      freeWheeling(w, LV2_CORE__freeWheeling), enabled(w, LV2_CORE__enabled), supports(w, LV2_ATOM__supports),
      midiEvent(w, LV2_MIDI__MidiEvent), minimumSize(w, LV2_RESIZE_PORT__minimumSize), unit(w, LV2_UNITS__unit),
      unitSymbol(w, LV2_UNITS__symbol);

  const uint32_t count = lilv_plugin_get_num_ports(plugin_);
  std::vector<float> mins(count), maxs(count), defaults(count);
  lilv_plugin_get_port_ranges_float(plugin_, mins.data(), maxs.data(), defaults.data());
  for (uint32_t i = 0; i < count; ++i) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, i);
    const bool isInput = lilv_port_is_a(plugin_, port, input.get());
    const std::string symbol = textOf(lilv_port_get_symbol(plugin_, port));
    if (lilv_port_is_a(plugin_, port, audio.get())) {
      (isInput ? audioInputs_ : audioOutputs_).push_back(i);
    } else if (lilv_port_is_a(plugin_, port, cv.get())) {
      (isInput ? cvInputs_ : cvOutputs_).push_back(i);
    } else if (lilv_port_is_a(plugin_, port, atom.get())) {
      // All atom buffers share one size, the largest any port asks for, so atomBytes_ can only
      // grow here.
      Node size(lilv_port_get(plugin_, port, minimumSize.get()));
      if (size && lilv_node_is_int(size.get()))
        atomBytes_ = std::max<std::size_t>(atomBytes_, static_cast<std::size_t>(lilv_node_as_int(size.get())));
      // The first atom input that takes MIDI is used. Its position is noted before the push_back
      // below, when size() is still the place it will get.
      if (isInput && midiInput_ < 0 && lilv_port_supports_event(plugin_, port, midiEvent.get()))
        midiInput_ = static_cast<int>(atoms_.size());
      atoms_.push_back({i, isInput, {}});
    } else if (lilv_port_is_a(plugin_, port, control.get()) && !isInput) {
      // A plug-in can mark its latency port by property or by designation; the first match counts,
      // as a position in controlOutputs_.
      if (latencyOutput_ < 0 && (lilv_port_has_property(plugin_, port, reportsLatency.get()) ||
                                 [&] {
                                   Node d(lilv_port_get(plugin_, port, designation.get()));
                                   return d && lilv_node_equals(d.get(), latencyDesignation.get());
                                 }()))
        latencyOutput_ = static_cast<int>(controlOutputs_.size());
      controlOutputs_.push_back(i);
    } else if (lilv_port_is_a(plugin_, port, control.get())) {
      Node d(lilv_port_get(plugin_, port, designation.get()));
      if (d && (lilv_node_equals(d.get(), freeWheeling.get()) || lilv_node_equals(d.get(), enabled.get()))) {
        // The host's business, not a parameter: never freewheeling, always enabled.
        fixedControls_.push_back(i);
        // instantiate connects the ports to the addresses of these elements, so the vector must
        // not grow after that.
        fixedValues_.push_back(lilv_node_equals(d.get(), enabled.get()) ? 1.0f : 0.0f);
        continue;
      }
      ControlPort c{i, textOf(Node(lilv_port_get_name(plugin_, port)).get()), {}};
      // The symbol stands in for a missing name.
      if (c.name.empty()) c.name = symbol;
      ControlRange& r = c.range;
      r.toggled = lilv_port_has_property(plugin_, port, toggled.get());
      r.integer = lilv_port_has_property(plugin_, port, integer.get());
      r.enumeration = lilv_port_has_property(plugin_, port, enumeration.get());
      r.frequency = lilv_port_has_property(plugin_, port, sampleRate.get());
      // lilv reports a missing bound as NaN. The lower one becomes 0 and the upper one lower + 1,
      // so a port with only a minimum of 3 gets 3 to 4. Reversed bounds are swapped, and equal
      // ones are widened: 5 and 5 become 5 to 6. After that lower is below upper.
      r.lower = std::isnan(mins[i]) ? 0.0f : mins[i];
      r.upper = std::isnan(maxs[i]) ? r.lower + 1.0f : maxs[i];
      if (r.upper < r.lower) std::swap(r.lower, r.upper);
      if (r.upper == r.lower) r.upper = r.lower + 1.0f;
      // The property is dropped when the whole range lies at or below zero, where there is no
      // logarithm.
      r.logarithmic = lilv_port_has_property(plugin_, port, logarithmic.get()) && r.upper > 0.0f;
      // A missing default becomes the lower bound. std::clamp requires lower not to exceed upper,
      // which the swap above ensures.
      r.defaultValue = std::clamp(std::isnan(defaults[i]) ? r.lower : defaults[i], r.lower, r.upper);
      if (LilvScalePoints* points = lilv_port_get_scale_points(plugin_, port)) {
        LILV_FOREACH (scale_points, p, points) {
          const LilvScalePoint* point = lilv_scale_points_get(points, p);
          r.labels.emplace_back(floatOf(lilv_scale_point_get_value(point), 0.0f),
                                textOf(lilv_scale_point_get_label(point)));
        }
        lilv_scale_points_free(points);
        // Ordered by value whatever the order in the data: points at 2, 0 and 1 become 0, 1 and 2.
        std::sort(r.labels.begin(), r.labels.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      }
      // With fewer than two labels there is nothing to choose from, so the port is treated as a
      // plain number.
      if (r.enumeration && r.labels.size() < 2) r.enumeration = false;
      if (Node u(lilv_port_get(plugin_, port, unit.get())); u) {
        // A symbol found in the loaded data comes first; the table is asked only when there is
        // none. A unit described inline without a symbol is not a URI and ends up empty.
        Node s(lilv_world_get(w, u.get(), unitSymbol.get(), nullptr));
        r.unit = s ? textOf(s.get()) : standardUnitSymbol(lilv_node_is_uri(u.get()) ? textOf(u.get()) : "");
      }
      controls_.push_back(std::move(c));
      // Kept in step with controls_, as setPortValue and getPortValue use a position here as the
      // control's number. Fixed controls were skipped above and are in neither.
      controlSymbols_.push_back(symbol);
    } else if (!lilv_port_has_property(plugin_, port, optional.get())) {
      error = "its port \"" + symbol + "\" is of a kind this host does not know";
      return false;
    } else {
      // An optional port of an unknown kind stays unconnected.
    }
  }
  if (audioOutputs_.empty()) {
    error = "it has no audio output";
    return false;
  }
  return true;
}

void Lv2Plugin::readPresets() {
  Node presetClass(world_, LV2_PRESETS__Preset), label(world_, kRdfsLabel);
  LilvNodes* related = lilv_plugin_get_related(plugin_, presetClass.get());
  LILV_FOREACH (nodes, i, related) {
    const LilvNode* preset = lilv_nodes_get(related, i);
    // A preset's label often lives in a file of its own that the bundle only points to, so it is
    // loaded before the label is looked up. applyPreset relies on this as well.
    lilv_world_load_resource(world_, preset);
    Node name(lilv_world_get(world_, preset, label.get(), nullptr));
    std::string uri = textOf(preset);
    std::string shown = textOf(name.get());
    // The last part of the URI serves as the name: "urn:x:Warm" shows as "Warm". When no separator
    // is found, npos + 1 wraps to 0 and the whole URI is shown.
    if (shown.empty()) shown = uri.substr(uri.find_last_of("/#:") + 1);
    presets_.push_back({shown, uri});
  }
  lilv_nodes_free(related);
  // A stable order, so a board's factory program number keeps its preset.
  std::stable_sort(presets_.begin(), presets_.end(), [](const Preset& a, const Preset& b) { return a.label < b.label; });
}

// The features hold the addresses of members and of elements of options_ and featureStore_. The
// rate and block sizes are therefore set before the call, and the two vectors must not change
// while the instance lives.
void Lv2Plugin::buildFeatures() {
  atomSequence_ = urids_.map(LV2_ATOM__Sequence);
  atomChunk_ = urids_.map(LV2_ATOM__Chunk);
  atomFloat_ = urids_.map(LV2_ATOM__Float);
  atomDouble_ = urids_.map(LV2_ATOM__Double);
  atomInt_ = urids_.map(LV2_ATOM__Int);
  atomLong_ = urids_.map(LV2_ATOM__Long);
  atomBool_ = urids_.map(LV2_ATOM__Bool);
  midiEvent_ = urids_.map(LV2_MIDI__MidiEvent);
  frameTime_ = urids_.map(LV2_ATOM__frameTime);
  const LV2_URID paramRate = urids_.map("http://lv2plug.in/ns/ext/parameters#sampleRate");
  // Each option points at the member that holds its value; the entry of zeros ends the list.
  options_ = {
      {LV2_OPTIONS_INSTANCE, 0, paramRate, sizeof(float), atomFloat_, &sampleRate_},
      {LV2_OPTIONS_INSTANCE, 0, urids_.map(LV2_BUF_SIZE__minBlockLength), sizeof(std::int32_t), atomInt_, &minBlock_},
      {LV2_OPTIONS_INSTANCE, 0, urids_.map(LV2_BUF_SIZE__maxBlockLength), sizeof(std::int32_t), atomInt_, &maxBlock_},
      {LV2_OPTIONS_INSTANCE, 0, urids_.map(LV2_BUF_SIZE__nominalBlockLength), sizeof(std::int32_t), atomInt_,
       &maxBlock_},
      {LV2_OPTIONS_INSTANCE, 0, urids_.map(LV2_BUF_SIZE__sequenceSize), sizeof(std::int32_t), atomInt_,
       &sequenceSize_},
      {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
  };
  log_ = {this, &Lv2Plugin::logPrintf, &Lv2Plugin::logVprintf};
  makePath_ = {this, &Lv2Plugin::makePath};
  // Paths are kept as they are in both directions, but each call returns a fresh strdup copy,
  // because the plug-in gives it back through freePath, which calls std::free.
  mapPath_ = {this, [](LV2_State_Map_Path_Handle, const char* path) { return strdup(path); },
              &Lv2Plugin::absolutePath};
  freePath_ = {this, &Lv2Plugin::freePath};
  // Instantiation and run schedule work for the worker thread; a restore
  // has it done at once, and lilv adds its own path features to it.
  featureStore_ = {
      {LV2_URID__map, urids_.mapFeature()},
      {LV2_URID__unmap, urids_.unmapFeature()},
      {LV2_OPTIONS__options, options_.data()},
      {LV2_LOG__log, &log_},
      {LV2_BUF_SIZE__boundedBlockLength, nullptr},
      {LV2_STATE__makePath, &makePath_},
      {LV2_STATE__mapPath, &mapPath_},
      {LV2_STATE__freePath, &freePath_},
      {LV2_WORKER__schedule, worker_.schedule()},
      {LV2_WORKER__schedule, worker_.scheduleNow()},
  };
  constexpr std::size_t kShared = 4;  // map, unmap, options, log
  // The bound stops before the last of the ten entries, scheduleNow. features_ gets entries 0 to
  // 8; restoreFeatures_ gets 0 to 3 and then 9, so each list has exactly one worker schedule.
  for (std::size_t i = 0; i + 1 < featureStore_.size(); ++i) features_.push_back(&featureStore_[i]);
  features_.push_back(nullptr);
  for (std::size_t i = 0; i < kShared; ++i) restoreFeatures_.push_back(&featureStore_[i]);
  restoreFeatures_.push_back(&featureStore_.back());
  restoreFeatures_.push_back(nullptr);
}

bool Lv2Plugin::instantiate(double sampleRate, std::uint32_t maxBlock, std::string& error) {
  sampleRate_ = static_cast<float>(sampleRate);
  maxBlock_ = static_cast<std::int32_t>(maxBlock);
  sequenceSize_ = static_cast<std::int32_t>(atomBytes_);
  buildFeatures();
  makeFolders(lv2StateFolder(lv2DataFolder()) + "/" + fileName_);
  instance_ = lilv_plugin_instantiate(plugin_, sampleRate, features_.data());
  if (instance_ == nullptr) {
    error = "LV2 plug-in " + name_ + " <" + uri_ + ">: it failed to instantiate";
    return false;
  }
  for (ControlPort& c : controls_) {
    ControlRange& r = c.range;
    // Such a port gives its range as a fraction of the sample rate: 0 to 0.5 at 48000 becomes 0 to
    // 24000, and the default is scaled with it. A range that reaches above 1 is left as it stands.
    if (r.frequency && r.upper <= 1.0f) {
      r.lower *= sampleRate_;
      r.upper *= sampleRate_;
      r.defaultValue *= sampleRate_;
    }
  }
  // CV inputs share one buffer of zeros, and CV outputs all write into one that nobody reads. Both
  // hold maxBlock samples, so run must not be given more frames than that.
  silence_.assign(maxBlock, 0.0f);
  discard_.assign(maxBlock, 0.0f);
  for (std::uint32_t port : cvInputs_) lilv_instance_connect_port(instance_, port, silence_.data());
  for (std::uint32_t port : cvOutputs_) lilv_instance_connect_port(instance_, port, discard_.data());
  for (std::size_t i = 0; i < fixedControls_.size(); ++i)
    lilv_instance_connect_port(instance_, fixedControls_[i], &fixedValues_[i]);
  // Sized before the ports are connected, since the plug-in keeps the element addresses and a
  // later resize could move them.
  controlOutputValues_.assign(controlOutputs_.size(), 0.0f);
  sharedOutputs_ = std::make_unique<std::atomic<float>[]>(controlOutputs_.size());
  for (std::size_t i = 0; i < controlOutputs_.size(); ++i)
    lilv_instance_connect_port(instance_, controlOutputs_[i], &controlOutputValues_[i]);
  for (AtomBuffer& a : atoms_) {
    // Rounds up to whole 64-bit words, which also gives the 8-byte alignment atoms need: 100 bytes
    // become (100 + 7) / 8 = 13 words, or 104 bytes.
    a.storage.assign((atomBytes_ + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t), 0);
    auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(a.storage.data());
    // The size leaves out the atom's own header, so an empty sequence still counts the 8 bytes of
    // its body header.
    sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
    sequence->atom.type = atomSequence_;
    lilv_instance_connect_port(instance_, a.port, sequence);
  }
  savedValues_.assign(controls_.size(), 0.0f);
  hasStateInterface_ = lilv_instance_get_extension_data(instance_, LV2_STATE__interface) != nullptr;
  Node safeRestore(world_, LV2_STATE__threadSafeRestore);
  // Read by restore to decide whether the audio has to be paused.
  threadSafeRestore_ = lilv_plugin_has_feature(plugin_, safeRestore.get());
  worker_.traceTo(std::getenv("KELVO_WORKER_TRACE"), &audioThread_);
  worker_.start(static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(instance_, LV2_WORKER__interface)),
                lilv_instance_get_handle(instance_));
  editor_ = std::make_unique<Lv2Editor>(*this);
  return true;
}

void Lv2Plugin::connectAudioInput(std::size_t i, float* data) { lilv_instance_connect_port(instance_, audioInputs_[i], data); }
void Lv2Plugin::connectAudioOutput(std::size_t i, float* data) {
  lilv_instance_connect_port(instance_, audioOutputs_[i], data);
}
void Lv2Plugin::connectControl(std::size_t i, float* data) { lilv_instance_connect_port(instance_, controls_[i].index, data); }

void Lv2Plugin::activate() {
  lilv_instance_activate(instance_);
  active_ = true;
}

// Real-time: fills the atom inputs (MIDI into the MIDI one, the others
// empty), gives the outputs their room, runs, then hands the worker's answers.
void Lv2Plugin::run(std::uint32_t frames, const MidiEvent* midi, std::size_t midiCount) {
  // The flag is per thread, so only messages logged from this thread are dropped; those of the
  // worker or editor are still printed.
  inAudioThread = true;
  // The thread's number is stored on the first block; later blocks only read it. The worker's
  // trace was given its address in instantiate.
  if (audioThread_.load(std::memory_order_relaxed) == 0) audioThread_.store(static_cast<std::uint64_t>(gettid()));
  for (std::size_t a = 0; a < atoms_.size(); ++a) {
    auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(atoms_[a].storage.data());
    if (!atoms_[a].input) {
      // A Chunk with the room behind the header is how an output port is told its capacity: 8192
      // bytes leave 8192 - 8 = 8184. It is set again for each block because the plug-in overwrites
      // it with what it wrote.
      sequence->atom.size = static_cast<uint32_t>(atomBytes_ - sizeof(LV2_Atom));
      sequence->atom.type = atomChunk_;
      continue;
    }
    // Starts each input as an empty sequence, so the events of the block before are not seen
    // twice.
    sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
    sequence->atom.type = atomSequence_;
    sequence->body.unit = frameTime_;
    sequence->body.pad = 0;
    if (static_cast<int>(a) != midiInput_) continue;
    for (std::size_t e = 0; e < midiCount; ++e) {
      const uint32_t bodySize = midi[e].size;
      const uint32_t total = static_cast<uint32_t>(sizeof(LV2_Atom_Event)) + bodySize;
      // A 3-byte message takes 16 + 3 = 19 bytes, padded to 24. As the first event it needs 8 + 8
      // + 24 = 40 bytes of the buffer, and atom.size goes from 8 to 32. When one does not fit, it
      // and the rest of the block's events are dropped, so no later event overtakes it.
      if (sizeof(LV2_Atom) + sequence->atom.size + lv2_atom_pad_size(total) > atomBytes_) break;
      // atom.size counts from the start of the body, so this is the first free byte; the padding
      // added below keeps it on an 8-byte boundary.
      auto* event = reinterpret_cast<LV2_Atom_Event*>(reinterpret_cast<char*>(&sequence->body) + sequence->atom.size);
      event->time.frames = midi[e].frame;
      event->body.size = bodySize;
      event->body.type = midiEvent_;
      std::memcpy(event + 1, midi[e].data, bodySize);
      sequence->atom.size += lv2_atom_pad_size(total);
    }
  }
  lilv_instance_run(instance_, frames);
  worker_.deliverResponses();
  // The plug-in writes plain floats during its run; the atomic copies let controlOutput be called
  // from another thread, such as the editor's.
  for (std::size_t i = 0; i < controlOutputValues_.size(); ++i)
    sharedOutputs_[i].store(controlOutputValues_[i], std::memory_order_relaxed);
}

// The size is fixed once instantiated. Before that, or past the end, the answer is 0.
float Lv2Plugin::controlOutput(std::size_t i) const {
  return i < controlOutputValues_.size() ? sharedOutputs_[i].load(std::memory_order_relaxed) : 0.0f;
}

std::uint32_t Lv2Plugin::latency() const {
  if (latencyOutput_ < 0) return 0;
  const float delay = controlOutputValues_[static_cast<std::size_t>(latencyOutput_)];
  // Rounds to whole frames, 64.4 to 64. A negative value, a NaN or anything from ten million up
  // counts as no latency.
  return delay > 0.0f && delay < 1e7f ? static_cast<std::uint32_t>(std::lround(delay)) : 0;
}

// The way back from an LV2 port number to a position in controls_, for ports the editor names.
// Audio ports, outputs and fixed controls give -1.
int Lv2Plugin::controlOfPort(std::uint32_t portIndex) const {
  for (std::size_t i = 0; i < controls_.size(); ++i)
    if (controls_[i].index == portIndex) return static_cast<int>(i);
  return -1;
}

std::vector<std::string> Lv2Plugin::presetNames() const {
  std::vector<std::string> names;
  for (const Preset& p : presets_) names.push_back(p.label);
  return names;
}

// Takes over `state` and frees it on each path, so callers must not use it afterwards. A null
// state is refused.
bool Lv2Plugin::restore(LilvState* state, AudioEngine& engine) {
  if (state == nullptr) return false;
  // The plug-in's own restore may not overlap its run unless it says so.
  const bool hold = hasStateInterface_ && !threadSafeRestore_;
  // Waits up to two seconds for the audio thread to stop. If it does not, nothing is restored,
  // rather than restoring during a run.
  if (hold && !engine.pause(std::chrono::milliseconds(2000))) {
    std::fprintf(stderr, "LinFxRunner: %s: the audio thread did not stop for a restore\n", name_.c_str());
    lilv_state_free(state);
    return false;
  }
  // Tells setPortValue which engine to write to while lilv calls it back; outside a restore it is
  // null and the callback does nothing.
  restoring_ = &engine;
  // Control values come through setPortValue; the plug-in's own state goes straight to the
  // instance. restoreFeatures_ makes work it schedules happen before the call returns.
  lilv_state_restore(state, instance_, &Lv2Plugin::setPortValue, this, 0, restoreFeatures_.data());
  restoring_ = nullptr;
  if (hold) engine.resume();
  lilv_state_free(state);
  return true;
}

bool Lv2Plugin::applyPreset(std::size_t index, AudioEngine& engine) {
  if (index >= presets_.size()) return false;
  Node preset(world_, presets_[index].uri.c_str());
  return restore(lilv_state_new_from_world(world_, urids_.mapFeature(), preset.get()), engine);
}

std::string Lv2Plugin::saveState(AudioEngine& engine) {
  // Copied first because getPortValue has to return a pointer to a value, and the engine gives
  // values only by copy.
  for (std::size_t i = 0; i < controls_.size(); ++i) savedValues_[i] = engine.portValue(i);
  const std::string folder = lv2StateFolder(lv2DataFolder()) + "/" + fileName_;
  const std::string scratch = folder + "/scratch";
  makeFolders(scratch);
  // Files made during the save go to the scratch folder; copies, links and the saved state all use
  // the plug-in's own folder.
  LilvState* state = lilv_state_new_from_instance(plugin_, instance_, urids_.mapFeature(), scratch.c_str(), folder.c_str(),
                                                  folder.c_str(), folder.c_str(), &Lv2Plugin::getPortValue, this,
                                                  LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, restoreFeatures_.data());
  if (state == nullptr) return {};
  char* text = lilv_state_to_string(world_, urids_.mapFeature(), urids_.unmapFeature(), state, kStateUri, nullptr);
  lilv_state_free(state);
  // lilv allocates the text, so it is copied and then freed. An empty result means that nothing
  // could be saved.
  std::string chunk = text != nullptr ? text : "";
  lilv_free(text);
  return chunk;
}

bool Lv2Plugin::restoreState(const std::string& text, AudioEngine& engine) {
  LilvState* state = lilv_state_new_from_string(world_, urids_.mapFeature(), text.c_str());
  if (state == nullptr) {
    std::fprintf(stderr, "LinFxRunner: %s: a state that does not parse was refused\n", name_.c_str());
    return false;
  }
  return restore(state, engine);
}

// lilv calls this for each port value in a state. The type and the size must both match before the
// bytes are read; a value of another type is skipped. The number becomes a float and goes to the
// engine under the position of its symbol.
void Lv2Plugin::setPortValue(const char* symbol, void* self, const void* value, uint32_t size, uint32_t type) {
  auto* p = static_cast<Lv2Plugin*>(self);
  if (p->restoring_ == nullptr || value == nullptr) return;
  float v;
  if (type == p->atomFloat_ && size == sizeof(float)) {
    v = *static_cast<const float*>(value);
  } else if (type == p->atomDouble_ && size == sizeof(double)) {
    v = static_cast<float>(*static_cast<const double*>(value));
  } else if ((type == p->atomInt_ || type == p->atomBool_) && size == sizeof(std::int32_t)) {
    v = static_cast<float>(*static_cast<const std::int32_t*>(value));
  } else if (type == p->atomLong_ && size == sizeof(std::int64_t)) {
    v = static_cast<float>(*static_cast<const std::int64_t*>(value));
  } else {
    return;
  }
  for (std::size_t i = 0; i < p->controlSymbols_.size(); ++i)
    if (p->controlSymbols_[i] == symbol) p->restoring_->setPortValue(i, v);
}

// The pointer refers to savedValues_, which saveState filled beforehand. A symbol with no entry,
// such as that of a fixed control, gives null with size and type 0, meaning no value.
const void* Lv2Plugin::getPortValue(const char* symbol, void* self, uint32_t* size, uint32_t* type) {
  auto* p = static_cast<Lv2Plugin*>(self);
  for (std::size_t i = 0; i < p->controlSymbols_.size(); ++i) {
    if (p->controlSymbols_[i] != symbol) continue;
    *size = sizeof(float);
    *type = p->atomFloat_;
    return &p->savedValues_[i];
  }
  *size = 0;
  *type = 0;
  return nullptr;
}

int Lv2Plugin::logPrintf(LV2_Log_Handle self, LV2_URID type, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = logVprintf(self, type, format, args);
  va_end(args);
  return n;
}

int Lv2Plugin::logVprintf(LV2_Log_Handle self, LV2_URID, const char* format, va_list args) {
  if (inAudioThread) return 0;  // no output from the audio thread
  auto* p = static_cast<Lv2Plugin*>(self);
  std::fprintf(stderr, "LinFxRunner: %s: ", p->name_.c_str());
  return std::vfprintf(stderr, format, args);
}

// Files the plug-in makes for itself live in its folder of the data folder.
char* Lv2Plugin::makePath(LV2_State_Make_Path_Handle self, const char* path) {
  auto* p = static_cast<Lv2Plugin*>(self);
  std::filesystem::path relative = path != nullptr ? path : "";
  std::string folder = lv2StateFolder(lv2DataFolder()) + "/" + p->fileName_ + "/files";
  std::string full = folder;
  // Dropping the dot parts, and the root through relative_path, keeps the result below `folder`:
  // "/a/../b.wav" becomes "files/a/b.wav". The ".." is left out, not resolved.
  for (const auto& part : relative.relative_path())
    if (part != ".." && part != ".") full += "/" + part.string();
  // Only the folders above the file are made; the file itself is the plug-in's to create.
  makeFolders(std::filesystem::path(full).parent_path().string());
  return strdup(full.c_str());
}

char* Lv2Plugin::absolutePath(LV2_State_Map_Path_Handle, const char* path) { return strdup(path != nullptr ? path : ""); }

void Lv2Plugin::freePath(LV2_State_Free_Path_Handle, char* path) { std::free(path); }

std::optional<std::string> Lv2Plugin::answer(int method, json_object* params, AudioEngine& engine) {
  // A missing parameter reads as 0, so methods without parameters can pass through here too.
  const long long first = integerParam(params, 0);
  switch (method) {
    case RPC_GET_NUM_PROGRAMS:
      return integerResult(static_cast<long long>(presets_.size()));
    case RPC_GET_PROGRAM_NAME:
      // The number is signed, so a negative one is caught before the conversion to size_t would
      // make it huge. One outside the list gives an empty name.
      return textResult(first >= 0 && static_cast<std::size_t>(first) < presets_.size()
                            ? cutText(presets_[static_cast<std::size_t>(first)].label, RPC_PROGRAM_NAME_SIZE - 1)
                            : "");
    case RPC_SET_PROGRAM:
      if (first >= 0) applyPreset(static_cast<std::size_t>(first), engine);
      return integerResult(0);
    case RPC_USES_CHUNKS:
      return integerResult(hasStateInterface_ ? 1 : 0);
    case RPC_GET_CHUNK:
      return textResult(hasStateInterface_ ? saveState(engine) : "");
    case RPC_SET_CHUNK: {
      json_object* text = params != nullptr && json_object_is_type(params, json_type_array)
                              ? json_object_array_get_idx(params, 0)
                              : nullptr;
      // Only a real JSON string is accepted, since json_object_get_string would turn other types
      // into text as well. The answer is 0 whether or not the state was taken.
      if (hasStateInterface_ && text != nullptr && json_object_is_type(text, json_type_string))
        restoreState(json_object_get_string(text), engine);
      return integerResult(0);
    }
    default:
      // What is not about programs or state goes to the editor, which exists once instantiated. No
      // value means that neither knows the method.
      return editor_ != nullptr ? editor_->answer(method, params, engine) : std::nullopt;
  }
}

}  // namespace linfx
