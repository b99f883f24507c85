// The value popup: a small window at the top right corner of the screen
// that shows the value the dial just set (a parameter's display text, a
// pedal's level). One at a time: a new value replaces the text of the one
// showing, and the tick hides it two seconds after the last. Used with the
// GDK lock held.
#pragma once

// Shows `text`; a popup made now requests `widthRequest` pixels (-1: as
// wide as the text).
void uiShowValuePopup(const char* text, int widthRequest = -1);
