// The shared screen parts on the real window: the name input, the list
// chooser, messages and transient popups; and what they look like.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <string>

#include "host/core/popup_message.h"
#include "host/ui/function_buttons.h"
#include "host/ui/screen_handlers.h"
#include "host/ui/window_input.h"
#include "host/ui/screens/list_chooser.h"
#include "host/ui/screens/menus.h"
#include "host/ui/screens/message.h"
#include "host/ui/screens/popups.h"
#include "tests/support/process.h"
#include "tests/ui/ui_fixture.h"
#include "widgets/animated_list.h"

namespace kelvo::test {
namespace {

// Initialised before main runs, so the registration is done by the time gtest starts the tests.
const bool registered = registerUiDisplay();

// Two screens with no page and no handlers set. Tests tell them apart by address, to see which way
// a confirm, a cancel or an answered message leads. They have static storage, so curState may go
// on pointing at them after a test ends.
State returnScreen{.name = "Test_Return", .page = kNoPage};
State cancelScreen{.name = "Test_Cancel", .page = kNoPage};

// Joins the text of the name cells. An empty cell adds a space, so "LIVE" reads back as "LIVE" and
// six spaces, ten characters in all.
std::string shownName() {
  std::string shown;
  for (int i = 0; i < kNameLength; ++i) shown += labelText(GTK_LABEL(screenWidgets.charCells[i]));
  return shown;
}

// Finds the highlighted cell by its GTK state, or -1 when none is active. A second active cell
// fails the test, and the later index is returned.
int selectedCell() {
  int selected = -1;
  for (int i = 0; i < kNameLength; ++i)
    if (gtk_widget_get_state(screenWidgets.charBoxes[i]) == GTK_STATE_ACTIVE) {
      EXPECT_EQ(selected, -1) << "two cells selected";
      selected = i;
    }
  return selected;
}

// Joins the nine choice labels of the selector. The character under the pointer is the fifth of
// them, with its neighbours in dial order on both sides.
std::string selectorText() {
  std::string shown;
  for (GtkWidget* label : screenWidgets.charChoices) shown += labelText(GTK_LABEL(label));
  return shown;
}

// Opens the name input with returnScreen as the way out on confirm and cancelScreen on cancel. The
// lock ends with the function, before the caller presses or dials. A failed ASSERT here leaves
// only this helper, so the calling test would run on.
void openNameInput(const char* name) {
  GdkLock gdk;
  ASSERT_TRUE(uiAskForName(name, &returnScreen, &cancelScreen));
}

void key(guint keyval) {
  GdkLock gdk;
  nameInputKey(keyval);
}

class ScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A cursor of -1 marks a message still waiting for its answer, and such a message blocks
    // screen switches. Clearing it has to come before switchTo, or a message left by an earlier
    // test would hold the screen.
    State_Message.cursor = 0;
    switchTo(&returnScreen);
  }
};

TEST_F(ScreensTest, NameInputSpellsWithTheDialAndTheFootswitches) {
  struct Step {
    const char* action;  // "dial+", "dial-", "left", "right", "back"
    int times;
  };
  struct Case {
    const char* start;
    std::vector<Step> steps;
    const char* name;
    int pointer;
    const char* shown;
  };
  // The pointer starts just after the name, but on the last cell when the name is full: 4 for
  // "LIVE", 9 for ten characters. Back removes the character before the pointer: in "ABCDE", two
  // lefts go from 5 to 3, then back takes out the C and leaves the pointer on 2. At 0 there is
  // nothing before it, so the name stays.
  const Case cases[] = {
      {"LIVE", {}, "LIVE", 4, "LIVE      "},
      {"LIVE", {{"dial+", 1}}, "LIVE0", 4, "LIVE0     "},
      {"LIVE", {{"dial-", 3}}, "LIVE ", 4, "LIVE      "},  // the dial stops at space
      {"ABCDEFGHIJ", {}, "ABCDEFGHIJ", 9, "ABCDEFGHIJ"},
      {"ABCDEFGHIZ", {{"dial+", 2}}, "ABCDEFGHIZ", 9, "ABCDEFGHIZ"},  // and at Z
      {"ABCDE", {{"left", 2}, {"back", 1}}, "ABDE", 2, "ABDE      "},
      {"ABCDE", {{"left", 9}}, "ABCDE", 0, "ABCDE     "},
      {"ABCDE", {{"left", 5}, {"back", 1}}, "ABCDE", 0, "ABCDE     "},
      {"AB", {{"right", 2}}, "AB   ", 4, "AB        "},  // spaces appended up to the pointer
      {"", {{"right", 12}}, "          ", 9, "          "},
  };
  for (const Case& c : cases) {
    openNameInput(c.start);
    for (const Step& step : c.steps)
      for (int i = 0; i < step.times; ++i) {
        const std::string a = step.action;
        if (a == "dial+") dial(1);
        if (a == "dial-") dial(-1);
        // Footswitch numbers on the name input: 0 left, 1 right, 2 back. A dial step gives -1 and
        // presses nothing.
        const int button = a == "left" ? 0 : a == "right" ? 1 : a == "back" ? 2 : -1;
        if (button >= 0) {
          press(button);
          release(button);
        }
      }
    // The stored name, the pointer, the highlighted cell and the cell texts are checked
    // separately. "LIVE" and "LIVE " look the same in the cells and differ only in inputString.
    EXPECT_STREQ(inputString, c.name) << c.start;
    EXPECT_EQ(uiNameInputPointer(), c.pointer) << c.start;
    EXPECT_EQ(selectedCell(), c.pointer) << c.start;
    EXPECT_EQ(shownName(), c.shown) << c.start;
  }
}

