// The message screen (State_Message): a text in a popup over the current
// page, waiting for any button. While it waits, no switch can take the
// screen away. Used with the GDK lock held.
#pragma once

// Shows the markup `text` and switches to the message screen, which
// returns to the current screen unless the caller sets
// State_Message.nextState right after. Raised over a message that still
// waits, it replaces the text and keeps where the earlier one returns to.
void showMessage(const char* text);

// Teardown: a message still shown goes.
void uiReleaseMessage();
