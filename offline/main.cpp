// KelvoOffline: takes over from the host to back up, restore, update or
// clear the user's data, then reboots; or restarts the host. The host
// replaces itself with this program and names the operation on the
// command line.
#include <gtk/gtk.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/core/gdk_lock.h"
#include "host/core/spawn.h"
#include "offline/operations.h"

namespace {

constexpr int kVersionMajor = 1;
constexpr int kVersionMinor = 0;
constexpr const char* kBrightSunSkin = "ZodozoViv";

// With no display (a broken X start) the work still gets done; only the
// windows are missing and the texts go to the log alone.
bool haveDisplay = false;
offline::Folders folders;

GtkWidget* popupWindow = nullptr;
GtkWidget* popupLabel = nullptr;

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  const passwd* user = getpwuid(getuid());
  return (user != nullptr && user->pw_dir != nullptr) ? user->pw_dir : "/";
}

// Centred; never wider than the screen.
void placeOnScreen(GtkWidget* window, int width, int height) {
  GdkScreen* screen = gtk_widget_get_screen(window);
  int screenWidth = gdk_screen_get_width(screen);
  int screenHeight = gdk_screen_get_height(screen);
  if (width > screenWidth) width = screenWidth;
  gtk_widget_set_size_request(window, width, height);
  gtk_window_move(GTK_WINDOW(window), (screenWidth - width) / 2, (screenHeight - height) / 2);
}

GtkWidget* messageLabel(GtkWidget* box, const char* text) {
  GtkWidget* label = gtk_label_new(text);
  gtk_widget_set_name(label, "popup_message");
  gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 20);
  return label;
}

GtkWidget* undecoratedWindow(int border) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, "popup_message");
  gtk_window_set_title(GTK_WINDOW(window), "KelvoOffline");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_container_set_border_width(GTK_CONTAINER(window), border);
  return window;
}

void createPopup() {
  popupWindow = undecoratedWindow(20);
  gtk_window_set_default_size(GTK_WINDOW(popupWindow), 600, 100);
  GtkWidget* box = gtk_hbox_new(FALSE, 10);
  gtk_container_add(GTK_CONTAINER(popupWindow), box);
  GtkWidget* spinner = gtk_spinner_new();
  gtk_widget_set_name(spinner, "popup_message");
  gtk_widget_set_size_request(spinner, 70, 70);
  gtk_box_pack_start(GTK_BOX(box), spinner, FALSE, FALSE, 0);
  gtk_spinner_start(GTK_SPINNER(spinner));
  popupLabel = messageLabel(box, "");
  // A long file name is shortened in its middle instead of being cut off.
  gtk_label_set_ellipsize(GTK_LABEL(popupLabel), PANGO_ELLIPSIZE_MIDDLE);
  placeOnScreen(popupWindow, 600, 100);
  gtk_widget_show_all(popupWindow);
}

// Sets the popup text; the caller holds the GDK lock.
void setPopupText(const std::string& text) {
  if (haveDisplay) gtk_label_set_text(GTK_LABEL(popupLabel), text.c_str());
}

void logText(const std::string& text) { std::printf("KelvoOffline: %s\n", text.c_str()); }

// The window that stays: the user is asked to turn the device off.
void showErrorWindow(const std::string& text) {
  logText(text);
  if (!haveDisplay) return;
  GdkLock lock;
  GtkWidget* window = undecoratedWindow(10);
  GtkWidget* box = gtk_vbox_new(FALSE, 10);
  gtk_container_add(GTK_CONTAINER(window), box);
  messageLabel(box, text.c_str());
  placeOnScreen(window, 600, 250);
  gtk_widget_show_all(window);
}

class PopupReporter : public offline::Reporter {
 public:
  void status(const std::string& text) override {
    logText(text);
    if (!haveDisplay) return;
    GdkLock lock;
    setPopupText(text);
  }
  void progress(const std::string& text) override {
    if (!haveDisplay) return;
    GdkLock lock;
    setPopupText(text);
  }
};

