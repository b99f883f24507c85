#include "host/plugins/installer.h"

#include <glib/gi18n.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/core/gdk_lock.h"
#include "host/core/globals.h"
#include "host/core/spawn.h"
#include "host/core/system_info.h"
#include "host/plugins/file_watcher.h"

namespace fs = std::filesystem;
using kelvo::runProgram;
using kelvo::runProgramWithOutputTo;
using kelvo::signalChild;
using kelvo::spawnProgram;
using kelvo::waitForChild;

namespace {

constexpr std::size_t kMostUninstallText = 2047;
constexpr const char* kPluginFolder = "/Program Files/VstPlugins";

enum Column { kColumnIcon = 0, kColumnName, kColumnSize, kColumnType, kColumns };

bool endsWithIgnoringCase(const std::string& text, const std::string& ending) {
  return text.size() >= ending.size() &&
         g_ascii_strcasecmp(text.c_str() + text.size() - ending.size(), ending.c_str()) == 0;
}

bool beginsWithIgnoringCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && g_ascii_strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

int entryTypeOf(const std::string& name) {
  if (endsWithIgnoringCase(name, ".txt") || endsWithIgnoringCase(name, ".nfo")) return kEntryText;
  if (endsWithIgnoringCase(name, ".exe") || endsWithIgnoringCase(name, ".msi")) return kEntrySetup;
  return kEntryFile;
}

bool offeredWithoutWinePane(const std::string& name) {
  for (const char* ending : {".msi", ".exe", ".dll", ".txt", ".nfo"})
    if (endsWithIgnoringCase(name, ending)) return true;
  return false;
}

const char* iconOf(int type) {
  switch (type) {
    case kEntryFolder:
      return "gtk-directory";
    case kEntryText:
      return "gtk-file";
    default:
      return "gtk-execute";
  }
}

// The part of `path` below `root`, beginning with "/" (empty for the root).
std::string belowRoot(const std::string& root, const std::string& path) {
  return path.size() > root.size() ? path.substr(root.size()) : std::string();
}

std::string parentOf(const std::string& folder) {
  const std::size_t slash = folder.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? folder : folder.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// True when `path`, resolved, lies inside `root` (or is it).
bool insideFolder(const std::string& root, const std::string& path) {
  std::error_code error;
  const fs::path r = fs::weakly_canonical(root, error);
  if (error) return false;
  const fs::path p = fs::weakly_canonical(path, error);
  if (error) return false;
  auto mismatch = std::mismatch(r.begin(), r.end(), p.begin(), p.end());
  return mismatch.first == r.end();
}

// ---- filling a pane ---------------------------------------------------------

struct Listing {
  std::vector<std::string> folders;
  std::vector<std::pair<std::string, unsigned long long>> files;
};

// What a folder offers. Links are left out: on a memory stick they are the
// one way a name could lead outside the pane's root.
Listing listFolder(const std::string& folder, bool allFiles) {
  Listing listing;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    std::error_code statError;
    const fs::file_status status = entry.symlink_status(statError);
    if (statError || fs::is_symlink(status)) continue;
    if (fs::is_directory(status)) {
      if (name[0] != '.') listing.folders.push_back(name);
      continue;
    }
    if (name.size() < 5 || (!allFiles && !offeredWithoutWinePane(name))) continue;
    const auto size = entry.file_size(statError);
    listing.files.emplace_back(name, statError ? 0ULL : static_cast<unsigned long long>(size));
  }
  auto byName = [](const std::string& a, const std::string& b) { return std::strcoll(a.c_str(), b.c_str()) < 0; };
  std::sort(listing.folders.begin(), listing.folders.end(), byName);
  std::sort(listing.files.begin(), listing.files.end(),
            [&](const auto& a, const auto& b) { return byName(a.first, b.first); });
  return listing;
}

void addRow(InstallerPane& pane, const std::string& name, const std::string& size, int type) {
  GtkTreeIter iter;
  gtk_list_store_append(pane.store, &iter);
  gtk_list_store_set(pane.store, &iter, kColumnIcon, iconOf(type), kColumnName, name.c_str(), kColumnSize,
                     size.c_str(), kColumnType, type, -1);
}

void selectRow(InstallerPane& pane, GtkTreeIter* iter, bool centred) {
  GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(pane.view));
  gtk_tree_selection_select_iter(selection, iter);
  GtkTreePath* path = gtk_tree_model_get_path(GTK_TREE_MODEL(pane.store), iter);
  gtk_tree_view_set_cursor(GTK_TREE_VIEW(pane.view), path, nullptr, FALSE);
  gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(pane.view), path, nullptr, centred ? TRUE : FALSE, 0.5f, 0.0f);
  gtk_tree_path_free(path);
}

