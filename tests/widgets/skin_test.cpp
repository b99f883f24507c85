// Both installed skins: the resource file parses cleanly, provides every
// style the host and the widgets look up, with readable colours, and every
// picture they load exists with the size it is drawn at.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/paths.h"
#include "tests/widgets/gtk_display.h"
#include "widgets/round_label.h"

namespace kelvo::test {
namespace {

// Checks each installed skin against the styles and pictures that the host and its widgets ask
// for. The fixture parses the skin's resource file in SetUp and records what the toolkit prints;
// the tests then look up styles by path or through named sample widgets, judge colour pairs by
// contrast ratio, and load the pictures to measure them. gtk_rc_parse adds to state shared by the
// whole process, and TearDown doesn't take it back. The last test works without the fixture and
// compares the mean brightness of the backgrounds.
const auto* const kDisplay = ::testing::AddGlobalTestEnvironment(new GtkDisplay);

// What the toolkit complains about while `work` runs: log messages, and
// the resource file scanner's lines, which it writes straight to stderr.
std::string complaintsDuring(const std::function<void()>& work) {
  // Collects both sources: log messages as they arrive, then whatever reached stderr, appended
  // after the work is done.
  std::string text;
  // The handler captures nothing, as GLib wants a plain function pointer; the string travels in
  // the user data instead.
  auto keep = [](const gchar*, GLogLevelFlags, const gchar* message, gpointer out) {
    *static_cast<std::string*>(out) += std::string(message) + "\n";
  };
  std::vector<std::pair<const char*, guint>> ids;
  // Handlers are set per domain, so each library needs its own. The null domain takes messages
  // logged without one.
  for (const char* domain : {"Gtk", "GLib", "GdkPixbuf", "Pango", static_cast<const char*>(nullptr)})
    ids.emplace_back(domain, g_log_set_handler(domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK), keep, &text));
  // Text still buffered belongs to the real stderr and has to leave before the descriptor is
  // switched.
  std::fflush(stderr);
  FILE* capture = std::tmpfile();
  // The switch is made on the descriptor, so it also catches code that writes to it without going
  // through stdio. The duplicate keeps the real stderr open for the way back.
  const int saved = dup(STDERR_FILENO);
  dup2(fileno(capture), STDERR_FILENO);
  work();
  // Flushed before switching back, or buffered lines of the work would go to the terminal and be
  // missing from the result.
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  // The capture shares its file offset with the descriptor that was written through, so it stands
  // at the end until rewound.
  std::rewind(capture);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, capture)) > 0) text.append(buffer, n);
  std::fclose(capture);
  // The handlers hold the address of the local string, so they must be gone before this function
  // returns.
  for (auto& [domain, id] : ids) g_log_remove_handler(domain, id);
  return text;
}

