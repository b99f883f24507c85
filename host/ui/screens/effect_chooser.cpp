// Choosing a plug-in for the edited slot (State_Load_Effect, page 10): the
// database list of the installed plug-ins by name and by vendor and, in its
// third view, of the extra modules, on the container page. The chosen one
// is loaded into the slot by a worker behind the wait page; "NO EFF"
// empties the slot.
#include "host/ui/screens/effect_chooser.h"

#include <glib/gi18n.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "host/board/board_operations.h"
#include "host/core/workers.h"
#include "host/pedals/extra.h"
#include "host/pedals/pedal.h"
#include "host/plugins/content_scans.h"
#include "host/plugins/effects_db.h"
#include "host/storage/board_files.h"
#include "host/ui/function_buttons.h"
#include "host/ui/main_window.h"
#include "host/ui/screens.h"
#include "host/ui/screen_workers.h"
#include "host/ui/screens/edited_slot.h"
#include "host/ui/screens/plugin_install.h"
#include "host/ui/screens/wait.h"
#include "host/ui/state_machine.h"
#include "widgets/database_list.h"

namespace {

constexpr int kRowsAround = 4;

State& chooser = State_Load_Effect;
constexpr StateWord<GtkWidget*> kList{State_Load_Effect, 0};  // data[0]: the list shown

GtkWidget* listWidget() { return kList.get(); }

// Of the system's extra modules, those installed in the extras folder.
gboolean extraInstalled(const gchar* name, gpointer) {
  const std::optional<std::string> bin = dB_Get_Extra_Binary(name);
  if (!bin || !extraIsModuleName(bin->c_str())) return FALSE;
  const std::string module = bin->substr(kExtraPrefixLength);
  return std::find(availExtrasList.begin(), availExtrasList.end(), module) != availExtrasList.end() ? TRUE : FALSE;
}

void chooserEnter() {
  EditedPedal edited;
  functionButtonClear(2);
  functionButtonSetType(0, kButtonLeft);
  functionButtonSetType(1, kButtonRight);
  if (edited) buttonSetLabel(butFunc[2], "NO EFF");
  functionButtonSetType(3, kButtonBack);
  GtkWidget* list = dblist_new(1, 0);
  dblist_set_items_after_and_before(list, kRowsAround);
  gtk_box_pack_start(GTK_BOX(gtk_builder_get_object(builder, "topPageContainer")), list, TRUE, TRUE, 0);
  gtk_widget_show(list);
  kList.set(list);
  dblist_set_extra_filter(list, extraInstalled, nullptr);
  dblist_set_database(list, effectsDB, mainDB);
  // The slot's own plug-in is the one selected when the list opens.
  dblist_select_item(list, edited && edited->title != nullptr ? edited->title : nullptr);
  uiSetDialFunction(_("SCROLL"));
}

int chooserDial(int step) {
  dblist_scroll(listWidget(), step);
  return 1;
}

// The file of the chosen plug-in or module; none for a vendor or an empty list.
std::optional<std::string> chosenPath() {
  GtkWidget* list = listWidget();
  if (dblist_confirm(list) != 1) return std::nullopt;
  gchar* item = dblist_get_cur_item(list);
  if (item == nullptr) return std::nullopt;
  const std::string name = item;
  g_free(item);
  return GTK_DBLIST(list)->view == DBLIST_EXTRAS ? dB_Get_Extra_Binary(name) : dB_Get_Effect_Binary(name);
}

void loadChosen() {
  const std::optional<std::string> path = chosenPath();
  if (!path) return;
  {
    EditedPedal edited;
    if (edited && edited->path != nullptr && *path == edited->path) {
      switchState(chooser.nextState);
      return;
    }
  }
  if (!uiStartLoadPedal(*path)) return;
  boardMarkChanged();
  uiShowWait("", chooser.nextState);
}

void chooserButton(int n) {
  switch (n) {
    case 0:
    case 1:
      dblist_change_mode(listWidget(), n == 0 ? -1 : 1);
      break;
    case 2: {
      EditedPedal edited;
      if (edited) uiStartWorker(threadUnloadEffectSaveAndChangeState, edited.slot());
      break;
    }
    case 3:
      if (dblist_back(listWidget()) == 1) switchState(chooser.nextState);
      break;
    case 4:
      loadChosen();
      break;
    default:
      break;
  }
}

void chooserLeave() {
  if (GtkWidget* list = listWidget()) gtk_widget_destroy(list);
  kList.clear();
}

}  // namespace

bool uiEffectChooserKey(guint keyval) { return uiDatabaseListKey(listWidget(), keyval); }

void uiOpenEffectChooser(State* back) {
  chooser.nextState = back;
  switchState(&chooser);
}

GtkWidget* uiEffectChooserList() { return kList.get(); }

void installEffectChooserScreen() {
  chooser.enter = chooserEnter;
  chooser.dial = chooserDial;
  chooser.button = chooserButton;
  chooser.leave = chooserLeave;
}