void updatePathButtons(InstallerPane& pane) {
  std::vector<std::string> names;
  std::stringstream below(belowRoot(pane.root, pane.current));
  for (std::string name; std::getline(below, name, '/');)
    if (!name.empty()) names.push_back(name);
  pane.depth = static_cast<int>(names.size());
  const std::size_t first = names.size() > 6 ? names.size() - 6 : 0;
  for (int b = 1; b < kInstallerPathButtons; ++b) {
    const std::size_t index = first + static_cast<std::size_t>(b - 1);
    std::string label, tooltip;
    if (index < names.size()) {
      label = names[index];
      for (std::size_t i = 0; i <= index; ++i) tooltip += (i > 0 ? "/" : "") + names[i];
    }
    gtk_button_set_label(GTK_BUTTON(pane.pathButtons[b]), label.c_str());
    gtk_widget_set_tooltip_text(pane.pathButtons[b], tooltip.c_str());
    // A button without a folder would look like one that can be chosen;
    // the row keeps its place, so the others do not move.
    gtk_widget_set_child_visible(pane.pathButtons[b], label.empty() ? FALSE : TRUE);
  }
  const int active = pane.depth <= 6 ? pane.depth : 6;
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(pane.pathButtons[active]), TRUE);
}

void fillPane(InstallerPane& pane, bool allFiles) {
  gtk_list_store_clear(pane.store);
  if (pane.current != pane.root) addRow(pane, "..", "", kEntryFolder);
  const Listing listing = listFolder(pane.current, allFiles);
  for (const std::string& folder : listing.folders) addRow(pane, folder, "", kEntryFolder);
  for (const auto& [name, size] : listing.files) addRow(pane, name, installerSizeText(size), entryTypeOf(name));
  GtkTreeIter first;
  const bool any = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(pane.store), &first) != FALSE;
  if (any) selectRow(pane, &first, false);
  gtk_widget_set_visible(pane.emptyHint, any ? FALSE : TRUE);
  updatePathButtons(pane);
}

void refill(Installer* installer, InstallerPane& pane) { fillPane(pane, installer->showWinePane != 0); }

// The selected row's name and type; false when no row is selected.
bool selectedEntry(InstallerPane& pane, std::string& name, int& type) {
  GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(pane.view));
  GtkTreeIter iter;
  GtkTreeModel* model = nullptr;
  if (!gtk_tree_selection_get_selected(selection, &model, &iter)) return false;
  gchar* text = nullptr;
  gtk_tree_model_get(model, &iter, kColumnName, &text, kColumnType, &type, -1);
  name = text != nullptr ? text : "";
  g_free(text);
  return true;
}

// ".." and folders move the pane; true when the entry was one of them.
bool moveThroughFolders(Installer* installer, InstallerPane& pane, const std::string& name, int type) {
  if (name == "..") {
    if (pane.current != pane.root) pane.current = parentOf(pane.current);
    refill(installer, pane);
    return true;
  }
  if (type != kEntryFolder) return false;
  pane.current = pane.selectedPath;
  refill(installer, pane);
  return true;
}

// The path a program under wine knows a file of the pane by.
std::string winePathOf(const InstallerPane& pane, const std::string& path) {
  return pane.drive + belowRoot(pane.root, path);
}

// ---- jobs ------------------------------------------------------------------

void startJob(Installer* installer, std::function<void()> job) {
  std::lock_guard<std::mutex> guard(installer->jobsLock);
  installer->jobThreads.emplace_back(std::move(job));
}

PopupMessage* showWaitPopup(Installer* installer) {
  GdkLock gdk;
  GtkWidget* top = installer->topBox != nullptr ? gtk_widget_get_toplevel(installer->topBox) : nullptr;
  GtkWidget* parent = top != nullptr && GTK_WIDGET_TOPLEVEL(top) ? top : nullptr;
  return popupMessageCreate(parent, _("Please wait..."), true);
}