TEST_F(ScreensTest, TheSelectorFollowsTheCharacterUnderThePointer) {
  openNameInput("LIVE");
  EXPECT_EQ(uiNameInputSelectorPlace(), 0);
  // Place 0 is the space, shown fifth. Nothing comes before it, so the four labels to its left are
  // blank too.
  EXPECT_EQ(selectorText(), "     0123");
  dial(1);
  EXPECT_EQ(selectorText(), "    01234");
  press(0);  // onto the E
  release(0);
  // Places run space, 0 to 9, then A to Z. A is place 11, which is its code 65 less 54, so E (69)
  // is place 15.
  EXPECT_EQ(uiNameInputSelectorPlace(), 'E' - 54);
  EXPECT_EQ(selectorText(), "ABCDEFGHI");
  dial(1);
  // The dial changes the character under the pointer in place: E becomes F, and the 0 dialled
  // earlier behind it stays.
  EXPECT_STREQ(inputString, "LIVF0");
  uiUpdateInputChar(-1, 0);  // outside the cells: nothing
  uiUpdateInputChar(kNameLength, 0);
}

TEST_F(ScreensTest, NameInputKeys) {
  openNameInput("");
  // Letters are stored as capitals, and the minus is not accepted, so six keys give five
  // characters.
  for (guint k : {GDK_k, GDK_E, GDK_space, GDK_1, GDK_minus, GDK_v}) key(k);
  EXPECT_STREQ(inputString, "KE 1V");
  key(GDK_BackSpace);
  EXPECT_STREQ(inputString, "KE 1");
  EXPECT_EQ(uiNameInputPointer(), 4);
  // Ten characters fill the name; the eleventh is refused, not written over
  // the tenth.
  for (guint k : {GDK_a, GDK_b, GDK_c, GDK_d, GDK_e, GDK_f, GDK_g}) key(k);
  EXPECT_STREQ(inputString, "KE 1ABCDEF");
  EXPECT_EQ(uiNameInputPointer(), 9);
  EXPECT_STREQ(inputString, "KE 1ABCDEF");
  // Moving the pointer makes the last cell editable again.
  press(0);
  release(0);
  press(1);
  release(1);
  key(GDK_z);
  EXPECT_STREQ(inputString, "KE 1ABCDEZ");
  // Through the window's key handler, as a keyboard types.
  GdkEventKey event{};
  event.type = GDK_KEY_PRESS;
  event.keyval = GDK_BackSpace;
  {
    GdkLock gdk;
    EXPECT_TRUE(uiScreenTakesKey(event.keyval));
  }
  // The pointer is on the last cell, so backspace removes the E before it and the Z moves down one
  // place.
  EXPECT_STREQ(inputString, "KE 1ABCDZ");
}

TEST_F(ScreensTest, NameInputConfirmsOrCancels) {
  openNameInput("GIG");
  // Button 4 confirms and button 3 cancels.
  press(4);
  release(4);
  EXPECT_EQ(curState, &returnScreen);
  EXPECT_STREQ(inputString, "GIG");
  openNameInput("GIG");
  press(3);
  release(3);
  EXPECT_EQ(curState, &cancelScreen);
}

// A name that does not fit is refused with a message, never cut and used.
TEST_F(ScreensTest, ALongNameIsRefused) {
  openNameInput("OLD");
  // Leaves the name input first, so that the message is raised over returnScreen and has that as
  // its nextState.
  switchTo(&returnScreen);
  {
    GdkLock gdk;
    EXPECT_FALSE(uiProposeInputName("ELEVENCHARS"));
  }
  EXPECT_STREQ(inputString, "OLD");
  EXPECT_EQ(curState, &State_Message);
  EXPECT_EQ(State_Message.nextState, &returnScreen);
  // The refused name is written to the trace in full.
  EXPECT_NE(readText(UiDisplay::instance->home().path("ui.trace")).find("ELEVENCHARS"), std::string::npos);
  press(3);
  release(3);
  EXPECT_EQ(curState, &returnScreen);
  GdkLock gdk;
  // Exactly ten characters still fit; the refused name had eleven.
  EXPECT_TRUE(uiProposeInputName("TENCHARS10"));
}

