/*
 * Builds the main window in stages and owns the pointers through which the screens reach its
 * widgets. loadMainWindow has to succeed first, since the build functions find their containers
 * through the builder it fills. loadSkin adds colours and button images, and buildFixedWidgets
 * packs the generated meters, buttons and tables into those containers. Signals named in the
 * window description are bound through a handler table, while generated widgets connect theirs as
 * they are made. releaseMainWindow takes everything down and clears the pointers.
 */
#include "host/ui/main_window.h"

#include <glib/gi18n.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "host/core/ui_trace.h"
#include "host/effects/effect_editor.h"
#include "host/ui/board_page.h"
#include "host/ui/screen_handlers.h"
#include "host/ui/screens/board_setup.h"
#include "host/ui/screens/list_chooser.h"
#include "host/ui/state_machine.h"
#include "host/ui/window_input.h"
#include "widgets/page_indicator.h"
#include "widgets/round_label.h"
#include "widgets/vumeter.h"

// Set as soon as loadMainWindow starts and kept even when that load fails, so a non-null builder
// alone does not prove that the window's objects were found.
GtkBuilder* builder = nullptr;
GtkWidget* window = nullptr;
GtkLabel* lbPage = nullptr;
GtkLabel* lbDialFunc = nullptr;
GtkNotebook* topPageBook = nullptr;
GtkLabel* lbWait = nullptr;
GtkWidget* waitSpinner = nullptr;
GtkWidget* vu[2] = {};
GtkWidget* pageIndicator = nullptr;
GtkWidget* butFunc[4] = {};
GtkWidget* butFuncImage[4] = {};
GdkPixbuf* pixbuf[10] = {};
GdkColor TextBackColor = {};
GdkColor TextForeColor = {};

// Filled by the build functions below. The pointers are borrowed: the widgets belong to their
// containers and die with the window.
ScreenWidgets screenWidgets;

namespace {

GtkNotebook* modePageBook = nullptr;
GtkWidget* butSlot[4] = {};  // the slot numbers over the function buttons
// A cell of the name input, wider than its widest character.
constexpr int kCharCellWidth = 66;
// Names in the tables' label cells shrink to this size before they are cut.
constexpr int kLabelFitFloor = 13;

// The position is the index into pixbuf and the text is the file's base name, so index 2 is read
// from Buttons/left.png in the skin's folder. A change of order must be matched wherever pixbuf is
// indexed.
constexpr const char* kButtonImages[10] = {"up",     "down",         "left",         "right",  "back",
                                           "visual", "params",       "folder_unsel", "effect_unsel", "console"};

// Gives null for an id the description does not have. The builder keeps the reference, so callers
// must not unref the result.
GObject* object(const char* name) { return gtk_builder_get_object(builder, name); }
GtkWidget* widget(const char* name) { return GTK_WIDGET(object(name)); }

// Handlers named in main.glade, resolved from this table rather than from
// the program's symbol table.
struct NamedHandler {
  const char* name;
  GCallback callback;
};
// A handler newly named in the description needs an entry here; otherwise its signal stays
// unconnected and only a printed line tells of it.
const NamedHandler kHandlers[] = {
    {"on_frmMain_key_press_event", G_CALLBACK(on_frmMain_key_press_event)},
    {"on_frmMain_key_release_event", G_CALLBACK(on_frmMain_key_release_event)},
    {"on_frmMain_button_press_event", G_CALLBACK(on_frmMain_button_press_event)},
    {"on_frmMain_button_release_event", G_CALLBACK(on_frmMain_button_release_event)},
    {"on_frmMain_scroll_event", G_CALLBACK(on_frmMain_scroll_event)},
    {"socket_configure_handler", G_CALLBACK(socket_configure_handler)},
};

void connectNamedHandler(GtkBuilder*, GObject* target, const gchar* signal, const gchar* handler,
                         GObject* connectObject, GConnectFlags flags, gpointer) {
  for (const NamedHandler& h : kHandlers) {
    if (g_strcmp0(h.name, handler) != 0) continue;
    // With a connect object, the handler gets it as its data and the connection ends when that
    // object dies. Without one the data is null.
    if (connectObject != nullptr)
      g_signal_connect_object(target, signal, h.callback, connectObject, flags);
    else
      g_signal_connect_data(target, signal, h.callback, nullptr, nullptr, flags);
    return;
  }
  std::printf("main.glade names an unknown handler %s\n", handler);
}

// Translates the text itself, so callers pass the plain English string.
GtkWidget* headerLabel(const char* text) {
  GtkWidget* label = round_label_new();
  round_label_set_font(ROUND_LABEL(label), "FreeSans", 22);
  round_label_set_text(ROUND_LABEL(label), _(text));
  gtk_widget_show(label);
  return label;
}

// A radio button drawn as a plain toggle button that does not take the focus.
GtkWidget* toggleEntry(GSList*& group, const char* label) {
  // The group is taken by reference because each new button changes the head of the list. Calls
  // that share one variable form one exclusive set, and a null group starts a new one. The label
  // is shown as given, so translation is up to the caller.
  GtkWidget* button = gtk_radio_button_new_with_label(group, label);
  group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(button));
  gtk_toggle_button_set_mode(GTK_TOGGLE_BUTTON(button), FALSE);
  gtk_button_set_focus_on_click(GTK_BUTTON(button), FALSE);
  gtk_widget_set_can_focus(button, FALSE);  // keys belong to the window's handlers
  gtk_widget_show(button);
  return button;
}

