// Writes the demo's data folder into a HOME in the formats the host reads:
// the first board as the working copy in global.xml (so the host opens on
// it), every board as a board file, each plug-in's programs as its user
// program file, and the plug-ins in the effects database, which names
// their pedals and offers them in the effect list.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/demo/demo_boards.h"
#include "platform/linfxrunner/hosted_plugin.h"

namespace kelvo::demo {

inline constexpr const char* kLadspaFolder = "/usr/lib/ladspa";
// The slot count of an installation without a "slots" file.
inline constexpr int kDemoSlots = 12;
// The rate every server of the demo runs at (the settings' index 1).
inline constexpr int kDemoSampleRate = 48000;

// The name a board gives a demo plug-in: an "lv2:" name as it stands, a
// LADSPA file in `ladspaFolder`.
std::string demoPluginPath(const std::string& ladspaFolder, const std::string& plugin);
// The file name the host gives the plug-in's own files (its user programs).
std::string demoPluginFileName(const std::string& path);
// The plug-in of `path`, instantiated at the demo's rate, or none with `error`.
std::unique_ptr<linfx::HostedPlugin> openDemoPlugin(const std::string& path, std::string& error);

// False, with `error` saying which plug-in, program or port is at fault,
// when a plug-in cannot be opened, a program names a port the plug-in lacks
// or a value outside its range, or a file cannot be written.
bool writeDemoHome(const std::string& home, const std::vector<DemoBoard>& boards, const std::string& ladspaFolder,
                   std::string& error);

}  // namespace kelvo::demo
