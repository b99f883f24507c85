// What a musician meets first, on the real window with real pedals: the
// faces of editor-less plug-ins following every change of their values,
// the xruns shown while recent and named in the edit view, the parameter
// table drawing only parameters and the ranges of every assignment, the
// name input saying what select does, the settings pages and lists without
// rows that look like missing entries, and an unassigned virtual switch
// saying so. Screenshots are kept under build/artefacts/ui.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/control/controllers.h"
#include "host/effects/effect.h"
#include "host/storage/user_programs.h"
#include "host/ui/screen_handlers.h"
#include "host/ui/screens/global_settings.h"
#include "tests/ui/program_mode_fixture.h"
#include "tests/ui/screen_shot.h"
#include "widgets/pedal_widget.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

const bool registered = registerUiDisplay();

constexpr const char* kChorus = "/usr/lib/ladspa/tap_chorusflanger.so";  // Frequency, L/R Phase Shift, Depth, ...
constexpr const char* kSigmoid = "/usr/lib/ladspa/tap_sigmoid.so";       // Pre Gain, Post Gain
constexpr int kKnob = 13;
constexpr int kExpressionPedal1 = 1;
constexpr int kFlipso1 = 9;

GtkStompa* widgetOf(Pedal* pedal) { return GTK_STOMPA(pedal->widget); }

double facePosition(Pedal* pedal, int i) {
  GdkLock gdk;
  return widgetOf(pedal)->face_positions[i];
}

std::string faceText(Pedal* pedal, int i) {
  GdkLock gdk;
  const gchar* text = widgetOf(pedal)->face_texts[i];
  return text != nullptr ? text : "";
}

// The face area as painting it now would show it.
std::vector<std::uint32_t> facePixels(Pedal* pedal) {
  GdkLock gdk;
  GtkStompa* w = widgetOf(pedal);
  if (w->dirty) stompa_render(w), w->dirty = 0;
  std::vector<std::uint32_t> pixels;
  cairo_surface_flush(w->picture);
  const unsigned char* data = cairo_image_surface_get_data(w->picture);
  const int stride = cairo_image_surface_get_stride(w->picture);
  for (int y = 14; y < 144; ++y)
    for (int x = 12; x < 240; ++x) pixels.push_back(reinterpret_cast<const std::uint32_t*>(data + y * stride)[x]);
  return pixels;
}

std::string traceText() { return readText(UiDisplay::instance->home().path("ui.trace")); }

std::string buttonLabel(GtkWidget* button) {
  GdkLock gdk;
  const gchar* label = gtk_button_get_label(GTK_BUTTON(button));
  return label != nullptr ? label : "";
}

bool cellShown(GtkWidget* cell) {
  GdkLock gdk;
  return gtk_widget_get_child_visible(cell) != FALSE;
}

// A cell's rectangle on the screen.
GdkRectangle onScreen(GtkWidget* cell) {
  GdkLock gdk;
  GdkRectangle r{};
  gtk_widget_translate_coordinates(cell, GTK_WIDGET(window), 0, 0, &r.x, &r.y);
  r.width = cell->allocation.width;
  r.height = cell->allocation.height;
  return r;
}

double contrastOf(const Shot& shot, const GdkRectangle& r) {
  return shot.contrast(r.x + 2, r.y + 2, r.x + r.width - 2, r.y + r.height - 2);
}

class FirstLookTest : public BoardPageTest {
 protected:
  void SetUp() override {
    BoardPageTest::SetUp();
    fs::create_directories(USERPROGRAM_PATH);
  }
  // A pedal whose face has every text from its plug-in.
  bool faceShown(Pedal* pedal) {
    return pumpUntil([&] {
      GdkLock gdk;
      GtkStompa* w = widgetOf(pedal);
      for (int i = 0; i < w->face_count; ++i)
        if (w->face_texts[i] == nullptr || w->face_texts[i][0] == '\0') return false;
      return w->face_count > 0;
    });
  }
  void assign(Pedal* pedal, int index, int controller, float lo = 0.0f, float hi = 1.0f) {
    GdkLock gdk;
    PedalParam& p = pedal->params[index];
    p.controller = controller;
    p.minValue = lo;
    p.maxValue = hi;
    p.pedMin = 0;
    p.pedMax = 127;
    p.minText[0] = p.maxText[0] = '\0';
    chainUpdateControllerAssignmentsFromPedals(chain);
  }
};

