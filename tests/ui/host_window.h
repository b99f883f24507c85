// The host's main window and screens built in a test or benchmark process
// the way the host's start builds them, once GTK runs on a display.
#pragma once

#include <string>

#include "host/core/globals.h"
#include "host/storage/global_settings.h"
#include "host/ui/input.h"
#include "host/ui/main_window.h"
#include "host/ui/screens.h"
#include "host/ui/screens/name_input.h"
#include "host/ui/ui_globals.h"

namespace kelvo::test {

// From the installation in HOST_PREFIX with `skin`; false when the window
// description cannot be loaded.
inline bool openHostWindow(int slots = 12, const std::string& skin = "Kelvo Classic") {
  globalSettings.skinName = skin;
  if (!loadMainWindow(HOST_PREFIX + "/main.glade")) return false;
  uiInstallScreens();
  loadSkin(HOST_PREFIX, globalSettings.skinName);
  buildFixedWidgets(slots / 4);
  uiInitNameInput();
  if (!uiAllocateSlotArrays(slots)) return false;
  inputReset();
  HOST_RUNNING = 1;
  BOOTING = 0;
  gtk_widget_show(window);
  return true;
}

}  // namespace kelvo::test