void setPopupVisible(PopupMessage* popup, bool visible) {
  GdkLock gdk;
  if (popup == nullptr || popup->window == nullptr) return;
  if (visible)
    gtk_widget_show_all(popup->window);
  else
    gtk_widget_hide(popup->window);
}

void destroyPopup(PopupMessage* popup) {
  GdkLock gdk;
  if (popup != nullptr) popupMessageDestroy(popup);
}

std::string driveC(const char* file, int job) {
  char name[64];
  std::snprintf(name, sizeof name, "c:\\%s%d.dat", file, job);
  return name;
}

std::string wineDriveFile(const char* file, int job) {
  char name[64];
  std::snprintf(name, sizeof name, "/wine/drive_c/%s%d.dat", file, job);
  return APP_PREFIX + name;
}

std::string dataFile(const char* file, int job) { return APP_PREFIX + "/" + file + std::to_string(job); }

int runWine(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"wine"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runProgram(wineProgram(), argv);
}

int runWineInto(const std::vector<std::string>& arguments, const std::string& outputPath) {
  std::vector<std::string> argv{"wine"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runProgramWithOutputTo(wineProgram(), argv, outputPath);
}

bool exitedWell(int status) { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

void removeQuietly(const std::string& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

void setupRun(Installer* installer, int job, std::string programPath, const InstallerPane* pane) {
  PopupMessage* popup = showWaitPopup(installer);
  const std::string winePath = winePathOf(*pane, programPath);
  runWine({"sherlock", "-dump", driveC("reg_before", job), "-regdirs", kUninstallRegistryBranch});
  setPopupVisible(popup, false);
  const int status = endsWithIgnoringCase(programPath, ".msi") ? runWine({"msiexec", "/i", winePath})
                                                              : runWine({winePath});
  if (!exitedWell(status)) {
    std::printf("KelvoHost: the setup program %s did not succeed\n", baseNameOf(programPath).c_str());
    removeQuietly(wineDriveFile("files_before", job));
    removeQuietly(wineDriveFile("reg_before", job));
    destroyPopup(popup);
    return;
  }
  setPopupVisible(popup, true);
  runWine({"sherlock", "-dump", driveC("reg_after", job), "-regdirs", kUninstallRegistryBranch});
  const std::string comparison = dataFile("reg_compare", job);
  removeQuietly(comparison);
  runWineInto({"sherlock", "-compare", driveC("reg_before", job), driveC("reg_after", job)}, comparison);
  destroyPopup(popup);
  installerAnalyse(installer, job);
}

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A line without its trailing carriage return and line feed.
std::string cutLineEnd(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// The value of one reg_query answer line; none for other lines.
std::optional<std::string> registryValue(const std::string& line) {
  for (const char* marker : {"REG_SZ\t", "REG_EXPAND_SZ\t"}) {
    const std::size_t at = line.find(marker);
    if (at != std::string::npos) return line.substr(at + std::strlen(marker));
  }
  return std::nullopt;
}

// Asks reg_query for every uninstall command and product name the
// comparison names, into the run's two answer files.
void queryChangedValues(int job) {
  std::istringstream comparison(readWhole(dataFile("reg_compare", job)));
  for (std::string line; std::getline(comparison, line);) {
    line = cutLineEnd(line);
    const bool uninstall = line.size() >= 16 && endsWithIgnoringCase(line, "\\UninstallString");
    const bool name = line.size() >= 16 && line.size() >= 11 && line.compare(line.size() - 11, 11, "DisplayName") == 0;
    if (!uninstall && !name) continue;
    const std::size_t slash = line.find_last_of('\\');
    if (slash == std::string::npos || slash < 4) continue;
    const std::string key = line.substr(4, slash - 4);
    const std::string value = line.substr(slash + 1);
    runWineInto({"reg_query", "QUERY", key, "/v", value}, dataFile(uninstall ? "uninstall" : "bundle", job));
  }
}

void addFound(Installer* installer, const std::string& path, const std::string& uninstall, const std::string& bundle) {
  if (static_cast<int>(installer->found.size()) >= kInstallerMostFound) return;
  for (const FoundPlugin& f : installer->found)
    if (f.path == path) return;
  FoundPlugin plugin{path, std::nullopt, std::nullopt};
  if (!uninstall.empty()) plugin.uninstall = uninstall;
  if (!bundle.empty()) plugin.bundle = bundle;
  installer->found.push_back(std::move(plugin));
}

void removeRunFiles(int job) {
  for (const char* file : {"reg_compare", "uninstall", "bundle"}) removeQuietly(dataFile(file, job));
  for (const char* file : {"files_before", "files_after", "reg_before", "reg_after"})
    removeQuietly(wineDriveFile(file, job));
}

// The copy of `source` (a file or a folder) into `folder`, on its own
// thread: asks first when it would replace something.
void copyJob(Installer* installer, std::string source, std::string folder, bool refillWinePane) {
  const std::string target = folder + "/" + baseNameOf(source);
  std::error_code error;
  if (fs::exists(fs::symlink_status(target, error)) && !(installer->askOverwrite && installer->askOverwrite(baseNameOf(source))))
    return;
  PopupMessage* popup = showWaitPopup(installer);
  fs::create_directories(folder, error);
  fs::copy(source, target,
           fs::copy_options::recursive | fs::copy_options::overwrite_existing | fs::copy_options::skip_symlinks, error);
  if (error) std::printf("KelvoHost: cannot copy %s: %s\n", baseNameOf(source).c_str(), error.message().c_str());
  installerAnalyse(installer, kInstallerCopyJob);
  if (refillWinePane) {
    GdkLock gdk;
    refill(installer, installer->wine);
  }
  destroyPopup(popup);
}

void startViewer(Installer* installer, std::string winePath, bool recorded) {
  startJob(installer, [installer, winePath, recorded] {
    const pid_t pid = spawnProgram(wineProgram(), {"wine", "notepad", winePath}, {});
    if (pid < 0) return;
    if (recorded) {
      std::lock_guard<std::mutex> guard(installer->viewersLock);
      if (static_cast<int>(installer->viewers.size()) < kInstallerMostViewers) installer->viewers.push_back(pid);
    }
    waitForChild(pid);
  });
}

// ---- the panes' widgets -----------------------------------------------------

void activateWineRow(GtkTreeView*, GtkTreePath*, GtkTreeViewColumn*, gpointer data) {
  auto* installer = static_cast<Installer*>(data);
  InstallerPane& pane = installer->wine;
  std::string name;
  int type = 0;
  if (!selectedEntry(pane, name, type)) return;
  pane.selectedPath = pane.current + "/" + name;
  if (moveThroughFolders(installer, pane, name, type)) return;
  if (type == kEntrySetup) {
    const int job = installer->jobNumber;
    installer->jobNumber = (installer->jobNumber + 1) % kInstallerJobNumbers;
    const std::string program = pane.selectedPath;
    startJob(installer, [installer, job, program] { setupRun(installer, job, program, &installer->wine); });
  } else if (type == kEntryText) {
    startViewer(installer, pane.selectedPath, false);
  }
}

void activateUsbRow(GtkTreeView*, GtkTreePath*, GtkTreeViewColumn*, gpointer data) {
  installerExecute(static_cast<Installer*>(data));
}

void pathButtonReleased(GtkButton* button, gpointer data) {
  auto* pane = static_cast<InstallerPane*>(data);
  auto* installer = static_cast<Installer*>(g_object_get_data(G_OBJECT(button), "installer"));
  if (GTK_WIDGET(button) == pane->pathButtons[0]) {
    pane->current = pane->root;
  } else {
    const gchar* tooltip = gtk_widget_get_tooltip_text(GTK_WIDGET(button));
    const bool named = tooltip != nullptr && *tooltip != '\0';
    if (named) pane->current = pane->root + "/" + tooltip;
    g_free(const_cast<gchar*>(tooltip));
    if (!named) return;
  }
  refill(installer, *pane);
}

const GtkTargetEntry kPlainText = {const_cast<gchar*>("text/plain"), 0, 0};

void usbDragDataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer user) {
  auto* installer = static_cast<Installer*>(user);
  std::string name;
  int type = 0;
  if (!selectedEntry(installer->usb, name, type) || name == "..") return;
  const std::string path = installer->usb.current + "/" + name;
  gtk_selection_data_set_text(data, path.c_str(), -1);
}

void wineDragDataReceived(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
                          gpointer user) {
  guchar* text = gtk_selection_data_get_text(data);
  const std::string dropped = text != nullptr ? reinterpret_cast<char*>(text) : "";
  g_free(text);
  const bool taken = installerDropPath(static_cast<Installer*>(user), dropped);
  gtk_drag_finish(context, taken ? TRUE : FALSE, FALSE, time);
}

void buildPane(Installer* installer, InstallerPane& pane, const std::string& root, const char* drive,
               const char* firstButton, const char* emptyHint) {
  pane.root = root;
  pane.current = root;
  pane.drive = drive;
  pane.store = gtk_list_store_new(kColumns, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_INT);
  pane.view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(pane.store));
  g_object_unref(pane.store);  // the view holds it
  gtk_widget_set_name(pane.view, "installer_list");
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(pane.view), FALSE);
  gtk_tree_view_set_search_column(GTK_TREE_VIEW(pane.view), kColumnName);
  GtkTreeViewColumn* icon =
      gtk_tree_view_column_new_with_attributes("", gtk_cell_renderer_pixbuf_new(), "stock-id", kColumnIcon, nullptr);
  gtk_tree_view_column_set_resizable(icon, FALSE);
  gtk_tree_view_append_column(GTK_TREE_VIEW(pane.view), icon);
  const std::pair<const char*, int> texts[] = {{"File", kColumnName}, {"Size", kColumnSize}};
  for (const auto& [title, column] : texts) {
    GtkTreeViewColumn* c =
        gtk_tree_view_column_new_with_attributes(_(title), gtk_cell_renderer_text_new(), "text", column, nullptr);
    gtk_tree_view_column_set_resizable(c, TRUE);
    gtk_tree_view_append_column(GTK_TREE_VIEW(pane.view), c);
  }
  pane.scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(pane.scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_container_add(GTK_CONTAINER(pane.scroller), pane.view);

  GtkWidget* row = gtk_hbox_new(TRUE, 5);
  gtk_widget_set_size_request(row, -1, 40);
  GSList* group = nullptr;
  for (int b = 0; b < kInstallerPathButtons; ++b) {
    GtkWidget* button = gtk_radio_button_new_with_label(group, b == 0 ? firstButton : "");
    group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(button));
    gtk_toggle_button_set_mode(GTK_TOGGLE_BUTTON(button), FALSE);
    gtk_widget_set_name(button, "list_button");
    gtk_button_set_focus_on_click(GTK_BUTTON(button), FALSE);
    g_object_set_data(G_OBJECT(button), "installer", installer);
    g_signal_connect(button, "released", G_CALLBACK(pathButtonReleased), &pane);
    gtk_box_pack_start(GTK_BOX(row), button, TRUE, TRUE, 0);
    pane.pathButtons[b] = button;
  }
  pane.emptyHint = gtk_label_new(emptyHint);
  gtk_widget_set_name(pane.emptyHint, "list_label");
  gtk_widget_set_no_show_all(pane.emptyHint, TRUE);  // shown only while the pane lists nothing
  pane.box = gtk_vbox_new(FALSE, 0);
  gtk_box_pack_start(GTK_BOX(pane.box), row, FALSE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(pane.box), pane.emptyHint, FALSE, TRUE, 20);
  gtk_box_pack_start(GTK_BOX(pane.box), pane.scroller, TRUE, TRUE, 0);
}

}  // namespace

