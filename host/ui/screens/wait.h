// The wait page (State_Wait): the message beside a spinner while a worker
// runs. Other screens reach it through these calls, which set where the
// wait leads. Used with the GDK lock held.
#pragma once

#include "host/ui/state.h"

// Shows `label` on the wait page and switches to it; the work behind it
// ends with uiEndWait(), which goes to `next`.
void uiShowWait(const char* label, State* next);

// The work behind the wait page is done: on to where the wait leads.
void uiEndWait();

// Where the wait page leads when its work ends.
State* uiWaitLeadsTo();

// The wait page left as the ground of a message when the work failed:
// `text` in place of the wait message, wrapped to the screen, without the
// spinner, and nothing for the dial. The next wait shows the spinner again.
void uiShowWaitPageMessage(const char* text);