void attach(GtkWidget* table, GtkWidget* child, int column, int row) {
  gtk_table_attach(GTK_TABLE(table), child, column, column + 1, row, row + 1,
                   static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL),
                   static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL), 0, 0);
}

// A radio button emits "clicked" when it is chosen and also when another entry takes the choice
// away, so menu_button_toggled can restyle both. Only the active one stores its index as the
// screen's cursor.
void connectToggled(GtkWidget* button, int index) {
  g_signal_connect(button, "clicked", G_CALLBACK(menu_button_toggled), GINT_TO_POINTER(index));
}

void buildMeters() {
  GtkWidget* panel = widget("panelVU");
  for (int k = 0; k < 2; ++k) {
    vu[k] = gtk_vumeter_new(0);
    gtk_vumeter_set_min_max(GTK_VUMETER(vu[k]), 0, 100);
    gtk_vumeter_set_level(GTK_VUMETER(vu[k]), 0);
    gtk_vumeter_set_peaks_falloff(GTK_VUMETER(vu[k]));
    gtk_box_pack_start(GTK_BOX(panel), vu[k], TRUE, TRUE, 0);
    // Packing appends, so each meter is then moved into place. If the description gives the panel
    // children A and B, the result is A, meter 0, B, meter 1; position 3 already counts meter 0.
    gtk_box_reorder_child(GTK_BOX(panel), vu[k], k == 0 ? 1 : 3);
    gtk_widget_show(vu[k]);
  }
}

void buildFunctionButtons() {
  GtkWidget* panel = widget("panelButt");
  gtk_widget_set_size_request(panel, -1, 35);
  for (int i = 0; i < 4; ++i) {
    butFunc[i] = gtk_button_new_with_label("");
    butFuncImage[i] = gtk_image_new();
    gtk_button_set_image(GTK_BUTTON(butFunc[i]), butFuncImage[i]);
    gtk_button_set_image_position(GTK_BUTTON(butFunc[i]), GTK_POS_LEFT);
    gtk_widget_set_name(butFunc[i], "function_button");
    gtk_button_set_focus_on_click(GTK_BUTTON(butFunc[i]), FALSE);
    gtk_widget_set_can_focus(butFunc[i], FALSE);
    // Press and release are connected separately because the input code counts the ticks between
    // them to tell a tap from a hold. The index is the footswitch number, 0 to 3.
    g_signal_connect(butFunc[i], "pressed", G_CALLBACK(function_button_pressed), GINT_TO_POINTER(i));
    g_signal_connect(butFunc[i], "released", G_CALLBACK(function_button_released), GINT_TO_POINTER(i));
    gtk_box_pack_start(GTK_BOX(panel), butFunc[i], TRUE, TRUE, 5);
    gtk_widget_show_all(butFunc[i]);
  }
}

