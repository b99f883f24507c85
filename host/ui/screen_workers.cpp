#include "host/ui/screen_workers.h"

#include <glib/gi18n.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "host/audio/chain.h"
#include "host/audio/chain_slots.h"
#include "host/board/board_operations.h"
#include "host/core/gdk_lock.h"
#include "host/core/workers.h"
#include "host/effects/effect_editor.h"
#include "host/pedals/extra.h"
#include "host/pedals/pedal.h"
#include "host/plugins/effects_db.h"
#include "host/storage/board_files.h"
#include "host/ui/board_page.h"
#include "host/ui/main_window.h"
#include "host/ui/screens/edited_slot.h"
#include "host/ui/screens/effect_editing.h"
#include "host/ui/screens/message.h"
#include "host/ui/screens/questions.h"
#include "host/ui/screens/wait.h"
#include "host/ui/state_machine.h"
#include "host/ui/ui_globals.h"
#include "widgets/pedal_widget.h"

namespace {

void setWaitLabel(const char* text) {
  if (lbWait != nullptr) gtk_label_set_text(lbWait, text);
}

// The loaded pedal's slot becomes the one the board view selects.
void selectLoadedSlot(int slot) {
  uiSelectSlot(slot);
  pageOffset = slot - slot % kSlotsPerPage;
  uiShowIndicatorPage();
  saveBoardInGlobalXML(kSaveAllSlots);
  updateBoardPedalsDisplacement();
  uiResetEffectParamPlace(slot);
}

// What the musician knows the pedal `name` as: an effect by its name in the
// effects database, else its file name; an extra by its module's name.
std::string shownPedalName(const std::string& name) {
  const bool extra = extraIsModuleName(name.c_str());
  if (!extra)
    if (std::optional<std::string> known = dB_Get_Effect_Name(name); known && !known->empty()) return *known;
  gchar* file = g_path_get_basename(name.c_str());
  std::string shown = file;
  g_free(file);
  if (extra) shown = shown.substr(0, shown.rfind('.'));
  return shown;
}

}  // namespace

void threadLoadPedal(std::string name) {
  const std::string shown = shownPedalName(name);
  int slot = 0;
  {
    GdkLock gdk;
    slot = uiEditedSlot();
    gchar* text = g_strdup_printf(_("Loading pedal %s..."), shown.c_str());
    setWaitLabel(text);
    g_free(text);
  }
  Chain* chain = masterChain;
  std::string whyNot;
  const int loaded = chain != nullptr && !name.empty() ? chainLoadPedal(chain, name.c_str(), slot, &whyNot) : -1;
  GdkLock gdk;
  if (loaded >= 0) {
    selectLoadedSlot(loaded);
    uiEndWait();
    return;
  }
  // The wait page turns into the message: which pedal could not load and
  // why, without the spinner, and nothing for the dial to do.
  std::string text = std::string(_("Error loading effect!")) + "\n" + shown;
  if (!whyNot.empty()) text += ": " + whyNot;
  uiShowMessageOnWaitPage(text.c_str(), uiWaitLeadsTo());
}

void threadUnloadEffectSaveAndChangeState(int slot) {
  threadUnloadEffect(slot);
  GdkLock gdk;
  saveBoardInGlobalXML(slot);
  boardMarkChanged();
  if (curState != nullptr) switchState(curState->nextState);
}

void threadCloseGUI(int slot) {
  if (Chain* chain = masterChain; chain != nullptr) {
    ChainSlotReader reading(chain);
    if (Pedal* pedal = uiSlotPedal(chain, slot)) effectCloseEditor(pedal);
  }
  GdkLock gdk;
  effEditorSocket = nullptr;  // the socket goes with the plug it held
  uiEndWait();
}

void threadProgramChanger(int slot) {
  Chain* chain = masterChain;
  if (chain == nullptr) return;
  // The reader keeps the pedal from going meanwhile. The program goes in
  // without the GDK lock (a first factory program pauses 200 ms, and the
  // screens must not wait for it); only the widget and the globals are
  // read and written under it.
  ChainSlotReader reading(chain);
  Pedal* pedal = nullptr;
  int shown = -1;
  {
    GdkLock gdk;
    pedal = uiSlotPedal(chain, slot);
    const int* waiting = slotEntry(lastSelectedProgram, slot);
    if (pedal == nullptr || pedal->widget == nullptr || waiting == nullptr) return;
    shown = stompa_get_cur_program(GTK_STOMPA(pedal->widget));
    if (shown != *waiting || shown == pedalProgramState(pedal).programListIndex) return;  // the user has moved on
  }
  boardApplyProgram(slot, shown);
  GdkLock gdk;
  if (int* waiting = slotEntry(lastSelectedProgram, slot); waiting != nullptr && *waiting == shown) *waiting = -1;
  // The working copy follows what plays, even when the edit view was left
  // before the change came.
  saveBoardInGlobalXML(slot);
}

bool uiStartLoadPedal(std::string name) {
  return uiStartWorkerTask([name = std::move(name)]() mutable { threadLoadPedal(std::move(name)); });
}

void uiShowBoardLoadFailure(const std::string& name) {
  GdkLock gdk;
  const std::string text =
      uiQuotedName(_("The board"), name, _("could not be loaded!\nThe board before it is still playing."));
  showMessage(text.c_str(), uiWaitLeadsTo());
}

void uiShowLoadedBoard() {
  GdkLock gdk;
  pageOffset = 0;
  uiShowIndicatorPage();
  updateBoardPedalsDisplacement();
  uiEndWait();
}