// The face follows the knob, an expression pedal and a program on the tick
// after the change; the plug-in's text for the value follows it.
TEST_F(FirstLookTest, TheFaceFollowsTheKnobAPedalAndAProgramWithinATick) {
  UiDisplay::instance->home().writeFile(
      userProgramFilePath("tap_chorusflanger.so"),
      "<?xml version=\"1.0\"?>\n<Effect>\n"
      "<UserProgram index=\"0\" name=\"WIDE\" id=\"0\"><Param index=\"0\" value=\"0.900\"/>"
      "<Param index=\"1\" value=\"0.100\"/><Param index=\"2\" value=\"0.300\"/></UserProgram>\n"
      "</Effect>\n");
  ASSERT_EQ(load(kChorus, 0), 0);
  Pedal* chorus = pedalAt(0);
  ASSERT_TRUE(faceShown(chorus));
  {
    GdkLock gdk;
    EXPECT_EQ(widgetOf(chorus)->face_count, 3);
    EXPECT_STREQ(widgetOf(chorus)->face_names[0], "Frequency") << "the unit goes with the value";
    EXPECT_STREQ(widgetOf(chorus)->face_names[2], "Depth");
  }
  EXPECT_NE(faceText(chorus, 0).find("Hz"), std::string::npos) << faceText(chorus, 0);
  assign(chorus, 0, kKnob);
  assign(chorus, 2, kExpressionPedal1);
  switchTo(&State_ProgramMode);
  ticks(1);

  struct Change {
    const char* what;
    std::function<void()> make;
    int control;      // the face's control that moves
    double position;  // where it stands after the tick; < 0: the record's value
  };
  const Change changes[] = {
      {"the knob", [] { dial(1); }, 0, -1},
      {"expression pedal 1 at the toe", [] { exprPedalValueChanged(kExpressionPedal1, 127); }, 2, 1.0},
      {"expression pedal 1 at the heel", [] { exprPedalValueChanged(kExpressionPedal1, 0); }, 2, 0.0},
      {"the user program WIDE", [chorus] { pedalSetProgramFromListIndex(chorus, 0); }, 0, 0.9},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    const auto before = facePixels(chorus);
    const double was = facePosition(chorus, c.control);
    c.make();
    ticks(1);
    const double wanted = c.position >= 0 ? c.position : chorus->params[c.control].value;
    EXPECT_NEAR(facePosition(chorus, c.control), wanted, 1e-4) << "from " << was;
    EXPECT_NE(facePixels(chorus), before) << "the dial was not drawn again";
    const std::string text = display(chorus, c.control);
    EXPECT_TRUE(pumpUntil([&] { return faceText(chorus, c.control).rfind(text, 0) == 0; }))
        << faceText(chorus, c.control) << " is not the plug-in's " << text;
  }
  EXPECT_NEAR(facePosition(chorus, 1), 0.1, 1e-4) << "the program moves every dial";
  EXPECT_NEAR(facePosition(chorus, 2), 0.3, 1e-4);
  keepScreenshot("face_after_a_program");
}

