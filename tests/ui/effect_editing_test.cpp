// Editing an effect through the screens, on the real window: the scripted
// client's editor (a real X window) embedded by XEmbed with its picture
// taken, the socket reused, the configure handler, an edited editor
// recorded when it is left; the parameter table's pages and cells; and a
// LADSPA parameter assigned to expression pedal 1, its range taught by
// moving the virtual board's pedal, then driven by it (audio measured).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <cmath>
#include <string>
#include <vector>

#include "host/audio/controller_assignments.h"
#include "host/effects/effect_editor.h"
#include "host/effects/rpc_methods.h"
#include "host/plugins/effects_db.h"
#include "host/storage/user_programs.h"
#include "host/ui/screen_workers.h"
#include "host/ui/screen_handlers.h"
#include "host/ui/screens/effect_editing.h"
#include "host/ui/screens/edited_slot.h"
#include "host/ui/screens/effect_chooser.h"
#include "host/ui/screens/popups.h"
#include "tests/platform/jack_signal.h"
#include "tests/ui/chain_screens_fixture.h"
#include "tests/support/board_mark.h"
#include "widgets/database_list.h"
#include "widgets/pedal_widget.h"
#include "widgets/round_label.h"
// After the test framework: Xlib's macros (None, Bool) clash with it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kelvo::test {
namespace {

const bool registered = registerUiDisplay();

// Parameters "P1" ... "Pn" shown as percentages.
std::string parameters(int count) {
  std::string list;
  for (int i = 1; i <= count; ++i)
    list += std::string(i > 1 ? ", " : "") + R"({"name": "P)" + std::to_string(i) + R"(", "format": "percent"})";
  return "[" + list + "]";
}

std::string simPlugin(const std::string& jackName, int parameterCount, const std::string& editor = "") {
  std::string description = R"({"name": ")" + jackName + R"(", "jack_name": ")" + jackName +
                            R"(", "parameters": )" + parameters(parameterCount);
  if (!editor.empty()) description += R"(, "editor": )" + editor;
  return description + "}";
}

// The X server's view of a window, from a connection of the test's own.
struct XView {
  XView() : display(XOpenDisplay(UiDisplay::instance->display().c_str())) {}
  ~XView() {
    if (display != nullptr) XCloseDisplay(display);
  }
  XView(const XView&) = delete;
  XView& operator=(const XView&) = delete;
  bool viewable(int window) {
    XWindowAttributes attributes{};
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const Status got = XGetWindowAttributes(display, static_cast<Window>(window), &attributes);
    XSync(display, False);
    XSetErrorHandler(previous);
    return got != 0 && attributes.map_state == IsViewable;
  }
  // The whole screen as it stands, 0xRRGGBB a pixel (Xvfb's 24-bit visual).
  struct Screen {
    int width = 0, height = 0;
    std::vector<unsigned> pixels;
    long at(int x, int y) const {
      return x >= 0 && y >= 0 && x < width && y < height ? pixels[static_cast<std::size_t>(y * width + x)] : -1;
    }
  };
  Screen screen() {
    Screen shot;
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return shot;
    shot.width = attributes.width;
    shot.height = attributes.height;
    for (int y = 0; y < shot.height; ++y)
      for (int x = 0; x < shot.width; ++x) shot.pixels.push_back(static_cast<unsigned>(XGetPixel(image, x, y) & 0xFFFFFF));
    XDestroyImage(image);
    return shot;
  }
  // Where a window's top left corner is on the screen.
  std::pair<int, int> origin(int window) {
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, static_cast<Window>(window), DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return {x, y};
  }
  Display* display;
};

struct Png {
  explicit Png(const std::vector<unsigned char>& bytes) {
    Reader reader{bytes, 0};
    surface = cairo_image_surface_create_from_png_stream(Reader::read, &reader);
  }
  ~Png() { cairo_surface_destroy(surface); }
  Png(const Png&) = delete;
  Png& operator=(const Png&) = delete;
  bool valid() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface); }
  int height() const { return cairo_image_surface_get_height(surface); }
  unsigned pixel(int x, int y) const {
    cairo_surface_flush(surface);
    const unsigned char* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFFu;
  }

  struct Reader {
    const std::vector<unsigned char>& bytes;
    std::size_t at;
    static cairo_status_t read(void* closure, unsigned char* data, unsigned int length) {
      auto* r = static_cast<Reader*>(closure);
      if (r->at + length > r->bytes.size()) return CAIRO_STATUS_READ_ERROR;
      std::copy_n(r->bytes.begin() + static_cast<std::ptrdiff_t>(r->at), length, data);
      r->at += length;
      return CAIRO_STATUS_SUCCESS;
    }
  };
  cairo_surface_t* surface;
};

