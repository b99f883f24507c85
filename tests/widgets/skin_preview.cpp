// Renders the main window with a skin to a PNG, one page of topPageBook at a
// time, with the fixed widgets laid out as the host lays them out. For
// designers changing a skin and for checking the look by eye:
//   xvfb-run -a -s "-screen 0 1024x600x24" skin_preview <installation folder> <skin> <page> <out.png>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "widgets/page_indicator.h"
#include "widgets/round_label.h"
#include "widgets/vumeter.h"

namespace {

// Builds the main window from its glade file, fills one notebook page with made-up values and
// saves the screen as a PNG. main sets skinFolder and builder first, because skinImage() and
// named() read them without a check. It then calls buildPage, which picks the content by page
// number and hands the common parts to buildHeader, functionButtons and buildBoard. Nothing is
// drawn until gtk_main runs; a timer then calls snapshot, which takes the picture and ends the
// loop.
GtkBuilder* builder = nullptr;
std::string skinFolder;

// The pointer stays the builder's: no reference is added here, so callers must not release it. The
// name has to match an object id in main.glade exactly.
GtkWidget* named(const char* name) { return GTK_WIDGET(gtk_builder_get_object(builder, name)); }

// Fills exactly one cell. The table takes the far edges as exclusive, so column 1, row 0 spans 1
// to 2 across and 0 to 1 down. With expand and fill in both directions, the cells share out the
// table's spare room.
void attach(GtkWidget* table, GtkWidget* child, int column, int row) {
  gtk_table_attach(GTK_TABLE(table), child, column, column + 1, row, row + 1,
                   static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL),
                   static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL), 0, 0);
}

GtkWidget* roundLabel(const char* text, int size, float alignment = 0.5f) {
  GtkWidget* label = round_label_new();
  round_label_set_font(ROUND_LABEL(label), "FreeSans", size);
  round_label_set_text(ROUND_LABEL(label), text);
  round_label_set_text_alignment(ROUND_LABEL(label), alignment);
  return label;
}

// The group goes in by reference because GTK puts each new button at the head of the list, so the
// old head is out of date after every call. A null group starts a new one, and its first button is
// active from the start.
GtkWidget* toggle(GSList*& group, const char* text, bool active = false) {
  GtkWidget* button = gtk_radio_button_new_with_label(group, text);
  group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(button));
  // Without the indicator, the radio button is drawn as an ordinary button that stays pressed
  // while active.
  gtk_toggle_button_set_mode(GTK_TOGGLE_BUTTON(button), FALSE);
  gtk_button_set_focus_on_click(GTK_BUTTON(button), FALSE);
  // Activating one button releases the one active before it in the group. On page 1 TUNER is
  // active when it is created and gives way to BOARD SETUP, at index 3.
  if (active) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), TRUE);
  return button;
}

// GTK shows its broken-image icon for a file it can't load, so a picture the skin lacks is visible
// in the result and doesn't stop the run.
GtkWidget* skinImage(const std::string& relative) {
  return gtk_image_new_from_file((skinFolder + "/" + relative).c_str());
}

// Both arrays are read at all four indexes. A null image leaves the text alone, while an empty
// label with an image shows just the picture. The widget name selects the skin's style, and -1 as
// the selected index matches no button, so all four look plain.
void functionButtons(const char* labels[4], const char* images[4], int selected) {
  for (int i = 0; i < 4; ++i) {
    GtkWidget* b = gtk_button_new_with_label(labels[i]);
    if (images[i] != nullptr) gtk_button_set_image(GTK_BUTTON(b), skinImage(std::string("Buttons/") + images[i] + ".png"));
    gtk_widget_set_name(b, i == selected ? "function_button_selected" : "function_button");
    gtk_button_set_focus_on_click(GTK_BUTTON(b), FALSE);
    gtk_box_pack_start(GTK_BOX(named("panelButt")), b, TRUE, TRUE, 5);
  }
}

void buildHeader(const char* title, const char* dial) {
  gtk_label_set_text(GTK_LABEL(named("lbPage")), title);
  gtk_label_set_text(GTK_LABEL(named("lbDialFunc")), dial);
  for (int k = 0; k < 2; ++k) {
    GtkWidget* vu = gtk_vumeter_new(0);
    gtk_vumeter_set_min_max(GTK_VUMETER(vu), 0, 100);
    gtk_vumeter_set_level(GTK_VUMETER(vu), k == 0 ? 72 : 64);
    gtk_box_pack_start(GTK_BOX(named("panelVU")), vu, TRUE, TRUE, 0);
    // A packed meter lands at the end of the panel and is then moved among the children already
    // there: the first to index 1, the second to index 3. The first move has to come before the
    // second meter is packed for these positions to hold.
    gtk_box_reorder_child(GTK_BOX(named("panelVU")), vu, k == 0 ? 1 : 3);
  }
}