std::string installerSizeText(unsigned long long size) {
  if (size == 0) return "0";
  static const char* const kUnits[] = {"EiB", "PiB", "TiB", "GiB", "MiB", "KiB", "B"};
  for (int i = 0; i < 7; ++i) {
    const unsigned long long unit = 1ULL << (10 * (6 - i));
    if (size < unit) continue;
    char text[20];
    if (size % unit == 0)
      std::snprintf(text, sizeof text, "%llu %s", size / unit, kUnits[i]);
    else
      std::snprintf(text, sizeof text, "%.1f %s", static_cast<double>(size) / static_cast<double>(unit), kUnits[i]);
    return text;
  }
  return "0";
}

std::string installerUninstallText(const std::string& answers) {
  std::string text;
  std::istringstream in(answers);
  for (std::string line; std::getline(in, line);) {
    const std::optional<std::string> value = registryValue(cutLineEnd(line));
    if (!value) continue;
    const std::string field = *value + ";";
    if (text.size() + field.size() > kMostUninstallText) break;  // never a command cut in the middle
    text += field;
  }
  return text;
}

std::string installerProductName(const std::string& answers) {
  std::string name;
  std::istringstream in(answers);
  for (std::string line; std::getline(in, line);) {
    const std::optional<std::string> value = registryValue(cutLineEnd(line));
    if (value && !beginsWithIgnoringCase(*value, "Microsoft Visual")) name = *value;
  }
  return name;
}

