// Fills the host context from the main window. Kept apart from the rest of
// the pedal library so that programs without the window (tests) never pull
// it in; it also keeps the functions exported to modules in the host
// program, which would otherwise be dropped as unused.
#include "host/pedals/extra.h"
#include "host/pedals/pedal.h"
#include "host/ui/main_window.h"

namespace {

// Referenced so that the linker keeps every function modules may call.
[[gnu::used]] void* const kExportedForModules[] = {
    reinterpret_cast<void*>(pedalGetListIndexFromUserProgramIndex),
    reinterpret_cast<void*>(pedalGetUserProgramIndexFromListIndex),
    reinterpret_cast<void*>(pedalGetUserProgramIDFromListIndex),
    reinterpret_cast<void*>(pedalGetUserProgramListIndexFromID),
    reinterpret_cast<void*>(pedalGetUserProgramName),
    reinterpret_cast<void*>(pedalGetUserProgramList),
    reinterpret_cast<void*>(pedalFreeUserProgramList),
    reinterpret_cast<void*>(pedalUpdateNumUserPrograms),
    reinterpret_cast<void*>(static_cast<int (*)(const char*)>(fileExists)),
    reinterpret_cast<void*>(static_cast<char* (*)(const char*)>(getFileNoExt)),
    reinterpret_cast<void*>(chainSetTempoBeat),
};

}  // namespace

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
  extraFillHostContext(&hostContext, widgets, chain);
}