// The parameter is the skin's folder name. style() looks up a bare path and may return null, while
// styleAt() builds real widgets and returns the style GTK gave the innermost one. That style is
// borrowed from its widget, so the windows are kept until TearDown and a test can hold several
// styles at once.
class Skin : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    folder_ = std::string(kStageDir) + "/skins/" + GetParam();
    // Parsing and the first styling both run under the capture, so a picture or engine that fails
    // to load only when a widget is styled is recorded too.
    parseMessages_ = complaintsDuring([&] {
      gtk_rc_parse((folder_ + "/skin_rc").c_str());
      // Styling real widgets is what makes the toolkit load what the file names.
      styleAt({"frmMain"}, GTK_TYPE_WINDOW);
      styleAt({"function_button"}, GTK_TYPE_BUTTON);
      styleAt({"function_button_selected"}, GTK_TYPE_BUTTON);
      styleAt({"popup_message"}, GTK_TYPE_WINDOW);
    });
  }
  void TearDown() override {
    // Destroying a top-level window takes its children along, so only the outermost widgets are
    // kept in the list.
    for (GtkWidget* w : windows_) gtk_widget_destroy(w);
  }
  // A style looked up by widget name alone, as the custom widgets do.
  GtkStyle* style(const std::string& path) {
    // With no class path and the plain object type, only patterns on the widget name can be
    // expected to match. The result is null when nothing in the resource file does.
    return gtk_rc_get_style_by_paths(gtk_settings_get_default(), path.c_str(), nullptr, G_TYPE_OBJECT);
  }
  // The style a widget of type `leaf` gets when it sits at the end of
  // `names` (outermost first) inside the main window.
  GtkStyle* styleAt(std::initializer_list<const char*> names, GType leaf = GTK_TYPE_EVENT_BOX) {
    std::vector<const char*> chain(names);
    GtkWidget* top = nullptr;
    GtkWidget* parent = nullptr;
    // A lone window can't sit inside another one, so it becomes the top level itself. In every
    // other case a window named frmMain goes around the chain: two names popup_message with a
    // label as leaf give the path frmMain.popup_message.popup_message.
    if (leaf != GTK_TYPE_WINDOW || chain.size() > 1) {
      top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_widget_set_name(top, "frmMain");
      parent = top;
    }
    GtkWidget* w = nullptr;
    for (size_t i = 0; i < chain.size(); ++i) {
      const bool last = i + 1 == chain.size();
      // Just the last name gets the requested type; the ones before it become event boxes, which
      // can hold a child.
      w = GTK_WIDGET(g_object_new(last ? leaf : GTK_TYPE_EVENT_BOX, nullptr));
      gtk_widget_set_name(w, chain[i]);
      if (parent != nullptr) gtk_container_add(GTK_CONTAINER(parent), w);
      parent = w;
    }
    windows_.push_back(top != nullptr ? top : w);
    // The widget is never shown, so its style has to be resolved explicitly before it is read.
    gtk_widget_ensure_style(w);
    return gtk_widget_get_style(w);
  }
  // The colour flags the skin itself set for a style's state.
  GtkRcFlags flags(GtkStyle* s, GtkStateType state) { return s->rc_style->color_flags[state]; }
  std::string file(const std::string& relative) const { return folder_ + "/" + relative; }

  std::string folder_;
  std::string parseMessages_;
  std::vector<GtkWidget*> windows_;
};

// Relative luminance as the web accessibility guidelines define it: each 16-bit channel is scaled
// to 0 to 1, made linear and weighted. A channel at half scale counts for about 0.21, not 0.5.
// Black gives 0 and white 1.
double luminance(const GdkColor& c) {
  auto channel = [](guint16 v) {
    const double s = v / 65535.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.red) + 0.7152 * channel(c.green) + 0.0722 * channel(c.blue);
}

