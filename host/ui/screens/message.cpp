/*
 * Parks the interface on one popup text until a button is pressed. The popup pointer lives in a
 * data word of State_Message; showMessage replaces it and switches, the button handler notes the
 * button in cursor and goes to nextState, and leaving destroys the popup. uiMessageAnswer reads
 * the noted button afterwards.
 */
#include "host/ui/screens/message.h"

#include <glib/gi18n.h>
#include <gtk/gtk.h>

#include "host/core/popup_message.h"
#include "host/core/ui_trace.h"
#include "host/ui/function_buttons.h"
#include "host/ui/main_window.h"
#include "host/ui/screens.h"
#include "host/ui/screens/wait.h"
#include "host/ui/state_machine.h"

namespace {

// data[0]: the popup of the message being shown.
constexpr StateWord<PopupMessage*> kPopup{State_Message, 0};

void destroyPopup() {
  popupMessageDestroy(kPopup.get());
  kPopup.clear();
}

void messageEnter() {
  functionButtonsClear(0, 2);
  functionButtonSetType(3, kButtonBack);
  State_Message.cursor = -1;
}

void messageButton(int n) {
  // Stored before the switch, so the next state can already read it in its enter.
  State_Message.cursor = n;
  switchState(State_Message.nextState);
}

void messageLeave() { destroyPopup(); }

}  // namespace

void showMessage(const char* text) {
  destroyPopup();
  kPopup.set(popupMessageCreate(window, text, false));
  // The message screen itself is no place to return to: a message over a
  // message waits again and goes back where the first one would have.
  if (curState == &State_Message) {
    // Run by hand because no switch happens here: it resets cursor to -1 and replaces labels left
    // by a yes/no question.
    messageEnter();
    return;
  }
  State_Message.nextState = curState;
  switchState(&State_Message);
}

void showMessage(const char* text, State* then) {
  showMessage(text);
  // Set last, since the call above may have written curState here.
  State_Message.nextState = then;
}

void uiAskYesNo(const char* question, State* answered) {
  showMessage(question, answered);
  functionButtonClear(0);
  functionButtonClear(3);
  buttonSetLabel(butFunc[0], "YES");
  buttonSetLabel(butFunc[3], "NO");
}

int uiMessageAnswer() { return State_Message.cursor; }

void uiShowMessageOnWaitPage(const char* text, State* then) {
  uiSetTitle(_("ERROR"));
  if (lbWait != nullptr) gtk_label_set_text(lbWait, text);
  uiTraceMessage(text);
  State_Message.nextState = then;
  switchState(&State_Message);
  // The page is touched only if the switch took effect.
  if (curState == &State_Message) uiShowWaitPageMessage(text);
}

PopupMessage* uiShownMessagePopup() { return kPopup.get(); }

void installMessageScreen() {
  State_Message.enter = messageEnter;
  State_Message.button = messageButton;
  State_Message.leave = messageLeave;
}

void uiReleaseMessage() { destroyPopup(); }
