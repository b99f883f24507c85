// The looper's editor page, with two faces in one notebook: the settings
// (what drives its three controls, MIDI learn, the stop mode, the loop
// track) and the browser in which a loop track is chosen and previewed.
#include <dirent.h>
#include <libintl.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "extras/looper/looper.h"

namespace kelvo::looper {
namespace {

// Builds the editor page's widgets and turns the host's button and dial calls into changes of the
// looper. showEditor creates both faces at once, and enterSettings and enterBrowser then switch
// between them and relabel the function buttons. editorButton and editorDial pass each input to
// the face that currentPage names. Fields also used outside the toolkit are changed under
// Shared::control, which the handlers here take themselves, so they must be called without it.
// closeEditor destroys the widgets and clears the pointers to them, which the browser helpers test
// before use.
enum Page { kSettingsPage = 0, kBrowserPage = 1 };
// The numbers are positions in the list store, so they must follow the column types given to
// gtk_list_store_new in buildBrowser. The type column is not displayed: it holds 0 for a folder
// and 1 for a file, and activateRow and the preview button decide by it.
enum Column { kIconColumn = 0, kNameColumn, kSizeColumn, kTypeColumn };
// The numbers serve as indices into settings.buttons, so buildSettings has to add its buttons in
// this order. The three assignment items, 0, 3 and 4, are also the values stored in learnTarget.
enum Item { kVolumeAssign = 0, kVolumeMin, kVolumeMax, kRecAssign, kStopAssign, kStopModeItem, kTrackItem };
constexpr int kItemCount = 7;
constexpr int kLastController = 13;
// Indexed by PedalParam::controller, so 0 shows "NONE" and 5 shows "SWITCH 1". A new entry needs
// kLastController raised too, as settingsDial and assignmentText take their range from it.
constexpr const char* kControllerNames[kLastController + 1] = {
    "NONE",     "PEDAL 1",  "PEDAL 2",  "PEDAL 3",  "PEDAL 4",  "SWITCH 1", "SWITCH 2",
    "SWITCH 3", "SWITCH 4", "FLIPSO 1", "FLIPSO 2", "FLIPSO 3", "FLIPSO 4", "VALUE"};
constexpr const char* kParamNames[kParamCount] = {"Loop Vol", "Rec/Play/Over", "Stop/Clear"};
constexpr const char* kStopModes[2] = {"IMMEDIATE", "LOOP END"};

// The parameter an assignment item stands for, -1 for the others.
int paramOfItem(int item) {
  switch (item) {
    case kVolumeAssign: return kLoopVol;
    case kRecAssign: return kRecPlayOver;
    case kStopAssign: return kStopClear;
    default: return -1;
  }
}

bool isAudioFile(const std::string& name) {
  // At least one character must stand before the four of the ending, so a file named just ".wav"
  // is not taken for audio.
  if (name.size() < 5) return false;
  const std::string ending = name.substr(name.size() - 4);
  return strcasecmp(ending.c_str(), ".mp3") == 0 || strcasecmp(ending.c_str(), ".wav") == 0;
}

std::string baseNameWithoutEnding(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  // The bare name is a separate allocation that is released here. The full file name serves when
  // none comes back.
  char* bare = getFileNoExt(name.c_str());
  std::string result = bare != nullptr ? bare : name;
  std::free(bare);
  return result;
}

// The end of the range "Loop Vol" moves through when something drives it:
// the text taken from the player when there is one, else the share of the
// travel; "-" with nothing assigned, as the host's parameter table shows.
std::string volumeEndText(const Looper& lp, bool top) {
  const Pedal* pedal = lp.pedal;
  if (pedal->params == nullptr) return "";
  const PedalParam& p = pedal->params[kLoopVol];
  // Only when neither a controller nor a learned MIDI key drives the volume is there no range to
  // show.
  if (p.controller <= 0 && p.reserved == 0) return "-";
  const char* taken = top ? p.maxText : p.minText;
  if (taken[0] != '\0') return taken;
  char text[16];
  // The ends are kept as fractions of the travel, so 0.25 shows as "25%". The doubled percent sign
  // prints a single one.
  std::snprintf(text, sizeof text, "%d%%", static_cast<int>(std::lround((top ? p.maxValue : p.minValue) * 100.0f)));
  return text;
}

std::string itemText(const Looper& lp, int item) {
  switch (item) {
    case kVolumeMin: return volumeEndText(lp, false);
    case kVolumeMax: return volumeEndText(lp, true);
    case kVolumeAssign:
    case kRecAssign:
    case kStopAssign: return assignmentText(lp, paramOfItem(item));
    case kStopModeItem: return gettext(kStopModes[lp.stopMode == kStopLoopEnd ? 1 : 0]);
    case kTrackItem: return lp.loopTrack.empty() ? gettext("NONE") : baseNameWithoutEnding(lp.loopTrack);
    default: return "";
  }
}

// Button 2 changes its meaning with the selected row: learning on the three assignment rows,
// browsing on the loop track, and an empty label on the others, where settingsButton does nothing
// for it.
void showLearnLabel(Looper& lp) {
  const char* label = "";
  const int item = lp.selectedItem;
  if (paramOfItem(item) >= 0)
    label = gettext("LEARN");
  else if (item == kTrackItem)
    label = gettext("BROWSE");
  setFunctionButton(contextOf(lp.pedal), 2, label);
}

void selectItem(Looper& lp, int item) {
  // The item is kept even while no buttons exist, and closeEditor leaves it alone, so showEditor
  // can mark the same row again when the page is rebuilt.
  lp.selectedItem = item;
  if (item >= 0 && item < static_cast<int>(lp.settings.buttons.size()))
    selectEditorButton(lp.settings.buttons[static_cast<std::size_t>(item)]);
}

// The target names a row, not "the selected row". Whoever moves the selection or leaves the
// settings face therefore has to call this, or the next MIDI message would still be learned for
// the row left behind.
void endLearning(Looper& lp) { lp.learnTarget.store(-1, std::memory_order_release); }

// --- The settings face ----------------------------------------------------

void enterSettings(Looper& lp) {
  HostContext* context = contextOf(lp.pedal);
  // Only the action of button 3 differs from the browser's table: here BACK closes the editor
  // through the host, there it comes to browserButton. Both faces rewrite the whole table on
  // entry, so the actions of the other face never linger.
  static constexpr int kActions[EDITOR_BUTTON_COUNT] = {EDITOR_ACTION_MODULE, EDITOR_ACTION_MODULE,
                                                        EDITOR_ACTION_MODULE, EDITOR_ACTION_CLOSE,
                                                        EDITOR_ACTION_MODULE};
  if (lp.editorButtonAction != nullptr) std::copy(std::begin(kActions), std::end(kActions), lp.editorButtonAction);
  setFunctionButton(context, 0, "", ButtonImage::kLeft);
  setFunctionButton(context, 1, "", ButtonImage::kRight);
  showLearnLabel(lp);
  setPageLabel(context, gettext("LOOPER"));
  setFunctionButton(context, 3, gettext("BACK"), ButtonImage::kBack);
  {
    // The item texts read fields kept under `control`. The mutex is not recursive, so a caller
    // that already holds it would deadlock here.
    std::lock_guard<std::mutex> guard(lp.shared->control);
    renewItemTexts(lp);
  }
  lp.currentPage = kSettingsPage;
  if (lp.notebook != nullptr) gtk_notebook_set_current_page(GTK_NOTEBOOK(lp.notebook), kSettingsPage);
}

void enterBrowser(Looper& lp);

int settingsButton(Looper& lp, int button) {
  switch (button) {
    case 0:
      if (lp.selectedItem == 0) return 0;
      selectItem(lp, lp.selectedItem - 1);
      endLearning(lp);
      break;
    case 1:
      if (lp.selectedItem == kItemCount - 1) return lp.selectedItem;
      selectItem(lp, lp.selectedItem + 1);
      endLearning(lp);
      break;
    case 2:
      if (paramOfItem(lp.selectedItem) >= 0) {
        // The next MIDI message is learned in the JACK period.
        const int item = lp.selectedItem;
        // A second press on the same row cancels the learning. With row 3 selected, the target
        // goes from -1 to 3 and then back to -1.
        lp.learnTarget.store(lp.learnTarget.load() == item ? -1 : item, std::memory_order_release);
      } else if (lp.selectedItem == kTrackItem) {
        enterBrowser(lp);
        // Leaves before the showLearnLabel below: the loop track is still the selected item, so
        // that call would write "BROWSE" over the browser's "PREVIEW".
        return 1;
      }
      break;
    case 3:
      endLearning(lp);
      return 0;  // the host closes the editor
    default:
      return 0;
  }
  showLearnLabel(lp);
  return 1;
}

// Applies a dial step to the selected item: the controller on an assignment row, the mode on the
// stop row. On the loop track row a turn in either direction removes the track. The lock covers
// the whole change, including the renewed texts.
int settingsDial(Looper& lp, int step) {
  std::lock_guard<std::mutex> guard(lp.shared->control);
  Pedal* pedal = lp.pedal;
  const int item = lp.selectedItem;
  if (const int param = paramOfItem(item); param >= 0 && pedal->params != nullptr) {
    PedalParam& p = pedal->params[param];
    const int wanted = p.controller + step;
    // A step beyond either end is dropped rather than wrapped or clamped. At 13 a step of +1 asks
    // for 14, so the controller and what was learned both stay as they were.
    if (wanted >= 0 && wanted <= kLastController) {
      p.controller = wanted;
      p.reserved = 0;  // a controller replaces what was learned
      // The learned key exists twice: `reserved` is the parameter's copy, which assignmentText
      // shows, and learnedKey is the one shared with the JACK thread. Both have to go together, or
      // the old MIDI message would stay in one of them.
      lp.learnedKey[static_cast<std::size_t>(param)].store(0, std::memory_order_release);
      // Only noted here; closeEditor tells the host once, however many steps the dial made.
      lp.assignmentsChanged = true;
    }
  } else if (item == kStopModeItem) {
    lp.stopMode = std::clamp(lp.stopMode + step, 0, 1);
  } else if (item == kTrackItem) {
    lp.loopTrack.clear();
    showLoopTrackOnPedal(lp);
  }
  renewItemTexts(lp);
  pedal->edited = 1;
  return 1;
}

// --- The browser face -----------------------------------------------------

void fillBrowser(Looper& lp) {
  if (lp.listStore == nullptr) return;
  gtk_list_store_clear(lp.listStore);
  const bool atRoot = lp.browserFolder == lp.browserRoot;
  for (const BrowserRow& row : listFolder(lp.browserFolder, atRoot)) {
    GtkTreeIter iter;
    gtk_list_store_append(lp.listStore, &iter);
    const std::string size = row.folder ? "" : sizeText(row.size);
    // The store copies the strings, so the row and the size text may go at the end of each pass.
    // The icon column holds a stock name, which the pixbuf renderer looks up through "stock-id".
    // The -1 ends the argument list.
    gtk_list_store_set(lp.listStore, &iter, kIconColumn, row.folder ? GTK_STOCK_DIRECTORY : GTK_STOCK_FILE,
                       kNameColumn, row.name.c_str(), kSizeColumn, size.c_str(), kTypeColumn, row.folder ? 0 : 1, -1);
  }
  GtkTreeIter first;
  // The cursor is put on the first row so that the buttons and the dial have a selection to work
  // from. An empty list has none, and the handlers then do nothing to the looper.
  if (lp.treeView != nullptr && gtk_tree_model_get_iter_first(GTK_TREE_MODEL(lp.listStore), &first)) {
    GtkTreePath* path = gtk_tree_model_get_path(GTK_TREE_MODEL(lp.listStore), &first);
    gtk_tree_view_set_cursor(GTK_TREE_VIEW(lp.treeView), path, nullptr, FALSE);
    gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(lp.treeView), path, nullptr, FALSE, 0, 0);
    gtk_tree_path_free(path);
  }
}

// Fetches the name and type of the selected row. On false both arguments are left as the caller
// set them.
bool selectedRow(Looper& lp, std::string& name, int& type) {
  if (lp.treeView == nullptr) return false;
  GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(lp.treeView));
  GtkTreeModel* model = nullptr;
  GtkTreeIter iter;
  if (!gtk_tree_selection_get_selected(selection, &model, &iter)) return false;
  gchar* text = nullptr;
  // For a string column GTK hands out a copy that belongs to the caller, hence the g_free below.
  gtk_tree_model_get(model, &iter, kNameColumn, &text, kTypeColumn, &type, -1);
  name = text != nullptr ? text : "";
  g_free(text);
  return true;
}

