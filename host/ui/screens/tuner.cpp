// The tuner screen (notebook page 6, the extra editor page). A tuner that
// stands in a slot of the board is shown as it is; otherwise this screen
// loads the tuner module for the visit, on a worker behind the wait page:
// the instrument input goes to the tuner and, unless the tuner's flag keeps
// it open, no longer to the board. Leaving destroys that tuner on a worker
// and opens the input again. Any button leaves; the dial does nothing.
#include <glib/gi18n.h>
#include <glib.h>
#include <jack/jack.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "extras/common/kelvo_tuner.h"
#include "host/audio/chain.h"
#include "host/core/gdk_lock.h"
#include "host/core/globals.h"
#include "host/core/workers.h"
#include "host/pedals/extra.h"
#include "host/pedals/pedal.h"
#include "host/storage/global_settings.h"
#include "host/ui/function_buttons.h"
#include "host/ui/main_window.h"
#include "host/ui/screens/menu_screens.h"
#include "host/ui/screens/wait.h"
#include "host/ui/state_machine.h"

namespace {

constexpr StateWord<Pedal*> kShownTuner{State_Tuner, 0};  // data[0]: the tuner shown
constexpr StateWord<int> kBoardsTuner{State_Tuner, 1};     // data[1]: 1 when it stands in a slot of the board

// A tuner this screen loaded goes on a worker; the next visit's load waits
// until it has gone (both register the same client name).
std::mutex tunerGoing;
std::condition_variable tunerGone;
int tunersGoing = 0;

Pedal* shownTuner() { return kShownTuner.get(); }

void setShownTuner(Pedal* tuner, int boards) {
  kShownTuner.set(tuner);
  kBoardsTuner.set(boards);
}

bool isTuner(const Pedal* pedal) {
  return pedal != nullptr && pedal->path != nullptr && std::strcmp(pedal->path, TUNER_MODULE_NAME) == 0;
}

// The board's own tuner; read inside a ChainSlotReader.
Pedal* boardTuner(Chain* chain) {
  for (int slot = 0; slot < chain->numSlots; ++slot)
    if (Pedal* pedal = chainSlotPedal(chain, slot); isTuner(pedal)) return pedal;
  return nullptr;
}

// [worker] The instrument input to the tuner's input, under the chain
// lock so that no wiring pass runs between (a pass owns the capture ports'
// connections).
void feedInstrument(Chain* chain, Pedal* tuner) {
  if (tuner->clientName == nullptr) return;
  const std::string instrument = chainCapturePortName(chain, 0);
  const std::string input = std::string(tuner->clientName) + ":in1";
  ChainLock lock(chain);
  if (!instrument.empty() && jack_connect(chain->client.get(), instrument.c_str(), input.c_str()) != 0)
    std::printf("Tuner: cannot connect %s to %s\n", instrument.c_str(), input.c_str());
}

// [worker] Destroys a tuner this screen loaded and opens the instrument
// input to the board again.
void destroyOwnTuner(Chain* chain, Pedal* tuner) {
  pedalDestroy(tuner);
  if (chain != nullptr && chain->muteGuitarInput.load() != 0) chainSetMuteGuitarInput(chain, 0);
}

void destroyOwnTunerCounted(Chain* chain, Pedal* tuner) {
  destroyOwnTuner(chain, tuner);
  std::lock_guard<std::mutex> guard(tunerGoing);
  --tunersGoing;
  tunerGone.notify_all();
}

void startDestroying(Pedal* tuner) {
  Chain* chain = masterChain;
  {
    std::lock_guard<std::mutex> guard(tunerGoing);
    ++tunersGoing;
  }
  if (!uiStartWorkerTask([chain, tuner] { destroyOwnTunerCounted(chain, tuner); })) {
    // The host is ending: teardown takes the process and the server down.
    std::lock_guard<std::mutex> guard(tunerGoing);
    --tunersGoing;
  }
}

void waitUntilEarlierTunerGone() {
  std::unique_lock<std::mutex> guard(tunerGoing);
  tunerGone.wait(guard, [] { return tunersGoing == 0; });
}

// [worker] Loads the tuner like a pedal, feeds it and comes back to this
// screen; a tuner that cannot be loaded returns to the next state at once.
void loadTuner(Chain* chain, const std::string& skin) {
  waitUntilEarlierTunerGone();
  Pedal* tuner = extraLoad(TUNER_MODULE_NAME, skin.c_str());
  if (tuner != nullptr) {
    if (!tunerKeepsInstrumentInput(tuner)) chainSetMuteGuitarInput(chain, 1);
    feedInstrument(chain, tuner);
  }
  bool shown = false;
  {
    GdkLock gdk;
    const bool waiting = HOST_RUNNING && curState == &State_Wait;
    if (tuner == nullptr) {
      if (waiting) switchState(State_Tuner.nextState);
      return;
    }
    if (waiting) {
      setShownTuner(tuner, 0);
      switchState(&State_Tuner);
    }
    shown = curState == &State_Tuner && shownTuner() == tuner;
    if (!shown) {
      if (shownTuner() == tuner) setShownTuner(nullptr, 0);
      std::lock_guard<std::mutex> guard(tunerGoing);
      ++tunersGoing;
    }
  }
  // Something else took the screen meanwhile: nobody shows this tuner.
  if (!shown) destroyOwnTunerCounted(chain, tuner);
}

void startLoading(Chain* chain) {
  gchar* file = g_path_get_basename(TUNER_MODULE_NAME);
  gchar* text = g_strdup_printf(_("Loading pedal %s..."), file);
  uiShowWait(text, State_Tuner.nextState);
  g_free(text);
  g_free(file);
  std::string skin = globalSettings.skinName;
  if (!uiStartWorkerTask([chain, skin] { loadTuner(chain, skin); })) switchState(State_Tuner.nextState);
}

void tunerEnter() {
  functionButtonsClear(0, 2);
  functionButtonSetType(3, kButtonBack);
  if (Pedal* own = shownTuner(); own != nullptr && kBoardsTuner.get() == 0) {
    extraShowEditor(own);  // loaded for this visit
    return;
  }
  Chain* chain = masterChain;
  if (chain == nullptr) {
    switchState(State_Tuner.nextState);
    return;
  }
  {
    ChainSlotReader reading(chain);
    if (Pedal* tuner = boardTuner(chain)) {
      setShownTuner(tuner, 1);
      extraShowEditor(tuner);
      return;
    }
  }
  startLoading(chain);
}

void tunerButton(int) { switchState(State_Tuner.nextState); }

void leaveBoardsTuner(Pedal* tuner) {
  Chain* chain = masterChain;
  if (chain == nullptr) return;
  ChainSlotReader reading(chain);
  if (boardTuner(chain) != tuner) return;  // no longer on the board
  extraCloseEditor(tuner);
  pedalSetActive(tuner, 0);
}

void tunerLeave() {
  Pedal* tuner = shownTuner();
  if (tuner == nullptr) return;
  const bool boards = kBoardsTuner.get() != 0;
  setShownTuner(nullptr, 0);
  if (boards) {
    leaveBoardsTuner(tuner);
    return;
  }
  extraCloseEditor(tuner);  // the page goes at once, the module with the worker
  startDestroying(tuner);
}

}  // namespace

void uiOpenTuner(State* back) {
  State_Tuner.nextState = back;
  switchState(&State_Tuner);
}

Pedal* uiShownTuner() { return kShownTuner.get(); }
bool uiShownTunerIsTheBoards() { return kBoardsTuner.get() != 0; }
void uiResetTunerScreen() { setShownTuner(nullptr, 0); }

void installTunerScreen() {
  State_Tuner.enter = tunerEnter;
  State_Tuner.button = tunerButton;
  State_Tuner.leave = tunerLeave;
}
