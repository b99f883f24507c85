// Questions over the current page: a popup message that a confirmation
// screen keeps in its data[0] until it is answered, with the function
// buttons relabelled for the answers. Used with the GDK lock held.
#pragma once

#include <string>

#include "host/ui/state.h"

// Shows `markup` as the popup of `s` (replacing one it still shows).
void uiShowStatePopup(State& s, const std::string& markup);
// Destroys the popup of `s`, if any.
void uiDestroyStatePopup(State& s);
// Clears the four function buttons, labels 0 "YES" and 3 "NO", and shows
// the question.
void uiAskYesNo(State& s, const std::string& markup);

// "<before> <b>'name'</b> <after>" with the name escaped for markup.
std::string uiQuotedName(const char* before, const std::string& name, const char* after);
