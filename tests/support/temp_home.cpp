/*
 * Builds one test's private folder tree and the environment that points programs at it. The
 * constructor makes a unique root and derives the other paths from it, environment() turns them
 * into variables, and the destructor removes the whole tree, ignoring errors.
 */
#include "tests/support/temp_home.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tests/support/paths.h"

namespace fs = std::filesystem;

namespace kelvo::test {

TempHome::TempHome(bool withInstallation) {
  std::string pattern = (fs::temp_directory_path() / "kelvo-test.XXXXXX").string();
  // mkdtemp replaces the X characters inside `pattern` itself, so the real name is known only
  // after this call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  home_ = root_ + "/home";
  // Named here but not created, unlike home_ and usbRoot_.
  socketDir_ = root_ + "/sockets";
  usbRoot_ = root_ + "/usb";
  fakeLog_ = root_ + "/fakes.log";
  fs::create_directories(home_);
  fs::create_directories(usbRoot_);
  // home_ must exist by now: the recursive copy creates its target folder, not the parents.
  if (withInstallation) fs::copy(kStageDir, hostPrefix(), fs::copy_options::recursive);
  std::ofstream(fakeLog_).flush();
}

TempHome::~TempHome() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

Environment TempHome::environment() const {
  const char* path = std::getenv("PATH");
  return {
      {"HOME", home_},
      {"KELVO_SOCKET_DIR", socketDir_},
      {"KELVO_USB_ROOT", usbRoot_},
      {"KELVO_WIFI_INTERFACE", root_ + "/wlan0"},  // absent until a test plugs the interface in
      {"KELVO_FAKE_LOG", fakeLog_},
      {"PATH", std::string(kFakesBin) + ":" + kBuildBin + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
      {"JACK_NO_START_SERVER", "1"},
      {"KELVO_WINE", std::string(kFakesBin) + "/wine"},
      {"KELVO_FX_SIM", std::string(kBuildBin) + "/kelvo-fx-sim"},
  };
}

void TempHome::applyToThisProcess() const {
  for (const auto& [name, value] : environment()) setenv(name.c_str(), value.c_str(), 1);
}

void TempHome::writeFile(const std::string& path, const std::string& contents) const {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

}  // namespace kelvo::test