// Replaces this program with the host; returns only when that failed.
void startHost(bool brightSun) {
  std::string program = folders.installation + "/KelvoHost";
  std::vector<char*> argv{const_cast<char*>("KelvoHost")};
  if (brightSun) argv.push_back(const_cast<char*>(kBrightSunSkin));
  argv.push_back(nullptr);
  std::fflush(stdout);
  execv(program.c_str(), argv.data());
  std::printf("KelvoOffline: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
  setPopupText("Could not start KelvoHost!\nPlease turn off device manually.");
}

gboolean restartAfterInvalidCommand(gpointer) {
  startHost(false);
  return FALSE;
}

// The operation thread's outcome: 0 to reboot, 1 when the error window
// stays (only seen without a display, where nothing can stay on screen).
int operationResult = 0;

void runOperation(const std::function<offline::Outcome(offline::Reporter&)>& operation) {
  PopupReporter reporter;
  offline::Outcome outcome = operation(reporter);
  if (outcome.ending == offline::Ending::kFatal) {
    showErrorWindow(outcome.text);
    operationResult = 1;
    if (haveDisplay) return;  // the main loop keeps the window up; no reboot
  } else {
    reporter.status(outcome.text);
    std::this_thread::sleep_for(std::chrono::seconds(outcome.ending == offline::Ending::kReboot ? 3 : 5));
  }
  if (haveDisplay) {
    GdkLock lock;
    gtk_main_quit();
  }
}

// "sudo reboot" through the PATH, like every other command.
int reboot() {
  std::fflush(stdout);
  int status = kelvo::runProgram("sudo", {"sudo", "reboot"}, true);
  if (status != 0) {
    std::printf("KelvoOffline: reboot failed (status %d)\n", status);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  kelvoGdkThreadsInit();
  gdk_threads_enter();
  std::printf("KelvoOffline version %d.%d\n", kVersionMajor, kVersionMinor);
  haveDisplay = gtk_init_check(&argc, &argv);
  if (!haveDisplay) std::printf("KelvoOffline: no display, working without windows\n");

  folders = offline::foldersFromHome(homeFolder());
  std::string operation = argc > 1 ? argv[1] : "";
  std::string archive = argc > 2 ? argv[2] : "";
  if (haveDisplay) {
    gtk_rc_parse((folders.installation + "/skins/Kelvo Classic/skin_rc").c_str());
    createPopup();
  }

  std::function<offline::Outcome(offline::Reporter&)> work;
  std::string text;
  // An operation that needs an archive but got none is as unknown as any other.
  if (!archive.empty() && operation == "-b") {
    text = "Backup in progress...";
    work = [archive](offline::Reporter& r) { return offline::backup(folders, archive, r); };
  } else if (!archive.empty() && operation == "-r") {
    text = "Restore in progress...";
    work = [archive](offline::Reporter& r) { return offline::restore(folders, archive, r); };
  } else if (!archive.empty() && operation == "-u") {
    text = "Update in progress...";
    work = [archive](offline::Reporter& r) { return offline::update(folders, archive, r); };
  } else if (operation == "-c") {
    text = "Cleaning in progress...";
    work = [](offline::Reporter& r) { return offline::clean(folders, r); };
  } else if (operation == "-brightsun" || operation == "-restart") {
    startHost(operation == "-brightsun");
  } else {
    logText("Invalid command!");
    setPopupText("Invalid command!");
    if (haveDisplay) {
      gdk_threads_add_timeout(5000, restartAfterInvalidCommand, nullptr);
    } else {
      std::this_thread::sleep_for(std::chrono::seconds(5));
      startHost(false);
    }
  }

  if (!work) {
    // Only a host that could not be started leads here; the popup says so.
    if (haveDisplay) gtk_main();
    gdk_threads_leave();
    return 1;
  }
  logText(text);
  setPopupText(text);
  if (!haveDisplay) {
    runOperation(work);
    gdk_threads_leave();
    return operationResult == 0 ? reboot() : 1;
  }
  std::thread worker(runOperation, work);
  gtk_main();
  gdk_threads_leave();
  worker.join();
  return reboot();
}
