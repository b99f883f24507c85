/*
 * Turns the main window's GTK events into footswitch and dial calls. Pressing F1 to F4 or clicking
 * one of the four board slots gives buttons 0 to 3, Return gives button 4, and Page Up, Page Down
 * and the wheel move the dial by one step. Other key presses go to the current screen. Mouse
 * presses and releases share slotButtonAt, so both use the same slot borders.
 */
#include "host/ui/window_input.h"

#include <gdk/gdkkeysyms.h>

#include "host/ui/input.h"

namespace {

// Set by the first F-key press and cleared by any F-key release, so the
// keyboard's auto-repeat does not press a footswitch again.
bool functionKeyLatch = false;

constexpr int kSlotWidthPixels = 256;
constexpr double kBoardTop = 20;
constexpr double kBoardBottom = 539;

// The footswitch a click stands for, or -1 outside the board's slots.
int slotButtonAt(const GdkEventButton* event) {
  if (event->button != 1 || !uiInBoardView()) return -1;
  // A negative x is refused here because the division below rounds toward zero: -100 / 256 would
  // give slot 0.
  if (event->y < kBoardTop || event->y > kBoardBottom || event->x < 0) return -1;
  // An x of 600 gives slot 2; from 1024 on the result is 4 or more, which is no slot.
  int slot = static_cast<int>(event->x) / kSlotWidthPixels;
  return slot <= 3 ? slot : -1;
}

}  // namespace

extern "C" gboolean on_frmMain_key_press_event(GtkWidget*, GdkEventKey* event, gpointer) {
  switch (event->keyval) {
    case GDK_Page_Down:
      dialValueChanged(-1);
      break;
    case GDK_Page_Up:
      dialValueChanged(1);
      break;
    case GDK_Return:
      buttonPressed(4);
      break;
    case GDK_F1:
    case GDK_F2:
    case GDK_F3:
    case GDK_F4:
      if (!functionKeyLatch) {
        functionKeyLatch = true;
        // The key codes are consecutive, so F3 gives button 2.
        buttonPressed(static_cast<int>(event->keyval - GDK_F1));
      }
      break;
    default:
      uiScreenTakesKey(event->keyval);
      break;
  }
  return TRUE;
}

extern "C" gboolean on_frmMain_key_release_event(GtkWidget*, GdkEventKey* event, gpointer) {
  if (event->keyval == GDK_Return) {
    buttonReleased(4);
  } else if (event->keyval >= GDK_F1 && event->keyval <= GDK_F5) {
    functionKeyLatch = false;
    buttonReleased(static_cast<int>(event->keyval - GDK_F1));
  }
  return TRUE;
}

extern "C" gboolean on_frmMain_button_press_event(GtkWidget*, GdkEventButton* event, gpointer) {
  int button = slotButtonAt(event);
  if (button >= 0) buttonPressed(button);
  // FALSE lets GTK pass the click on to further handlers.
  return FALSE;
}

extern "C" gboolean on_frmMain_button_release_event(GtkWidget*, GdkEventButton* event, gpointer) {
  int button = slotButtonAt(event);
  if (button >= 0) buttonReleased(button);
  return FALSE;
}

extern "C" gboolean on_frmMain_scroll_event(GtkWidget*, GdkEventScroll* event, gpointer) {
  if (event->direction == GDK_SCROLL_UP)
    dialValueChanged(-1);
  else if (event->direction == GDK_SCROLL_DOWN)
    dialValueChanged(1);
  return TRUE;
}
