// The keyboard, mouse and scroll stand in for the control board.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include "host/ui/window_input.h"
#include "tests/support/recorded_events.h"

namespace {
// Read by the uiInBoardView below, so a test switches the view by setting it; it outlives each
// test and has to be put back to true.
bool boardView = true;
}
bool uiInBoardView() { return boardView; }
// No screen claims a key here, so the key cases exercise the board mapping alone.
bool uiScreenTakesKey(guint) { return false; }

namespace kelvo::test {
namespace {

using Events = std::vector<Event>;

// Sends one key event straight to the handler, with no window behind it, and returns what that
// single call recorded.
Events key(guint keyval, bool press) {
  GdkEventKey event{};
  event.type = press ? GDK_KEY_PRESS : GDK_KEY_RELEASE;
  event.keyval = keyval;
  press ? on_frmMain_key_press_event(nullptr, &event, nullptr) : on_frmMain_key_release_event(nullptr, &event, nullptr);
  return takeEvents();
}

Events click(double x, double y, bool press, guint button = 1) {
  GdkEventButton event{};
  event.x = x;
  event.y = y;
  event.button = button;
  press ? on_frmMain_button_press_event(nullptr, &event, nullptr)
        : on_frmMain_button_release_event(nullptr, &event, nullptr);
  return takeEvents();
}

TEST(WindowInput, Keys) {
  struct Case {
    guint keyval;
    bool press;
    Events expected;
  };
  // The rows run in order and share the F-key latch. F3 held blocks its own repeat and also the F5
  // press; the F5 release frees it, which is why F1 presses again.
  const Case cases[] = {
      {GDK_Page_Down, true, {{"dial", -1}}},
      {GDK_Page_Up, true, {{"dial", 1}}},
      {GDK_Return, true, {{"press", 4}}},
      {GDK_Return, false, {{"release", 4}}},
      {GDK_F3, true, {{"press", 2}}},
      {GDK_F3, true, {}},  // auto-repeat of a held F-key presses nothing
      {GDK_F3, false, {{"release", 2}}},
      {GDK_F3, true, {{"press", 2}}},
      {GDK_F5, true, {}},
      {GDK_F5, false, {{"release", 4}}},  // any F-key release clears the latch
      {GDK_F1, true, {{"press", 0}}},
      {GDK_F4, false, {{"release", 3}}},
      {GDK_a, true, {}},
      {GDK_Escape, false, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(key(c.keyval, c.press), c.expected) << gdk_keyval_name(c.keyval);
}

TEST(WindowInput, ClicksOnTheBoardActLikeFootswitches) {
  struct Case {
    double x, y;
    guint button;
    bool inBoardView;
    Events pressed;
  };
  // The x values fit four columns 256 wide: 700 / 256 gives switch 2, and 1023 still falls in
  // switch 3. Heights 20 and 539 count, 10 and 560 do not.
  const Case cases[] = {
      {700, 300, 1, true, {{"press", 2}}},
      {0, 20, 1, true, {{"press", 0}}},
      {1023, 539, 1, true, {{"press", 3}}},
      {700, 10, 1, true, {}},
      {700, 560, 1, true, {}},
      {700, 300, 3, true, {}},
      {700, 300, 1, false, {}},
  };
  for (const Case& c : cases) {
    boardView = c.inBoardView;
    EXPECT_EQ(click(c.x, c.y, true, c.button), c.pressed) << c.x << "," << c.y;
    Events released = click(c.x, c.y, false, c.button);
    // Only the number of events is compared: a click that pressed nothing must release nothing
    // either.
    EXPECT_EQ(released.size(), c.pressed.size());
  }
  boardView = true;
}

TEST(WindowInput, ScrollTurnsTheDial) {
  // Scrolling up gives -1, the opposite sign to Page Up; sideways scrolling leaves the dial alone.
  for (auto [direction, expected] : {std::pair{GDK_SCROLL_UP, Events{{"dial", -1}}},
                                     std::pair{GDK_SCROLL_DOWN, Events{{"dial", 1}}},
                                     std::pair{GDK_SCROLL_LEFT, Events{}}}) {
    GdkEventScroll event{};
    event.direction = direction;
    on_frmMain_scroll_event(nullptr, &event, nullptr);
    EXPECT_EQ(takeEvents(), expected) << direction;
  }
}

}  // namespace
}  // namespace kelvo::test