void buildBoard(GtkWidget* window, bool indicator) {
  const char* pedals[] = {"Red House", ".Blue Skies", "Orange Crush", nullptr};
  // Slots are 256 pixels wide, so the three pictures sit at x 0, 256 and 512, and the null entry
  // leaves the slot at 768 empty.
  for (int i = 0; i < 4; ++i)
    if (pedals[i] != nullptr)
      gtk_fixed_put(GTK_FIXED(named("pagePedal")), skinImage(std::string("Pedals/") + pedals[i] + ".png"), 256 * i, 0);
  if (indicator) {
    GtkWidget* pi = gtk_page_indicator_new(3);
    gtk_box_pack_start(GTK_BOX(named("pageIndicatorBox")), pi, FALSE, FALSE, 10);
  }
  // The modifier style belongs to the widget and takes precedence over the resource file, so this
  // background replaces the one from skin_rc. The style owns its strings, hence the free before
  // the new copy. Changing the field has no effect by itself; gtk_widget_modify_style below
  // applies it.
  GtkRcStyle* style = gtk_widget_get_modifier_style(window);
  g_free(style->bg_pixmap_name[GTK_STATE_NORMAL]);
  style->bg_pixmap_name[GTK_STATE_NORMAL] = g_strdup((skinFolder + "/Backgrounds/bg_ped.png").c_str());
  gtk_widget_modify_style(window, style);
}

