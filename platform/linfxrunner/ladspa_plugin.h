// One LADSPA plug-in: the library, its first descriptor, one instance, and
// the ports sorted into the roles the client gives them.
#pragma once

#include <ladspa.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/linfxrunner/control_range.h"

namespace linfx {

struct ControlPort {
  unsigned long index;  // the port's number in the descriptor
  std::string name;
  ControlRange range;
};

class LadspaPlugin {
 public:
  // Opens the library and its first plug-in; on failure `error` says why.
  static std::unique_ptr<LadspaPlugin> open(const std::string& path, std::string& error);
  ~LadspaPlugin();
  LadspaPlugin(const LadspaPlugin&) = delete;
  LadspaPlugin& operator=(const LadspaPlugin&) = delete;

  const LADSPA_Descriptor& descriptor() const { return *descriptor_; }
  const std::vector<unsigned long>& audioInputs() const { return audioInputs_; }
  const std::vector<unsigned long>& audioOutputs() const { return audioOutputs_; }
  const std::vector<unsigned long>& controlOutputs() const { return controlOutputs_; }
  // Control inputs only: these are the host's parameters, in port order.
  const std::vector<ControlPort>& controls() const { return controls_; }

  // Makes the instance at `sampleRate`; the ranges then know the rate.
  bool instantiate(unsigned long sampleRate);
  LADSPA_Handle handle() const { return handle_; }

  void connect(unsigned long port, LADSPA_Data* data) const;
  void activate();
  // Real-time: processes `frames` frames on the connected buffers.
  void run(unsigned long frames) const { descriptor_->run(handle_, frames); }

 private:
  LadspaPlugin() = default;

  void* library_ = nullptr;
  const LADSPA_Descriptor* descriptor_ = nullptr;
  LADSPA_Handle handle_ = nullptr;
  bool active_ = false;
  std::vector<unsigned long> audioInputs_, audioOutputs_, controlOutputs_;
  std::vector<ControlPort> controls_;
};

// The plug-in file for a name given on the command line: a path as given,
// a bare file name looked up in LADSPA_PATH (never in the system's library
// folders, which dlopen would otherwise search).
std::string resolvePluginPath(const std::string& name);

}  // namespace linfx
