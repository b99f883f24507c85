// The demo's boards: which of Debian's LADSPA and LV2 plug-ins sit in the slots,
// the two programs of each, given in the plug-in's own units, and what the
// expression pedal moves.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kelvo::demo {

// A control port of the plug-in, by its name, set in its own units.
struct PortValue {
  std::string port;
  float value = 0.0f;
};

// A port an expression pedal moves from `heel` (pedal up) to `toe`.
struct PedalAssignment {
  std::string port;
  int controller = 1;  // 1 to 4: expression pedals 1 to 4
  float heel = 0.0f;
  float toe = 0.0f;
};

struct DemoProgram {
  std::string name;                // at most 10 characters, as the name input allows
  std::vector<PortValue> values;   // ports left out keep the plug-in's default
};

struct DemoEffect {
  std::string plugin;      // file name in the LADSPA folder (its first plug-in is played), or "lv2:" and a URI
  std::string category;    // as the effect list shows it
  std::string pedalStyle;  // a pedal picture every skin has
  std::vector<DemoProgram> programs;
  std::optional<PedalAssignment> pedal;  // the same in every program
};

struct DemoBoard {
  std::string name;                // the board file's name and the board's
  std::vector<DemoEffect> slots;   // from slot 0 on, all switched on
};

// The boards of the demo; the host opens on the first.
const std::vector<DemoBoard>& demoBoards();

}  // namespace kelvo::demo
