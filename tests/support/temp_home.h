// A fresh temporary HOME for one test: the installation folder laid out
// from the build, an empty data folder, private socket and USB folders, and
// the stub bin folder first in PATH. Everything lives under one folder in
// /tmp that is removed afterwards.
#pragma once

#include <string>

#include "tests/support/process.h"

namespace kelvo::test {

class TempHome {
 public:
  // `withInstallation` false leaves HOME/Kelvo absent.
  explicit TempHome(bool withInstallation = true);
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& root() const { return root_; }   // the test's own folder
  const std::string& home() const { return home_; }
  std::string hostPrefix() const { return home_ + "/Kelvo"; }
  std::string appPrefix() const { return home_ + "/Kelvo/local"; }
  const std::string& socketDir() const { return socketDir_; }
  const std::string& usbRoot() const { return usbRoot_; }
  const std::string& fakeLog() const { return fakeLog_; }  // what the PATH stubs were asked
  std::string wifiInterface() const { return root_ + "/wlan0"; }  // create it to plug the Wi-Fi interface in

  // HOME, the fixed folders (the Wi-Fi interface too), PATH with the stubs
  // first, JACK_NO_START_SERVER, KELVO_WINE (the wine stub), for a child
  // process of the product.
  Environment environment() const;
  // Applies the same to this test process (for in-process tests).
  void applyToThisProcess() const;

  std::string path(const std::string& relative) const { return root_ + "/" + relative; }
  void writeFile(const std::string& path, const std::string& contents) const;

 private:
  std::string root_;
  std::string home_;
  std::string socketDir_;
  std::string usbRoot_;
  std::string fakeLog_;
};

}  // namespace kelvo::test
