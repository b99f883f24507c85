// The extra editor (State_Extra) as other screens reach it: the extra it
// edits is its data[0]. Used with the GDK lock held.
#pragma once

#include "host/ui/state.h"

struct Pedal;

// Opens `extra`'s editor page; leaving it without closing returns to `back`.
void uiOpenExtraEditor(Pedal* extra, State* back);
// The extra being edited; none when no editor is open.
Pedal* uiEditedExtra();
// Closes the open extra's editor (a user program was saved from it).
void uiCloseExtraEditor();
// Start-up: no extra's editor open.
void uiResetExtraEditor();