// Collects GLib's warnings and criticals.
struct Warnings {
  Warnings() { previous = g_log_set_default_handler(&Warnings::handle, this); }
  ~Warnings() { g_log_set_default_handler(previous, nullptr); }
  static void handle(const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
    static_cast<Warnings*>(self)->messages.emplace_back(message);
  }
  GLogFunc previous;
  std::vector<std::string> messages;
};

int countCalls(const std::vector<TracedCall>& calls, int method) {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const TracedCall& c) { return c.method == method; }));
}

std::string cellText(int row, int column) {
  const ScreenWidgets::ParamRow& r = screenWidgets.paramRows[row];
  GtkWidget* cell = column == 0 ? r.name : column == 1 ? r.value : column == 2 ? r.assign : column == 3 ? r.min : r.max;
  if (IS_ROUND_LABEL(cell)) return ROUND_LABEL(cell)->text != nullptr ? ROUND_LABEL(cell)->text : "";
  return gtk_button_get_label(GTK_BUTTON(cell));
}

class EffectEditingTest : public ChainScreensTest {
 protected:
  // Opens the editing screens of `slot` as the edit view does.
  void openEditing(int slot) {
    select(slot);
    GdkLock gdk;
    uiResetEditVisit();
    uiOpenEffectEditor(&State_ProgramMode_Edit);
  }
  int editorWindow(Pedal* pedal) { return effectOf(pedal)->editorWindow; }
  GtkWidget* plugSocket() { return effEditorSocket; }

  // Leaves the editor page with BACK and waits for the worker that closes it.
  void backThroughClosing() {
    {
      GdkLock gdk;
      buttonPressed(3);
      buttonReleased(3);
      EXPECT_EQ(curState, &State_Wait);
      EXPECT_EQ(labelText(lbWait), "Closing editor...");
    }
    EXPECT_TRUE(waitForScreen(&State_ProgramMode_Edit));
    EXPECT_EQ(effEditorSocket, nullptr);
  }
};

TEST_F(EffectEditingTest, TheEmbeddedEditorsPictureIsCappedToTheScreen) {
  struct Case {
    const char* name;
    int width, height;
    int pictureWidth, pictureHeight;
  };
  const Case cases[] = {{"BigEditor", 1280, 600, 1024, 519}, {"SmallEditor", 400, 300, 400, 300}};
  XView x;
  ASSERT_NE(x.display, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string editor = R"({"width": )" + std::to_string(c.width) + R"(, "height": )" +
                               std::to_string(c.height) + R"(, "color": "#20a040"})";
    Pedal* pedal = loadPedal(writePlugin(std::string(c.name) + ".dll", simPlugin(c.name, 3, editor)), 0);
    ASSERT_NE(pedal, nullptr);
    ASSERT_NE(pedal->hasEditor, 0);
    openEditing(0);
    EXPECT_EQ(currentState(), &State_Edit_Effect_GUI);
    EXPECT_EQ(gtk_notebook_get_current_page(topPageBook), kPageEditor);
    ASSERT_GT(editorWindow(pedal), 0);
    ASSERT_TRUE(pumpUntil([&] { return x.viewable(editorWindow(pedal)); })) << "the editor is shown, embedded";
    {
      GdkLock gdk;
      ASSERT_NE(plugSocket(), nullptr);
      EXPECT_NE(gtk_socket_get_plug_window(GTK_SOCKET(plugSocket())), nullptr);
      EXPECT_EQ(gtk_widget_get_parent(plugSocket()), GTK_WIDGET(gtk_builder_get_object(builder, "socketAligner")));
    }
    EXPECT_EQ(labelText(lbPage), std::string(c.name) + " (*)");
    EXPECT_EQ(labelText(lbDialFunc), "P1: 0%");
    keepScreenshot(std::string("embedded_editor_") + c.name);

    std::vector<unsigned char> bytes;
    {
      GdkLock gdk;
      bytes = effectGetScreenshot(pedal);
    }
    Png png(bytes);
    ASSERT_TRUE(png.valid());
    EXPECT_EQ(png.width(), c.pictureWidth);
    EXPECT_EQ(png.height(), c.pictureHeight);
    EXPECT_EQ(png.pixel(png.width() / 2, png.height() / 2), 0x20a040u) << "the editor's own colour";

    backThroughClosing();
    EXPECT_EQ(editorWindow(pedal), 0);
    EXPECT_FALSE(x.viewable(editorWindow(pedal)));
    {
      GdkLock gdk;
      EXPECT_TRUE(effectGetScreenshot(pedal).empty()) << "no editor open, no picture";
    }
    chainLoadPedal(chain, "", 0);
    ASSERT_EQ(chainSlotPedal(chain, 0), nullptr);
  }
}

// What an editor's picture holds of its own drawing. A window that has not
// drawn yet still shows what the screen showed there before (the page it
// was opened from) or a plain background, so count the pixels that differ
// from the screen before it opened, and their colours.
struct OwnDrawing {
  double share = 0.0;  // of the picture's pixels
  std::size_t colours = 0;
  bool drawn() const { return share > 0.5 && colours > 16; }
};

