// The plug-in installer: two file panes (the USB stick and, on request,
// the wine C: drive), setup programs run under wine with the uninstall
// registry compared before and after, plug-in files copied into the
// plug-in folder, and the list of plug-ins found that the install worker
// then probes and enters in the effects database.
//
// Names from the stick, the registry and dropped texts are only ever
// passed to programs as single arguments: no shell runs here.
//
// The record and its panes are used with the GDK lock held, but for the
// job threads, which take it around their toolkit calls.
#pragma once

#include <gtk/gtk.h>
#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/core/popup_message.h"

inline constexpr int kInstallerMostFound = 1000;
inline constexpr int kInstallerJobNumbers = 100;  // setup runs are numbered 0..99, then 0 again
inline constexpr int kInstallerCopyJob = 9999;    // the analysis number of a copy
inline constexpr int kInstallerMostViewers = 100;
inline constexpr int kInstallerPathButtons = 7;

enum InstallerEntryType { kEntryFolder = 0, kEntrySetup = 1, kEntryFile = 2, kEntryText = 3 };

struct InstallerPane {
  GtkListStore* store = nullptr;  // icon name, file name, size text, entry type
  GtkWidget* view = nullptr;
  GtkWidget* scroller = nullptr;
  GtkWidget* pathButtons[kInstallerPathButtons] = {};
  GtkWidget* box = nullptr;
  GtkWidget* emptyHint = nullptr;  // says where entries come from while the pane lists none
  std::string root;
  std::string current;
  std::string selectedPath;
  std::string drive;  // "d:" or "c:"
  int depth = 0;
};

// A plug-in found by a setup run or a copy, with what that run learned
// from the registry.
struct FoundPlugin {
  std::string path;  // "c:/..." below the wine C: drive
  std::optional<std::string> uninstall;
  std::optional<std::string> bundle;
};

struct Installer {
  GtkWidget* topBox = nullptr;
  InstallerPane usb;   // pane 0
  InstallerPane wine;  // pane 1
  int showWinePane = 0;

  std::mutex analysisLock;  // the found list, and the watcher's list while it is read
  std::vector<FoundPlugin> found;

  int jobNumber = 0;
  std::mutex jobsLock;
  std::list<std::thread> jobThreads;  // every job started since the last wait

  std::mutex viewersLock;
  std::vector<pid_t> viewers;  // text viewers started from the USB pane

  // The screens' answer when a copy would replace a file of that name:
  // true to overwrite. Called on a job thread without any lock held; it
  // may wait for the user.
  std::function<bool(const std::string& baseName)> askOverwrite;
  // The screens' question for a plug-in file picked in the USB pane (the
  // confirmation screen); called in the handler, with the GDK lock held.
  std::function<void()> confirmCopy;
};

// The installer over the two folders, both panes filled, the watcher on
// the wine root. The wine pane starts hidden.
Installer* installerCreate(const std::string& usbRoot, const std::string& wineRoot);
void installerSetPath(Installer* installer, int pane, const std::string& folder);
void installerShowLocalPane(Installer* installer, int show);
void installerScroll(Installer* installer, int direction);
void installerExecute(Installer* installer);
void installerGoBack(Installer* installer);
// True while the USB pane shows its root folder.
bool installerAtTop(const Installer* installer);
// The USB pane's entry last acted on, as the file's base name.
std::string installerSelectedName(const Installer* installer);
// Copies the USB pane's selected file into the plug-in folder, on a job
// thread (asking first when the file is there already).
void installerCopySelectedPlugin(Installer* installer);
// A path dropped on the wine pane: copied into the folder it shows (on a
// job thread, asking before replacing) when it lies on the stick; false,
// and nothing done, for anything else.
bool installerDropPath(Installer* installer, const std::string& text);
// Waits for every job started so far and sets the job number back to 0.
// Called without the GDK lock: the jobs take it.
void installerWaitForBackgroundThread(Installer* installer);
// Ends the viewers still running, stops the watcher, destroys the panes and
// frees the record. Every job must have ended (the install worker waits
// for them first).
// Called without the GDK lock (it waits for the jobs, which take it).
void installerDestroy(Installer* installer);

// What the analysis reads and the pane shows, open for tests.
std::string installerSizeText(unsigned long long size);
// The uninstall text of reg_query answers ("...REG_SZ\tvalue" lines), each
// value followed by ";".
std::string installerUninstallText(const std::string& answers);
// The product name of reg_query answers: the last value that is not a
// "Microsoft Visual" runtime; empty when none.
std::string installerProductName(const std::string& answers);
// Runs the analysis of setup run `job` (or of a copy), adding what it
// found to the list. Takes the analysis lock.
void installerAnalyse(Installer* installer, int job);
// The registry branch whose changes the setup runs look at.
inline constexpr const char* kUninstallRegistryBranch =
    "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
