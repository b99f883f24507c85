/*
 * Loads a LADSPA library, sorts its first plug-in's ports by role and drives the instance through
 * the descriptor's function pointers. The calls build on each other: open finds the descriptor,
 * instantiate creates the handle that connect and activate pass on, and the destructor undoes
 * whatever was reached. Control ranges stay at their defaults until instantiate, since bounds may
 * depend on the sample rate. resolvePluginPath stands apart and turns a bare file name into a
 * path.
 */
#include "platform/linfxrunner/ladspa_plugin.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

namespace linfx {

std::unique_ptr<LadspaPlugin> LadspaPlugin::open(const std::string& path, std::string& error) {
  // Owned from the start, so each early return below runs the destructor, which closes the library
  // if it was opened.
  std::unique_ptr<LadspaPlugin> plugin(new LadspaPlugin());
  plugin->library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (plugin->library_ == nullptr) {
    const char* why = dlerror();
    error = why != nullptr ? why : "cannot open " + path;
    return nullptr;
  }
  auto entry = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(plugin->library_, "ladspa_descriptor"));
  if (entry == nullptr) {
    error = path + " is not a LADSPA plug-in";
    return nullptr;
  }
  // A file may hold several plug-ins; the client hosts the first.
  plugin->descriptor_ = entry(0);
  // These three are called without a further test; activate, deactivate and cleanup are optional
  // and checked where they are used.
  if (plugin->descriptor_ == nullptr || plugin->descriptor_->instantiate == nullptr ||
      plugin->descriptor_->connect_port == nullptr || plugin->descriptor_->run == nullptr) {
    error = path + " holds no usable LADSPA plug-in";
    return nullptr;
  }
  const LADSPA_Descriptor& d = *plugin->descriptor_;
  for (unsigned long port = 0; port < d.PortCount; ++port) {
    LADSPA_PortDescriptor kind = d.PortDescriptors[port];
    if (LADSPA_IS_PORT_AUDIO(kind)) {
      (LADSPA_IS_PORT_INPUT(kind) ? plugin->audioInputs_ : plugin->audioOutputs_).push_back(port);
    } else if (LADSPA_IS_PORT_INPUT(kind)) {
      plugin->controls_.push_back({port, d.PortNames[port] != nullptr ? d.PortNames[port] : "", {}});
    } else {
      plugin->controlOutputs_.push_back(port);
    }
  }
  return plugin;
}

// The library goes last because the descriptor and its functions live inside it.
LadspaPlugin::~LadspaPlugin() {
  if (handle_ != nullptr) {
    if (active_ && descriptor_->deactivate != nullptr) descriptor_->deactivate(handle_);
    if (descriptor_->cleanup != nullptr) descriptor_->cleanup(handle_);
  }
  if (library_ != nullptr) dlclose(library_);
}

std::string LadspaPlugin::name() const { return descriptor_->Name != nullptr ? descriptor_->Name : ""; }
std::string LadspaPlugin::vendor() const { return descriptor_->Maker != nullptr ? descriptor_->Maker : ""; }

bool LadspaPlugin::instantiate(double sampleRate, std::uint32_t, std::string& error) {
  const auto rate = static_cast<unsigned long>(sampleRate);
  handle_ = descriptor_->instantiate(descriptor_, rate);
  if (handle_ == nullptr) {
    error = "the plug-in could not be instantiated";
    return false;
  }
  for (ControlPort& control : controls_)
    control.range = ControlRange::fromHint(descriptor_->PortRangeHints[control.index], rate);
  // Sized before the addresses are handed out: resizing later could move the storage and leave the
  // plug-in writing to freed memory. LADSPA wants all ports connected before a run, even those
  // whose values go unread.
  controlOutputValues_.assign(controlOutputs_.size(), 0.0f);
  for (std::size_t i = 0; i < controlOutputs_.size(); ++i) connect(controlOutputs_[i], &controlOutputValues_[i]);
  return true;
}

void LadspaPlugin::connect(unsigned long port, LADSPA_Data* data) const {
  descriptor_->connect_port(handle_, port, data);
}

void LadspaPlugin::activate() {
  if (descriptor_->activate != nullptr) descriptor_->activate(handle_);
  active_ = true;
}

std::string resolvePluginPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* list = std::getenv("LADSPA_PATH");
  std::string folders = (list != nullptr && *list != '\0') ? list : "/usr/local/lib/ladspa:/usr/lib/ladspa";
  std::size_t start = 0;
  // For "/a:/b" this tries /a first, then /b; the first readable file wins. An empty entry, as in
  // "/a::/b", is skipped by `end > start`.
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string candidate = folders.substr(start, end - start) + "/" + name;
    if (end > start && access(candidate.c_str(), R_OK) == 0) return candidate;
    start = end + 1;
  }
  // The slash matters: dlopen searches the system's library folders for a name without one.
  return "./" + name;
}

}  // namespace linfx
