// Playing a board of real LADSPA effects as a person would: footswitches
// from the virtual board switch pedals (heard at the master output, shown
// on the LEDs), the knob moves assigned parameters, program lists scroll
// in the edit view and load after a pause or on select, a pedal moves
// along the row and is rewired when the edit view is left, the level dial
// and its popup, and an extra's own editor page.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/core/ui_timer.h"
#include "host/storage/user_programs.h"
#include "host/ui/screens/popups.h"
#include "host/ui/screens/edited_slot.h"
#include "host/ui/screens/extra_editor.h"
#include "host/ui/ui_globals.h"
#include "tests/pedals/modules/test_module.h"
#include "tests/platform/jack_signal.h"
#include "tests/ui/program_mode_fixture.h"
#include "widgets/page_indicator.h"
#include "widgets/pedal_widget.h"

namespace kelvo::test {
namespace {

const bool registered = registerUiDisplay();

constexpr const char* kGain = "/usr/lib/ladspa/amp_1181.so";      // "Amps gain (dB)", -70 to 70
constexpr const char* kMonoAmp = "/usr/lib/ladspa/amp.so";        // "Gain", 0 to 10, logarithmic
constexpr const char* kDcRemover = "/usr/lib/ladspa/dc_remove_1207.so";
constexpr const char* kFilter = "/usr/lib/ladspa/ls_filter_1908.so";  // "Filter type", 0 to 2 in steps
constexpr float kTone = 0.25f;

float gainParameter(double decibels) { return static_cast<float>((decibels + 70.0) / 140.0); }
// The mono amplifier's factor on its logarithmic 0.01 to 10 scale.
float monoAmpParameter(double factor) { return static_cast<float>(std::log(factor / 0.01) / std::log(1000.0)); }

std::string popupText() {
  GdkLock gdk;
  return popupLabel != nullptr ? gtk_label_get_text(GTK_LABEL(popupLabel)) : "";
}

class ProgramModeTest : public BoardPageTest {
 protected:
  std::vector<std::string> methodsTraced(int method) {
    std::vector<std::string> found;
    for (const TracedCall& call : trace.newCalls())
      if (call.method == method) {
        std::string numbers;
        for (long long n : call.numbers) numbers += (numbers.empty() ? "" : ",") + std::to_string(n);
        found.push_back(numbers);
      }
    return found;
  }
  int programShown(Pedal* pedal) {
    GdkLock gdk;
    return stompa_get_cur_program(GTK_STOMPA(pedal->widget));
  }
  int programLoaded(Pedal* pedal) { return pedalProgramState(pedal).programListIndex; }
  // Four user programs for the gain effect, "Amps gain" at 0.1 ... 0.4.
  static void writeGainPrograms() {
    std::string file = "<?xml version=\"1.0\"?>\n<Effect>\n";
    for (int i = 0; i < 4; ++i)
      file += "<UserProgram index=\"" + std::to_string(i) + "\" name=\"P" + std::to_string(i) + "\" id=\"" +
              std::to_string(i) + "\"><Param index=\"0\" value=\"0." + std::to_string(i + 1) + "00\"/></UserProgram>\n";
    file += "</Effect>\n";
    std::filesystem::create_directories(USERPROGRAM_PATH);
    UiDisplay::instance->home().writeFile(userProgramFilePath("amp_1181.so"), file);
  }
};

// Footswitches on the virtual board switch the pedals above them: heard at
// the master output as the effect or its bypass, and shown on the LEDs.
// With one pedal active at a time, an effect switched on switches the other
// effects off; the extra keeps its state.
TEST_F(ProgramModeTest, FootswitchesSwitchRealPedalsHeardAtTheMasterOutput) {
  const std::string extra = installModule("TestStereo");
  ASSERT_EQ(load(kGain, 0), 0);
  ASSERT_EQ(load(kMonoAmp, 1), 1);
  ASSERT_EQ(load(kDcRemover, 2), 2);
  ASSERT_EQ(load(extra, 3), 3);
  pedalSetParam(pedalAt(0), 0, gainParameter(-6.0), 40);
  pedalSetParam(pedalAt(1), 0, monoAmpParameter(0.25), 40);  // -12 dB
  {
    GdkLock gdk;
    saveBoardInGlobalXML(kSaveAllSlots);  // the working copy the presses update
  }
  SinePlayer tone;
  LevelMeter meter;
  ASSERT_TRUE(tone.start("tone", kTone, 997.0f));
  ASSERT_TRUE(meter.start("meter"));
  ASSERT_TRUE(tone.connectTo("out1", std::string(pedalAt(0)->clientName) + ":in1"));
  ASSERT_TRUE(meter.connectFrom("master:out1", "in1"));

  ConnectedBoard board;
  ASSERT_TRUE(board.connect());
  switchTo(&State_ProgramMode);
  ticks(1);
  const double dry = meter.measureDb(300);
  ASSERT_GT(dry, sineLevelDb(kTone) - 20.0) << "the tone passes the switched-off board";
  RecordProperty("dry_level_db", std::to_string(dry));

  struct Step {
    int footswitch;
    int oneAtATime;
    std::vector<int> on;  // slots 0..3 switched on afterwards
    int leds;
    double gainDb;  // at the master output, from the dry level
  };
  const Step steps[] = {
      {0, 0, {1, 0, 0, 0}, 0x91, -6.0},  {1, 0, {1, 1, 0, 0}, 0x93, -18.04}, {3, 0, {1, 1, 0, 1}, 0x9B, -18.04},
      {0, 0, {0, 1, 0, 1}, 0x9A, -12.04}, {0, 1, {1, 0, 0, 1}, 0x99, -6.0},   {2, 1, {0, 0, 1, 1}, 0x9C, 0.0},
      {2, 1, {0, 0, 0, 1}, 0x98, 0.0},    {3, 1, {0, 0, 0, 0}, 0x90, 0.0},
  };
  for (const Step& s : steps) {
    boardSettings.onePedalActive = s.oneAtATime;
    const int changed = active(s.footswitch) == 0 ? 1 : 0;
    board->press(s.footswitch);
    board->release(s.footswitch);
    ASSERT_TRUE(eventually([&] { return active(s.footswitch) == changed; }, 10000)) << "footswitch " << s.footswitch;
    ticks(1);  // the LED byte goes out on the tick (it waits for the handler, which holds the GDK lock)
    for (int slot = 0; slot < 4; ++slot) EXPECT_EQ(active(slot), s.on[slot]) << "after " << s.footswitch << ", slot " << slot;
    EXPECT_TRUE(eventually([&] { return !board->leds().empty() && board->leds().back() == s.leds; }, 5000))
        << "after footswitch " << s.footswitch << " the LEDs show " << std::hex << int(board->leds().back());
    // The client switches when the call arrives: the level settles a period later.
    double heard = 0.0;
    EXPECT_TRUE(eventually([&] { return std::fabs((heard = meter.measureDb(100) - dry) - s.gainDb) < 0.5; }, 5000))
        << "after footswitch " << s.footswitch << ": " << heard << " dB, not " << s.gainDb;
    EXPECT_EQ(workingSlot(s.footswitch, "active"), std::to_string(changed));
    EXPECT_EQ(State_Slot_Select.cursor, s.footswitch);
  }
  boardSettings.onePedalActive = 0;
}

// The knob moves every assigned parameter by one shown step: a parameter
// of three steps one step, a continuous one its smallest shown change,
// both held at the assignment's ends. A clone that is off is skipped, so
// the instance it shares moves once. One popup shows the last value.
TEST_F(ProgramModeTest, TheKnobMovesTheAssignedParameters) {
  ASSERT_EQ(load(kFilter, 0), 0);
  ASSERT_EQ(load(kGain, 1), 1);
  ASSERT_EQ(load(kGain, 2), 2);  // a clone beside the first
  Pedal* filter = pedalAt(0);
  Pedal* gain = pedalAt(1);
  Pedal* clone = pedalAt(2);
  ASSERT_EQ(pedalInstanceCount(clone), 2);
  {
    GdkLock gdk;
    chainSetPedalActive(chain, 1, 1);
  }
  ASSERT_EQ(active(2), 0);
  assignToKnob(filter, 0);
  assignToKnob(gain, 0, 0.0f, 0.53f);
  assignToKnob(clone, 0, 0.0f, 0.53f);
  switchTo(&State_ProgramMode);
  EXPECT_EQ(labelText(lbDialFunc), "Filter type (0=LP, 1=BP, 2=HP): 0");
  ASSERT_EQ(display(gain, 0), "0.0");

  struct Step {
    int dial;
    const char* filterShown;
    float gainValue;
    const char* gainShown;
  };
  const Step steps[] = {
      {1, "1", 0.51f, "1.4"}, {1, "2", 0.52f, "2.8"}, {1, "2", 0.53f, "4.2"},
      {1, "2", 0.53f, "4.2"},  // both at the top of their ranges
      {-1, "1", 0.52f, "2.8"},
  };
  GtkWidget* firstPopup = nullptr;
  for (const Step& s : steps) {
    EXPECT_EQ(dial(s.dial), 1);
    EXPECT_EQ(display(filter, 0), s.filterShown);
    EXPECT_EQ(display(gain, 0), s.gainShown);
    EXPECT_NEAR(pedalGetParam(gain, 0), s.gainValue, 1e-4);
    EXPECT_NEAR(gain->params[0].value, s.gainValue, 1e-4) << "the record keeps the value";
    EXPECT_EQ(popupText(), std::string("Amps gain: ") + s.gainShown + " dB") << "the parameter's name and unit";
    EXPECT_EQ(labelText(lbDialFunc), std::string("Amps gain (dB): ") + s.gainShown);
    if (firstPopup == nullptr) firstPopup = popupWindow;
    EXPECT_EQ(popupWindow, firstPopup) << "one popup, its text replaced";
  }
  EXPECT_NEAR(filter->params[0].value, 0.74f, 1e-4);
  keepScreenshot("board_view_knob_popup");

  // The clone switched on takes the instance and its place on the knob.
  {
    GdkLock gdk;
    chainSetPedalActive(chain, 2, 1);
    chainUpdateControllerAssignmentsFromPedals(chain);
  }
  EXPECT_EQ(active(1), 0);
  const float before = pedalGetParam(clone, 0);
  EXPECT_EQ(dial(-1), 1);
  EXPECT_NEAR(clone->params[0].value, before - 0.01f, 1e-4);
  EXPECT_NEAR(pedalGetParam(clone, 0), before - 0.01f, 1e-4);
  const std::string shown = display(clone, 0);

  // Nothing on the knob: the dial moves nothing and says so.
  for (Pedal* p : {filter, gain, clone}) p->params[0].controller = 0;
  chainUpdateControllerAssignmentsFromPedals(chain);
  switchTo(&State_ProgramMode);
  EXPECT_EQ(labelText(lbDialFunc), "");
  EXPECT_EQ(dial(1), 0);
  EXPECT_EQ(display(clone, 0), shown);
  EXPECT_EQ(popupText(), "Nothing is assigned to VALUE");
}

// Loading while scrolling: three quick steps through the list load only
// the last program, 0.4 s after the last step (the step starts the count
// at 1, the load comes when it passes 9); leaving the
// edit view within the pause loads the program shown at once. Each load is
// recorded in the working copy.
TEST_F(ProgramModeTest, ScrollingThroughProgramsLoadsOnlyTheLastAfterThePause) {
  writeGainPrograms();
  ASSERT_EQ(load(kGain, 0), 0);
  Pedal* gain = pedalAt(0);
  ASSERT_EQ(*gain->userProgramCount, 4);
  ASSERT_EQ(programLoaded(gain), 0);
  boardSettings.loadProgramWhileScrolling = 1;
  {
    GdkLock gdk;
    saveBoardInGlobalXML(kSaveAllSlots);
  }
  switchTo(&State_ProgramMode);
  holdFootswitch(0);
  ASSERT_EQ(curState, &State_ProgramMode_Edit);
  trace.newLines();

  for (int i = 0; i < 3; ++i) {
    if (i > 0) ticks(2);  // quicker than the pause
    press(1);             // acts on press
    release(1);
  }
  EXPECT_EQ(programShown(gain), 3);
  int ticksToLoad = 0;
  while (effProgChanged[0] != -1 && ticksToLoad < 20) {
    EXPECT_TRUE(methodsTraced(12).empty()) << "nothing loads during the pause, tick " << ticksToLoad;
    ticks(1);
    ++ticksToLoad;
  }
  EXPECT_EQ(ticksToLoad, 9) << "the tenth tick of the step's count, 0.36 to 0.4 s after it";
  RecordProperty("ticks_from_last_scroll_to_load", ticksToLoad);
  ASSERT_TRUE(eventually([&] { return programLoaded(gain) == 3; }, 10000));
  ASSERT_TRUE(eventually([&] { return workingSlot(0, "prog_index") == "3"; }, 10000));
  EXPECT_EQ(methodsTraced(12), std::vector<std::string>{"0,400000"}) << "only the last program went in";
  EXPECT_EQ(display(gain, 0), "-14.0");

  // Up one and straight back to the board: the program shown loads now.
  press(0);
  release(0);
  ticks(3);
  tap(3);
  EXPECT_EQ(curState, &State_ProgramMode);
  ASSERT_TRUE(eventually([&] { return programLoaded(gain) == 2; }, 10000));
  ASSERT_TRUE(eventually([&] { return workingSlot(0, "prog_index") == "2"; }, 10000));
  EXPECT_EQ(methodsTraced(12), std::vector<std::string>{"0,300000"});
  ticks(20);
  EXPECT_TRUE(methodsTraced(12).empty());
}

// Without loading while scrolling nothing loads until select; BACK puts
// the list back on the program that plays; select without a scroll opens
// the effect's editor, which returns here.
TEST_F(ProgramModeTest, WithoutLoadingWhileScrollingSelectLoads) {
  writeGainPrograms();
  ASSERT_EQ(load(kGain, 0), 0);
  Pedal* gain = pedalAt(0);
  {
    GdkLock gdk;
    saveBoardInGlobalXML(kSaveAllSlots);
  }
  switchTo(&State_ProgramMode);
  holdFootswitch(0);
  ASSERT_EQ(curState, &State_ProgramMode_Edit);
  trace.newLines();

  tap(1);
  tap(1);
  ticks(30);
  EXPECT_EQ(programShown(gain), 2);
  EXPECT_TRUE(methodsTraced(12).empty());
  tap(3);
  EXPECT_EQ(curState, &State_ProgramMode);
  EXPECT_EQ(programShown(gain), 0) << "the list shows what plays again";
  EXPECT_EQ(programLoaded(gain), 0);

  // A scroll at the end of the list moves nothing and leaves nothing to
  // load: select opens the effect's editor, which for a LADSPA plug-in
  // (no editor window of its own) is the parameter table.
  holdFootswitch(0);
  tap(0);
  EXPECT_EQ(programShown(gain), 0);
  tap(4);
  EXPECT_EQ(curState, &State_Edit_Effect_Params);
  EXPECT_EQ(State_Edit_Effect_GUI.nextState, &State_ProgramMode_Edit);
  EXPECT_EQ(State_Edit_Effect_Params.nextState, &State_ProgramMode_Edit);
  EXPECT_EQ(editVisit.effParamChanged, 0);
  EXPECT_TRUE(methodsTraced(12).empty());

  // Back from the editor, one down and select: that program loads.
  switchTo(&State_ProgramMode_Edit);
  tap(1);
  tap(4);
  EXPECT_EQ(curState, &State_ProgramMode);
  ASSERT_TRUE(eventually([&] { return programLoaded(gain) == 1; }, 10000));
  ASSERT_TRUE(eventually([&] { return workingSlot(0, "prog_index") == "1"; }, 10000));
  EXPECT_EQ(methodsTraced(12), std::vector<std::string>{"0,200000"});
  GdkLock gdk;
  EXPECT_EQ(GTK_STOMPA(gain->widget)->changed, 0);
}

// MOVE: the pedal of slot 4 (shown "SLOT 4") moves one slot on; the row
// turns to the second page at once, the title names slot 5, and the audio
// is rewired only when the edit view is left. A step past the last slot is
// ignored; an unloaded pedal's widget leaves the row.
TEST_F(ProgramModeTest, MovingAPedalAlongTheRow) {
  ASSERT_EQ(load(kGain, 3), 3);
  ASSERT_EQ(load(kDcRemover, 4), 4);
  const std::string moved = pedalAt(3)->clientName;
  const std::string other = pedalAt(4)->clientName;
  TestClient observer("observer");
  auto from = [&](const std::string& port) { return observer.connections(port); };
  ASSERT_EQ(from(moved + ":out1"), std::vector<std::string>{other + ":in1"});

  switchTo(&State_ProgramMode);
  holdFootswitch(3);
  ASSERT_EQ(curState, &State_ProgramMode_Edit);
  EXPECT_EQ(labelText(lbPage), "GIG (SLOT 4)");
  tap(2);
  EXPECT_EQ(editVisit.moveActive, 1);
  EXPECT_EQ(labelText(lbDialFunc), "MOVE");
  EXPECT_EQ(std::string(gtk_widget_get_name(butFunc[2])), "function_button_selected");

  EXPECT_EQ(dial(1), 1);
  EXPECT_EQ(std::string(pedalAt(4)->clientName), moved);
  EXPECT_EQ(pageOffset, 4);
  EXPECT_EQ(State_Slot_Select.cursor, 0);
  EXPECT_EQ(labelText(lbPage), "*GIG (SLOT 5)");
  EXPECT_EQ(boardChanged, 1);
  {
    GdkLock gdk;
    int x = 0;
    gtk_container_child_get(GTK_CONTAINER(pageProgramCanvas), pagePedal, "x", &x, nullptr);
    EXPECT_EQ(x, -1024);
    gtk_container_child_get(GTK_CONTAINER(pagePedal), pedalAt(4)->widget, "x", &x, nullptr);
    EXPECT_EQ(x, 4 * 256);
    EXPECT_EQ(GTK_PAGE_INDICATOR(pageIndicator)->page, 1);
  }
  keepScreenshot("edit_view_move");
  EXPECT_EQ(from(moved + ":out1"), std::vector<std::string>{other + ":in1"}) << "not rewired yet";

  tap(3);  // BACK
  EXPECT_EQ(curState, &State_ProgramMode);
  EXPECT_EQ(from(other + ":out1"), std::vector<std::string>{moved + ":in1"});
  const std::vector<std::string> toMaster = from(moved + ":out1");
  EXPECT_NE(std::find(toMaster.begin(), toMaster.end(), "master:in1"), toMaster.end());
  EXPECT_EQ(workingSlot(4, "effect"), kGain);
  EXPECT_EQ(workingSlot(3, "effect"), kDcRemover);
  EXPECT_EQ(std::string(gtk_widget_get_name(butFunc[2])), "function_button");
  EXPECT_EQ(editVisit.moveActive, 0);

  // On to the last slot; one more step is ignored.
  State_Slot_Select.cursor = 0;
  switchTo(&State_ProgramMode_Edit);
  tap(2);
  for (int slot = 5; slot <= 11; ++slot) EXPECT_EQ(dial(1), 1);
  EXPECT_EQ(dial(1), 0);
  EXPECT_EQ(std::string(pedalAt(11)->clientName), moved);
  EXPECT_EQ(pageOffset, 8);
  EXPECT_EQ(State_Slot_Select.cursor, 3);
  EXPECT_EQ(labelText(lbPage), "*GIG (SLOT 12)");
  tap(3);
  EXPECT_EQ(from(other + ":out1"), std::vector<std::string>{moved + ":in1"});
  EXPECT_EQ(workingSlot(11, "effect"), kGain);

  // A pedal's widget leaves the row with the pedal.
  auto widgetsOnTheRow = [] {
    GdkLock gdk;
    GList* children = gtk_container_get_children(GTK_CONTAINER(pagePedal));
    const int n = static_cast<int>(g_list_length(children));
    g_list_free(children);
    return n;
  };
  EXPECT_EQ(widgetsOnTheRow(), 2);
  ASSERT_EQ(chainLoadPedal(chain, nullptr, 11), 11);
  EXPECT_EQ(widgetsOnTheRow(), 1);
}

// The dial in the edit view sets the effect's output level: the value
// popup at the top right corner (one popup, its text replaced), the dial's
// label, the level sent to the client, and the board recorded on BACK.
TEST_F(ProgramModeTest, TheLevelDialAndItsPopup) {
  ASSERT_EQ(load(kGain, 0), 0);
  switchTo(&State_ProgramMode);
  holdFootswitch(0);
  ASSERT_EQ(curState, &State_ProgramMode_Edit);
  EXPECT_EQ(labelText(lbDialFunc), "OUT: 0 dB");
  trace.newLines();
  EXPECT_EQ(dial(1), 1);
  GtkWidget* popup = popupWindow;
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(popupType, kPopupValue);
  EXPECT_EQ(dial(1), 1);
  EXPECT_EQ(popupWindow, popup);
  EXPECT_EQ(popupText(), "2 dB");
  EXPECT_EQ(labelText(lbDialFunc), "OUT: 2 dB");
  EXPECT_EQ(labelText(lbPage), "*GIG (SLOT 1)");
  // The level goes to the client without the dial waiting for it: the
  // client ends at the latest step (a step still pending when the next
  // came is not sent).
  std::vector<std::string> levels;
  EXPECT_TRUE(eventually([&] {
    for (const std::string& l : methodsTraced(33)) levels.push_back(l);
    return !levels.empty() && levels.back() == "2";
  }, 10000));
  EXPECT_LE(levels.size(), 2u);
  pump();
  {
    GdkLock gdk;
    int wx = 0, wy = 0, ww = 0, wh = 0, px = 0, py = 0, pw = 0, ph = 0;
    gtk_window_get_position(GTK_WINDOW(window), &wx, &wy);
    gtk_window_get_size(GTK_WINDOW(window), &ww, &wh);
    gtk_window_get_position(GTK_WINDOW(popup), &px, &py);
    gtk_window_get_size(GTK_WINDOW(popup), &pw, &ph);
    EXPECT_EQ(px + pw, wx + ww) << "against the right edge";
    EXPECT_GE(pw, 140);
    EXPECT_LT(py - wy, 100) << "at the top";
  }
  keepScreenshot("edit_view_level_popup");
  for (int i = 0; i < 30; ++i) dial(-1);
  EXPECT_EQ(popupText(), "MUTE");
  EXPECT_EQ(dial(-1), 0) << "nothing below mute";
  ticks(50);
  EXPECT_EQ(popupWindow, nullptr) << "gone two seconds after the last value";
  tap(3);
  EXPECT_EQ(workingSlot(0, "volume"), "-21");
}

// An extra's editor page: opened with select from the edit view, the
// module sees the dial and every button first, and each button's editor
// action decides the rest: stay, save a user program, go back with or
// without closing.
TEST_F(ProgramModeTest, TheExtraEditorPage) {
  ASSERT_EQ(load(installModule("TestStereo"), 0), 0);
  Pedal* extra = pedalAt(0);
  auto* module = reinterpret_cast<TestModule*>(extra);
  int* actions = module->extra.editorButtonAction;
  {
    GdkLock gdk;
    extra->hasEditor = 1;
  }
  switchTo(&State_ProgramMode);
  holdFootswitch(0);
  ASSERT_EQ(curState, &State_ProgramMode_Edit);
  tap(4);
  ASSERT_EQ(curState, &State_Extra);
  EXPECT_EQ(module->editorShown, 1);
  EXPECT_EQ(uiEditedExtra(), extra);
  EXPECT_EQ(State_Extra.nextState, &State_ProgramMode_Edit);
  EXPECT_EQ(gtk_notebook_get_current_page(topPageBook), kPageExtra);
  EXPECT_EQ(dial(1), 2) << "the module's own dial";

  struct Step {
    int button;
    int action;  // set before the press
    State* reached;
    int closed;
  };
  const Step steps[] = {
      {1, EDITOR_ACTION_CLOSE, &State_Extra, 0},  // the module takes the release of button 1 itself
      {2, EDITOR_ACTION_MODULE, &State_Extra, 0},
      {4, EDITOR_ACTION_SAVE, &State_Save_Effect_Params, 0},
      {3, 7, &State_ProgramMode_Edit, 0},  // back without closing
      {0, EDITOR_ACTION_CLOSE, &State_ProgramMode_Edit, 1},
  };
  for (const Step& s : steps) {
    if (curState != &State_Extra) {
      switchTo(&State_ProgramMode_Edit);
      tap(4);
      ASSERT_EQ(curState, &State_Extra);
    }
    actions[s.button] = s.action;
    tap(s.button);
    EXPECT_EQ(curState, s.reached) << "button " << s.button;
    EXPECT_EQ(module->editorClosed, s.closed) << "button " << s.button;
    if (s.reached == &State_Save_Effect_Params) {
      EXPECT_EQ(State_Save_Effect_Params.cancelState, &State_Extra);
      EXPECT_EQ(State_Save_Effect_Params.nextState, &State_ProgramMode);
    }
  }
  EXPECT_EQ(uiEditedExtra(), nullptr) << "closed";
  EXPECT_EQ(dial(1), 0) << "the edit view again, and the extra has no level of its own";

  // An extra without an editor page: select does nothing.
  {
    GdkLock gdk;
    extra->hasEditor = 0;
  }
  tap(4);
  EXPECT_EQ(curState, &State_ProgramMode_Edit);
}

}  // namespace
}  // namespace kelvo::test
