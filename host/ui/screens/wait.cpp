// The two wait screens: the page with the wait message and the spinner,
// while start-up or a worker runs.
#include "host/ui/screens/wait.h"

#include <gtk/gtk.h>

#include "host/ui/function_buttons.h"
#include "host/ui/main_window.h"
#include "host/ui/screens.h"
#include "host/ui/state_machine.h"

namespace {

void waitEnter() {
  if (lbDialFunc != nullptr) gtk_widget_hide(GTK_WIDGET(lbDialFunc));
  if (lbWait != nullptr) {  // an error shown last may have wrapped it
    gtk_label_set_line_wrap(lbWait, FALSE);
    gtk_widget_set_size_request(GTK_WIDGET(lbWait), -1, -1);
  }
  functionButtonsShow(false);
  if (waitSpinner != nullptr) {
    gtk_spinner_start(GTK_SPINNER(waitSpinner));
    gtk_widget_show(waitSpinner);
  }
}

void waitLeave() {
  if (waitSpinner != nullptr) gtk_spinner_stop(GTK_SPINNER(waitSpinner));
  functionButtonsShow(true);
  if (lbDialFunc != nullptr) gtk_widget_show(GTK_WIDGET(lbDialFunc));
}

constexpr int kMessageWidth = 900;  // pixels, inside the 1024 of the screen

// The boot wait takes every button and does nothing with it.
void ignoreButton(int) {}

}  // namespace

void uiShowWait(const char* label, State* next) {
  State_Wait.nextState = next;
  if (lbWait != nullptr) gtk_label_set_text(lbWait, label);
  switchState(&State_Wait);
}

void uiEndWait() { switchState(State_Wait.nextState); }

State* uiWaitLeadsTo() { return State_Wait.nextState; }

void uiShowWaitPageMessage(const char* text) {
  if (waitSpinner != nullptr) gtk_widget_hide(waitSpinner);
  if (lbWait != nullptr) {
    // A reason may be long (a path, a program's own words): it wraps.
    gtk_label_set_text(lbWait, text);
    gtk_label_set_line_wrap(lbWait, TRUE);
    gtk_label_set_line_wrap_mode(lbWait, PANGO_WRAP_WORD_CHAR);
    gtk_label_set_justify(lbWait, GTK_JUSTIFY_CENTER);
    gtk_widget_set_size_request(GTK_WIDGET(lbWait), kMessageWidth, -1);
  }
  uiSetDialFunction("");
}

void installWaitScreens() {
  State_Wait_Boot.enter = waitEnter;
  State_Wait_Boot.button = ignoreButton;
  State_Wait_Boot.leave = waitLeave;
  State_Wait.enter = waitEnter;
  State_Wait.leave = waitLeave;
}