// Both tables draw on the one group passed in, so a single cell is chosen across the values and
// the assignments together.
void buildParameterTables(GSList*& group) {
  GtkWidget* params = widget("tableProgParam");
  GtkWidget* assign = widget("tablePedalAssign");
  for (GtkWidget* table : {params, assign}) {
    gtk_table_set_col_spacings(GTK_TABLE(table), 5);
    gtk_table_set_row_spacings(GTK_TABLE(table), 3);
  }
  attach(params, headerLabel("Default"), 1, 0);
  attach(assign, headerLabel("Assign To"), 0, 0);
  attach(assign, headerLabel("Min"), 1, 0);
  attach(assign, headerLabel("Max"), 2, 0);
  // Row 0 holds the headings, so table row r belongs to paramRows[r - 1].
  for (int r = 1; r <= 6; ++r) {
    ScreenWidgets::ParamRow& row = screenWidgets.paramRows[r - 1];
    row.name = round_label_new();
    round_label_set_text_alignment(ROUND_LABEL(row.name), 0);
    round_label_set_fit_floor(ROUND_LABEL(row.name), kLabelFitFloor);
    gtk_widget_show(row.name);
    attach(params, row.name, 0, r);
    // The order here decides the cursor position of each cell within its row.
    GtkWidget** buttons[4] = {&row.value, &row.assign, &row.min, &row.max};
    for (int c = 0; c < 4; ++c) {
      *buttons[c] = toggleEntry(group, "");
      // Each row spans five cursor positions and uses the last four: row 1 has 1 to 4, row 2 has 6
      // to 9, row 6 has 26 to 29. Multiples of five have no button here.
      connectToggled(*buttons[c], 5 * (r - 1) + 1 + c);
    }
    attach(params, row.value, 1, r);
    attach(assign, row.assign, 0, r);
    attach(assign, row.min, 1, r);
    attach(assign, row.max, 2, r);
  }
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(screenWidgets.paramRows[0].value), TRUE);
}

void buildSettingsTable() {
  GtkWidget* table = widget("tableSettings");
  GSList* group = nullptr;
  for (int r = 0; r < 7; ++r) {
    screenWidgets.settingNames[r] = round_label_new();
    round_label_set_fit_floor(ROUND_LABEL(screenWidgets.settingNames[r]), kLabelFitFloor);
    gtk_widget_show(screenWidgets.settingNames[r]);
    attach(table, screenWidgets.settingNames[r], 0, r);
    // These entries are not passed to connectToggled, so clicking one does not move the screen's
    // cursor through menu_button_toggled.
    screenWidgets.settingValues[r] = toggleEntry(group, "");
    attach(table, screenWidgets.settingValues[r], 1, r);
  }
}

void buildBoardSetupTable(int slots) {
  GtkWidget* table = widget("tableEditPreset");
  const char* rows[3] = {"Pedal:", "Audio Source:", "MIDI Source:"};
  for (int r = 0; r < 3; ++r) attach(table, headerLabel(rows[r]), 0, r);
  GSList* group = nullptr;
  for (int i = 0; i < 4; ++i) {
    screenWidgets.setupPedalNames[i] = round_label_new();
    gtk_widget_show(screenWidgets.setupPedalNames[i]);
    attach(table, screenWidgets.setupPedalNames[i], i + 1, 0);
  }
  for (int i = 0; i < 4; ++i) {
    screenWidgets.audioSources[i] = toggleEntry(group, "");
    connectToggled(screenWidgets.audioSources[i], i);
    attach(table, screenWidgets.audioSources[i], i + 1, 1);
  }
  for (int i = 0; i < 4; ++i) {
    screenWidgets.midiSources[i] = toggleEntry(group, "");
    // The MIDI row continues both the group and the numbering of the audio row: 0 to 3 are audio
    // sources, 4 to 7 MIDI sources. Position 6 is therefore the MIDI source in the third pedal's
    // column.
    connectToggled(screenWidgets.midiSources[i], 4 + i);
    attach(table, screenWidgets.midiSources[i], i + 1, 2);
  }
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(screenWidgets.audioSources[0]), TRUE);
  uiCreateRouter(widget("fixedRouter"), slots);
}

void buildNameInput() {
  gtk_widget_set_name(widget("boxPanelCharInput"), "input_char_label");
  GtkWidget* cells = widget("panelCharInput");
  for (int i = 0; i < 10; ++i) {
    // A label has no window of its own to paint a background on. The event box supplies one, so
    // box and label both carry the style name.
    screenWidgets.charBoxes[i] = gtk_event_box_new();
    screenWidgets.charCells[i] = gtk_label_new(" ");
    gtk_widget_set_name(screenWidgets.charBoxes[i], "input_char_label");
    gtk_widget_set_name(screenWidgets.charCells[i], "input_char_label");
    gtk_container_add(GTK_CONTAINER(screenWidgets.charBoxes[i]), screenWidgets.charCells[i]);
    // Wide enough for any character: the row keeps its width as the name changes.
    gtk_widget_set_size_request(screenWidgets.charBoxes[i], kCharCellWidth, -1);
    gtk_box_pack_start(GTK_BOX(cells), screenWidgets.charBoxes[i], TRUE, TRUE, 0);
    gtk_widget_show_all(screenWidgets.charBoxes[i]);
  }
  gtk_widget_set_name(widget("boxPanelCharList"), "input_char_digit");
  GtkWidget* list = widget("panelCharList");
  for (int i = 0; i < 9; ++i) {
    screenWidgets.charChoices[i] = gtk_label_new(" ");
    gtk_widget_set_name(screenWidgets.charChoices[i], "input_char_digit");
    gtk_box_pack_start(GTK_BOX(list), screenWidgets.charChoices[i], TRUE, TRUE, 0);
    gtk_widget_show(screenWidgets.charChoices[i]);
  }
}

