// The host side of the extra modules: loading a ".ex" file, the JACK client
// the host opens for a module without one, destruction, the editor page's
// dispatchers, the host context and the dispatcher modules call back into.
//
// The host functions named like module exports (extraDestroy,
// extraEditorDialHandler, extraEditorButtonHandler) keep C++ linkage on
// purpose: the host program exports its symbols, and unmangled names would
// take the place of the modules' own functions of the same name.
#pragma once

#include <gtk/gtk.h>

#include <cstring>
#include <string>

#include "extras/common/kelvo_extra.h"

struct Chain;

// The one host context for all modules.
extern "C" HostContext hostContext;

// Boards name an extra module "extra:<path below the extras folder>".
inline constexpr char kExtraPrefix[] = "extra:";
inline constexpr std::size_t kExtraPrefixLength = sizeof(kExtraPrefix) - 1;
inline bool extraIsModuleName(const char* name) {
  return name != nullptr && std::strncmp(name, kExtraPrefix, kExtraPrefixLength) == 0;
}

// "extra:<path below the extras folder>" -> record, or none (with
// "Error loading module: %s" or "Error in 'extraInit': %s" printed, and
// why in `*whyNot` when given).
Pedal* extraLoad(const char* name, const char* skinName, std::string* whyNot = nullptr);

// The destroy entry of every extra: closes a host- or module-opened client
// with the last record of the instance, lets the module free its data,
// frees what the host allocated and closes the library with the last one.
void extraDestroy(Pedal* record);

// The editor page: call the module's entries; 0 when empty.
int extraEditorDialHandler(Pedal* record, int step);
int extraEditorButtonHandler(Pedal* record, int button, int released);
void extraShowEditor(Pedal* record);
void extraCloseEditor(Pedal* record);

// The code (EDITOR_ACTION_...) of editor button `button` of an extra; 0 for
// no pedal, a pedal that is no extra or a button outside 0..4.
int editorButtonAction(Pedal* record, int button);

// What fills the host context besides the chain.
struct HostContextWidgets {
  GdkColor* textBackColor = nullptr;
  GdkColor* textForeColor = nullptr;
  GtkWidget* lbPage = nullptr;
  GtkWidget* lbDialFunc = nullptr;
  GtkWidget* topPageExtra = nullptr;
  GtkWidget* butFunc[4] = {};
  GtkWidget* butFuncImage[4] = {};
  GdkPixbuf** pixbuf = nullptr;
  // Shows a plain text on the message screen (HOST_OP_SHOW_MESSAGE); [ui].
  void (*showMessage)(const char* text) = nullptr;
};

// Fills `context` from the path globals, the widgets and the chain (its
// master client, loop length) and sets hostDispatcher.
void extraFillHostContext(HostContext* context, const HostContextWidgets& widgets, Chain* chain);

// The dispatcher modules reach through the host context (ops 0 to 7).
extern "C" int hostDispatcher(int op, int index, void* out, float value);
