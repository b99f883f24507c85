// Removing installed plug-ins: the database list of them
// (State_Uninstall_Effect, page 10), the question (State_Uninstall_Effect_Confirmation)
// and, for a plug-in that came in a bundle, the choice between it alone and
// the whole bundle (State_Uninstall_Effect_Single_Or_Bundle). The uninstall
// command runs on a worker behind the wait page: a handler never waits
// for wine.
#include <glib/gi18n.h>
#include <gtk/gtk.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/audio/chain.h"
#include "host/core/globals.h"
#include "host/core/spawn.h"
#include "host/core/system_info.h"
#include "host/core/workers.h"
#include "host/pedals/pedal.h"
#include "host/plugins/content_scans.h"
#include "host/plugins/effects_db.h"
#include "host/ui/function_buttons.h"
#include "host/ui/main_window.h"
#include "host/ui/screens.h"
#include "host/ui/screens/behind_wait.h"
#include "host/ui/screens/message.h"
#include "host/ui/screens/plugin_install.h"
#include "host/ui/screens/questions.h"
#include "host/ui/state_machine.h"
#include "host/ui/ui_globals.h"
#include "widgets/database_list.h"

namespace {

State& uninstaller = State_Uninstall_Effect;
State& question = State_Uninstall_Effect_Confirmation;
State& bundleChoice = State_Uninstall_Effect_Single_Or_Bundle;

constexpr StateWord<GtkWidget*> kList{State_Uninstall_Effect, 0};  // data[0]: the list shown
constexpr std::size_t kMostNamesShown = 6;
constexpr std::size_t kMostCommand = 511;

// The bundle of the plug-in being uninstalled, while the choice is open.
struct BundleChoice {
  std::string bundle;
  std::vector<std::string> names;
  std::string chosen;
};
std::optional<BundleChoice> choice;

GtkWidget* list() { return kList.get(); }

void refreshList() {
  if (GtkWidget* l = list()) dblist_change_mode(l, 0);
}

// ---- removing files ---------------------------------------------------------

// The first non-empty ";"-separated field of an uninstall text, or none.
std::optional<std::string> firstCommand(const std::string& text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find(';', start);
    const std::string field = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!field.empty()) return field;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

// Runs the uninstall command under wine's own command interpreter, as one
// argument: no shell of ours reads it. True when it succeeded (or there
// was none to run).
bool runUninstallCommand(const std::optional<std::string>& text) {
  if (!text || text->size() < 7) return true;
  const std::optional<std::string> field = firstCommand(*text);
  if (!field) return true;
  const std::string command = (*field)[0] == '"' ? *field : "\"" + *field + "\"";
  if (command.size() > kMostCommand) {
    std::printf("KelvoHost: the uninstall command is too long to run\n");
    return false;
  }
  const int status = kelvo::runProgram(wineProgram(), {"wine", "cmd", "/c", command});
  if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  std::printf("KelvoHost: error in uninstaller!\n");
  return false;
}

// The slots whose pedal is one of the plug-ins `bins`.
std::vector<int> slotsUsing(const std::vector<std::string>& bins) {
  std::vector<int> slots;
  Chain* chain = masterChain;
  if (chain == nullptr) return slots;
  ChainSlotReader reading(chain);
  for (int slot = 0; slot < NUM_PEDAL_SLOTS; ++slot) {
    const Pedal* pedal = chainSlotPedal(chain, slot);
    if (pedal == nullptr || pedal->path == nullptr) continue;
    for (const std::string& bin : bins)
      if (bin == pedal->path) slots.push_back(slot);
  }
  return slots;
}

// The plug-in's file below the wine drive and its user programs. A file
// elsewhere (a plug-in of the system's packages) is not ours to delete.
void deletePluginFiles(const std::string& bin) {
  std::error_code ignored;
  if (std::optional<std::string> file = getAbsoluteBinaryPath(bin)) std::filesystem::remove(*file, ignored);
  gchar* base = g_path_get_basename(bin.c_str());
  std::filesystem::remove(USERPROGRAM_PATH + "/" + base + ".prg", ignored);
  g_free(base);
}

// Empties the slots using the plug-ins and deletes their files.
void removePlugins(const std::vector<std::string>& bins) {
  for (int slot : slotsUsing(bins)) threadUnloadEffectAndSave(slot);
  for (const std::string& bin : bins) deletePluginFiles(bin);
}

std::vector<std::string> binariesOf(const std::vector<std::string>& names) {
  std::vector<std::string> bins;
  for (const std::string& name : names)
    if (std::optional<std::string> bin = dB_Get_Effect_Binary(name)) bins.push_back(*bin);
  return bins;
}

bool insideWineDrive(const std::string& name) {
  const std::optional<std::string> bin = dB_Get_Effect_Binary(name);
  return bin && getAbsoluteBinaryPath(*bin).has_value();
}

// Runs `work` behind the wait page; then `done` with its result, and the
// uninstaller again (or a message saying why not).
void uninstallBehindWait(std::function<bool()> work, std::function<void()> done, State* next) {
  auto succeeded = std::make_shared<bool>(false);
  uiRunBehindWait(
      _("PLEASE WAIT..."), [work, succeeded] { *succeeded = work(); },
      [succeeded, done, next](bool stillWaiting) {
        if (*succeeded) done();
        if (!stillWaiting) return;
        switchState(next);
        if (!*succeeded) showMessage(_("The uninstaller of this plug-in failed.\nNothing was removed."));
      });
}

// ---- the list ---------------------------------------------------------------

void uninstallerEnter() {
  functionButtonSetType(0, kButtonLeft);
  functionButtonSetType(1, kButtonRight);
  buttonSetLabel(butFunc[2], "OTHER");
  functionButtonSetType(3, kButtonBack);
  if (list() == nullptr) {
    GtkWidget* l = dblist_new(0, 0);
    dblist_set_items_after_and_before(l, 4);
    dblist_set_database(l, effectsDB, mainDB);
    gtk_box_pack_start(GTK_BOX(gtk_builder_get_object(builder, "topPageContainer")), l, TRUE, TRUE, 0);
    gtk_widget_show(l);
    kList.set(l);
  }
  uiSetTitle(_("UNINSTALL PLUG-INS"));
  uiSetDialFunction(_("SCROLL"));
}

int uninstallerDial(int step) {
  dblist_scroll(list(), step);
  return 1;
}

void uninstallerButton(int n) {
  switch (n) {
    case 0:
    case 1:
      dblist_change_mode(list(), n == 0 ? -1 : 1);
      break;
    case 2:
      uiShowBrowseWarning(&uninstaller);
      break;
    case 3:
      if (dblist_back(list()) == 1) {
        gtk_widget_destroy(list());
        kList.clear();
        switchState(&State_Utility);
      }
      break;
    case 4:
      if (dblist_confirm(list()) == 1) {
        gchar* item = dblist_get_cur_item(list());
        if (item == nullptr) return;
        selectedItemName = item;
        g_free(item);
        question.nextState = &uninstaller;
        switchState(&question);
      }
      break;
    default:
      break;
  }
}

// ---- the question -------------------------------------------------------------

void questionEnter() {
  gchar* text = g_markup_printf_escaped("%s\n<b>'%s'</b> ?", _("Do you want to uninstall"), selectedItemName.c_str());
  std::string markup = text;
  g_free(text);
  if (!insideWineDrive(selectedItemName))
    markup += std::string("\n\n") + _("Its file belongs to the system and stays:\nonly its entry and user programs go.");
  uiShowQuestion(question, markup);
}

void uninstallAlone(const std::string& name) {
  uninstallBehindWait([name] { return uninstallEffects({name}) == 0; },
                      [name] {
                        dB_Remove_Effect(name);
                        refreshList();
                      },
                      &uninstaller);
}

void questionButton(int n) {
  if (n == 3) {
    switchState(&uninstaller);
    return;
  }
  if (n != 0) return;
  std::optional<std::string> bundle;
  std::vector<std::string> names;
  if (dB_Check_Remove_Effect(selectedItemName, &bundle, &names) < 2 || !bundle) {
    uninstallAlone(selectedItemName);
    return;
  }
  choice = BundleChoice{*bundle, names, selectedItemName};
  switchState(&bundleChoice);
}

void questionLeave() { uiDestroyStatePopup(question); }

// ---- one plug-in or the whole bundle ----------------------------------------

std::string bundleText(const BundleChoice& c) {
  gchar* head = g_markup_printf_escaped("<b>'%s'</b> is part of <b>'%s'</b> :\n\n", c.chosen.c_str(), c.bundle.c_str());
  std::string text = head;
  g_free(head);
  const bool many = c.names.size() > kMostNamesShown;
  for (std::size_t i = 0; i < c.names.size() && i < kMostNamesShown; ++i) {
    gchar* line = g_markup_printf_escaped(many ? "- <b>%s</b>\n" : "- %s\n", c.names[i].c_str());
    text += line;
    g_free(line);
  }
  if (many) {
    gchar* rest = g_strdup_printf(_("and other %d.\n"), static_cast<int>(c.names.size() - kMostNamesShown));
    text += rest;
    g_free(rest);
  }
  return text + "\n" + _("Do you want to uninstall the <b>SINGLE</b> effect or <b>ALL</b> the bundle?");
}

void bundleChoiceEnter() {
  functionButtonsClear(2, 2);
  buttonSetLabel(butFunc[0], "SINGLE");
  buttonSetLabel(butFunc[1], "ALL");
  functionButtonSetType(3, kButtonBack);
  if (choice) uiShowStatePopup(bundleChoice, bundleText(*choice));
}

// SINGLE: only this plug-in's file goes; the bundle's uninstaller is not run.
void removeSingle(const std::string& name) {
  uninstallBehindWait(
      [name] {
        removePlugins(binariesOf({name}));
        return true;
      },
      [name] {
        dB_Remove_Effect(name);
        refreshList();
      },
      question.nextState);
}

void bundleChoiceButton(int n) {
  if (!choice) return;
  const BundleChoice c = *choice;
  switch (n) {
    case 0:
      choice.reset();
      removeSingle(c.chosen);
      break;
    case 1:
      choice.reset();
      uninstallBehindWait([names = c.names] { return uninstallEffects(names) == 0; },
                          [bundle = c.bundle] {
                            dB_Remove_Effect_Bundle(bundle);
                            refreshList();
                          },
                          question.nextState);
      break;
    case 3:
      choice.reset();
      switchState(question.nextState);
      break;
    default:
      break;
  }
}

void bundleChoiceLeave() {
  choice.reset();
  uiDestroyStatePopup(bundleChoice);
}

}  // namespace