double contrast(const GdkColor& a, const GdkColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_P(Skin, ResourceFileParsesWithoutComplaint) {
  EXPECT_EQ(parseMessages_, "") << "missing pictures, engines or syntax errors";
}

TEST_P(Skin, ListLabelGivesTheHostItsTwoTextColours) {
  // Looked up the way the host does it.
  GtkStyle* s = gtk_rc_get_style_by_paths(gtk_settings_get_default(), "list_label", nullptr, GTK_TYPE_LABEL);
  ASSERT_NE(s, nullptr);
  // flags() reads through rc_style, so it has to be there. The flags tell which colours the
  // resource file set; the colour fields alone hold values even when the skin says nothing.
  ASSERT_NE(s->rc_style, nullptr);
  EXPECT_TRUE(flags(s, GTK_STATE_NORMAL) & GTK_RC_BG);
  EXPECT_TRUE(flags(s, GTK_STATE_NORMAL) & GTK_RC_FG);
  EXPECT_GE(contrast(s->fg[GTK_STATE_NORMAL], s->bg[GTK_STATE_NORMAL]), 4.5)
      << "the current list item is drawn in bg on a box of fg";
}

// The colours are a mask: several flags can be asked for in one entry.
struct StyleNeed {
  const char* path;
  GtkStateType state;
  GtkRcFlags colours;
};

TEST_P(Skin, ProvidesEveryStyleTheCustomWidgetsLookUp) {
  const StyleNeed needs[] = {
      {"round_label", GTK_STATE_NORMAL, static_cast<GtkRcFlags>(GTK_RC_FG | GTK_RC_BG)},
      {"router_style", GTK_STATE_NORMAL, GTK_RC_FG},
      {"pedal_list_style_default", GTK_STATE_NORMAL, GTK_RC_FG},
      {"pedal_list_style_default", GTK_STATE_ACTIVE, GTK_RC_FG},
      {"pedal_list_style_default", GTK_STATE_INSENSITIVE, GTK_RC_FG},
      {"pedal_title_style_default", GTK_STATE_NORMAL, GTK_RC_FG},
  };
  for (const StyleNeed& need : needs) {
    GtkStyle* s = style(need.path);
    ASSERT_NE(s, nullptr) << need.path;
    // Masking first lets a skin set more than is asked, while each flag in the mask must be
    // present. A style with just the foreground fails a need for foreground and background.
    EXPECT_EQ(flags(s, need.state) & need.colours, need.colours) << need.path << " state " << need.state;
  }
  GtkStyle* round = style("round_label");
  EXPECT_STREQ(pango_font_description_get_family(round->font_desc), "FreeSans");
  EXPECT_GE(contrast(round->fg[GTK_STATE_NORMAL], round->bg[GTK_STATE_NORMAL]), 4.5);

  // The new label is floating, so the test takes a reference and gives it back after destroying
  // it. No window or explicit styling is involved: the colours must be in the label as soon as it
  // is created.
  GtkWidget* label = g_object_ref_sink(round_label_new());
  // The label keeps its colours as fractions, so the 16-bit values are divided by 65535 before
  // comparing.
  EXPECT_NEAR(ROUND_LABEL(label)->background[2], round->bg[GTK_STATE_NORMAL].blue / 65535.0, 1e-6);
  EXPECT_NEAR(ROUND_LABEL(label)->foreground[0], round->fg[GTK_STATE_NORMAL].red / 65535.0, 1e-6);
  gtk_widget_destroy(label);
  g_object_unref(label);
}

// The type is given as a function because GTK registers its types at run time; the loop calls it
// for each entry. The names go to styleAt() and must not be empty, as the last one is used in the
// failure messages.
struct WidgetNeed {
  std::initializer_list<const char*> names;
  GType (*type)();
  GtkStateType state;
  GtkRcFlags colours;
};

TEST_P(Skin, StylesTheNamedWidgetsOfTheScreens) {
  const WidgetNeed needs[] = {
      {{"popup_message"}, gtk_window_get_type, GTK_STATE_NORMAL, static_cast<GtkRcFlags>(GTK_RC_FG | GTK_RC_BG)},
      {{"popup_message", "popup_message"}, gtk_label_get_type, GTK_STATE_NORMAL, GTK_RC_FG},
      {{"function_button"}, gtk_button_get_type, GTK_STATE_NORMAL, GTK_RC_FG},
      {{"function_button_selected"}, gtk_button_get_type, GTK_STATE_NORMAL, GTK_RC_FG},
      {{"input_char_label"}, gtk_event_box_get_type, GTK_STATE_NORMAL, GTK_RC_BG},
      {{"input_char_label", "cells", "input_char_label"}, gtk_event_box_get_type, GTK_STATE_ACTIVE,
       static_cast<GtkRcFlags>(GTK_RC_FG | GTK_RC_BG)},
      {{"input_char_digit", "cells", "input_char_digit"}, gtk_label_get_type, GTK_STATE_NORMAL, GTK_RC_FG},
      {{"installer_list"}, gtk_tree_view_get_type, GTK_STATE_SELECTED,
       static_cast<GtkRcFlags>(GTK_RC_BASE | GTK_RC_TEXT)},
      {{"list_label"}, gtk_window_get_type, GTK_STATE_NORMAL, static_cast<GtkRcFlags>(GTK_RC_FG | GTK_RC_BG)},
  };
  for (const WidgetNeed& need : needs) {
    const std::string where = *std::prev(need.names.end());
    GtkStyle* s = styleAt(need.names, need.type());
    ASSERT_NE(s->rc_style, nullptr) << where;
    EXPECT_EQ(flags(s, need.state) & need.colours, need.colours) << where << " state " << need.state;
  }
  GtkStyle* selected = styleAt({"function_button_selected"}, GTK_TYPE_BUTTON);
  GtkStyle* plain = styleAt({"function_button"}, GTK_TYPE_BUTTON);
  // Compares the resolved text colours, so two separate styles with the same colour would still
  // fail.
  EXPECT_FALSE(gdk_color_equal(&selected->fg[GTK_STATE_NORMAL], &plain->fg[GTK_STATE_NORMAL]))
      << "a button in a mode must look different";
  GtkStyle* cell = styleAt({"input_char_label", "cells", "input_char_label"});
  EXPECT_GE(contrast(cell->fg[GTK_STATE_ACTIVE], cell->bg[GTK_STATE_ACTIVE]), 4.5) << "the edited cell";
  EXPECT_GE(contrast(cell->fg[GTK_STATE_NORMAL], cell->bg[GTK_STATE_NORMAL]), 4.5) << "the other cells";
  GtkStyle* window = styleAt({"frmMain"}, GTK_TYPE_WINDOW);
  // The name is null unless the resource file gives a background for this state.
  EXPECT_NE(window->rc_style->bg_pixmap_name[GTK_STATE_NORMAL], nullptr)
      << "the window starts with the skin's background";
}

struct Picture {
  std::string path;
  int width, height;  // 0: any size
};

// A failed ASSERT leaves just this function, so the caller's loop goes on and one run reports
// every picture that is missing. A width of 0 skips both size checks.
void expectPicture(const Picture& p) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(p.path.c_str(), &error);
  ASSERT_NE(pixbuf, nullptr) << p.path << ": " << (error != nullptr ? error->message : "");
  if (p.width > 0) {
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), p.width) << p.path;
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), p.height) << p.path;
  }
  g_object_unref(pixbuf);
}

