// Calls one of the host's hand-overs to the maintenance program, as the
// screens do: handover_probe backup|restore|upgrade|clean|command ARG, or
// through the screens' own starter, which runs the hand-over on a thread
// of its own: handover_probe started backup|restore|upgrade|clean|command ARG.
#include <unistd.h>

#include <map>
#include <string>

#include "host/core/globals.h"
#include "host/core/shutdown.h"
#include "host/ui/screens/maintenance.h"

namespace {

const std::map<std::string, HandOver> kHandOvers = {
    {"backup", HandOver::kBackup},   {"restore", HandOver::kRestore},
    {"upgrade", HandOver::kUpgrade}, {"clean", HandOver::kCleaning},
    {"command", HandOver::kOfflineCommand},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  setHostPaths(std::getenv("HOME"));
  std::string what = argv[1];
  std::string argument = argc > 2 ? argv[2] : "";
  if (what == "started") {
    what = argument;
    argument = argc > 3 ? argv[3] : "";
    auto found = kHandOvers.find(what);
    if (found == kHandOvers.end()) return 2;
    HandOverStarter start = uiSetHandOverStarter(nullptr);
    start(found->second, argument);
    for (;;) pause();  // the hand-over's thread replaces this process
  }
  if (what == "backup") uiShutdownForBackup(argument);
  if (what == "restore") uiShutdownForRestore(argument);
  if (what == "upgrade") uiShutdownForUpgrade(argument);
  if (what == "clean") uiShutdownForCleaning();
  if (what == "command") uiShutdownForOfflineCommand(argument);
  return 2;
}