void buildMenu() {
  GtkWidget* table = widget("topPageMenu");
  const char* labels[6] = {"TUNER", "LOAD BOARD", "SAVE BOARD", "BOARD SETUP", "GLOBAL SETUP", "UTILITY"};
  GSList* group = nullptr;
  for (int i = 0; i < 6; ++i) {
    GtkWidget* entry = toggleEntry(group, _(labels[i]));
    screenWidgets.menuEntries[i] = entry;
    connectToggled(entry, i);
    // On a click, "clicked" is raised before this handler runs, so the cursor already stands on
    // entry i when menu_button_released calls the screen's select action.
    g_signal_connect(entry, "released", G_CALLBACK(menu_button_released), GINT_TO_POINTER(i));
    // Three entries to a row: entry 4, "GLOBAL SETUP", lands in column 1 of row 1.
    attach(table, entry, i % 3, i / 3);
  }
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(screenWidgets.menuEntries[0]), TRUE);
}

void buildWaitPage() {
  GtkWidget* box = widget("hbox2");
  waitSpinner = gtk_spinner_new();
  gtk_widget_set_name(waitSpinner, "list_label");
  gtk_widget_set_size_request(waitSpinner, 48, 48);
  gtk_box_pack_start(GTK_BOX(box), waitSpinner, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(box), waitSpinner, 1);
  gtk_widget_show(waitSpinner);
  // Needs lbWait from loadMainWindow. The style name is the one under which loadSkin looks up the
  // text colours.
  gtk_widget_set_name(GTK_WIDGET(lbWait), "list_label");
}

// Every change of the page title goes to the interface trace, whoever
// sets it.
void traceTitle(GObject* label, GParamSpec*, gpointer) {
  // The notification can also come when the same text is set again, so the last text is kept and
  // repeats are dropped. It starts empty, so an empty first title is not traced either.
  static std::string shown;
  const char* text = gtk_label_get_text(GTK_LABEL(label));
  if (text == nullptr || shown == text) return;
  shown = text;
  uiTraceTitle(text);
}

}  // namespace