OwnDrawing ownDrawing(const Png& picture, const XView::Screen& before, std::pair<int, int> origin) {
  OwnDrawing drawing;
  if (!picture.valid()) return drawing;
  std::set<unsigned> colours;
  int differing = 0, all = 0;
  for (int y = 0; y < picture.height(); y += 2)
    for (int x = 0; x < picture.width(); x += 2) {
      ++all;
      const unsigned pixel = picture.pixel(x, y);
      if (before.at(origin.first + x, origin.second + y) == static_cast<long>(pixel)) continue;
      ++differing;
      colours.insert(pixel);
    }
  drawing.share = all > 0 ? static_cast<double>(differing) / all : 0.0;
  drawing.colours = colours.size();
  return drawing;
}

// An LV2 plug-in's own X11 editor, made by suil inside the client's window
// and embedded like the others; its picture is what the editor drew: x42's
// (OpenGL) and guitarix's (its own cairo toolkit, which opens its own X
// connection and draws on the client's idle calls).
TEST_F(EffectEditingTest, AnLv2PlugInsOwnEditorIsEmbeddedAndPhotographed) {
  struct Case {
    const char* name;
    const char* plugin;
  };
  const Case cases[] = {{"x42_balance", "lv2:http://gareus.org/oss/lv2/balance"},
                        {"gx_amp", "lv2:http://guitarix.sourceforge.net/plugins/gx_amp#GUITARIX"}};
  XView x;
  ASSERT_NE(x.display, nullptr);
  dB_Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin);
    EffectInstallRecord row;  // as the scan enters it: no picture
    row.name = c.name;
    row.path = c.plugin;
    ASSERT_TRUE(dB_Install_Effect(row, std::nullopt, "", std::nullopt).has_value());
    Pedal* pedal = loadPedal(c.plugin, 0);
    ASSERT_NE(pedal, nullptr);
    ASSERT_NE(pedal->hasEditor, 0);
    pump();
    const XView::Screen before = x.screen();
    openEditing(0);
    EXPECT_EQ(gtk_notebook_get_current_page(topPageBook), kPageEditor);
    ASSERT_GT(editorWindow(pedal), 0);
    ASSERT_TRUE(pumpUntil([&] { return x.viewable(editorWindow(pedal)); })) << "the editor is shown, embedded";
    {
      GdkLock gdk;
      ASSERT_NE(plugSocket(), nullptr);
      EXPECT_NE(gtk_socket_get_plug_window(GTK_SOCKET(plugSocket())), nullptr);
    }
    // The editor draws on its own thread's time.
    std::vector<unsigned char> bytes;
    OwnDrawing drawing;
    ASSERT_TRUE(pumpUntil([&] {
      GdkLock gdk;
      bytes = effectGetScreenshot(pedal);
      drawing = ownDrawing(Png(bytes), before, x.origin(editorWindow(pedal)));
      return drawing.drawn();
    })) << drawing.share << " of the picture drawn, in " << drawing.colours << " colours";
    const std::string page = keepScreenshot(std::string("embedded_editor_") + c.name);
    std::ofstream(page.substr(0, page.size() - 4) + "_picture.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    Png png(bytes);
    EXPECT_GT(png.width(), 100);
    EXPECT_GT(png.height(), 50);
    backThroughClosing();
    EXPECT_EQ(editorWindow(pedal), 0);
    // The row the scan entered without a picture now holds the editor's.
    cairo_surface_t* kept = dB_Get_Effect_Screenshot(c.plugin);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(kept), png.width());
    cairo_surface_destroy(kept);
    chainLoadPedal(chain, "", 0);
    ASSERT_EQ(chainSlotPedal(chain, 0), nullptr);
  }
  dB_Close();
}

// A second visit of the editor page (back from the table) keeps the socket
// that holds the open editor: the client is not asked again.
TEST_F(EffectEditingTest, ASecondOpenReusesTheSocket) {
  Pedal* pedal = loadPedal(writePlugin("Reuse.dll", simPlugin("Reuse", 12, R"({"width": 300, "height": 200})")), 1);
  ASSERT_NE(pedal, nullptr);
  trace.newCalls();
  openEditing(1);
  GtkWidget* socket = plugSocket();
  ASSERT_NE(socket, nullptr);
  // Parameter 9 chosen with the footswitches, then PARAMS: the table opens
  // on its second page with parameter 9's value cell.
  for (int i = 0; i < 8; ++i) tap(1);
  EXPECT_EQ(State_Edit_Effect_GUI.cursor, 8);
  EXPECT_EQ(labelText(lbDialFunc), "P9: 0%");
  EXPECT_EQ(popupType, kPopupParameterChooser);
  tap(2);
  EXPECT_EQ(currentState(), &State_Edit_Effect_Params);
  EXPECT_EQ(effParamPageOffset[1], 6);
  EXPECT_EQ(State_Edit_Effect_Params.cursor, 2 * 5 + 1);
  EXPECT_EQ(cellText(2, 0), "9: P9");
  tap(3);  // back to the editor page
  EXPECT_EQ(currentState(), &State_Edit_Effect_GUI);
  EXPECT_EQ(plugSocket(), socket);
  EXPECT_EQ(countCalls(trace.newCalls(), RPC_CREATE_EDITOR), 1);
  backThroughClosing();
}

