// The name input (State_Input_Name, notebook page 5): a name of up to ten
// characters spelled with the dial and the footswitches, or typed on a
// keyboard. Callers open it with uiAskForName and read the confirmed name
// back from inputString. Used with the GDK lock held.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "host/ui/state.h"

inline constexpr int kNameLength = 10;
inline constexpr int kCharSetSize = 37;

// The name being edited; the channel through which callers pass a name
// in and read the confirmed one out.
extern char inputString[kNameLength + 1];

// Start-up: the character set, an empty name, pointer and selector at 0.
void uiInitNameInput();

// Opens the name input on `initial`, titled `title` (none: the title stays
// as it is): select goes on to `confirmed`, which reads inputString; BACK
// goes to `cancelled`. A name longer than ten characters does not fit: it
// is refused with a message (never cut and used), false is returned and
// the caller stays where it is.
bool uiAskForName(const std::string& initial, State* confirmed, State* cancelled, const char* title = nullptr);

// Puts `name` into inputString for editing; false (with the message above)
// when it does not fit.
bool uiProposeInputName(const std::string& name);

// Where the edit stands: the edited cell (0..9) and the selector's place
// in the character set (0..36).
int uiNameInputPointer();
int uiNameInputSelectorPlace();

// Cell i shows character i of inputString (a space for the end), its
// background active when `selected`.
void uiUpdateInputChar(int i, int selected);
// With `follow`, first puts the selector on the character under the
// pointer; then shows the nine characters around the selector.
void uiUpdateCharSelector(int follow);

// A key typed while the name input is current; false when it edits
// nothing.
bool nameInputKey(guint keyval);