TEST_F(ScreensTest, TheListChooserStopsAtItsEnds) {
  const std::vector<std::string> items = {"ONE", "TWO", "THREE"};
  GdkLock gdk;
  uiUpdateListChooserList(items, 1);
  EXPECT_EQ(anilist_get_cur_item(listChooser), 1);
  int cursor = 1;
  struct Case {
    int step;
    bool moves;
    int cursor;
  };
  for (const Case& c : {Case{1, true, 2}, Case{1, false, 2}, Case{-1, true, 1}, Case{-1, true, 0}, Case{-1, false, 0}}) {
    // The cursor is passed by reference and changes only when the move is possible. From 1 the
    // steps give 2, 2, 1, 0, 0, and a false result marks the two stops at the ends.
    EXPECT_EQ(uiListChooserMove(cursor, c.step, 3), c.moves);
    EXPECT_EQ(cursor, c.cursor);
    EXPECT_EQ(anilist_get_cur_item(listChooser), c.cursor);
  }
  uiUpdateListChooserList(nullptr, 0, 0);
  EXPECT_EQ(GTK_ANILIST(listChooser)->count, 0);
  // With no items there is nowhere to move, whatever the cursor was.
  EXPECT_FALSE(uiListChooserMove(cursor, 1, 0));
}

// A message over a message still waiting keeps where the first returns
// to, and leaving takes the popup away whatever the button.
TEST_F(ScreensTest, Messages) {
  {
    GdkLock gdk;
    showMessage("First");
  }
  ASSERT_EQ(curState, &State_Message);
  EXPECT_EQ(State_Message.nextState, &returnScreen);
  {
    GdkLock gdk;
    showMessage("Second\nline");
  }
  EXPECT_EQ(curState, &State_Message);
  // Had the second message taken the current screen as its return, it would lead back to
  // State_Message itself.
  EXPECT_EQ(State_Message.nextState, &returnScreen);
  EXPECT_EQ(State_Message.cursor, -1);
  PopupMessage* popup = uiShownMessagePopup();
  ASSERT_NE(popup, nullptr);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(popup->label)), "Second\nline");
  // The line break is written as a backslash and an n, so one message stays one line of the trace.
  EXPECT_NE(readText(UiDisplay::instance->home().path("ui.trace")).find(" message Second\\nline\n"),
            std::string::npos);
  press(4);
  release(4);
  // The answer is the number of the button pressed, which replaces the -1 of a waiting message.
  EXPECT_EQ(State_Message.cursor, 4);
  EXPECT_EQ(curState, &returnScreen);
  EXPECT_EQ(uiShownMessagePopup(), nullptr);
}

TEST_F(ScreensTest, APopupGoesFiftyTicksAfterItsLastUpdate) {
  GtkWidget* shown = nullptr;
  {
    GdkLock gdk;
    shown = gtk_window_new(GTK_WINDOW_POPUP);
    GtkWidget* label = gtk_label_new("1.00 dB");
    gtk_container_add(GTK_CONTAINER(shown), label);
    uiPopupShow(shown, label, nullptr, kPopupValue);
  }
  ticks(30);
  {
    GdkLock gdk;
    // Showing it again restarts the count. By the check below 79 ticks have passed since the first
    // call but only 49 since this one, so the popup still stands; the next tick is the fiftieth.
    uiPopupShow(shown, popupLabel, nullptr, kPopupValue);  // updated
  }
  ticks(49);
  EXPECT_EQ(popupWindow, shown);
  EXPECT_EQ(popupType, kPopupValue);
  ticks(1);
  EXPECT_EQ(popupWindow, nullptr);
  EXPECT_EQ(popupType, kPopupNone);
  ticks(5);
  // Once the popup is gone the hide time rests at -1, and further ticks do not count it down.
  EXPECT_EQ(popupHideTime, -1);
}

