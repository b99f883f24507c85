// One LV2 plug-in, found by its URI through lilv: its ports in the client's
// roles, the host features it is given (URID map and unmap, options,
// bounded block length, the worker, log, state paths), its presets as the
// factory programs and its saved state as the program chunk.
#pragma once

#include <lilv/lilv.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/effects/lv2_names.h"
#include "platform/linfxrunner/hosted_plugin.h"
#include "platform/linfxrunner/lv2_worker.h"

namespace linfx {

class Lv2Editor;

// URIs to numbers and back, for the plug-in, its editor and lilv.
class UridMap {
 public:
  UridMap();
  LV2_URID map(const char* uri);
  const char* unmap(LV2_URID urid);
  LV2_URID_Map* mapFeature() { return &map_; }
  LV2_URID_Unmap* unmapFeature() { return &unmap_; }

 private:
  std::mutex lock_;
  std::unordered_map<std::string, LV2_URID> ids_;
  std::vector<std::unique_ptr<std::string>> uris_;  // by id - 1; stable storage
  LV2_URID_Map map_{};
  LV2_URID_Unmap unmap_{};
};

class Lv2Plugin : public HostedPlugin {
 public:
  // Finds the plug-in in the LV2 search path; on failure `error` names the
  // reason (not installed, data that does not parse, a feature we lack).
  static std::unique_ptr<Lv2Plugin> open(const std::string& uri, std::string& error);
  ~Lv2Plugin() override;
  Lv2Plugin(const Lv2Plugin&) = delete;
  Lv2Plugin& operator=(const Lv2Plugin&) = delete;

  std::string name() const override { return name_; }
  std::string vendor() const override { return vendor_; }
  std::string category() const override { return category_; }
  std::size_t audioInputCount() const override { return audioInputs_.size(); }
  std::size_t audioOutputCount() const override { return audioOutputs_.size(); }
  bool takesMidi() const override { return midiInput_ >= 0; }
  const std::vector<ControlPort>& controls() const override { return controls_; }

  bool instantiate(double sampleRate, std::uint32_t maxBlock, std::string& error) override;
  void connectAudioInput(std::size_t i, float* data) override;
  void connectAudioOutput(std::size_t i, float* data) override;
  void connectControl(std::size_t i, float* data) override;
  void activate() override;
  void run(std::uint32_t frames, const MidiEvent* midi, std::size_t midiCount) override;
  std::uint32_t latency() const override;

  std::optional<std::string> answer(int method, json_object* params, AudioEngine& engine) override;

  // The presets' names, in the order the programs have.
  std::vector<std::string> presetNames() const;
  bool applyPreset(std::size_t index, AudioEngine& engine);
  bool keepsState() const { return hasStateInterface_; }
  // The state (port values and the plug-in's own) as Turtle text, and back.
  std::string saveState(AudioEngine& engine);
  bool restoreState(const std::string& text, AudioEngine& engine);

  // What the editor needs.
  const LilvPlugin* lilvPlugin() const { return plugin_; }
  LilvWorld* world() const { return world_; }
  LilvInstance* instance() const { return instance_; }
  UridMap& urids() { return urids_; }
  const LV2_Feature* const* features() const { return features_.data(); }
  // The control with that LV2 port index, or -1.
  int controlOfPort(std::uint32_t portIndex) const;
  // Control outputs (meters, latency) as of the last run, by port.
  const std::vector<std::uint32_t>& controlOutputPorts() const { return controlOutputs_; }
  float controlOutput(std::size_t i) const;

 private:
  Lv2Plugin() = default;
  bool readPorts(std::string& error);
  bool checkFeatures(std::string& error) const;
  void readPresets();
  void buildFeatures();
  bool restore(LilvState* state, AudioEngine& engine);
  static void setPortValue(const char* symbol, void* self, const void* value, uint32_t size, uint32_t type);
  static const void* getPortValue(const char* symbol, void* self, uint32_t* size, uint32_t* type);
  static int logPrintf(LV2_Log_Handle, LV2_URID type, const char* format, ...);
  static int logVprintf(LV2_Log_Handle, LV2_URID type, const char* format, va_list args);
  static char* makePath(LV2_State_Make_Path_Handle self, const char* path);
  static char* absolutePath(LV2_State_Map_Path_Handle, const char* path);
  static void freePath(LV2_State_Free_Path_Handle, char* path);

  struct AtomBuffer {
    std::uint32_t port;
    bool input;
    std::vector<std::uint64_t> storage;  // 8-byte aligned, as atoms are
  };
  struct Preset {
    std::string label;
    std::string uri;
  };

  std::string uri_, name_, vendor_, category_, fileName_;
  LilvWorld* world_ = nullptr;
  const LilvPlugin* plugin_ = nullptr;
  LilvInstance* instance_ = nullptr;
  bool active_ = false;
  bool hasStateInterface_ = false;
  bool threadSafeRestore_ = false;

  std::vector<std::uint32_t> audioInputs_, audioOutputs_;
  std::vector<ControlPort> controls_;
  std::vector<std::string> controlSymbols_;
  std::vector<std::uint32_t> fixedControls_;  // freewheeling and enabled: kept at their value
  std::vector<float> fixedValues_;
  std::vector<std::uint32_t> controlOutputs_;
  std::vector<float> controlOutputValues_;                 // the plug-in writes these in its run
  std::unique_ptr<std::atomic<float>[]> sharedOutputs_;    // copied after it, for the editor
  int latencyOutput_ = -1;                   // into controlOutputValues_
  std::vector<std::uint32_t> cvInputs_, cvOutputs_;
  std::vector<float> silence_, discard_;
  std::vector<AtomBuffer> atoms_;
  int midiInput_ = -1;                       // into atoms_
  std::size_t atomBytes_ = 8192;
  std::vector<Preset> presets_;

  UridMap urids_;
  LV2_URID atomSequence_ = 0, atomChunk_ = 0, atomFloat_ = 0, atomDouble_ = 0, atomInt_ = 0, atomLong_ = 0,
           atomBool_ = 0, midiEvent_ = 0, frameTime_ = 0;
  float sampleRate_ = 48000.0f;
  std::int32_t minBlock_ = 1, maxBlock_ = 1024, sequenceSize_ = 8192;
  std::vector<LV2_Options_Option> options_;
  LV2_Log_Log log_{};
  LV2_State_Make_Path makePath_{};
  LV2_State_Map_Path mapPath_{};
  LV2_State_Free_Path freePath_{};
  std::vector<LV2_Feature> featureStore_;
  std::vector<const LV2_Feature*> features_;       // null-terminated, for instantiate
  std::vector<const LV2_Feature*> restoreFeatures_;  // the same with the worker that works at once
  Lv2Worker worker_;
  std::atomic<std::uint64_t> audioThread_{0};

  AudioEngine* restoring_ = nullptr;  // the engine a restore sets ports on
  std::vector<float> savedValues_;    // what a save reads the ports from
  std::unique_ptr<Lv2Editor> editor_;
};

}  // namespace linfx
