#include "host/ui/ui_tick.h"

#include <glib/gi18n.h>
#include <gtk/gtk.h>
#include <jack/jack.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "host/audio/chain.h"
#include "host/audio/controller_assignments.h"
#include "host/board/board_operations.h"
#include "host/core/gdk_lock.h"
#include "host/core/globals.h"
#include "host/core/workers.h"
#include "host/pedals/pedal.h"
#include "host/storage/board_settings.h"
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
// Slots whose dead plug-in a worker is removing: a late report of the same
// death starts no second removal.
std::vector<bool> removalPending;

// The meters show 100 + 4 x the peak in dB of full scale, rising at once
// and falling by 2 per tick.
void updateMeters() {
  Chain* chain = masterChain;
  if (chain == nullptr) return;
  for (int k = 0; k < 2; ++k) {
    const double level = 100.0 + 40.0 * std::log10(chain->peakLevel[k].load(std::memory_order_relaxed));
    heldLevel[k] = level > heldLevel[k] ? level : std::max(0.0, heldLevel[k] - 2.0);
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

// The port that shows a client is still there: its first output, or for a
// plug-in without outputs its first input or MIDI input.
std::string livenessPort(const Pedal* pedal) {
  const char* port = pedal->numOutputs > 0 ? "out1" : pedal->numInputs > 0 ? "in1" : "midi-in";
  return std::string(pedal->clientName) + ":" + port;
}

void removeDeadPlugin(int slot) {
  threadUnloadEffect(slot);
  GdkLock gdk;
  if (static_cast<std::size_t>(slot) < removalPending.size()) removalPending[static_cast<std::size_t>(slot)] = false;
}

bool startRemovingDeadPlugins(Chain* chain) {
  jack_client_t* client = chain->client.get();
  if (client == nullptr) return false;
  removalPending.resize(static_cast<std::size_t>(chain->numSlots), false);
  bool found = false;
  ChainSlotReader reading(chain);
  for (int slot = 0; slot < chain->numSlots; ++slot) {
    Pedal* pedal = chainSlotPedal(chain, slot);
    if (pedal == nullptr || pedal->kind != PEDAL_KIND_EFFECT || pedal->clientName == nullptr) continue;
    if (removalPending[static_cast<std::size_t>(slot)]) continue;
    if (jack_port_by_name(client, livenessPort(pedal).c_str()) != nullptr) continue;
    if (!uiStartWorker(removeDeadPlugin, slot)) continue;
    removalPending[static_cast<std::size_t>(slot)] = true;
    found = true;
  }
  return found;
}

// A plug-in client that died is taken out of its slot by a worker and the
// user is told; the other slots stay as they are.
void removeDeadPlugins() {
  Chain* chain = masterChain;
  if (PIPE_SIGNAL.exchange(0) == 0 || chain == nullptr) return;
  if (!startRemovingDeadPlugins(chain)) return;
  effEditorSocket = nullptr;
  showMessage(_("Plugin terminated unexpectedly!\nIt will be removed from the effect chain."), &State_ProgramMode);
}

}  // namespace

void uiTick() {
  updateMeters();
  inputTick();
  uiPageSlideStep();
  uiPopupTick();
  autoLoadPrograms();
  removeDeadPlugins();
}

void uiTickReset() {
  heldLevel[0] = heldLevel[1] = 0;
  removalPending.clear();
}