// Moves the cursor by one row for a step of any size and stops at both ends without wrapping.
// Going up works on the path, as a GtkTreeIter in GTK 2 can only be moved forwards.
void moveSelection(Looper& lp, int step) {
  if (lp.treeView == nullptr) return;
  GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(lp.treeView));
  GtkTreeModel* model = nullptr;
  GtkTreeIter iter;
  if (!gtk_tree_selection_get_selected(selection, &model, &iter)) return;
  GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
  bool moved = false;
  if (step < 0) {
    moved = gtk_tree_path_prev(path) != FALSE;
  } else if (gtk_tree_model_iter_next(model, &iter)) {
    // The path of the old row is released before its variable takes the new one. The single free
    // at the end then fits all cases, moved or not.
    gtk_tree_path_free(path);
    path = gtk_tree_model_get_path(model, &iter);
    moved = true;
  }
  if (moved) {
    gtk_tree_view_set_cursor(GTK_TREE_VIEW(lp.treeView), path, nullptr, FALSE);
    gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(lp.treeView), path, nullptr, FALSE, 0, 0);
  }
  gtk_tree_path_free(path);
}

// For callers that do not hold `control`. Code already inside the lock calls stopPreview directly.
void stopPreviewLocked(Looper& lp) {
  std::lock_guard<std::mutex> guard(lp.shared->control);
  stopPreview(*lp.shared);
}