// The page number is also the notebook index that main switches to, so a case may fill just the
// widgets of that page and the shared panels. One group serves the whole page, so a single toggle
// is active at a time even where toggles lie in different tables.
void buildPage(GtkWidget* window, int page) {
  const char* none[4] = {nullptr, nullptr, nullptr, nullptr};
  GSList* group = nullptr;
  switch (page) {
    case 0: {
      buildHeader("LIVE SET", "Drive: 6.4");
      buildBoard(window, true);
      break;
    }
    case 1: {
      buildHeader("MENU", "");
      const char* entries[] = {"TUNER", "LOAD BOARD", "SAVE BOARD", "BOARD SETUP", "GLOBAL SETUP", "UTILITY"};
      // Entries run row by row, three to a row: index 4, GLOBAL SETUP, goes to column 1, row 1.
      for (int i = 0; i < 6; ++i) attach(named("topPageMenu"), toggle(group, entries[i], i == 3), i % 3, i / 3);
      const char* labels[] = {"", "", "", "BACK"};
      const char* images[] = {"left", "right", nullptr, "back"};
      functionButtons(labels, images, -1);
      break;
    }
    case 3: {
      buildHeader("Overdrive (Crunch)", "VALUE");
      GtkWidget* params = named("tableProgParam");
      GtkWidget* assign = named("tablePedalAssign");
      attach(params, roundLabel("Default", 22), 1, 0);
      attach(assign, roundLabel("Assign To", 22), 0, 0);
      attach(assign, roundLabel("Min", 22), 1, 0);
      attach(assign, roundLabel("Max", 22), 2, 0);
      const char* names[] = {"1: Drive", "2: Tone", "3: Level", "4: Bass", "5: Treble", "6: A very long parameter name"};
      const char* values[] = {"6.4", "52 %", "-3.0 dB", "0.0 dB", "+1.5 dB", "On"};
      // Row 0 holds the headings, so rows count from 1 and the arrays are read at r - 1. The value
      // "6.4" is created first and starts active, then PEDAL 1 in the other table takes over,
      // being in the same group.
      for (int r = 1; r <= 6; ++r) {
        attach(params, roundLabel(names[r - 1], 20, 0), 0, r);
        attach(params, toggle(group, values[r - 1]), 1, r);
        attach(assign, toggle(group, r == 1 ? "PEDAL 1" : "NONE", r == 1), 0, r);
        attach(assign, toggle(group, r == 1 ? "0.0(0)" : "-"), 1, r);
        attach(assign, toggle(group, r == 1 ? "10.0(127)" : "-"), 2, r);
      }
      const char* labels[] = {"", "", "", "BACK"};
      const char* images[] = {"left", "right", nullptr, "back"};
      functionButtons(labels, images, -1);
      break;
    }
    case 5: {
      buildHeader("SAVE BOARD", "CHAR +/-");
      // Ten characters for ten cells, padded with two blanks. Index 8 is the first blank after the
      // name, and the loop marks it as the cell being edited.
      const char* name = "LIVE SET  ";
      for (int i = 0; i < 10; ++i) {
        // A label has no window of its own to paint a background in, so each character sits in an
        // event box. Making the box active passes the state on to the label inside, and both take
        // the skin's active colours.
        GtkWidget* box = gtk_event_box_new();
        char text[2] = {name[i], 0};
        GtkWidget* cell = gtk_label_new(text);
        gtk_widget_set_name(box, "input_char_label");
        gtk_widget_set_name(cell, "input_char_label");
        gtk_container_add(GTK_CONTAINER(box), cell);
        if (i == 8) gtk_widget_set_state(box, GTK_STATE_ACTIVE);
        gtk_box_pack_start(GTK_BOX(named("panelCharInput")), box, TRUE, TRUE, 0);
      }
      gtk_widget_set_name(named("boxPanelCharInput"), "input_char_label");
      gtk_widget_set_name(named("boxPanelCharList"), "input_char_digit");
      const char* chars = "6789 ABCD";
      for (int j = 0; j < 9; ++j) {
        GtkWidget* l = gtk_label_new(nullptr);
        gtk_widget_set_name(l, "input_char_digit");
        char text[2] = {chars[j], 0};
        // Index 4 of the nine characters is the blank between 9 and A. A bare space would show
        // nothing, so it is underlined to mark the middle of the list.
        if (j == 4)
          gtk_label_set_markup(GTK_LABEL(l), "<b><u> </u></b>");
        else
          gtk_label_set_text(GTK_LABEL(l), text);
        gtk_box_pack_start(GTK_BOX(named("panelCharList")), l, TRUE, TRUE, 0);
      }
      const char* labels[] = {"", "", "BACKSPACE", "BACK"};
      const char* images[] = {"left", "right", nullptr, "back"};
      functionButtons(labels, images, -1);
      break;
    }
    case 7: {
      buildHeader("BOARD SETUP", "SOURCE");
      GtkWidget* table = named("tableEditPreset");
      const char* rows[] = {"Pedal:", "Audio Source:", "MIDI Source:"};
      for (int r = 0; r < 3; ++r) attach(table, roundLabel(rows[r], 22), 0, r);
      const char* names[] = {"Overdrive", "Chorus", "Spinlo", "-"};
      const char* audio[] = {"GUITAR", "PREVIOUS", "NONE", "-"};
      for (int i = 0; i < 4; ++i) attach(table, roundLabel(names[i], 20), i + 1, 0);
      // GUITAR is active on creation as the first of the group, and PREVIOUS, at index 1, then
      // takes over. The row below joins the same group without changing that.
      for (int i = 0; i < 4; ++i) attach(table, toggle(group, audio[i], i == 1), i + 1, 1);
      for (int i = 0; i < 4; ++i) attach(table, toggle(group, "-"), i + 1, 2);
      const char* router[] = {"Router/guit.png", "Router/jack_in.png", "Router/jack_out.png", "Router/mic.png"};
      // The pictures stand at x 240, 360, 480 and 600, all at y 40.
      for (int i = 0; i < 4; ++i) gtk_fixed_put(GTK_FIXED(named("fixedRouter")), skinImage(router[i]), 240 + 120 * i, 40);
      GtkWidget* pi = gtk_page_indicator_new(3);
      gtk_page_indicator_set_page(GTK_PAGE_INDICATOR(pi), 1);
      gtk_box_pack_start(GTK_BOX(named("pageIndicatorBox")), pi, FALSE, FALSE, 10);
      const char* labels[] = {"", "", "SETTINGS", "BACK"};
      const char* images[] = {"left", "right", "params", "back"};
      functionButtons(labels, images, 2);
      break;
    }
    case 8: {
      buildHeader("PLEASE WAIT...", "");
      GtkWidget* spinner = gtk_spinner_new();
      gtk_widget_set_name(spinner, "list_label");
      gtk_widget_set_size_request(spinner, 48, 48);
      gtk_box_pack_start(GTK_BOX(named("hbox2")), spinner, FALSE, FALSE, 0);
      // Packing puts the spinner last in the box; this moves it to second place.
      gtk_box_reorder_child(GTK_BOX(named("hbox2")), spinner, 1);
      gtk_spinner_start(GTK_SPINNER(spinner));
      functionButtons(none, none, -1);
      break;
    }
    case 11: {
      buildHeader("GLOBAL SETUP", "VALUE");
      const char* rows[][2] = {{"Audio output:", "STEREO"}, {"Aux input volume:", "80"}, {"Headphones volume:", "65"},
                               {"HDMI audio output:", "AUTO"}, {"Sample rate:", "48 kHz"}, {"Current skin:", "Kelvo Classic"},
                               {"", ""}};
      // The last row has empty texts but still gets a label and a toggle, so the table is filled
      // down to row 6.
      for (int r = 0; r < 7; ++r) {
        attach(named("tableSettings"), roundLabel(rows[r][0], 20), 0, r);
        attach(named("tableSettings"), toggle(group, rows[r][1], r == 2), 1, r);
      }
      const char* labels[] = {"", "", "", "BACK"};
      const char* images[] = {"up", "down", nullptr, "back"};
      functionButtons(labels, images, -1);
      break;
    }
    default:
      buildHeader("KELVO", "");
      functionButtons(none, none, -1);
  }
}

