/*
 * Readies the machine and the process for a run of the host, through short sudo commands, folder
 * changes, environment variables and two one-line files. The latency request is the one thing kept
 * between calls: the child's pid and the write end of its input, both under one mutex, set by the
 * hold function and cleared by the release function. The environment is the process's own, so it
 * must be set before the clients that inherit it start.
 */
#include "host/core/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "host/core/fixed_paths.h"
#include "host/core/globals.h"
#include "host/core/spawn.h"
#include "host/core/utils.h"

namespace fs = std::filesystem;

void raiseHostPriority() { kelvo::runProgram("sudo", {"sudo", "renice", "-20", std::to_string(getpid())}); }

namespace {

// The latency request, 0 microseconds, as the 32-bit number the device takes.
constexpr char kZeroLatency[4] = {0, 0, 0, 0};

std::mutex awakeMutex;
pid_t awakeHolder = -1;        // guarded by awakeMutex
kelvo::UniqueFd awakeInput;    // guarded by awakeMutex

}  // namespace

void holdProcessorsAwake() {
  std::lock_guard<std::mutex> guard(awakeMutex);
  if (awakeHolder > 0) return;
  // The four bytes make one full block, so dd writes them and then blocks reading the next. It
  // sees no end of input, and keeps the device open, while awakeInput is open.
  awakeHolder = kelvo::spawnWithInput(
      "sudo", {"sudo", "dd", "of=/dev/cpu_dma_latency", "bs=4", "iflag=fullblock", "conv=notrunc", "status=none"},
      std::string(kZeroLatency, sizeof kZeroLatency), awakeInput);
  if (awakeHolder < 0) std::printf("Cannot hold the processor latency at 0\n");
}

void releaseProcessorsAwake() {
  std::lock_guard<std::mutex> guard(awakeMutex);
  if (awakeHolder <= 0) return;
  // Closed before the wait: dd ends at end-of-file, so waiting first would block with awakeMutex
  // held.
  awakeInput.reset();
  kelvo::waitForChild(awakeHolder);
  awakeHolder = -1;
}

void prepareFolders() {
  std::error_code ignored;
  const std::string sockets = socketDir();
  fs::remove_all(sockets, ignored);
  for (const std::string& folder : {sockets, USERPROGRAM_PATH, BOARDS_PATH}) {
    fs::create_directories(folder, ignored);
    // Also narrows folders that already existed, which create_directories leaves as they are.
    chmod(folder.c_str(), 0700);
  }
}

void setClientEnvironment() {
  setenv("WINEPREFIX", (APP_PREFIX + "/wine").c_str(), 1);
  setenv("WINEDLLOVERRIDES", "winemenubuilder.exe=d", 1);
  setenv("WINE_RT", "15", 1);
  setenv("WINE_SRV_RT", "10", 1);
  setenv("L_ENABLE_UPDATE_WINDOW", "0", 1);
  setenv("L_RT_THREADS", "1", 1);
}

int readSlotCount(const std::string& hostPrefix) {
  constexpr int kDefault = 12;
  const std::string path = hostPrefix + "/slots";
  if (!fs::exists(path)) return kDefault;
  std::ifstream in(path);
  std::string first;
  if (!in || !std::getline(in, first)) {
    std::printf("Slot count file %s cannot be read; using %d slots\n", path.c_str(), kDefault);
    return kDefault;
  }
  // "16" gives 16, while "120" is cut to "12" and accepted as 12.
  first = first.substr(0, 2);
  char* end = nullptr;
  long count = std::strtol(first.c_str(), &end, 10);
  if (end == first.c_str() || count < 4 || count > 96) {
    std::printf("Slot count file %s holds no usable count; using %d slots\n", path.c_str(), kDefault);
    return kDefault;
  }
  return static_cast<int>(count);
}

std::string chooseSkin(const std::string& hostPrefix, const std::string& appPrefix, const char* argument) {
  if (argument != nullptr) return argument;
  std::ifstream in(appPrefix + "/current_skin");
  std::string name;
  if (!in || !std::getline(in, name)) return kDefaultSkin;  // a missing line ends at the newline
  name = utf8Prefix(name, 31);
  // An empty name would test the skins folder itself and pass as a skin.
  if (name.empty() || !fs::is_directory(hostPrefix + "/skins/" + name)) return kDefaultSkin;
  return name;
}
