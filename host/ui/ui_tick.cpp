#include "host/ui/ui_tick.h"

#include <glib/gi18n.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "host/audio/chain.h"
#include "host/audio/controller_assignments.h"
#include "host/board/board_operations.h"
#include "host/core/gdk_lock.h"
#include "host/core/globals.h"
#include "host/core/workers.h"
#include "host/effects/effect_face.h"
#include "host/effects/effect_restart.h"
#include "host/pedals/pedal.h"
#include "host/storage/atomic_file.h"
#include "host/storage/board_settings.h"
#include "host/storage/global_settings.h"
#include "host/ui/audio_server_loss.h"
#include "host/ui/board_page.h"
#include "host/ui/input.h"
#include "host/ui/main_window.h"
#include "host/ui/screens/message.h"
#include "host/ui/screens/popups.h"
#include "host/ui/screens/program_mode.h"
#include "host/ui/screens/user_programs.h"
#include "host/ui/state_machine.h"
#include "host/ui/ui_globals.h"
#include "widgets/pedal_widget.h"
#include "widgets/vumeter.h"

namespace {

constexpr int kProgramLoadTicks = 9;  // the program under the dial loads 0.4 s after the last step

double heldLevel[2] = {0, 0};
// Slots whose dead plug-in a worker is removing or restarting: a late
// report of the same death starts no second worker.
std::vector<bool> removalPending;

// The meters show 100 + 4 x the peak in dB of full scale, rising at once
// and falling by 2 per tick. A level that stays where it is holds the meter
// (falling from it only to rise again next tick, it would flicker).
void updateMeters() {
  Chain* chain = masterChain;
  if (chain == nullptr) return;
  for (int k = 0; k < 2; ++k) {
    const double level = 100.0 + 40.0 * std::log10(chain->peakLevel[k].load(std::memory_order_relaxed));
    heldLevel[k] = level >= heldLevel[k] ? level : std::max(0.0, heldLevel[k] - 2.0);
    if (vu[k] != nullptr) gtk_vumeter_set_level(GTK_VUMETER(vu[k]), static_cast<int>(heldLevel[k]));
  }
}

void applyProgramUnderManagerCursor(Chain* chain, int slot) {
  if (boardApplyProgram(slot, uiUserProgramManagerCursor()) != BoardStatus::kDone) return;
  Pedal* pedal = uiSlotPedal(chain, slot);
  if (pedal != nullptr && pedal->widget != nullptr)
    stompa_set_program(GTK_STOMPA(pedal->widget), pedalProgramState(pedal).programListIndex);
}

void autoLoadPrograms() {
  Chain* chain = masterChain;
  if (boardSettings.loadProgramWhileScrolling == 0 || chain == nullptr) return;
  ChainSlotReader reading(chain);
  for (std::size_t slot = 0; slot < effProgChanged.size(); ++slot) {
    int& counter = effProgChanged[slot];
    if (counter <= 0 || ++counter <= kProgramLoadTicks) continue;
    counter = -1;
    if (curState == &State_ProgramMode_Edit)
      uiStartProgramChange(static_cast<int>(slot));
    else if (curState == &State_Manage_User_Programs)
      applyProgramUnderManagerCursor(chain, static_cast<int>(slot));
  }
}

void setPending(int slot, bool pending) {
  if (slot >= 0 && static_cast<std::size_t>(slot) < removalPending.size())
    removalPending[static_cast<std::size_t>(slot)] = pending;
}

void tellRemoved() {
  showMessage(_("Plugin terminated unexpectedly!\nIt will be removed from the effect chain."), &State_ProgramMode);
}

void removeDeadPlugin(int slot) {
  threadUnloadEffect(slot);
  GdkLock gdk;
  setPending(slot, false);
}

// A restarted pedal is told by a message that goes by itself, so that no
// footswitch press is needed on stage; a plug-in that keeps dying is
// removed and told as without the setting.
void restartDeadPlugin(int slot) {
  const EffectRestartResult result = effectRestartDeadClient(masterChain, slot, [] { return HOST_RUNNING != 0; });
  GdkLock gdk;
  setPending(slot, false);
  for (int s : result.slots) setPending(s, false);
  if (HOST_RUNNING == 0) return;
  if (result.outcome == EffectRestartOutcome::kRestarted)
    uiShowNotice(window, _("Plugin terminated unexpectedly!\nIt was restarted."));
  else if (result.outcome == EffectRestartOutcome::kGaveUp)
    tellRemoved();
}

bool sameClient(const Pedal* a, const Pedal* b) {
  return a != nullptr && b != nullptr && a->kind == PEDAL_KIND_EFFECT && b->kind == PEDAL_KIND_EFFECT &&
         std::strcmp(a->clientName, b->clientName) == 0;
}

// Starts a worker for every slot whose effect client has left the server;
// with `restart`, one for all the clones of a client. True when one started.
// A dead client in a slot whose worker still runs is looked at again on
// the next tick: a client a restart has just put in may have died already.
bool startHandlingDeadPlugins(Chain* chain, bool restart) {
  if (chain->client.get() == nullptr) return false;
  removalPending.resize(static_cast<std::size_t>(chain->numSlots), false);
  bool found = false;
  ChainSlotReader reading(chain);
  for (int slot = 0; slot < chain->numSlots; ++slot) {
    Pedal* pedal = chainSlotPedal(chain, slot);
    if (pedal == nullptr || pedal->kind != PEDAL_KIND_EFFECT || pedal->clientName == nullptr) continue;
    if (chainPedalIsOnServer(chain, pedal)) continue;
    if (removalPending[static_cast<std::size_t>(slot)]) {
      PIPE_SIGNAL = 1;
      continue;
    }
    if (!uiStartWorker(restart ? restartDeadPlugin : removeDeadPlugin, slot)) continue;
    setPending(slot, true);
    if (restart)
      for (int clone = slot + 1; clone < chain->numSlots; ++clone)
        if (sameClient(chainSlotPedal(chain, clone), pedal)) setPending(clone, true);
    found = true;
  }
  return found;
}

// A plug-in client that died is started again in its slot by a worker when
// the settings ask for it, else taken out of its slot by a worker and the
// user told; the other slots stay as they are.
void removeDeadPlugins() {
  Chain* chain = masterChain;
  if (PIPE_SIGNAL.exchange(0) == 0 || chain == nullptr || uiAudioServerRecovering()) return;
  const bool restart = globalSettings.restartCrashedPlugins != 0;
  if (!startHandlingDeadPlugins(chain, restart)) return;
  effEditorSocket = nullptr;  // the editor went with its client
  if (!restart) tellRemoved();
}

// Saves that fail are told once per kind of failure, while it lasts: once
// every file saves again, a new failure is told again. Saves keep being
// tried at every change. A screen that waits for a worker or an answer is
// not interrupted: the notice waits for the next screen.
SaveFailure toldSaveFailure = SaveFailure::kNone;

void tellUnsavedChanges() {
  const SaveFailure failure = saveFailureInForce();
  if (failure == SaveFailure::kNone) toldSaveFailure = SaveFailure::kNone;
  if (failure == SaveFailure::kNone || failure == toldSaveFailure) return;
  if (curState == nullptr || curState == &State_Wait || curState == &State_Wait_Boot || curState == &State_Message)
    return;
  toldSaveFailure = failure;
  showMessage(failure == SaveFailure::kFull ? _("The data folder is full: changes are not being saved!")
                                            : _("The data folder cannot be written: changes are not being saved!"));
}

}  // namespace

void uiTick() {
  updateMeters();
  inputTick();
  uiPageSlideStep();
  uiPopupTick();
  autoLoadPrograms();
  effectFacesTick(masterChain);  // every pedal face follows its values within a tick of their change
  uiAudioServerTick();  // before the dead plug-ins: a lost server takes them all
  removeDeadPlugins();
  tellUnsavedChanges();
}

void uiTickReset() {
  heldLevel[0] = heldLevel[1] = 0;
  removalPending.clear();
  toldSaveFailure = SaveFailure::kNone;
}
