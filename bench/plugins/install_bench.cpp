// Installing one plug-in from its setup program on the stick to its row in
// the effects database, by phase: the setup run (the registry dumped before
// and after and compared, the setup program, the uninstall values asked
// for — all through wine's tools), the probe (the client started and
// described), the editor made and photographed with the row written, and
// the probe ended. Beside it, as the reference of the same run, a bare
// start of the wine program that every one of those tools goes through.
// Here wine and its tools are the test stand-ins, so the wine phases time
// our stand-ins, not a real wine.
#include <gtk/gtk.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/latency_report.h"
#include "host/audio/chain.h"
#include "host/core/gdk_lock.h"
#include "host/core/globals.h"
#include "host/core/spawn.h"
#include "host/core/system_info.h"
#include "host/effects/effect.h"
#include "host/effects/effect_editor.h"
#include "host/pedals/pedal.h"
#include "host/plugins/effects_db.h"
#include "host/plugins/installer.h"
#include "tests/support/chain_environment.h"
#include "tests/support/xvfb.h"
#include "tests/ui/host_window.h"

namespace fs = std::filesystem;
using kelvo::bench::nowNs;
using kelvo::bench::report;

namespace {

double msSince(long long start) { return static_cast<double>(nowNs() - start) / 1e6; }

void write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  kelvo::test::ChainEnvironment env;
  env.prepareEffectLoading();
  kelvo::test::Xvfb display;
  if (!display.start()) return 1;
  setenv("DISPLAY", display.display().c_str(), 1);
  kelvoGdkThreadsInit();
  int gtkArgc = 0;
  if (!gtk_init_check(&gtkArgc, nullptr) || !kelvo::test::openHostWindow()) return 1;
  masterChain = chainCreate(kOutputStereo, 48000, 1);
  if (masterChain == nullptr) return 1;
  effectRegisterLoader();
  setenv("WINEPREFIX", (APP_PREFIX + "/wine").c_str(), 1);
  const std::string wineRoot = APP_PREFIX + "/wine/drive_c";
  const std::string usb = env.home().usbRoot();
  const std::string key = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Amp";
  write(usb + "/amp.json",
        R"({"name": "Amp", "jack_name": "Amp", "parameters": [{"name": "Gain", "format": "percent"}],)"
        R"( "editor": {"width": 400, "height": 300, "color": "#a03030"}})");
  write(usb + "/Setup.exe", "KELVO-SETUP\ncopy\tamp.json\tProgram Files/VstPlugins/Amp.dll\n"
                            "reg\t" + key + "\tUninstallString\tREG_SZ\tc:\\Amp\\uninstall.exe\n"
                            "reg\t" + key + "\tDisplayName\tREG_SZ\tAmp\n");
  fs::create_directories(APP_PREFIX);
  dB_Open();
  bool failed = false;

  std::vector<double> bare, setup, probe, editor, end, whole;
  for (int r = 0; r < rounds; ++r) {
    fs::remove_all(wineRoot);
    fs::remove(APP_PREFIX + "/wine/kelvo-registry");
    fs::create_directories(wineRoot);
    dB_Remove_Effect("Amp");

    long long t = nowNs();
    kelvo::runProgram(wineProgram(), {"wine", "--version"});
    bare.push_back(msSince(t));

    const long long start = nowNs();
    Installer* installer = nullptr;
    {
      GdkLock gdk;
      installer = installerCreate(usb, wineRoot);
      GtkTreePath* path = gtk_tree_path_new_from_indices(0, -1);  // Setup.exe, before amp.json is hidden
      gtk_tree_selection_select_path(gtk_tree_view_get_selection(GTK_TREE_VIEW(installer->usb.view)), path);
      gtk_tree_path_free(path);
      installerExecute(installer);
    }
    installerWaitForBackgroundThread(installer);
    setup.push_back(msSince(start));
    if (installer->found.size() != 1) {
      std::printf("the setup run found %zu plug-ins\n", installer->found.size());
      failed = true;
      installerDestroy(installer);
      break;
    }
    const FoundPlugin found = installer->found[0];

    t = nowNs();
    Pedal* pedal = effectLoadForInstall(found.path.c_str());
    probe.push_back(msSince(t));
    if (pedal == nullptr) {
      std::printf("the probe failed\n");
      failed = true;
      installerDestroy(installer);
      break;
    }

    t = nowNs();
    const int window = effectCreateEditor(pedal, 1, 0);
    EffectInstallRecord record;
    record.name = effectOf(pedal)->title;
    record.path = found.path;
    record.hasEditor = window > 0;
    record.takeScreenshot = [pedal] {
      GdkLock gdk;
      return effectGetScreenshot(pedal);
    };
    failed = !dB_Install_Effect(record, found.uninstall, "", found.bundle);
    editor.push_back(msSince(t));

    t = nowNs();
    effectCloseEditor(pedal);
    pedalDestroy(pedal);
    end.push_back(msSince(t));
    whole.push_back(msSince(start));
    installerDestroy(installer);
    if (failed) {
      std::printf("the row was not written\n");
      break;
    }
  }
  std::printf("installing one plug-in from its setup program, %d rounds\n", rounds);
  auto us = [](std::vector<double> ms) {
    for (double& v : ms) v *= 1000.0;
    return ms;
  };
  report("reference: one bare start of the wine program", us(bare));
  report("setup run (5 wine tool runs + the setup)", us(setup));
  report("probe: client started and described", us(probe));
  report("editor made, pictured, row written", us(editor));
  report("editor closed, probe ended", us(end));
  report("whole install to the database row", us(whole));
  dB_Close();
  chainDestroy(masterChain);
  masterChain = nullptr;
  return failed ? 1 : 0;
}