// The select button (or a row activated): into a folder, or the file
// becomes the loop track, loaded at once.
void activateRow(Looper& lp) {
  std::string name;
  int type = 0;
  if (!selectedRow(lp, name, type)) {
    std::printf("no row selected.\n");
    return;
  }
  // Tested before the type, because ".." is a folder row as well. Going up takes the parent path:
  // from "/a/b" to "/a". Appending would give "/a/b/..", which would no longer compare equal to
  // browserRoot, and the check that keeps the user below the root would fail.
  if (name == "..") {
    if (lp.browserFolder != lp.browserRoot) {
      lp.browserFolder = std::filesystem::path(lp.browserFolder).parent_path().string();
      fillBrowser(lp);
    }
    return;
  }
  lp.selectedPath = lp.browserFolder + "/" + name;
  if (type == 0) {
    lp.browserFolder = lp.selectedPath;
    fillBrowser(lp);
    return;
  }
  {
    std::lock_guard<std::mutex> guard(lp.shared->control);
    // The track has to be set before clearEverything, which empties the instance and reloads the
    // track named here. All of it happens under one lock, so no other holder of `control` sees the
    // new track with the old loop.
    lp.loopTrack = lp.selectedPath;
    showLoopTrackOnPedal(lp);
    lp.pedal->edited = 1;
    stopPreview(*lp.shared);
    clearEverything(lp);
  }
  // Outside the block above because enterSettings takes `control` itself.
  enterSettings(lp);
}

