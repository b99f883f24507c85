// Choosing a plug-in for the edited slot (State_Load_Effect) as other
// screens open it. Used with the GDK lock held.
#pragma once

#include <gtk/gtk.h>

#include "host/ui/state.h"

// The chooser for the edited slot; BACK, or the slot's own plug-in
// chosen again, returns to `back`, as does a load once it is done.
void uiOpenEffectChooser(State* back);

// The chooser's list while it shows; none otherwise.
GtkWidget* uiEffectChooserList();
