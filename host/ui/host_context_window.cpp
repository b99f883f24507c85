// Fills the host context from the main window: the interface hands the
// modules its widgets.
#include "host/pedals/extra.h"
#include "host/ui/main_window.h"
#include "host/ui/screens/message.h"

// Call it after loadMainWindow and loadSkin so the labels, colours and images it hands over are
// already filled; widgets not yet loaded go in as null.
void extraInitHostContext(Chain* chain) {
  HostContextWidgets widgets;
  widgets.textBackColor = &TextBackColor;
  widgets.textForeColor = &TextForeColor;
  widgets.lbPage = lbPage != nullptr ? GTK_WIDGET(lbPage) : nullptr;
  widgets.lbDialFunc = lbDialFunc != nullptr ? GTK_WIDGET(lbDialFunc) : nullptr;
  if (builder != nullptr) widgets.topPageExtra = GTK_WIDGET(gtk_builder_get_object(builder, "topPageExtra"));
  for (int i = 0; i < 4; ++i) {
    widgets.butFunc[i] = butFunc[i];
    widgets.butFuncImage[i] = butFuncImage[i];
  }
  widgets.pixbuf = pixbuf;
  // Escaping makes a "<" or "&" in the message show as itself instead of being read as markup. The
  // escaped copy lives only until showMessage returns.
  widgets.showMessage = [](const char* text) {
    gchar* markup = g_markup_escape_text(text, -1);
    showMessage(markup);
    g_free(markup);
  };
  extraFillHostContext(&hostContext, widgets, chain);
}