// GTK calls this for a double click or Enter on a row. It acts on the selection and ignores the
// path it is given.
void rowActivated(GtkTreeView*, GtkTreePath*, GtkTreeViewColumn*, gpointer data) {
  activateRow(*static_cast<Looper*>(data));
}

// Shows the list as fillBrowser last left it, so the folder and the cursor survive a trip to the
// settings face. Learning ends here, as the row that asked for it is no longer in view.
void enterBrowser(Looper& lp) {
  HostContext* context = contextOf(lp.pedal);
  static constexpr int kActions[EDITOR_BUTTON_COUNT] = {EDITOR_ACTION_MODULE, EDITOR_ACTION_MODULE,
                                                        EDITOR_ACTION_MODULE, EDITOR_ACTION_MODULE,
                                                        EDITOR_ACTION_MODULE};
  if (lp.editorButtonAction != nullptr) std::copy(std::begin(kActions), std::end(kActions), lp.editorButtonAction);
  endLearning(lp);
  setFunctionButton(context, 0, "", ButtonImage::kUp);
  setFunctionButton(context, 1, "", ButtonImage::kDown);
  setFunctionButton(context, 2, gettext("PREVIEW"));
  setPageLabel(context, gettext("SELECT LOOP TRACK"));
  setFunctionButton(context, 3, gettext("BACK"), ButtonImage::kBack);
  lp.currentPage = kBrowserPage;
  if (lp.notebook != nullptr) gtk_notebook_set_current_page(GTK_NOTEBOOK(lp.notebook), kBrowserPage);
}