void installerAnalyse(Installer* installer, int job) {
  std::lock_guard<std::mutex> guard(installer->analysisLock);
  if (job != kInstallerCopyJob) queryChangedValues(job);
  std::string uninstall = installerUninstallText(readWhole(dataFile("uninstall", job)));
  const std::string bundle = installerProductName(readWhole(dataFile("bundle", job)));
  fileWatcherDrain();
  std::vector<std::string> files;
  fileWatcherGetFoundElements(files);
  if (uninstall.empty() && job != kInstallerCopyJob) {
    for (const std::string& file : files) {
      if (file.size() > 12 && endsWithIgnoringCase(file, "uninstall.exe")) {
        uninstall = "c:" + file;
        break;
      }
    }
  }
  for (const std::string& file : files)
    if (endsWithIgnoringCase(file, ".dll")) addFound(installer, "c:" + file, uninstall, bundle);
  fileWatcherReset();
  removeRunFiles(job);
}

Installer* installerCreate(const std::string& usbRoot, const std::string& wineRoot) {
  auto* installer = new Installer;
  buildPane(installer, installer->usb, usbRoot, "d:", "USB", _("Insert a memory stick holding plug-ins or their setup programs"));
  buildPane(installer, installer->wine, wineRoot, "c:", "C:", _("This folder is empty"));
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(installer->usb.view)), GTK_SELECTION_BROWSE);
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(installer->wine.view)), GTK_SELECTION_SINGLE);
  g_signal_connect(installer->usb.view, "row-activated", G_CALLBACK(activateUsbRow), installer);
  g_signal_connect(installer->wine.view, "row-activated", G_CALLBACK(activateWineRow), installer);
  gtk_drag_source_set(installer->usb.view, GDK_BUTTON1_MASK, &kPlainText, 1, GDK_ACTION_COPY);
  g_signal_connect(installer->usb.view, "drag_data_get", G_CALLBACK(usbDragDataGet), installer);
  gtk_drag_dest_set(installer->wine.view, GTK_DEST_DEFAULT_ALL, &kPlainText, 1, GDK_ACTION_COPY);
  g_signal_connect(installer->wine.view, "drag_data_received", G_CALLBACK(wineDragDataReceived), installer);

  installer->topBox = gtk_vbox_new(FALSE, 5);
  gtk_box_pack_start(GTK_BOX(installer->topBox), installer->usb.box, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(installer->topBox), installer->wine.box, TRUE, TRUE, 0);
  gtk_widget_show_all(installer->topBox);
  gtk_widget_hide(installer->wine.box);
  refill(installer, installer->usb);
  refill(installer, installer->wine);
  // The plug-in folder is there before the watcher starts, so a file copied
  // into it is never missed while the watch on a new folder is added.
  std::error_code ignored;
  fs::create_directories(wineRoot + kPluginFolder, ignored);
  fileWatcherStart(wineRoot);
  return installer;
}

