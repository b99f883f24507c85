// Choosing a plug-in for the edited slot (State_Load_Effect, page 10): a
// list of the installed effects and, in its second view, of the installed
// extras, on the container page. The selected one is loaded into the slot
// by a worker behind the wait page; "NO EFF" empties the slot.
#include "host/ui/screen_workers.h"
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
#include "host/ui/screens/edited_slot.h"
#include "host/ui/screens/wait.h"
#include "host/ui/state_machine.h"
#include "widgets/animated_list.h"

namespace {

constexpr int kRowsAround = 4;
constexpr std::size_t kMostRows = 100000;

State& chooser = State_Load_Effect;
constexpr StateWord<GtkWidget*> kList{State_Load_Effect, 0};  // data[0]: the list shown

enum View { kEffects = 0, kExtras = 1, kViews = 2 };

struct Choices {
  std::vector<std::string> names[kViews];
  int view = kEffects;
  int current = 0;
};
Choices choices;

GtkWidget* listWidget() { return kList.get(); }

// The extras of the system database whose module is installed.
std::vector<std::string> installedExtras() {
  std::vector<std::string> names;
  for (const std::string& name : dbQueryTexts(mainDB, "SELECT Name FROM extras ORDER BY rowid", {}, kMostRows)) {
    const std::optional<std::string> bin = dB_Get_Extra_Binary(name);
    if (!bin || !extraIsModuleName(bin->c_str())) continue;
    const std::string module = bin->substr(kExtraPrefixLength);
    if (std::find(availExtrasList.begin(), availExtrasList.end(), module) != availExtrasList.end())
      names.push_back(name);
  }
  return names;
}

std::optional<std::string> pluginFileOf(int view, const std::string& name) {
  return view == kExtras ? dB_Get_Extra_Binary(name) : dB_Get_Effect_Binary(name);
}

// The slot's own plug-in is the one selected when the list opens.
void selectSlotsPlugin(const Pedal* pedal) {
  choices.view = pedal != nullptr && pedal->kind == PEDAL_KIND_EXTRA ? kExtras : kEffects;
  choices.current = 0;
  if (pedal == nullptr || pedal->path == nullptr) return;
  const std::vector<std::string>& names = choices.names[choices.view];
  if (choices.view == kEffects) {
    // An effect's file names one row of the database: one query, not one a name.
    const std::optional<std::string> name = dB_Get_Effect_Name(pedal->path);
    const auto found = name ? std::find(names.begin(), names.end(), *name) : names.end();
    if (found != names.end()) choices.current = static_cast<int>(found - names.begin());
    return;
  }
  for (std::size_t i = 0; i < names.size(); ++i)
    if (pluginFileOf(choices.view, names[i]) == std::string(pedal->path)) choices.current = static_cast<int>(i);
}

void showView() {
  const std::vector<std::string>& names = choices.names[choices.view];
  std::vector<const gchar*> texts;
  for (const std::string& name : names) texts.push_back(name.c_str());
  anilist_set_item_list(listWidget(), texts.data(), static_cast<gint>(texts.size()));
  anilist_set_item(listWidget(), choices.current);
}

void chooserEnter() {
  EditedPedal edited;
  functionButtonClear(2);
  functionButtonSetType(0, kButtonLeft);
  functionButtonSetType(1, kButtonRight);
  if (edited) buttonSetLabel(butFunc[2], "NO EFF");
  functionButtonSetType(3, kButtonBack);
  choices.names[kEffects] = dbQueryTexts(effectsDB, "SELECT Name FROM effects ORDER BY Name", {}, kMostRows);
  choices.names[kExtras] = installedExtras();
  selectSlotsPlugin(edited.get());
  GtkWidget* list = anilist_new();
  anilist_set_items_after_and_before(list, kRowsAround);
  gtk_box_pack_start(GTK_BOX(gtk_builder_get_object(builder, "topPageContainer")), list, TRUE, TRUE, 0);
  gtk_widget_show(list);
  kList.set(list);
  showView();
  uiSetDialFunction(_("SCROLL"));
}

int chooserDial(int step) {
  const int count = static_cast<int>(choices.names[choices.view].size());
  const int target = choices.current + step;
  if (target < 0 || target >= count) return 0;
  choices.current = target;
  anilist_scroll(listWidget(), step);
  return 1;
}

void changeView(int step) {
  choices.view = (choices.view + step + kViews) % kViews;
  choices.current = 0;
  showView();
}

void loadChosen() {
  const std::vector<std::string>& names = choices.names[choices.view];
  if (choices.current < 0 || choices.current >= static_cast<int>(names.size())) return;
  const std::optional<std::string> path = pluginFileOf(choices.view, names[static_cast<std::size_t>(choices.current)]);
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
      changeView(-1);
      break;
    case 1:
      changeView(1);
      break;
    case 2: {
      EditedPedal edited;
      if (edited) uiStartWorker(threadUnloadEffectSaveAndChangeState, edited.slot());
      break;
    }
    case 3:
      switchState(chooser.nextState);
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