int browserButton(Looper& lp, int button) {
  switch (button) {
    case 0:
    case 1:
      moveSelection(lp, button == 0 ? -1 : 1);
      // The preview belongs to the row that was selected, so it ends when the selection is moved,
      // even if the cursor was already at the end of the list.
      stopPreviewLocked(lp);
      break;
    case 2: {
      std::string name;
      int type = 0;
      // Held across the test and the start or stop, both of which expect it. The button therefore
      // toggles on one consistent value.
      std::lock_guard<std::mutex> guard(lp.shared->control);
      // previewWanted is also set while a preview is still opening, so a second press cancels one
      // that has not been heard yet. On a folder row the button starts nothing.
      if (lp.shared->previewWanted) {
        stopPreview(*lp.shared);
      } else if (selectedRow(lp, name, type) && type == 1) {
        startPreview(lp, lp.browserFolder + "/" + name);
      }
      break;
    }
    case 3:
      stopPreviewLocked(lp);
      enterSettings(lp);
      break;
    case 4:
      activateRow(lp);
      break;
    default:
      break;
  }
  return 1;
}

// --- The page ---------------------------------------------------------------

GtkWidget* buildSettings(Looper& lp) {
  const auto fill = static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL);
  lp.settings = newEditorTable(6, 3, true);
  EditorTable& t = lp.settings;
  addEditorLabel(t, gettext("Assign to"), 1, 0, fill, fill);
  addEditorLabel(t, gettext("Min"), 2, 0, fill, fill);
  addEditorLabel(t, gettext("Max"), 3, 0, fill, fill);
  for (int param = 0; param < kParamCount; ++param) addEditorLabel(t, kParamNames[param], 0, param + 1, fill, fill);
  // These seven buttons are added in the order of Item: the volume's assignment, minimum and
  // maximum, then the two switches, the stop mode and the loop track. Adding one in between shifts
  // the index of those after it.
  addEditorButton(t, "", 1, 2, 1, fill, fill);
  addEditorButton(t, "", 2, 3, 1, fill, fill);
  addEditorButton(t, "", 3, 4, 1, fill, fill);
  addEditorButton(t, "", 1, 2, 2, fill, fill);
  addEditorButton(t, "", 1, 2, 3, fill, fill);
  // An empty box fills table row 4 and sets the assignments apart from the stop mode and the loop
  // track below.
  GtkWidget* gap = gtk_hbox_new(FALSE, 0);
  gtk_table_attach(GTK_TABLE(t.table), gap, 0, 1, 4, 5, fill, fill, 5, 5);
  gtk_widget_show(gap);
  addEditorLabel(t, gettext("Stop mode"), 0, 5, fill, fill);
  addEditorButton(t, "", 1, 5, 5, fill, fill);
  addEditorLabel(t, gettext("Loop track"), 0, 6, fill, fill);
  addEditorButton(t, "", 1, 5, 6, fill, fill);
  gtk_widget_show(t.table);
  return t.table;
}

