// The one transient popup over the screen (the value popup of the board
// view, the parameter chooser of the editor page): at most one exists,
// a new one replaces the old, and the tick hides it 50 ticks (two
// seconds) after its last update. Used with the GDK lock held.
#pragma once

#include <gtk/gtk.h>

enum PopupType { kPopupNone = 0, kPopupParameterChooser = 3, kPopupValue = 4 };
inline constexpr int kPopupShowTicks = 50;

extern GtkWidget* popupWindow;
extern GtkWidget* popupLabel;
extern GtkWidget* popupList;
extern int popupType;
extern int popupHideTime;

// Makes `window` the popup of `type` (destroying an earlier window) and
// starts its two seconds; `label` or `list` may be none.
void uiPopupShow(GtkWidget* window, GtkWidget* label, GtkWidget* list, int type);
// A popup that stays: its two seconds start again.
void uiPopupKeep();
// The tick's step: counts down and destroys the popup at 0.
void uiPopupTick();
// Destroys the popup now, if any.
void uiPopupDestroy();

// An undecorated window for a popup over `mainWindow`: transient for it,
// never taking the focus, styled "list_label".
GtkWidget* uiPopupWindowNew(GtkWidget* mainWindow);