// The server's xruns: a badge on every pedal while the last is less than
// a minute old, named with "since the board was loaded" on the edited
// pedal, and gone once a minute has passed.
TEST_F(FirstLookTest, XrunsShowWhileRecentAndAreNamedInTheEditView) {
  ASSERT_EQ(load(kChorus, 0), 0);
  ASSERT_EQ(load(kSigmoid, 1), 1);
  switchTo(&State_ProgramMode);
  chain->xrunCount.fetch_add(3);
  chain->lastXrunMs.store(chainNowMs());
  auto looks = [&](int a, int b) {
    return pumpUntil([&] {
      GdkLock gdk;
      return widgetOf(pedalAt(0))->xrun_look == a && widgetOf(pedalAt(1))->xrun_look == b;
    });
  };
  ASSERT_TRUE(looks(STOMPA_XRUNS_SHORT, STOMPA_XRUNS_SHORT));
  EXPECT_EQ(widgetOf(pedalAt(0))->xrun_count, static_cast<int>(chainXrunsSinceBoardLoad(chain)));
  keepScreenshot("board_view_xruns");
  holdFootswitch(0);
  ASSERT_EQ(currentState(), &State_ProgramMode_Edit);
  EXPECT_TRUE(looks(STOMPA_XRUNS_NAMED, STOMPA_XRUNS_SHORT));
  keepScreenshot("edit_view_xruns");
  tap(3);
  EXPECT_TRUE(looks(STOMPA_XRUNS_SHORT, STOMPA_XRUNS_SHORT));
  chain->lastXrunMs.store(chainNowMs() - 61000);
  EXPECT_TRUE(looks(STOMPA_XRUNS_HIDDEN, STOMPA_XRUNS_HIDDEN)) << "still shown a minute after the last";
}

// Only the rows of parameters are drawn; every assignment shows the range
// it uses, the knob's and a virtual switch's too.
TEST_F(FirstLookTest, TheParameterTableDrawsOnlyParametersAndEveryRange) {
  ASSERT_EQ(load(kSigmoid, 0), 0);
  Pedal* sigmoid = pedalAt(0);
  assign(sigmoid, 0, kKnob, 0.2f, 0.8f);
  assign(sigmoid, 1, kFlipso1);
  {
    GdkLock gdk;
    State_Edit_Effect_Params.nextState = &State_ProgramMode_Edit;
    switchState(&State_Edit_Effect_Params);
  }
  ASSERT_EQ(currentState(), &State_Edit_Effect_Params);
  const ScreenWidgets::ParamRow* rows = screenWidgets.paramRows;
  EXPECT_EQ(buttonLabel(rows[0].assign), "VALUE");
  EXPECT_EQ(buttonLabel(rows[0].min), "20%");
  EXPECT_EQ(buttonLabel(rows[0].max), "80%");
  EXPECT_EQ(buttonLabel(rows[1].assign), "FLIPSO 1");
  EXPECT_EQ(buttonLabel(rows[1].min), "0%");
  EXPECT_EQ(buttonLabel(rows[1].max), "100%");
  for (int r = 0; r < 6; ++r)
    for (GtkWidget* cell : {rows[r].name, rows[r].value, rows[r].assign, rows[r].min, rows[r].max})
      EXPECT_EQ(cellShown(cell), r < 2) << "row " << r;
  const std::string path = keepScreenshot("parameter_table_two_parameters");
  Shot shot(path);
  ASSERT_TRUE(shot.valid());
  const double button = contrastOf(shot, onScreen(rows[1].min));
  for (int r = 2; r < 6; ++r)
    for (GtkWidget* cell : {rows[r].value, rows[r].assign, rows[r].min, rows[r].max})
      EXPECT_LT(contrastOf(shot, onScreen(cell)), button / 3) << "a button drawn in row " << r;
}

