// Handlers of the fixed widgets. The function buttons act as footswitches;
// the cursor entries and the editor socket are taken over by the screens
// that use them.
#include "host/ui/screen_handlers.h"

#include "host/ui/input.h"
#include "host/ui/main_window.h"
#include "host/ui/window_input.h"

extern "C" void function_button_pressed(GtkWidget*, gpointer index) { buttonPressed(GPOINTER_TO_INT(index)); }

extern "C" void function_button_released(GtkWidget*, gpointer index) { buttonReleased(GPOINTER_TO_INT(index)); }

extern "C" void menu_button_toggled(GtkWidget*, gpointer) {}

extern "C" void menu_button_released(GtkWidget*, gpointer) {}

extern "C" gboolean socket_configure_handler(GtkWidget*, GdkEventConfigure*, gpointer) { return FALSE; }

bool uiInBoardView() { return topPageBook != nullptr && gtk_notebook_get_current_page(topPageBook) == kPageBoard; }
