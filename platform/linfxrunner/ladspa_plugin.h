// One LADSPA plug-in: the library, its first descriptor, one instance, and
// the ports sorted into the roles the client gives them.
#pragma once

#include <ladspa.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/linfxrunner/hosted_plugin.h"

namespace linfx {

class LadspaPlugin : public HostedPlugin {
 public:
  // Opens the library and its first plug-in; on failure `error` says why.
  static std::unique_ptr<LadspaPlugin> open(const std::string& path, std::string& error);
  ~LadspaPlugin();
  LadspaPlugin(const LadspaPlugin&) = delete;
  LadspaPlugin& operator=(const LadspaPlugin&) = delete;

  const LADSPA_Descriptor& descriptor() const { return *descriptor_; }

  std::string name() const override;
  std::string vendor() const override;
  std::string category() const override { return audioInputs_.empty() ? "Generator" : "Effect"; }
  std::size_t audioInputCount() const override { return audioInputs_.size(); }
  std::size_t audioOutputCount() const override { return audioOutputs_.size(); }
  const std::vector<ControlPort>& controls() const override { return controls_; }

  // The ranges know the rate once instantiated.
  bool instantiate(double sampleRate, std::uint32_t maxBlock, std::string& error) override;
  void connectAudioInput(std::size_t i, float* data) override { connect(audioInputs_[i], data); }
  void connectAudioOutput(std::size_t i, float* data) override { connect(audioOutputs_[i], data); }
  void connectControl(std::size_t i, float* data) override { connect(controls_[i].index, data); }
  void activate() override;
  // Real-time.
  void run(std::uint32_t frames, const MidiEvent*, std::size_t) override { descriptor_->run(handle_, frames); }

 private:
  LadspaPlugin() = default;
  void connect(unsigned long port, LADSPA_Data* data) const;

  void* library_ = nullptr;
  const LADSPA_Descriptor* descriptor_ = nullptr;
  LADSPA_Handle handle_ = nullptr;
  bool active_ = false;
  std::vector<unsigned long> audioInputs_, audioOutputs_, controlOutputs_;
  std::vector<ControlPort> controls_;
  std::vector<LADSPA_Data> controlOutputValues_;  // read by nobody, written by the plug-in
};

// The plug-in file for a name given on the command line: a path as given,
// a bare file name looked up in LADSPA_PATH (never in the system's library
// folders, which dlopen would otherwise search).
std::string resolvePluginPath(const std::string& name);

}  // namespace linfx