TEST_F(EffectEditingTest, AConfigureEventBeforeEmbeddingOnlyWarns) {
  Warnings warnings;
  GtkWidget* socket = nullptr;
  {
    GdkLock gdk;
    socket = effectCreateEditorSocket(GTK_WIDGET(gtk_builder_get_object(builder, "socketAligner")));
    gtk_widget_show(socket);
    GdkEventConfigure event{};
    event.type = GDK_CONFIGURE;
    EXPECT_FALSE(socket_configure_handler(window, &event, socket));
    // The window description's own connection carries no socket: nothing.
    EXPECT_FALSE(socket_configure_handler(window, &event, nullptr));
  }
  ASSERT_EQ(warnings.messages.size(), 1u);
  EXPECT_EQ(warnings.messages[0], "socket_configure_handler: assertion 'sock->plug_window != NULL' failed");

  // Embedded, a move of the main window is told without a warning.
  Pedal* pedal = loadPedal(writePlugin("Moved.dll", simPlugin("Moved", 1, R"({"width": 200, "height": 100})")), 0);
  ASSERT_NE(pedal, nullptr);
  {
    GdkLock gdk;
    gtk_notebook_set_current_page(topPageBook, kPageEditor);
    effEditorSocket = effectOpenEditor(pedal, GTK_WIDGET(gtk_builder_get_object(builder, "socketAligner")), window);
  }
  XView x;
  ASSERT_TRUE(pumpUntil([&] { return x.viewable(editorWindow(pedal)); }));
  {
    GdkLock gdk;
    gtk_window_move(GTK_WINDOW(window), 3, 4);
  }
  pump();
  {
    GdkLock gdk;
    GdkEventConfigure event{};
    event.type = GDK_CONFIGURE;
    EXPECT_FALSE(socket_configure_handler(window, &event, effEditorSocket));
  }
  EXPECT_EQ(warnings.messages.size(), 1u);
  State_Wait.nextState = &parked;
  ASSERT_TRUE(uiStartWorker(threadCloseGUI, 0));
  ASSERT_TRUE(waitForScreen(&parked)) << "closed";
}

// The editor's user moved a control: leaving the editor page marks the
// pedal's program as changed and records the slot with its values.
TEST_F(EffectEditingTest, AnEditedEditorMarksTheProgramChangedAndSavesTheBoard) {
  const std::string editor = R"({"width": 320, "height": 240, "touch": {"parameter": 1, "value": 0.25}})";
  Pedal* pedal = loadPedal(writePlugin("Touched.dll", simPlugin("Touched", 3, editor)), 2);
  ASSERT_NE(pedal, nullptr);
  EXPECT_EQ(pedal->edited, 0);
  openEditing(2);
  EXPECT_EQ(currentState(), &State_Edit_Effect_GUI);
  backThroughClosing();
  EXPECT_EQ(pedal->edited, 1);
  EXPECT_FLOAT_EQ(pedal->params[1].value, 0.25f);
  EXPECT_EQ(boardChanged, 1);
  {
    GdkLock gdk;
    EXPECT_EQ(GTK_STOMPA(pedal->widget)->changed, 1) << "the widget marks the program changed";
  }
  ParsedXml global(home().appPrefix() + "/global.xml");
  ASSERT_NE(global.root(), nullptr);
  bool found = false;
  for (xmlNodePtr board = global.root()->children; board != nullptr; board = board->next) {
    if (!xmlNamed(board, "Board")) continue;
    EXPECT_EQ(xmlAttribute(board, "edited"), "1");
    for (xmlNodePtr slot = board->children; slot != nullptr; slot = slot->next) {
      if (!xmlNamed(slot, "Slot") || xmlAttribute(slot, "index") != "2") continue;
      EXPECT_EQ(xmlAttribute(slot, "edited"), "1");
      for (xmlNodePtr program = slot->children; program != nullptr; program = program->next)
        for (xmlNodePtr param = program->children; xmlNamed(program, "UserProgram") && param != nullptr;
             param = param->next)
          if (xmlNamed(param, "Param") && xmlAttribute(param, "index") == "1") {
            EXPECT_EQ(xmlAttribute(param, "value"), "0.250");
            found = true;
          }
    }
  }
  EXPECT_TRUE(found) << globalXml();
}

