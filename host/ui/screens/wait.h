// The wait page (State_Wait): the message and the spinner while a worker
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
