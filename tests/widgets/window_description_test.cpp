// The installed main.glade: every named object the host takes from it, of
// the kind it uses, on the page it belongs to, with the handler names the
// host connects, laid out so that wide content never grows the window.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>

#include "tests/support/paths.h"
#include "tests/widgets/gtk_display.h"

namespace kelvo::test {
namespace {

// Loads the interface description afresh for every test and checks it from the outside, looking
// objects up by name through the fixture. Structure tests inspect types, parents and signal
// entries without showing the window. Layout tests first put any extra content into the
// containers, then call showAndSettle, and only after that read allocations, which mean nothing
// until GTK has laid the window out. The registered GtkDisplay environment is shared by all of
// them, while the builder and its window last for one test.
const auto* const kDisplay = ::testing::AddGlobalTestEnvironment(new GtkDisplay);

std::string gladePath() { return std::string(kStageDir) + "/main.glade"; }

class WindowDescription : public ::testing::Test {
 protected:
  // A failed load is fatal, so gtest skips the test body; TearDown still runs and has to cope with
  // a builder that holds no window.
  void SetUp() override {
    builder_ = gtk_builder_new();
    GError* error = nullptr;
    ASSERT_TRUE(gtk_builder_add_from_file(builder_, gladePath().c_str(), &error))
        << (error != nullptr ? error->message : "");
  }
  void TearDown() override {
    // GTK keeps its own reference to a toplevel, so releasing the builder alone would leave the
    // window alive into the next test. It is also looked up through the builder, so this must come
    // before the unref.
    if (GtkWidget* w = widget("frmMain")) gtk_widget_destroy(w);
    g_object_unref(builder_);
  }
  GObject* object(const char* name) { return gtk_builder_get_object(builder_, name); }
  GtkWidget* widget(const char* name) {
    GObject* o = object(name);
    return o != nullptr ? GTK_WIDGET(o) : nullptr;
  }
  // The page of topPageBook a widget sits on, or -1.
  int pageOf(const char* name) {
    GtkWidget* book = widget("topPageBook");
    for (GtkWidget* w = widget(name); w != nullptr; w = gtk_widget_get_parent(w))
      if (gtk_widget_get_parent(w) == book) return gtk_notebook_page_num(GTK_NOTEBOOK(book), w);
    return -1;
  }
  // Shows the window and lets GTK lay it out.
  void showAndSettle() {
    gtk_widget_show(widget("frmMain"));
    // The count limits the loop, so a steady stream of events cannot hang the test.
    for (int i = 0; i < 200 && gtk_events_pending(); ++i) gtk_main_iteration();
    // The request is taken once the window is shown, because hidden widgets ask for no space. It
    // is kept in request_ so that a test can compare what the window wants with what it got.
    gtk_widget_size_request(widget("frmMain"), &request_);
    for (int i = 0; i < 200 && gtk_events_pending(); ++i) gtk_main_iteration();
  }
  // The position is relative to the enclosing GDK window rather than the parent widget. The name
  // has to exist and the layout has to be done.
  GtkAllocation allocation(const char* name) {
    GtkAllocation a;
    gtk_widget_get_allocation(widget(name), &a);
    return a;
  }