GtkWidget* buildBrowser(Looper& lp) {
  lp.listStore = gtk_list_store_new(4, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_INT);
  lp.treeView = gtk_tree_view_new_with_model(GTK_TREE_MODEL(lp.listStore));
  // From here listStore is a borrowed pointer that lives as long as the view, which is why
  // closeEditor clears both together.
  g_object_unref(lp.listStore);  // the view keeps it
  gtk_widget_set_name(lp.treeView, "installer_list");
  GtkTreeView* view = GTK_TREE_VIEW(lp.treeView);
  gtk_tree_view_insert_column_with_attributes(view, -1, "", gtk_cell_renderer_pixbuf_new(), "stock-id", kIconColumn,
                                              nullptr);
  gtk_tree_view_insert_column_with_attributes(view, -1, gettext("File"), gtk_cell_renderer_text_new(), "text",
                                              kNameColumn, nullptr);
  gtk_tree_view_insert_column_with_attributes(view, -1, gettext("Size"), gtk_cell_renderer_text_new(), "text",
                                              kSizeColumn, nullptr);
  gtk_tree_view_set_headers_visible(view, FALSE);
  gtk_tree_view_set_search_column(view, kNameColumn);
  // The handler gets the Looper's address, so the instance must stay in place while the view
  // exists.
  g_signal_connect(lp.treeView, "row-activated", G_CALLBACK(rowActivated), &lp);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_container_add(GTK_CONTAINER(scroller), lp.treeView);
  gtk_widget_show_all(scroller);
  // Comes last because fillBrowser also sets the cursor, for which it needs the view and its
  // model.
  fillBrowser(lp);
  return scroller;
}

}  // namespace

// A learned MIDI key takes precedence over the controller. The key holds the status byte in bits
// 16 to 23 and the first data byte in bits 8 to 15: 0xB00700 gives status 0xB0 and number 7, shown
// as "MIDI CC   7". The mask 0xF0 drops the channel, so the text does not tell it.
std::string assignmentText(const Looper& lp, int param) {
  const Pedal* pedal = lp.pedal;
  if (pedal->params == nullptr || param < 0 || param >= kParamCount) return "";
  const PedalParam& p = pedal->params[param];
  const auto key = static_cast<std::uint32_t>(p.reserved);
  if (key != 0) {
    const unsigned status = (key >> 16) & 0xF0;
    const unsigned first = (key >> 8) & 0xFF;
    const char* format = status == 0xB0 ? "MIDI CC %3d" : status == 0xC0 ? "MIDI PC %3d" : status == 0x90 ? "MIDI NOTE %3d" : nullptr;
    if (format == nullptr) return gettext("NONE");
    char text[32];
    std::snprintf(text, sizeof text, format, first);
    return text;
  }
  // A number outside the name table is shown as "NONE" instead of being used as an index.
  const int controller = p.controller >= 0 && p.controller <= kLastController ? p.controller : 0;
  return gettext(kControllerNames[controller]);
}

// `control` held.
void renewItemTexts(Looper& lp) {
  // Bounded by the buttons that exist as well as by the item count, so a call while the editor is
  // closed finds no buttons and changes nothing.
  for (int item = 0; item < kItemCount && item < static_cast<int>(lp.settings.buttons.size()); ++item)
    setButtonText(lp.settings.buttons[static_cast<std::size_t>(item)], itemText(lp, item));
}

// Writes a size in the largest unit that fits: 1536 becomes "1.5 KiB" and 1048576 becomes "1 MiB",
// with a decimal only when the division leaves a remainder. Below 1024 bytes the text is a plain
// "0".
std::string sizeText(unsigned long long bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return "0";
  int unit = 0;
  unsigned long long size = 1024;
  // Dividing `bytes` instead of multiplying `size` in the test keeps it from overflowing: size
  // grows only when the product is no larger than bytes.
  while (unit + 1 < 6 && bytes / 1024 >= size) {
    size *= 1024;
    ++unit;
  }
  char text[48];
  if (bytes % size == 0)
    std::snprintf(text, sizeof text, "%llu %s", bytes / size, kUnits[unit]);
  else
    std::snprintf(text, sizeof text, "%.1f %s", static_cast<double>(bytes) / static_cast<double>(size), kUnits[unit]);
  return text;
}

