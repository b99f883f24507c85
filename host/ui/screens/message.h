// The message screen (State_Message): a text in a popup over the current
// page, waiting for any button. While it waits, no switch can take the
// screen away. Other screens reach it only through the calls below. Used
// with the GDK lock held.
#pragma once

#include "host/ui/state.h"

struct PopupMessage;

// Shows the markup `text` and switches to the message screen, which
// returns to the current screen when answered, or to `then` when given.
// Raised over a message that still waits, it replaces the text and keeps
// where the earlier one returns to (unless `then` is given).
void showMessage(const char* text);
void showMessage(const char* text, State* then);

// A yes/no question on the message screen: button 0 reads "YES", button 3
// "NO", and `answered` (a pass-through screen) reads uiMessageAnswer() in
// its enter: 0 for yes.
void uiAskYesNo(const char* question, State* answered);

// The button that closed the last message; -1 while one waits.
int uiMessageAnswer();

// A message in place of the wait page's text (a worker's failure): the
// page is titled "ERROR", the wait label shows `text` wrapped and without
// the spinner, and the message screen waits over it, leading to `then`.
void uiShowMessageOnWaitPage(const char* text, State* then);

// The popup of the message shown now; none when no message shows.
PopupMessage* uiShownMessagePopup();

// Teardown: a message still shown goes.
void uiReleaseMessage();