  GtkBuilder* builder_ = nullptr;
  GtkRequisition request_{};
};

// The type is held as a function because GTK registers its types at run time, on the first call.
struct Named {
  const char* name;
  GType (*type)();
};

TEST_F(WindowDescription, HoldsEveryNamedObjectWithItsKind) {
  // Many entries name a base class, so either a horizontal or a vertical box satisfies
  // gtk_box_get_type, and any container will do where only adding a child matters.
  const Named objects[] = {
      {"frmMain", gtk_window_get_type},           {"topBox", gtk_box_get_type},
      {"lbPage", gtk_label_get_type},             {"lbDialFunc", gtk_label_get_type},
      {"topPageBook", gtk_notebook_get_type},     {"modePageBook", gtk_notebook_get_type},
      {"panelVU", gtk_box_get_type},              {"pageIndicatorBox", gtk_box_get_type},
      {"fixedPageProgram", gtk_fixed_get_type},   {"pagePedal", gtk_fixed_get_type},
      {"panelButt", gtk_box_get_type},            {"topPageSlotSelect", gtk_box_get_type},
      {"tableProgParam", gtk_table_get_type},     {"tablePedalAssign", gtk_table_get_type},
      {"tableSettings", gtk_table_get_type},      {"fixedRouter", gtk_fixed_get_type},
      {"tableEditPreset", gtk_table_get_type},    {"panelChooser", gtk_table_get_type},
      {"lbListChooserMsg", gtk_label_get_type},   {"boxPanelCharInput", gtk_container_get_type},
      {"panelCharInput", gtk_box_get_type},       {"boxPanelCharList", gtk_container_get_type},
      {"panelCharList", gtk_box_get_type},        {"topPageMenu", gtk_table_get_type},
      {"hbox2", gtk_box_get_type},                {"lbWaitMsg", gtk_label_get_type},
      {"topPageContainer", gtk_box_get_type},     {"topPageExtra", gtk_box_get_type},
      {"socketAligner", gtk_container_get_type},
  };
  for (const Named& n : objects) {
    GObject* o = object(n.name);
    // This one is fatal because the type macros below would read through a null pointer.
    ASSERT_NE(o, nullptr) << n.name << " is missing";
    EXPECT_TRUE(g_type_is_a(G_OBJECT_TYPE(o), n.type()))
        << n.name << " is a " << G_OBJECT_TYPE_NAME(o) << ", not a " << g_type_name(n.type());
  }
  EXPECT_TRUE(gtk_widget_is_toplevel(widget("frmMain")));
}

TEST_F(WindowDescription, ScreenPagesAreWhereTheScreensLookForThem) {
  EXPECT_EQ(gtk_notebook_get_n_pages(GTK_NOTEBOOK(widget("topPageBook"))), 12);
  EXPECT_FALSE(gtk_notebook_get_show_tabs(GTK_NOTEBOOK(widget("topPageBook"))));
  const std::pair<const char*, int> pages[] = {
      {"fixedPageProgram", 0}, {"pagePedal", 0},       {"topPageMenu", 1},      {"topPageSlotSelect", 2},
      {"tableProgParam", 3},   {"tablePedalAssign", 3}, {"panelChooser", 4},    {"lbListChooserMsg", 4},
      {"panelCharInput", 5},   {"panelCharList", 5},   {"boxPanelCharInput", 5}, {"topPageExtra", 6},
      {"tableEditPreset", 7},  {"fixedRouter", 7},     {"hbox2", 8},            {"lbWaitMsg", 8},
      {"socketAligner", 9},    {"topPageContainer", 10}, {"tableSettings", 11},
  };
  for (const auto& [name, page] : pages) EXPECT_EQ(pageOf(name), page) << name;
  // A missing object would also yield -1 here; HoldsEveryNamedObjectWithItsKind is what proves
  // these five exist.
  for (const char* outside : {"lbPage", "lbDialFunc", "panelVU", "panelButt", "pageIndicatorBox"})
    EXPECT_EQ(pageOf(outside), -1) << outside << " must show on every page";
}

TEST_F(WindowDescription, ContainersTheHostFillsHaveTheShapeItExpects) {
  auto children = [&](const char* name) {
    GList* list = gtk_container_get_children(GTK_CONTAINER(widget(name)));
    std::vector<GtkWidget*> v;
    for (GList* l = list; l != nullptr; l = l->next) v.push_back(GTK_WIDGET(l->data));
    // The list cells belong to the caller, the widgets in them do not, so only the list is freed.
    g_list_free(list);
    return v;
  };
  // Two meters go in at positions 1 and 3: two children must frame them.
  EXPECT_EQ(children("panelVU").size(), 2u);
  // The spinner goes in at position 1, just before the wait message.
  const auto wait = children("hbox2");
  ASSERT_EQ(wait.size(), 2u);
  // A box lists its children in packing order, so index 1 means something else is packed ahead of
  // the message.
  EXPECT_EQ(wait[1], widget("lbWaitMsg"));
  EXPECT_EQ(gtk_widget_get_parent(widget("pagePedal")), widget("fixedPageProgram"));
  EXPECT_EQ(gtk_widget_get_parent(widget("panelCharInput")), widget("boxPanelCharInput"));
  EXPECT_EQ(gtk_widget_get_parent(widget("panelCharList")), widget("boxPanelCharList"));
  EXPECT_FALSE(gtk_widget_get_visible(widget("lbListChooserMsg")));
  guint rows = 0, columns = 0;
  g_object_get(object("panelChooser"), "n-rows", &rows, "n-columns", &columns, nullptr);
  // Rows count from zero, so using row 3 takes at least four. More are accepted here, whereas the
  // menu table below must be exactly 2 by 3.
  EXPECT_GE(rows, 4u) << "the list goes into row 3";
  EXPECT_GE(columns, 3u) << "between two side columns";
  g_object_get(object("topPageMenu"), "n-rows", &rows, "n-columns", &columns, nullptr);
  EXPECT_EQ(rows, 2u);
  EXPECT_EQ(columns, 3u);
}

using Connection = std::tuple<std::string, std::string, std::string>;  // object, signal, handler

// Given to the builder in place of a real connector, it only notes each signal entry, so no
// handler function has to exist in the test program.
void record(GtkBuilder*, GObject* object, const gchar* signal, const gchar* handler, GObject*, GConnectFlags,
            gpointer data) {
  const char* id = gtk_buildable_get_name(GTK_BUILDABLE(object));
  std::string s = signal;
  // GLib treats both spellings of a signal name as equal, so key_press_event is stored as
  // key-press-event to match the expected set.
  std::replace(s.begin(), s.end(), '_', '-');
  static_cast<std::set<Connection>*>(data)->emplace(id != nullptr ? id : "", s, handler);
}

TEST_F(WindowDescription, WindowHandlersCarryTheHostsNames) {
  std::set<Connection> connections;
  gtk_builder_connect_signals_full(builder_, record, &connections);
  const std::set<Connection> expected = {
      {"frmMain", "key-press-event", "on_frmMain_key_press_event"},
      {"frmMain", "key-release-event", "on_frmMain_key_release_event"},
      {"frmMain", "button-press-event", "on_frmMain_button_press_event"},
      {"frmMain", "button-release-event", "on_frmMain_button_release_event"},
      {"frmMain", "scroll-event", "on_frmMain_scroll_event"},
      {"frmMain", "configure-event", "socket_configure_handler"},
  };
  // Comparing whole sets catches an additional handler as well as a missing or renamed one.
  EXPECT_EQ(connections, expected);
  const GdkEventMask needed = static_cast<GdkEventMask>(GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK |
                                                        GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                                        GDK_SCROLL_MASK);
  // A handler alone is not enough: the window receives only the event kinds in its mask. Extra
  // bits are masked off and allowed.
  EXPECT_EQ(gtk_widget_get_events(widget("frmMain")) & needed, needed);
}

// A plain widget of a given size, standing in for pedals, the router and an
// embedded editor.
GtkWidget* block(int w, int h) {
  GtkWidget* area = gtk_drawing_area_new();
  // This sets a minimum size, so a container that honours it would be pushed wider, which is the
  // pressure the layout test needs. The block is shown at once because hidden children take no
  // part in layout.
  gtk_widget_set_size_request(area, w, h);
  gtk_widget_show(area);
  return area;
}

TEST_F(WindowDescription, FillsTheScreenAndPutsThePedalRowUnderTheClickArea) {
  showAndSettle();
  const GtkAllocation window = allocation("frmMain");
  EXPECT_EQ(window.width, 1024);
  EXPECT_EQ(window.height, 600);
  const GtkAllocation row = allocation("fixedPageProgram");
  EXPECT_EQ(row.x, 0);
  EXPECT_EQ(row.y, 20) << "clicks at y 20..539 map to the pedals";
  EXPECT_GE(row.y + row.height, 539);
  EXPECT_EQ(allocation("panelButt").height, 35);
  // A bar 35 high that ends at 600 starts at y 565, flush with the bottom of the screen.
  EXPECT_EQ(allocation("panelButt").y + 35, 600);
}

TEST_F(WindowDescription, WideContentNeverGrowsTheWindow) {
  // Twelve pedals in a row, a router for sixteen slots, an editor larger
  // than the screen, a wide extra page and a long title.
  for (int slot = 0; slot < 12; ++slot) gtk_fixed_put(GTK_FIXED(widget("pagePedal")), block(256, 519), 256 * slot, 0);
  // Sixteen slots at a fifth of the screen each come to 16 * 1024 / 5 = 3276 pixels, over three
  // screens wide.
  gtk_fixed_put(GTK_FIXED(widget("fixedRouter")), block(16 * 1024 / 5, 300), 0, 0);
  gtk_container_add(GTK_CONTAINER(widget("socketAligner")), block(1280, 800));
  gtk_box_pack_start(GTK_BOX(widget("topPageExtra")), block(1400, 700), TRUE, TRUE, 0);
  gtk_label_set_text(GTK_LABEL(widget("lbPage")),
                     "A VERY LONG BOARD NAME THAT GOES ON AND ON (SLOT 12) AND STILL ON AND ON AND ON");
  gtk_label_set_text(GTK_LABEL(widget("lbDialFunc")), "A parameter with a long name: 12345.678 units and more");
  showAndSettle();
  // The request is checked apart from the allocation: a window can be given 1024 x 600 and still
  // be asking for more.
  EXPECT_LE(request_.width, 1024);
  EXPECT_LE(request_.height, 600);
  EXPECT_EQ(allocation("frmMain").width, 1024);
  EXPECT_EQ(allocation("frmMain").height, 600);
  // The router's canvas lies under the four slot columns, where its clip is.
  EXPECT_EQ(allocation("fixedRouter").x, 204);
  // The first fifth, 1024 / 5 = 204 pixels, lies to the router's left, and the remaining 1024 -
  // 204 = 820 are its own, although its content is 3276 wide.
  EXPECT_EQ(allocation("fixedRouter").width, 820);
}

}  // namespace
}  // namespace kelvo::test