// Without an editor and without parameters the message returns to where
// the user came from, instead of raising itself again.
TEST_F(EffectEditingTest, NoEditorAndNoParametersTellsAndReturns) {
  ASSERT_NE(loadPedal(writePlugin("Bare.dll", simPlugin("Bare", 0)), 0), nullptr);
  openEditing(0);
  EXPECT_EQ(currentState(), &State_Message);
  EXPECT_EQ(State_Message.nextState, &State_ProgramMode_Edit);
  EXPECT_NE(readText(home().path("ui.trace")).find("message Effect does not provide an editor interface!"),
            std::string::npos);
  tap(3);
  EXPECT_EQ(currentState(), &State_ProgramMode_Edit);
}

// Fourteen parameters: pages of 6, 6 and 2 rows; the cursor walks value,
// assignment, Min and Max, skipping the name cells, turns the page at the
// ends and stops at the last Max.
TEST_F(EffectEditingTest, TheParameterTablePagesThroughFourteenParameters) {
  ASSERT_NE(loadPedal(writePlugin("Fourteen.dll", simPlugin("Fourteen", 14)), 0), nullptr);
  openEditing(0);
  ASSERT_EQ(currentState(), &State_Edit_Effect_Params) << "no editor: straight to the table";
  EXPECT_EQ(gtk_notebook_get_current_page(topPageBook), kPageParams);
  EXPECT_EQ(labelText(lbDialFunc), "VALUE");
  EXPECT_EQ(cellText(0, 0), "1: P1");
  EXPECT_EQ(cellText(5, 0), "6: P6");
  EXPECT_EQ(cellText(0, 1), "0%");
  EXPECT_EQ(cellText(0, 2), "NONE");
  EXPECT_EQ(cellText(0, 3), "-");
  keepScreenshot("parameter_table");

  struct Step {
    int button;   // 0 previous, 1 next
    int times;
    int offset;   // the page's first parameter afterwards
    int cursor;   // the cell afterwards
  };
  const Step steps[] = {
      {1, 1, 0, 2},     // value -> assignment
      {1, 2, 0, 4},     // Min, Max
      {1, 1, 0, 6},     // Max skips the next row's name
      {1, 19, 0, 29},   // ... to the last cell of page one
      {1, 1, 6, 1},     // next page: parameter 7's value
      {0, 1, 0, 29},    // and back
      {1, 1, 6, 1},
      {1, 23, 6, 29},   // parameter 12's Max
      {1, 1, 12, 1},    // the last page
      {1, 7, 12, 9},    // parameter 14's Max
      {1, 3, 12, 9},    // the cursor cannot pass it
      {0, 7, 12, 1},
      {0, 1, 6, 29},
  };
  for (const Step& step : steps) {
    for (int i = 0; i < step.times; ++i) tap(step.button);
    EXPECT_EQ(effParamPageOffset[0], step.offset) << step.button << " x" << step.times;
    EXPECT_EQ(State_Edit_Effect_Params.cursor, step.cursor) << step.button << " x" << step.times;
    EXPECT_EQ(effParamSelected[0], step.cursor);
  }
  tap(1);  // the last page: two rows, the rest empty
  EXPECT_EQ(cellText(0, 0), "13: P13");
  EXPECT_EQ(cellText(1, 0), "14: P14");
  for (int column = 0; column < 5; ++column) EXPECT_EQ(cellText(2, column), "");
  EXPECT_EQ(cellText(5, 4), "");
  {
    GdkLock gdk;
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(screenWidgets.paramRows[0].value)));
  }
}