void installerSetPath(Installer* installer, int pane, const std::string& folder) {
  InstallerPane& p = pane == 0 ? installer->usb : installer->wine;
  p.current = insideFolder(p.root, folder) ? folder : p.root;
  refill(installer, p);
}

void installerShowLocalPane(Installer* installer, int show) {
  installer->showWinePane = show != 0 ? 1 : 0;
  refill(installer, installer->usb);
  if (show != 0) {
    refill(installer, installer->wine);
    gtk_widget_show(installer->wine.box);
  } else {
    gtk_widget_hide(installer->wine.box);
  }
}

void installerScroll(Installer* installer, int direction) {
  InstallerPane& pane = installer->usb;
  GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(pane.view));
  GtkTreeIter iter;
  GtkTreeModel* model = nullptr;
  if (!gtk_tree_selection_get_selected(selection, &model, &iter)) return;
  GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
  if (direction < 0 ? gtk_tree_path_prev(path) : (gtk_tree_path_next(path), true)) {
    GtkTreeIter target;
    if (gtk_tree_model_get_iter(model, &target, path)) selectRow(pane, &target, false);
  }
  gtk_tree_path_free(path);
}

void installerExecute(Installer* installer) {
  InstallerPane& pane = installer->usb;
  std::string name;
  int type = 0;
  if (!selectedEntry(pane, name, type)) {
    std::printf("no row selected.\n");
    return;
  }
  if (name != "..") pane.selectedPath = pane.current + "/" + name;
  if (moveThroughFolders(installer, pane, name, type)) return;
  switch (type) {
    case kEntrySetup: {
      const int job = installer->jobNumber;
      installer->jobNumber = (installer->jobNumber + 1) % kInstallerJobNumbers;
      const std::string program = pane.selectedPath;
      startJob(installer, [installer, job, program] { setupRun(installer, job, program, &installer->usb); });
      break;
    }
    case kEntryFile:
      if (installer->confirmCopy) installer->confirmCopy();
      break;
    case kEntryText:
      startViewer(installer, winePathOf(pane, pane.selectedPath), true);
      break;
    default:
      break;
  }
}