TEST_P(Skin, EveryPictureTheHostAndWidgetsLoadIsThere) {
  std::vector<Picture> pictures = {
      {file("Backgrounds/bg.png"), 1024, 600},       {file("Backgrounds/bg_ped.png"), 1024, 600},
      {file("Pedals/Default.png"), 256, 519},        {file("Pedals/.Default.png"), 256, 519},
      {file("Pedals/.ledgreen.png"), 0, 0},          {file("Pedals/.ledyellow.png"), 0, 0},
      {file("Pedals/.ledred.png"), 0, 0},            {file("Router/jack_in.png"), 26, 10},
      {file("Router/jack_out.png"), 26, 10},         {file("Router/guit.png"), 0, 0},
      {file("Router/mic.png"), 0, 0},
  };
  for (const char* name :
       {"up", "down", "left", "right", "back", "visual", "params", "folder_unsel", "effect_unsel", "console"})
    pictures.push_back({file(std::string("Buttons/") + name + ".png"), 0, 0});
  // The virtual switches' own pedal styles.
  for (const char* name : {"Red House", "Blue Skies", "Orange Crush", "Steel Rain"}) {
    // Each style has two faces of equal size: the plain name and the same name with a leading dot.
    pictures.push_back({file(std::string("Pedals/") + name + ".png"), 256, 519});
    pictures.push_back({file(std::string("Pedals/.") + name + ".png"), 256, 519});
  }
  for (const Picture& p : pictures) expectPicture(p);
}