// The value, assignment and range cells follow the dial: the display text
// of the plug-in, the controller names within NONE and VALUE, and "%s(%d)"
// for an expression pedal's range, the text alone for a switch's.
TEST_F(EffectEditingTest, TheDialSetsValuesAssignmentsAndRanges) {
  Pedal* pedal = loadPedal(writePlugin("Cells.dll", simPlugin("Cells", 2)), 0);
  ASSERT_NE(pedal, nullptr);
  openEditing(0);
  ASSERT_EQ(currentState(), &State_Edit_Effect_Params);
  for (int i = 0; i < 3; ++i) dial(1);
  EXPECT_EQ(cellText(0, 1), "3%");
  EXPECT_NEAR(pedal->params[0].value, 0.03f, 1e-4);
  EXPECT_EQ(editVisit.effParamChanged, 1);
  tap(1);  // the assignment
  EXPECT_EQ(dial(-1), 0) << "nothing below NONE";
  dial(1);
  dial(1);
  EXPECT_EQ(cellText(0, 2), "PEDAL 2");
  EXPECT_EQ(pedal->params[0].controller, 2);
  tap(1);  // Min
  for (int i = 0; i < 10; ++i) dial(1);
  EXPECT_EQ(cellText(0, 3), "10%(0)");
  EXPECT_NEAR(pedal->params[0].minValue, 0.10f, 1e-4);
  tap(1);  // Max, from 1.0 down
  dial(-1);
  EXPECT_EQ(cellText(0, 4), "99%(127)");
  tap(0);
  tap(0);
  for (int i = 0; i < 3; ++i) dial(1);  // SWITCH 1
  EXPECT_EQ(cellText(0, 2), "SWITCH 1");
  EXPECT_EQ(cellText(0, 3), "10%");
  EXPECT_EQ(cellText(0, 4), "99%");
  for (int i = 0; i < 8; ++i) dial(1);
  EXPECT_EQ(cellText(0, 2), "VALUE");
  EXPECT_EQ(dial(1), 0) << "nothing beyond VALUE";
  // BACK records the edits: the pedal edited, the assignment in force.
  tap(3);
  EXPECT_EQ(currentState(), &State_ProgramMode_Edit);
  EXPECT_EQ(pedal->edited, 1);
  EXPECT_EQ(boardChanged, 1);
  ControllerListsPtr lists = chainControllerAssignments(chain);
  ASSERT_NE(lists->head(13), nullptr);
  EXPECT_EQ(lists->head(13)->paramIndex, 0);
  EXPECT_NE(globalXml().find("assign=\"13\""), std::string::npos);
}

// Pedal 1 assigned to the gain of a LADSPA amplifier; its heel and toe
// positions taught by moving the board's pedal with the Min and Max cells
// selected; then the pedal sets the gain within the learned range, as the
// sound at the amplifier's output shows.
TEST_F(EffectEditingTest, APedalLearnsItsRangeAndDrivesALadspaParameter) {
  ConnectedBoard board;
  ASSERT_TRUE(board.connect());
  Pedal* pedal = loadPedal(kLadspaGain, 0);
  ASSERT_NE(pedal, nullptr);
  {
    GdkLock gdk;
    chainSetPedalActive(chain, 0, 1);  // on, as a footswitch leaves it
  }
  SinePlayer tone;
  LevelMeter meter;
  constexpr float kTone = 0.1f;
  ASSERT_TRUE(tone.start("tone", kTone, 997.0f));
  ASSERT_TRUE(meter.start("meter"));
  ASSERT_TRUE(tone.connectTo("out1", std::string(pedal->clientName) + ":in1"));
  ASSERT_TRUE(meter.connectFrom(std::string(pedal->clientName) + ":out1", "in1"));
  // The board's input 3 is controller 1; the host reads 127 - raw.
  auto movePedalTo = [&](int reading) { board->pedal(3, 127 - reading); };
  auto gainDb = [&] { return meter.measureDb(300) - sineLevelDb(kTone); };

  openEditing(0);
  ASSERT_EQ(currentState(), &State_Edit_Effect_Params);
  tap(1);
  dial(1);
  EXPECT_EQ(cellText(0, 2), "PEDAL 1");
  tap(1);  // Min: from -70 dB up
  for (int i = 0; i < 36; ++i) dial(1);
  const float minValue = pedal->params[0].minValue;
  EXPECT_GT(minValue, 0.3f);
  const std::string minText = pedal->params[0].minText;
  movePedalTo(20);
  ASSERT_TRUE(pumpUntilLocked([&] { return pedal->params[0].pedMin == 20; }));
  {
    GdkLock gdk;  // the board reader writes the cell under it
    EXPECT_EQ(cellText(0, 3), minText + "(20)");
  }
  movePedalTo(25);  // the heel a little further
  ASSERT_TRUE(pumpUntilLocked([&] { return cellText(0, 3) == minText + "(25)"; }));
  tap(1);  // Max: from +70 dB down
  for (int i = 0; i < 50; ++i) dial(-1);
  const float maxValue = pedal->params[0].maxValue;
  EXPECT_LT(maxValue, 0.55f);
  movePedalTo(105);
  ASSERT_TRUE(pumpUntilLocked([&] { return pedal->params[0].pedMax == 105; }));
  EXPECT_EQ(pedal->params[0].pedMin, 25) << "the Min end stays";
  keepScreenshot("parameter_table_learned");
  tap(3);  // BACK: the assignment is in force
  ASSERT_EQ(currentState(), &State_ProgramMode_Edit);
  {
    ControllerListsPtr lists = chainControllerAssignments(chain);
    ASSERT_NE(lists->head(1), nullptr) << "pedal 1 drives the gain";
    EXPECT_EQ(lists->head(1)->paramIndex, 0);
  }
  trace.newCalls();
  movePedalTo(60);  // nothing is learned any more
  ASSERT_TRUE(eventually([&] { return countCalls(trace.newCalls(), RPC_SET_PARAM) > 0; }));
  auto dbOf = [](float value) { return -70.0 + 140.0 * value; };
  struct Position {
    int reading;
    double expectedDb;
  };
  const Position positions[] = {
      {65, dbOf(minValue + (maxValue - minValue) * (65 - 25) / 80.0f)},
      {10, dbOf(minValue)},   // below the heel: the Min
      {127, dbOf(maxValue)},  // beyond the toe: the Max
      {25, dbOf(minValue)},
  };
  for (const Position& p : positions) {
    movePedalTo(p.reading);

    ASSERT_TRUE(eventually([&] { return std::fabs(gainDb() - p.expectedDb) < 0.5; }, 10000))
        << "reading " << p.reading << ": " << gainDb() << " dB, expected " << p.expectedDb;
  }
  EXPECT_EQ(pedal->params[0].pedMax, 105);
  EXPECT_EQ(pedal->params[0].pedMin, 25);
}

