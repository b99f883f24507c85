// An extra's pages in the host's real window: the window's widgets handed to
// the module as the host hands them, and its editor page opened as the
// extra editor screen opens it.
#pragma once

#include <gtk/gtk.h>

#include "host/core/gdk_lock.h"
#include "host/pedals/extra.h"
#include "host/ui/main_window.h"
#include "tests/ui/host_window.h"

namespace kelvo::test {

inline HostContextWidgets hostWindowWidgets() {
  EXPECT_TRUE(openHostWindow());
  HostContextWidgets w;
  w.textBackColor = &TextBackColor;
  w.textForeColor = &TextForeColor;
  w.lbPage = GTK_WIDGET(lbPage);
  w.lbDialFunc = GTK_WIDGET(lbDialFunc);
  w.topPageExtra = GTK_WIDGET(gtk_builder_get_object(builder, "topPageExtra"));
  for (int i = 0; i < 4; ++i) {
    w.butFunc[i] = butFunc[i];
    w.butFuncImage[i] = butFuncImage[i];
  }
  w.pixbuf = pixbuf;
  return w;
}

inline void openExtraEditorPage(Pedal* p) {
  GdkLock gdk;
  for (int i = 0; i < 4; ++i) gtk_button_set_label(GTK_BUTTON(butFunc[i]), "");
  gtk_label_set_text(lbDialFunc, "");
  extraShowEditor(p);
  gtk_notebook_set_current_page(topPageBook, kPageExtra);
}

}  // namespace kelvo::test