// The name input says what select and BACK do, keeps its cells as the name
// changes, says RENAME when renaming, and an empty name is asked for.
TEST_F(FirstLookTest, TheNameInputSaysWhatSelectDoesAndKeepsItsCells) {
  auto cellWidths = [] {
    pump();
    GdkLock gdk;
    std::vector<int> widths;
    for (GtkWidget* box : screenWidgets.charBoxes) widths.push_back(box->allocation.x), widths.push_back(box->allocation.width);
    return widths;
  };
  auto enterWith = [](const std::string& name) {
    GdkLock gdk;
    uiProposeInputName(name);
    State_Input_Name.nextState = &State_Save_Board_Check;
    State_Input_Name.cancelState = &State_Menu;
    switchState(&State_Input_Name);
  };
  enterWith("");
  const std::vector<int> empty = cellWidths();
  {
    GdkLock gdk;
    const gchar* hint = gtk_label_get_text(GTK_LABEL(gtk_builder_get_object(builder, "lbInputNameHint")));
    EXPECT_NE(std::strstr(hint, "SELECT"), nullptr) << hint;
    EXPECT_NE(std::strstr(hint, "BACK"), nullptr) << hint;
  }
  keepScreenshot("name_input_empty");
  enterWith("WWMMWWMMWW");
  EXPECT_EQ(cellWidths(), empty) << "the cells moved with the name";
  keepScreenshot("name_input_full");

  // Select on an empty name asks for one.
  enterWith("");
  tap(4);
  ASSERT_EQ(currentState(), &State_Message);
  EXPECT_NE(traceText().find(" message Please enter a name\n"), std::string::npos);
  tap(3);

  // RENAME says so in the title.
  fs::create_directories(BOARDS_PATH);
  UiDisplay::instance->home().writeFile(BOARDS_PATH + "/LIVE.brd", "<?xml version=\"1.0\"?>\n<Board/>\n");
  {
    GdkLock gdk;
    State_Manage_Boards.cursor = 0;
    State_Manage_Boards.nextState = &State_Utility;
    switchState(&State_Manage_Boards);
  }
  tap(0);
  ASSERT_EQ(currentState(), &State_Input_Name);
  EXPECT_EQ(labelText(lbPage), "RENAME BOARD");
  EXPECT_STREQ(inputString, "LIVE");
}

// The settings pages draw their settings only; an empty list of backups
// says where backups come from.
TEST_F(FirstLookTest, SettingsWithoutEmptyRowsAndEmptyListsThatSayWhy) {
  {
    GdkLock gdk;
    State_Board_Settings.nextState = &State_Edit_Board;
    switchState(&State_Board_Settings);
  }
  for (int r = 0; r < kSettingsTableRows; ++r) {
    EXPECT_EQ(cellShown(screenWidgets.settingNames[r]), r < 3) << "board setting row " << r;
    EXPECT_EQ(cellShown(screenWidgets.settingValues[r]), r < 3) << "board setting row " << r;
  }
  keepScreenshot("board_settings_rows");
  {
    GdkLock gdk;
    State_Global_Settings.nextState = &State_Menu;
    switchState(&State_Global_Settings);
  }
  for (int r = 0; r < kSettingsTableRows; ++r)
    EXPECT_EQ(cellShown(screenWidgets.settingValues[r]), r < kGlobalSettingRows) << "global setting row " << r;
  keepScreenshot("global_settings_rows");

  switchTo(&State_List_Backup);
  {
    GdkLock gdk;
    GtkWidget* hint = GTK_WIDGET(gtk_builder_get_object(builder, "lbListChooserMsg"));
    EXPECT_TRUE(gtk_widget_get_visible(hint));
    EXPECT_NE(std::strstr(gtk_label_get_text(GTK_LABEL(hint)), "memory stick"), nullptr);
  }
  keepScreenshot("restore_without_backups");
  switchTo(&State_Utility);
  {
    GdkLock gdk;
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(gtk_builder_get_object(builder, "lbListChooserMsg"))))
        << "a list with entries has no hint";
  }
}

// A virtual switch with nothing assigned says so on its face, and its
// footswitch tells how to assign it.
TEST_F(FirstLookTest, AnUnassignedFlipsoSaysSoAndItsFootswitchTellsHow) {
  ASSERT_EQ(load("extra:Flipso1/Flipso1.ex", 1), 1);
  Pedal* flipso = pedalAt(1);
  ASSERT_TRUE(pumpUntil([&] {
    GdkLock gdk;
    return widgetOf(flipso)->title != nullptr && std::string(widgetOf(flipso)->title) == "NOT ASSIGNED";
  }));
  switchTo(&State_ProgramMode);
  keepScreenshot("flipso_not_assigned");
  tap(1);
  ASSERT_EQ(currentState(), &State_Message);
  const std::string trace = traceText();
  EXPECT_NE(trace.find(" message FLIPSO 1 switches nothing yet."), std::string::npos) << trace;
  keepScreenshot("flipso_how_to_assign");
  tap(3);
  EXPECT_EQ(currentState(), &State_ProgramMode);
}

}  // namespace
}  // namespace kelvo::test
