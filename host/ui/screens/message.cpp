#include "host/ui/screens/message.h"

#include "host/core/popup_message.h"
#include "host/ui/function_buttons.h"
#include "host/ui/main_window.h"
#include "host/ui/screens.h"
#include "host/ui/state_machine.h"

namespace {

constexpr int kPopupWord = 0;

void destroyPopup() {
  popupMessageDestroy(stateDataPointer<PopupMessage>(State_Message, kPopupWord));
  setStateDataPointer<PopupMessage>(State_Message, kPopupWord, nullptr);
}

void messageEnter() {
  functionButtonsClear(0, 2);
  functionButtonSetType(3, kButtonBack);
  State_Message.cursor = -1;
}

void messageButton(int n) {
  State_Message.cursor = n;
  switchState(State_Message.nextState);
}

void messageLeave() { destroyPopup(); }

}  // namespace

void showMessage(const char* text) {
  destroyPopup();
  setStateDataPointer(State_Message, kPopupWord, popupMessageCreate(window, text, false));
  // The message screen itself is no place to return to: a message over a
  // message waits again and goes back where the first one would have.
  if (curState == &State_Message) {
    messageEnter();
    return;
  }
  State_Message.nextState = curState;
  switchState(&State_Message);
}

void installMessageScreen() {
  State_Message.enter = messageEnter;
  State_Message.button = messageButton;
  State_Message.leave = messageLeave;
}

void uiReleaseMessage() { destroyPopup(); }
