// The confirmation screens' own questions: a popup message that such a
// screen keeps in its data[0] while it asks, with the function buttons
// relabelled for the answers. A screen uses these on itself; other
// screens ask a yes/no question through the message screen (uiAskYesNo,
// message.h). Used with the GDK lock held.
#pragma once

#include <string>

#include "host/ui/state.h"

struct PopupMessage;

// data[0] of a confirmation screen: the popup of its question.
inline constexpr StateWord<PopupMessage*> questionPopup(State& s) { return {s, 0}; }

// Shows `markup` as the popup of `s` (replacing one it still shows).
void uiShowStatePopup(State& s, const std::string& markup);
// Destroys the popup of `s`, if any.
void uiDestroyStatePopup(State& s);
// Clears the four function buttons, labels 0 "YES" and 3 "NO", and shows
// the question as the popup of `s`.
void uiShowQuestion(State& s, const std::string& markup);

// "<before> <b>'name'</b> <after>" with the name escaped for markup.
std::string uiQuotedName(const char* before, const std::string& name, const char* after);