// Lists the folders first and then the audio files, each group in alphasort's order. A folder that
// cannot be read gives a count of -1, so the loop does not run and the result is empty.
std::vector<BrowserRow> listFolder(const std::string& folder, bool atRoot) {
  std::vector<BrowserRow> folders;
  std::vector<BrowserRow> files;
  dirent** list = nullptr;
  const int count = ::scandir(folder.c_str(), &list, nullptr, alphasort);
  for (int i = 0; i < count; ++i) {
    const std::string name = list[i]->d_name;
    std::free(list[i]);
    struct stat info {};
    // stat follows symbolic links, so a link to a folder counts as a folder. If it fails, the
    // entry is treated as a file, and an audio file is then listed with size 0 from the zeroed
    // struct.
    const bool isFolder = ::stat((folder + "/" + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    if (name == "..") {
      if (!atRoot) folders.push_back(BrowserRow{name, true, 0});
    } else if (isFolder) {
      // Drops "." along with the hidden folders; ".." was dealt with above and is offered only
      // below the root.
      if (name.front() != '.') folders.push_back(BrowserRow{name, true, 0});
    } else if (isAudioFile(name)) {
      files.push_back(BrowserRow{name, false, static_cast<unsigned long long>(info.st_size)});
    }
  }
  std::free(list);
  folders.insert(folders.end(), files.begin(), files.end());
  return folders;
}

void showEditor(Looper& lp) {
  HostContext* context = contextOf(lp.pedal);
  // The widgets are built once per opening. A further call while the editor is shown only returns
  // to the settings face.
  if (!lp.editorShown) {
    lp.notebook = gtk_notebook_new();
    gtk_notebook_set_show_tabs(GTK_NOTEBOOK(lp.notebook), FALSE);
    gtk_notebook_set_show_border(GTK_NOTEBOOK(lp.notebook), FALSE);
    // The order of the two pages must match Page, whose values are used as notebook page numbers.
    // Both builders show their widget, since GtkNotebook does not switch to a page whose child is
    // hidden.
    gtk_notebook_append_page(GTK_NOTEBOOK(lp.notebook), buildSettings(lp), nullptr);
    gtk_notebook_append_page(GTK_NOTEBOOK(lp.notebook), buildBrowser(lp), nullptr);
    selectItem(lp, lp.selectedItem);
    lp.itemCount = kItemCount;
    lp.editorShown = true;
    lp.assignmentsChanged = false;
    gtk_widget_show(lp.notebook);
    if (context != nullptr && context->topPageExtra != nullptr)
      gtk_box_pack_start(GTK_BOX(context->topPageExtra), lp.notebook, TRUE, TRUE, 0);
  }
  enterSettings(lp);
}

int editorButton(Looper& lp, int button, int released) {
  // The page acts on presses alone; releases are reported as not handled.
  if (released != 0 || !lp.editorShown) return 0;
  return lp.currentPage == kBrowserPage ? browserButton(lp, button) : settingsButton(lp, button);
}

int editorDial(Looper& lp, int step) {
  if (!lp.editorShown) return 0;
  if (lp.currentPage == kBrowserPage) {
    // In the browser each dial call moves one row whatever the size of the step, while the
    // settings face receives the step in full.
    moveSelection(lp, step < 0 ? -1 : 1);
    stopPreviewLocked(lp);
    return 1;
  }
  return settingsDial(lp, step);
}

void closeEditor(Looper& lp) {
  lp.editorShown = false;
  endLearning(lp);
  if (lp.assignmentsChanged) {
    // The host's controller lists follow the new assignments.
    dispatch(lp.pedal, HOST_OP_UPDATE_ASSIGNMENTS, 0, nullptr, 0.0f);
    lp.assignmentsChanged = false;
  }
  {
    std::lock_guard<std::mutex> guard(lp.shared->control);
    stopPreview(*lp.shared);
  }
  if (HostContext* context = contextOf(lp.pedal); context != nullptr && context->butFunc[2] != nullptr)
    gtk_widget_set_name(context->butFunc[2], "function_button");
  lp.learningShown = false;
  // Destroying the notebook takes both faces and the list store with it. The pointers below are
  // cleared at once, so that later calls find null or an empty button list instead of dead
  // widgets.
  if (lp.notebook != nullptr) gtk_widget_destroy(lp.notebook);
  lp.notebook = nullptr;
  lp.settings = EditorTable{};
  lp.listStore = nullptr;
  lp.treeView = nullptr;
  lp.currentPage = kSettingsPage;
}

}  // namespace kelvo::looper