// After a false return the builder is still allocated; releaseMainWindow frees it.
bool loadMainWindow(const std::string& gladePath) {
  builder = gtk_builder_new();
  GError* error = nullptr;
  if (gtk_builder_add_from_file(builder, gladePath.c_str(), &error) == 0) {
    std::printf("Cannot load the window description %s: %s\n", gladePath.c_str(),
                error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    return false;
  }
  window = widget("frmMain");
  lbPage = GTK_LABEL(object("lbPage"));
  lbDialFunc = GTK_LABEL(object("lbDialFunc"));
  topPageBook = GTK_NOTEBOOK(object("topPageBook"));
  modePageBook = GTK_NOTEBOOK(object("modePageBook"));
  lbWait = GTK_LABEL(object("lbWaitMsg"));
  if (window == nullptr || lbPage == nullptr || lbDialFunc == nullptr || topPageBook == nullptr ||
      modePageBook == nullptr || lbWait == nullptr) {
    std::printf("The window description %s lacks the main window's named objects\n", gladePath.c_str());
    return false;
  }
  gtk_widget_set_size_request(window, 1024, 600);
  // Connected before any screen sets a title, so the first one set is traced too.
  g_signal_connect(lbPage, "notify::label", G_CALLBACK(traceTitle), nullptr);
  gtk_builder_connect_signals_full(builder, connectNamedHandler, nullptr);
  return true;
}

// A missing folder, style file or image is printed and loading carries on. With prefix "/opt/host"
// and skin "dark", the style file is /opt/host/skins/dark/skin_rc.
void loadSkin(const std::string& hostPrefix, const std::string& skin) {
  const std::string folder = hostPrefix + "/skins/" + skin;
  const std::string rc = folder + "/skin_rc";
  if (!std::filesystem::is_directory(folder)) {
    std::printf("Skin \"%s\" is missing (%s): the screens are drawn without it\n", skin.c_str(), folder.c_str());
  } else if (!std::filesystem::exists(rc)) {
    std::printf("Skin \"%s\" has no style file %s: the screens are drawn without its styles\n", skin.c_str(),
                rc.c_str());
  }
  gtk_rc_parse(rc.c_str());
  // Looks the style up by name, without a widget, so it must follow the parse. When nothing
  // matches, both colours keep their earlier values, all zero at start.
  GtkStyle* style = gtk_rc_get_style_by_paths(gtk_settings_get_default(), "list_label", nullptr, GTK_TYPE_LABEL);
  if (style != nullptr) {
    TextBackColor = style->bg[GTK_STATE_NORMAL];
    TextForeColor = style->fg[GTK_STATE_NORMAL];
  }
  std::string missing;
  for (int i = 0; i < 10; ++i) {
    const std::string path = folder + "/Buttons/" + kButtonImages[i] + ".png";
    // The array owns this reference until releaseMainWindow drops it. A failed load leaves null,
    // and the name joins the list printed once after the loop.
    pixbuf[i] = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
    if (pixbuf[i] == nullptr) missing += std::string(missing.empty() ? "" : ", ") + kButtonImages[i];
  }
  if (!missing.empty())
    std::printf("Skin \"%s\" lacks the button images %s (in %s/Buttons)\n", skin.c_str(), missing.c_str(),
                folder.c_str());
  // Output that does not go to a terminal is usually held in a buffer; flushing makes the skin
  // messages appear at once.
  std::fflush(stdout);
}

void buildFixedWidgets(int pages) {
  buildMeters();
  pageIndicator = gtk_page_indicator_new(pages);
  gtk_box_pack_start(GTK_BOX(widget("pageIndicatorBox")), pageIndicator, FALSE, FALSE, 10);
  gtk_widget_show(pageIndicator);
  buildFunctionButtons();
  GtkWidget* slotSelect = widget("topPageSlotSelect");
  for (int i = 0; i < 4; ++i) {
    butSlot[i] = round_label_new();
    round_label_set_font(ROUND_LABEL(butSlot[i]), "FreeSans", 22);
    gtk_box_pack_start(GTK_BOX(slotSelect), butSlot[i], TRUE, TRUE, 0);
    gtk_widget_show(butSlot[i]);
  }
  GSList* tableGroup = nullptr;
  buildParameterTables(tableGroup);
  buildSettingsTable();
  // A page holds four slots, so 3 pages give the router 12.
  buildBoardSetupTable(pages * 4);
  gtk_widget_hide(widget("lbListChooserMsg"));
  uiCreateListChooser(widget("panelChooser"));
  pageProgramCanvas = widget("fixedPageProgram");
  pagePedal = widget("pagePedal");
  buildNameInput();
  buildMenu();
  buildWaitPage();
}

// The text is set before the switch so the page never appears with an old message. It takes no
// lock itself, unlike setWaitText.
void showWaitPage(const char* text) {
  gtk_label_set_text(lbWait, text);
  switchState(getWaitState());
}

// Each step checks for null, so this may follow a failed load or run twice.
void releaseMainWindow() {
  // GTK holds its own reference to a toplevel window, so releasing the builder alone would not
  // destroy it.
  if (window != nullptr) gtk_widget_destroy(window);
  window = nullptr;
  for (GdkPixbuf*& image : pixbuf) {
    if (image != nullptr) g_object_unref(image);
    image = nullptr;
  }
  if (builder != nullptr) g_object_unref(builder);
  builder = nullptr;
  // The widgets are gone by now; clearing the pointers lets null checks elsewhere, such as those
  // in extraInitHostContext, see that.
  lbPage = lbDialFunc = lbWait = nullptr;
  topPageBook = modePageBook = nullptr;
  waitSpinner = pageIndicator = nullptr;
  pagePedal = pageProgramCanvas = nullptr;
  router = routerCanvas = nullptr;
  listChooser = nullptr;
  for (int i = 0; i < 2; ++i) vu[i] = nullptr;
  for (int i = 0; i < 4; ++i) butFunc[i] = butFuncImage[i] = butSlot[i] = nullptr;
  screenWidgets = ScreenWidgets{};
}

// The GDK lock is not recursive by default, so a caller that already holds it would block here for
// good.
void setWaitText(const char* text) {
  gdk_threads_enter();
  gtk_label_set_text(lbWait, text);
  gdk_threads_leave();
}
