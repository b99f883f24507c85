// The one transient popup over the screen (the value popup of the board
// view, the parameter chooser of the editor page, a notice): at most one
// exists, a new one replaces the old, and the tick hides it 50 ticks (two
// seconds) after its last update, a notice after 75. Used with the GDK
// lock held.
#pragma once

#include <gtk/gtk.h>

enum PopupType { kPopupNone = 0, kPopupParameterChooser = 3, kPopupValue = 4, kPopupNotice = 5 };
inline constexpr int kPopupShowTicks = 50;
inline constexpr int kNoticeShowTicks = 75;

extern GtkWidget* popupWindow;
extern GtkWidget* popupLabel;
extern GtkWidget* popupList;
extern int popupType;
extern int popupHideTime;

// Makes `window` the popup of `type` (destroying an earlier window) and
// starts its two seconds (or `ticks`); `label` or `list` may be none.
void uiPopupShow(GtkWidget* window, GtkWidget* label, GtkWidget* list, int type, int ticks = kPopupShowTicks);
// A message in the message window's dress that goes by itself after
// kNoticeShowTicks: nothing waits for a button, the screen stays.
void uiShowNotice(GtkWidget* mainWindow, const char* markup);
// A popup that stays: its two seconds start again.
void uiPopupKeep();
// The tick's step: counts down and destroys the popup at 0.
void uiPopupTick();
// Destroys the popup now, if any.
void uiPopupDestroy();

// An undecorated window for a popup over `mainWindow`: transient for it,
// never taking the focus, styled "list_label".
GtkWidget* uiPopupWindowNew(GtkWidget* mainWindow);
