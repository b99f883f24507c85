// Handlers of the fixed widgets. The function buttons act as footswitches;
// a toggle entry of a menu or table is a cursor position.
#include "host/ui/screen_handlers.h"

#include "host/ui/input.h"
#include "host/ui/screens/name_input.h"
#include "host/ui/screens/plugin_install.h"
#include "host/ui/state_machine.h"

namespace {

// The pointer over an entry must not hide which one is chosen: the
// hovered look follows the entry's own state.
void setLabelsPrelight(GtkWidget* widget, const GdkColor& colour) {
  if (GTK_IS_LABEL(widget)) {
    gtk_widget_modify_fg(widget, GTK_STATE_PRELIGHT, &colour);
    return;
  }
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c != nullptr; c = c->next) setLabelsPrelight(GTK_WIDGET(c->data), colour);
  g_list_free(children);
}

}  // namespace

extern "C" void function_button_pressed(GtkWidget*, gpointer index) { buttonPressed(GPOINTER_TO_INT(index)); }

extern "C" void function_button_released(GtkWidget*, gpointer index) { buttonReleased(GPOINTER_TO_INT(index)); }

extern "C" void menu_button_toggled(GtkWidget* toggle, gpointer index) {
  const bool active = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(toggle)) != FALSE;
  const GtkStateType look = active ? GTK_STATE_ACTIVE : GTK_STATE_NORMAL;
  GtkStyle* style = gtk_rc_get_style(toggle);
  if (style != nullptr) {
    setLabelsPrelight(toggle, style->fg[look]);
    gtk_widget_modify_bg(toggle, GTK_STATE_PRELIGHT, &style->bg[look]);
  }
  if (active && curState != nullptr) curState->cursor = GPOINTER_TO_INT(index);
}

extern "C" void menu_button_released(GtkWidget*, gpointer) {
  if (curState != nullptr && curState->button != nullptr) curState->button(kSelectButton);
}

bool uiInBoardView() { return curState == &State_ProgramMode; }

bool uiScreenTakesKey(guint keyval) {
  if (curState == &State_Input_Name) return nameInputKey(keyval);
  if (curState == &State_Uninstall_Effect) return uiUninstallListKey(keyval);
  if (curState == &State_Load_Effect) return uiEffectChooserKey(keyval);
  return false;
}