int uninstallEffects(const std::vector<std::string>& names) {
  if (names.empty()) return 1;
  // The slots are emptied only once the command succeeded, so a failed
  // uninstall leaves the board as it was.
  if (!runUninstallCommand(dB_Get_Uninstall_String(names.front()))) return 1;
  removePlugins(binariesOf(names));
  return 0;
}

bool uiDatabaseListKey(GtkWidget* list, guint keyval) {
  const guint32 c = gdk_keyval_to_unicode(keyval);
  if (list == nullptr || c == 0 || c > 127 || !g_ascii_isalnum(static_cast<gchar>(c))) return false;
  dblist_search_from_keyboard_input(list, static_cast<gchar>(c));
  return true;
}

bool uiUninstallListKey(guint keyval) { return uiDatabaseListKey(list(), keyval); }

GtkWidget* uiUninstallerList() { return kList.get(); }

void uiOpenUninstaller(State* back) {
  uninstaller.nextState = back;
  switchState(&uninstaller);
}

void installPluginUninstallScreens() {
  uninstaller.enter = uninstallerEnter;
  uninstaller.dial = uninstallerDial;
  uninstaller.button = uninstallerButton;
  question.enter = questionEnter;
  question.button = questionButton;
  question.leave = questionLeave;
  bundleChoice.enter = bundleChoiceEnter;
  bundleChoice.button = bundleChoiceButton;
  bundleChoice.leave = bundleChoiceLeave;
}