// The board view and the edit view lead into these screens, and they lead
// back: a long press on a pedal, select for its editor (a LADSPA plug-in
// has none: the table), a long press of footswitch 2 for its programs and
// of select for the plug-in chooser; a long press on an empty slot opens
// the chooser too.
TEST_F(EffectEditingTest, TheBoardAndEditViewsLeadHereAndBack) {
  Pedal* pedal = loadPedal(kLadspaGain, 0);
  ASSERT_NE(pedal, nullptr);
  {
    GdkLock gdk;
    chainSaveUserProgram(chain, 0, 0, "SOFT");
  }
  auto hold = [](int n) {
    press(n);
    ticks(26);
    release(n);
  };
  switchTo(&State_ProgramMode);
  hold(0);
  ASSERT_EQ(currentState(), &State_ProgramMode_Edit);
  tap(4);
  ASSERT_EQ(currentState(), &State_Edit_Effect_Params) << "no editor of its own: the table";
  tap(3);
  EXPECT_EQ(currentState(), &State_ProgramMode_Edit);
  hold(2);
  ASSERT_EQ(currentState(), &State_Manage_User_Programs);
  EXPECT_EQ(labelText(lbPage), "USER PROGRAMS");
  tap(3);
  EXPECT_EQ(currentState(), &State_ProgramMode_Edit);
  hold(4);
  ASSERT_EQ(currentState(), &State_Load_Effect);
  tap(3);
  EXPECT_EQ(currentState(), &State_ProgramMode_Edit);
  tap(3);
  EXPECT_EQ(currentState(), &State_ProgramMode);
  hold(1);  // an empty slot
  ASSERT_EQ(currentState(), &State_Load_Effect);
  EXPECT_EQ(State_Load_Effect.nextState, &State_ProgramMode);
  tap(3);
  EXPECT_EQ(currentState(), &State_ProgramMode);
}

// Saving a program while the plug-in's editor is open: the editor closes
// behind the wait page, which says so.
TEST_F(EffectEditingTest, SavingWithTheEditorOpenClosesItBehindTheWaitPage) {
  Pedal* pedal = loadPedal(writePlugin("Saver.dll", simPlugin("Saver", 2, R"({"width": 300, "height": 200})")), 0);
  ASSERT_NE(pedal, nullptr);
  openEditing(0);
  ASSERT_NE(effEditorSocket, nullptr);
  tap(4);
  ASSERT_EQ(currentState(), &State_Save_Effect_Params);
  EXPECT_EQ(State_Save_Effect_Params.cancelState, &State_Edit_Effect_GUI);
  tap(3);  // back: the editor is still there
  EXPECT_EQ(currentState(), &State_Edit_Effect_GUI);
  EXPECT_GT(editorWindow(pedal), 0);
  tap(4);
  tap(4);
  ASSERT_EQ(currentState(), &State_Input_Name);
  EXPECT_STREQ(inputString, "USER 01");
  {
    GdkLock gdk;
    buttonPressed(4);
    buttonReleased(4);
    EXPECT_EQ(curState, &State_Wait);
    EXPECT_EQ(labelText(lbWait), "Saving user program...");
  }
  ASSERT_TRUE(waitForScreen(&State_ProgramMode));
  EXPECT_EQ(effEditorSocket, nullptr);
  EXPECT_EQ(editorWindow(pedal), 0);
  EXPECT_NE(readText(USERPROGRAM_PATH + "/Saver.dll.prg").find("name=\"USER 01\""), std::string::npos);
}

