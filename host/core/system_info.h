// What the system information page and the installer show about the
// machine: disk usage of the data folder and the version of wine.
#pragma once

#include <optional>
#include <string>

// The wine program ("/usr/bin/wine", or KELVO_WINE for tests and machines
// that keep it elsewhere). Every caller of wine goes through this.
std::string wineProgram();

// Each requested value (a null pointer skips it) from `df -P` for the
// filesystem of the data folder: percent used, used and total size in
// gigabytes. A failing df leaves the values untouched.
void getDiskInfo(int* percent, float* usedGb, float* totalGb);

struct DiskInfo {
  int percent = 0;
  float usedGb = 0;
  float totalGb = 0;
};
// The first data line of `df -P` output; none when there is none.
std::optional<DiskInfo> parseDfOutput(const std::string& text);

// The version text wine prints for "--version" after its "wine-" prefix;
// none when no pseudo-terminal or no process could be had.
std::optional<std::string> getWineVersion();
