// The name input (State_Input_Name, notebook page 5): a name of up to ten
// characters spelled with the dial and the footswitches, or typed on a
// keyboard. Callers put a proposed name in inputString, set the screen's
// next and cancel states and read the confirmed name back from
// inputString. Used with the GDK lock held.
#pragma once

#include <gtk/gtk.h>

#include <string>

inline constexpr int kNameLength = 10;
inline constexpr int kCharSetSize = 37;

extern char inputString[kNameLength + 1];
extern int inputNameCharPointer;               // the edited cell, 0..9
extern int inputNameCharSelectorPageOffset;    // the selector's place in inputChar, 0..36
extern char inputChar[kCharSetSize + 1];       // space, "0".."9", "A".."Z"

// Start-up: the character set, an empty name, pointer and selector at 0.
void uiInitNameInput();

// Puts `name` into inputString for editing. A name longer than ten
// characters does not fit: it is refused with a message (never cut and
// used), and the caller stays where it is.
bool uiProposeInputName(const std::string& name);

// Cell i shows character i of inputString (a space for the end), its
// background active when `selected`.
void uiUpdateInputChar(int i, int selected);
// With `follow`, first puts the selector on the character under the
// pointer; then shows the nine characters around the selector.
void uiUpdateCharSelector(int follow);

// A key typed while the name input is current; false when it edits
// nothing.
bool nameInputKey(guint keyval);