// Function buttons dressed by type, cleared, and labelled with a word.
TEST_F(ScreensTest, FunctionButtons) {
  GdkLock gdk;
  struct Case {
    int type;
    const char* label;
    int image;  // index into pixbuf, -1 none
  };
  const Case cases[] = {{kButtonLeft, "", 2},  {kButtonRight, "", 3},        {kButtonUp, "", 0},
                        {kButtonDown, "", 1},  {kButtonBack, "BACK", 4},     {kButtonVisual, "VISUAL", 5},
                        {kButtonParams, "PARAMS", 6}};
  for (const Case& c : cases) {
    functionButtonSetType(1, c.type);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(butFunc[1])), c.label) << c.type;
    EXPECT_EQ(gtk_image_get_pixbuf(GTK_IMAGE(butFuncImage[1])), pixbuf[c.image]) << c.type;
    functionButtonSetType(1, kButtonUnchanged);  // leaves the dress
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(butFunc[1])), c.label) << c.type;
  }
  functionButtonClear(1);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(butFunc[1])), "");
  EXPECT_EQ(gtk_image_get_storage_type(GTK_IMAGE(butFuncImage[1])), GTK_IMAGE_EMPTY);
  buttonSetLabel(butFunc[1], "YES");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(butFunc[1])), "YES");
  buttonSetLabelAlignment(butFunc[1], 0.0f);
  // Both start at values other than those expected, so the checks fail if nothing is written to
  // them. Only the horizontal alignment was set; the vertical one stays at the middle.
  float x = 1, y = 0;
  gtk_button_get_alignment(GTK_BUTTON(butFunc[1]), &x, &y);
  EXPECT_FLOAT_EQ(x, 0.0f);
  EXPECT_FLOAT_EQ(y, 0.5f);
  functionButtonSetType(7, kButtonBack);  // no such button: nothing
}

// A toggle entry clicked becomes the screen's cursor; the select button's
// release on a menu entry selects it.
TEST_F(ScreensTest, ToggleEntriesAreCursorPositions) {
  // Static because the handler below captures nothing and could not reach a local variable.
  static std::vector<int> selected;
  State menuLike{.name = "Test_Menu"};
  menuLike.button = [](int n) { selected.push_back(n); };
  switchTo(&menuLike);
  GdkLock gdk;
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(screenWidgets.menuEntries[4]), TRUE);
  EXPECT_EQ(menuLike.cursor, 4);
  gtk_button_released(GTK_BUTTON(screenWidgets.menuEntries[4]));
  EXPECT_EQ(selected, std::vector<int>{4});
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(screenWidgets.paramRows[2].max), TRUE);
  // Each parameter row takes five cursor positions and max is the last of them, so row 2 gives 14.
  EXPECT_EQ(menuLike.cursor, 5 * 2 + 4);
  // The hovered look of the chosen entry is its active look.
  GtkStyle* style = gtk_rc_get_style(screenWidgets.paramRows[2].max);
  EXPECT_TRUE(gdk_color_equal(&gtk_widget_get_style(screenWidgets.paramRows[2].max)->bg[GTK_STATE_PRELIGHT],
                              &style->bg[GTK_STATE_ACTIVE]));
  // menuLike is a local, so curState must stop pointing at it before the test returns. It is
  // assigned directly, which runs no leave or enter handler.
  curState = &returnScreen;
}

TEST_F(ScreensTest, TheBackgroundPicture) {
  GdkLock gdk;
  // The plain background comes last, so the window is left with it for the tests that follow.
  for (int board : {1, 0}) {
    uiChangeBackground(board);
    GtkRcStyle* style = gtk_widget_get_modifier_style(window);
    // Must be an ASSERT: building a std::string from a null pointer below is undefined.
    ASSERT_NE(style->bg_pixmap_name[GTK_STATE_NORMAL], nullptr);
    EXPECT_EQ(std::string(style->bg_pixmap_name[GTK_STATE_NORMAL]),
              HOST_PREFIX + "/skins/Kelvo Classic/Backgrounds/" + (board ? "bg_ped.png" : "bg.png"));
  }
}

// What a person sees of the wait page, a list, the name input and a
// message, kept under build/artefacts/ui.
TEST_F(ScreensTest, Screenshots) {
  {
    GdkLock gdk;
    gtk_label_set_text(lbWait, "Loading board...");
  }
  switchTo(&State_Wait);
  keepScreenshot("screens_wait_page");
  EXPECT_EQ(gtk_notebook_get_current_page(topPageBook), kPageWait);

  uiBuildMenuLabelTables("Kelvo Classic");
  switchTo(&State_Boot_Menu);
  keepScreenshot("screens_list_chooser");
  EXPECT_EQ(gtk_notebook_get_current_page(topPageBook), kPageListChooser);
  EXPECT_EQ(labelText(lbPage), "BOOT MENU");

  openNameInput("LIVE");
  dial(1);
  keepScreenshot("screens_name_input");
  EXPECT_EQ(gtk_notebook_get_current_page(topPageBook), kPageNameInput);

  switchTo(&State_Boot_Menu);
  {
    GdkLock gdk;
    // This message is left unanswered at the end of the test. SetUp clears its cursor, which lets
    // the next test switch away from it.
    showMessage("Plugin terminated unexpectedly!\nIt will be removed from the effect chain.");
  }
  keepScreenshot("screens_message");
  EXPECT_EQ(gtk_notebook_get_current_page(topPageBook), kPageListChooser);  // the message is over the page
}

}  // namespace
}  // namespace kelvo::test
