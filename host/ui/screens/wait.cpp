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

void installWaitScreens() {
  State_Wait_Boot.enter = waitEnter;
  State_Wait_Boot.button = ignoreButton;
  State_Wait_Boot.leave = waitLeave;
  State_Wait.enter = waitEnter;
  State_Wait.leave = waitLeave;
}
