// The wait page (State_Wait): the message beside a spinner while a worker
// runs. Used with the GDK lock held.
#pragma once

// The wait page left as the ground of a message when the work failed:
// `text` in place of the wait message, wrapped to the screen, without the
// spinner, and nothing for the dial. The next wait shows the spinner again.
void uiShowWaitPageMessage(const char* text);