// Takes the style names from the folder itself, so a picture added later is held to the same rules
// without a change here.
TEST_P(Skin, EveryPedalPictureHasItsOffFaceAndListStyle) {
  DIR* dir = opendir(file("Pedals").c_str());
  ASSERT_NE(dir, nullptr);
  std::vector<std::string> styles;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    // Names with a leading dot are the off faces and the folder entries "." and "..". The length
    // check leaves at least one character before the ending and keeps the subtraction from
    // wrapping: "Red House.png" has 13 characters and gives "Red House".
    if (name.size() >= 5 && name[0] != '.' && name.compare(name.size() - 4, 4, ".png") == 0)
      styles.push_back(name.substr(0, name.size() - 4));
  }
  closedir(dir);
  // The default and the four switch styles already make five; fewer would mean the folder was
  // hardly read.
  EXPECT_GE(styles.size(), 5u);
  for (const std::string& s : styles) {
    SCOPED_TRACE(s);
    expectPicture({file("Pedals/." + s + ".png"), 256, 519});
    // Widget names in the resource file carry underscores for blanks: "Red House" is looked up as
    // pedal_list_style_Red_House.
    std::string key = s;
    std::replace(key.begin(), key.end(), ' ', '_');
    GtkStyle* list = style("pedal_list_style_" + key);
    GtkStyle* fallback = style("pedal_list_style_default");
    ASSERT_NE(list, nullptr);
    // GTK returns the same style object when the same set of resource styles matches, so a
    // different pointer shows that something beyond the fallback's set applied.
    EXPECT_NE(list, fallback) << "the style has its own colours";
    EXPECT_GE(contrast(list->fg[GTK_STATE_NORMAL], list->fg[GTK_STATE_ACTIVE]), 4.5)
        << "the current program is drawn in normal on a box of active";
    EXPECT_NE(style("pedal_title_style_" + key), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Installed, Skin, ::testing::Values("Kelvo Classic", "ZodozoViv"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // Test names may not contain blanks, so "Kelvo Classic" becomes
                           // KelvoClassic.
                           std::string n = info.param;
                           n.erase(std::remove(n.begin(), n.end(), ' '), n.end());
                           return n;
                         });

// Mean brightness of a picture, 0 (black) to 1 (white).
double brightness(const std::string& path) {
  GdkPixbuf* p = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  if (p == nullptr) return -1;
  // Rows can be padded at the end, so each one is found by the stride and not by width times
  // channels.
  const int w = gdk_pixbuf_get_width(p), h = gdk_pixbuf_get_height(p), stride = gdk_pixbuf_get_rowstride(p);
  const int n = gdk_pixbuf_get_n_channels(p);
  const guchar* d = gdk_pixbuf_get_pixels(p);
  double sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const guchar* px = d + y * stride + x * n;
      // Weights the stored bytes directly, without the linear step of luminance(), and leaves an
      // alpha channel out. The weights add up to 1, so a white pixel counts as 1.
      sum += (0.2126 * px[0] + 0.7152 * px[1] + 0.0722 * px[2]) / 255.0;
    }
  g_object_unref(p);
  return sum / (w * h);
}

// The limits lie far apart, 0.65 and 0.25, so the two skins can't drift into the same middle grey
// and still pass.
TEST(SkinLook, BrightSunSkinIsLightAndTheDefaultIsDark) {
  const std::string skins = std::string(kStageDir) + "/skins/";
  for (const char* picture : {"Backgrounds/bg.png", "Backgrounds/bg_ped.png"}) {
    EXPECT_GT(brightness(skins + "ZodozoViv/" + picture), 0.65) << picture;
    EXPECT_LT(brightness(skins + "Kelvo Classic/" + picture), 0.25) << picture;
  }
}

}  // namespace
}  // namespace kelvo::test
