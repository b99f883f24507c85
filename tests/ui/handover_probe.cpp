// Calls one of the host's hand-overs to the maintenance program, as the
// screens do: handover_probe backup|restore|upgrade|clean|command ARG.
#include <string>

#include "host/core/globals.h"
#include "host/core/shutdown.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  setHostPaths(std::getenv("HOME"));
  const std::string what = argv[1];
  const std::string argument = argc > 2 ? argv[2] : "";
  if (what == "backup") uiShutdownForBackup(argument);
  if (what == "restore") uiShutdownForRestore(argument);
  if (what == "upgrade") uiShutdownForUpgrade(argument);
  if (what == "clean") uiShutdownForCleaning();
  if (what == "command") uiShutdownForOfflineCommand(argument);
  return 2;
}