// A question over the current page, as the confirmations show it.
void showPopup(GtkWidget* window) {
  GtkWidget* popup = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(popup, "popup_message");
  gtk_window_set_decorated(GTK_WINDOW(popup), FALSE);
  gtk_window_set_transient_for(GTK_WINDOW(popup), GTK_WINDOW(window));
  gtk_container_set_border_width(GTK_CONTAINER(popup), 20);
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_widget_set_name(label, "popup_message");
  gtk_label_set_markup(GTK_LABEL(label), "Do you want to delete board\n<b>'LIVE SET'</b> ?");
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_container_add(GTK_CONTAINER(popup), label);
  gtk_window_move(GTK_WINDOW(popup), 330, 220);
  gtk_widget_show_all(popup);
}

gboolean snapshot(gpointer data) {
  const char* out = static_cast<const char*>(data);
  // The root window is read, not the main window, because the popup is a top-level window of its
  // own and would be missing otherwise. The area starts at the screen's origin, where main moved
  // the window.
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_drawable(nullptr, root, nullptr, 0, 0, 0, 0, 1024, 600);
  bool ok = shot != nullptr && gdk_pixbuf_save(shot, out, "png", nullptr, nullptr);
  if (shot != nullptr) g_object_unref(shot);
  std::printf("%s %s\n", ok ? "wrote" : "could not write", out);
  gtk_main_quit();
  // FALSE removes the timer, so one run takes one picture.
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  // GTK takes the options it knows out of argv, so the arguments are counted after this call.
  gtk_init(&argc, &argv);
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <installation folder> <skin> <page|popup> <out.png>\n", argv[0]);
    return 2;
  }
  const std::string prefix = argv[1];
  skinFolder = prefix + "/skins/" + argv[2];
  // The skin is parsed before the builder creates a widget, so the widgets find its styles when
  // they are first styled.
  gtk_rc_parse((skinFolder + "/skin_rc").c_str());
  builder = gtk_builder_new();
  GError* error = nullptr;
  if (!gtk_builder_add_from_file(builder, (prefix + "/main.glade").c_str(), &error)) {
    std::fprintf(stderr, "%s\n", error->message);
    return 1;
  }
  // A popup is shown over the board, page 0. atoi also gives 0 for text that isn't a number.
  const bool popup = std::string(argv[3]) == "popup";
  const int page = popup ? 0 : std::atoi(argv[3]);
  GtkWidget* window = named("frmMain");
  buildPage(window, page);
  if (page == 0) gtk_widget_hide(named("panelButt"));
  gtk_notebook_set_current_page(GTK_NOTEBOOK(named("topPageBook")), page);
  gtk_widget_show_all(window);
  // gtk_widget_show_all has just made every descendant visible again, so widgets meant to stay
  // hidden on this page have to be hidden after it.
  if (page == 0) gtk_widget_hide(named("panelButt"));
  gtk_widget_hide(named("lbListChooserMsg"));
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  if (popup) showPopup(window);
  // The delay lets the main loop map and draw the windows before the screen is read. The path
  // points into argv, which lasts until main returns.
  g_timeout_add(600, snapshot, argv[4]);
  gtk_main();
  return 0;
}