void installerGoBack(Installer* installer) {
  InstallerPane& pane = installer->usb;
  if (pane.current == pane.root) return;
  const std::string left = baseNameOf(pane.current);
  pane.current = parentOf(pane.current);
  refill(installer, pane);
  GtkTreeIter iter;
  GtkTreeModel* model = GTK_TREE_MODEL(pane.store);
  for (bool more = gtk_tree_model_get_iter_first(model, &iter); more; more = gtk_tree_model_iter_next(model, &iter)) {
    gchar* text = nullptr;
    gtk_tree_model_get(model, &iter, kColumnName, &text, -1);
    const bool same = text != nullptr && left == text;
    g_free(text);
    if (same) {
      selectRow(pane, &iter, true);
      return;
    }
  }
}

bool installerDropPath(Installer* installer, const std::string& text) {
  const std::string dropped = cutLineEnd(text);
  // Only what lies on the stick is taken: a dropped text comes from outside
  // and could name anything.
  std::error_code error;
  const bool fromStick = !dropped.empty() && insideFolder(installer->usb.root, dropped) &&
                         dropped != installer->usb.root && fs::exists(fs::symlink_status(dropped, error));
  if (!fromStick) {
    std::printf("KelvoHost: refused a dropped path outside the memory stick\n");
    return false;
  }
  const std::string folder = installer->wine.current;
  startJob(installer, [installer, dropped, folder] { copyJob(installer, dropped, folder, true); });
  return true;
}

bool installerAtTop(const Installer* installer) { return installer->usb.current == installer->usb.root; }

std::string installerSelectedName(const Installer* installer) { return baseNameOf(installer->usb.selectedPath); }

void installerCopySelectedPlugin(Installer* installer) {
  const std::string source = installer->usb.selectedPath;
  const std::string folder = installer->wine.root + kPluginFolder;
  startJob(installer, [installer, source, folder] { copyJob(installer, source, folder, true); });
}

void installerWaitForBackgroundThread(Installer* installer) {
  for (;;) {
    std::list<std::thread> jobs;
    {
      std::lock_guard<std::mutex> guard(installer->jobsLock);
      if (installer->jobThreads.empty()) break;
      jobs.swap(installer->jobThreads);
    }
    for (std::thread& job : jobs) job.join();
  }
  installer->jobNumber = 0;
}

void installerDestroy(Installer* installer) {
  {
    std::lock_guard<std::mutex> guard(installer->viewersLock);
    for (pid_t viewer : installer->viewers) signalChild(viewer, SIGKILL);
  }
  installerWaitForBackgroundThread(installer);
  fileWatcherStop();
  if (installer->topBox != nullptr) {
    GdkLock gdk;
    gtk_widget_destroy(installer->topBox);
  }
  delete installer;
}