// The plug-in chooser: the installed effects, the installed extras in its
// second view; a choice loaded into the slot behind the wait page, the
// slot's own plug-in changing nothing, NO EFF emptying the slot, and a
// plug-in that cannot be loaded reported.
TEST_F(EffectEditingTest, ThePlugInChooserLoadsAndEmptiesTheSlot) {
  dB_Open();
  for (const auto& [name, file] : {std::pair{"Drive", "drive.dll"}, std::pair{"Echo", "echo.dll"}}) {
    EffectInstallRecord record;
    record.name = name;
    record.path = writePlugin(file, simPlugin(name, 1));
    ASSERT_TRUE(dB_Install_Effect(record, std::nullopt, "", std::nullopt).has_value());
  }
  EffectInstallRecord missing;
  missing.name = "Missing";
  missing.path = home().path("plugins/missing.dll");
  ASSERT_TRUE(dB_Install_Effect(missing, std::nullopt, "", std::nullopt).has_value());
  // Of the system's extras only the installed ones are offered: Tikka is,
  // Zonara is not.
  std::filesystem::create_directories(EXTRAS_PATH + "/Tikka");
  std::filesystem::copy_file(std::string(KELVO_TEST_MODULE_DIR) + "/TestStereo.ex", EXTRAS_PATH + "/Tikka/Tikka.ex",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::remove_all(EXTRAS_PATH + "/Zonara");
  {
    GdkLock gdk;
    updateAvailExtras();
  }
  GtkWidget* container = GTK_WIDGET(gtk_builder_get_object(builder, "topPageContainer"));
  auto shown = [&] {
    GtkDBList* list = GTK_DBLIST(uiEffectChooserList());
    return std::vector<std::string>(list->items, list->items + list->count);
  };
  auto current = [&] { return GTK_DBLIST(uiEffectChooserList())->current; };
  auto openChooser = [&](State* next) {
    GdkLock gdk;
    State_Load_Effect.nextState = next;
    switchState(&State_Load_Effect);
  };

  select(0);
  openChooser(&State_ProgramMode);
  EXPECT_EQ(gtk_notebook_get_current_page(topPageBook), kPageContainer);
  EXPECT_EQ(shown(), (std::vector<std::string>{"Drive", "Echo", "Missing"}));
  EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(butFunc[2])), std::string()) << "an empty slot: no NO EFF";
  tap(1);  // by vendor
  tap(1);  // the extra modules
  const std::vector<std::string> extras = shown();
  EXPECT_NE(std::find(extras.begin(), extras.end(), "Tikka"), extras.end());
  EXPECT_EQ(std::find(extras.begin(), extras.end(), "Zonara"), extras.end()) << "not installed: not offered";
  tap(0);
  tap(0);
  dial(1);
  EXPECT_EQ(current(), 1);
  tap(4);
  EXPECT_EQ(currentState(), &State_Wait);
  EXPECT_EQ(uiEffectChooserList(), nullptr) << "the list goes with the screen";
  {
    GdkLock gdk;
    GList* children = gtk_container_get_children(GTK_CONTAINER(container));
    EXPECT_EQ(children, nullptr);
    g_list_free(children);
  }
  ASSERT_TRUE(waitForScreen(&State_ProgramMode));
  Pedal* echo = chainSlotPedal(chain, 0);
  ASSERT_NE(echo, nullptr);
  EXPECT_STREQ(echo->path, home().path("plugins/echo.dll").c_str());
  EXPECT_EQ(labelText(lbWait), "Loading pedal Echo...");  // by its name, not its file
  EXPECT_EQ(boardChanged, 1);
  const pid_t pid = effectOf(echo)->client->clientPid.load();

  // The slot's own plug-in: selected when the list opens, and choosing it
  // again changes nothing.
  openChooser(&State_ProgramMode_Edit);
  EXPECT_EQ(current(), 1);
  EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(butFunc[2])), std::string("NO EFF"));
  tap(4);
  EXPECT_EQ(currentState(), &State_ProgramMode_Edit);
  EXPECT_EQ(effectOf(chainSlotPedal(chain, 0))->client->clientPid.load(), pid);

  // NO EFF: the edit view of the emptied slot goes on to the board view.
  openChooser(&State_ProgramMode_Edit);
  kelvo::test::setBoardMarkForTest(0);
  tap(2);
  ASSERT_TRUE(waitForScreen(&State_ProgramMode));
  EXPECT_EQ(chainSlotPedal(chain, 0), nullptr);
  EXPECT_EQ(boardChanged, 1);

  // A plug-in that cannot be loaded.
  openChooser(&State_ProgramMode);
  dial(1);
  dial(1);
  tap(4);
  ASSERT_TRUE(waitForScreen(&State_Message));
  EXPECT_EQ(labelText(lbWait),
            "Error loading effect!\nMissing: its plug-in file " + home().path("plugins/missing.dll") + " is missing");
  EXPECT_EQ(labelText(lbPage), "ERROR");
  tap(3);
  EXPECT_EQ(currentState(), &State_ProgramMode);
  EXPECT_EQ(chainSlotPedal(chain, 0), nullptr);
  // BACK at the top of the list leaves.
  openChooser(&State_Menu);
  tap(3);
  EXPECT_EQ(currentState(), &State_Menu);
  dB_Close();
}

}  // namespace
}  // namespace kelvo::test
