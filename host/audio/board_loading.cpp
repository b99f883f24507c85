// Loading a board into the chain: every slot is emptied, the board's pedals
// are loaded (or cloned) with their programs and states, and audio and MIDI
// are wired once for the whole board.
#include "host/audio/board_loading.h"

#include <libintl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "extras/common/kelvo_extra.h"
#include "host/audio/chain_slots.h"
#include "host/audio/controller_assignments.h"
#include "host/core/gdk_lock.h"
#include "host/core/lock_order.h"
#include "host/core/sigpipe_block.h"
#include "host/pedals/extra.h"
#include "host/pedals/pedal.h"
#include "host/storage/global_settings.h"

namespace {

std::atomic<BoardLoadMessageHandler> messageHandler{nullptr};

// The phases of the last load, kept for the benchmarks.
std::mutex phasesLock;
BoardLoadPhases lastPhases;

// Times the phases of one load, one after another.
class PhaseClock {
 public:
  // Adds the time since the last mark to `phase`.
  void mark(double BoardLoadPhases::*phase) {
    const auto now = std::chrono::steady_clock::now();
    phases_.*phase += std::chrono::duration<double, std::milli>(now - last_).count();
    last_ = now;
  }
  void publish() {
    phases_.total = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
    std::lock_guard<std::mutex> guard(phasesLock);
    lastPhases = phases_;
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), last_ = start_;
  BoardLoadPhases phases_;
};

void showMessage(const std::string& text) {
  if (BoardLoadMessageHandler handler = messageHandler.load(); handler != nullptr) handler(text.c_str());
}

// Numbers a board written by hand may lack count as 0.
int number(const std::optional<std::string>& text) { return text ? std::atoi(text->c_str()) : 0; }

std::string fileNamePart(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Frame 0, bar 1 beat 1 tick 0 of a 4/4 bar at 120 beats per minute; stopped.
void resetTransport(Chain* chain) {
  jack_client_t* client = chain->client.get();
  if (client == nullptr) return;
  jack_position_t position = chainBarOnePosition();
  jack_transport_reposition(client, &position);
  jack_transport_stop(client);
}

// Starting effect clients takes most of a board load, so every plug-in file
// of the board is started at once, and the slots take them in order. Only
// effects: extra modules load into the host one after another.
class EffectPrefetch {
 public:
  EffectPrefetch(const std::vector<BoardSlotRecord>& slots, std::size_t numSlots) {
    for (std::size_t slot = 0; slot < numSlots && slot < slots.size(); ++slot) {
      const std::optional<std::string>& effect = slots[slot].effect;
      if (!effect || effect->empty() || extraIsModuleName(effect->c_str()) || pending_.count(*effect) != 0) continue;
      pending_.emplace(*effect, std::async(std::launch::async, [path = *effect, skin = globalSettings.skinName] {
                         return pedalLoad(path.c_str(), skin.c_str());
                       }));
    }
  }
  // Loads no slot took (none, unless a slot failed before its turn) go.
  ~EffectPrefetch() {
    for (auto& entry : pending_)
      if (entry.second.valid())
        if (Pedal* pedal = entry.second.get(); pedal != nullptr) pedalDestroy(pedal);
  }
  EffectPrefetch(const EffectPrefetch&) = delete;
  EffectPrefetch& operator=(const EffectPrefetch&) = delete;

  // The started load of `path`, once; none when it was not started here.
  std::optional<Pedal*> take(const std::string& path) {
    auto found = pending_.find(path);
    if (found == pending_.end() || !found->second.valid()) return std::nullopt;
    return found->second.get();
  }

 private:
  std::map<std::string, std::future<Pedal*>> pending_;
};

// The source type from a board file addresses the wiring's cases; anything
// outside them counts as "previous".
int sourceTypeOf(const std::string& text) {
  const int type = std::atoi(text.c_str());
  return (type >= kSourcePrevious && type <= kSourceNone) ? type : kSourcePrevious;
}

// A pedal loaded earlier in this pass with the same path, which the new
// slot shares as a clone.
Pedal* earlierCopy(const std::vector<Pedal*>& loaded, std::size_t slot, const std::string& path) {
  for (std::size_t lower = 0; lower < slot; ++lower) {
    Pedal* pedal = loaded[lower];
    if (pedal != nullptr && pedal->path != nullptr && path == pedal->path) return pedal;
  }
  return nullptr;
}

Pedal* loadSlotPedal(const std::vector<Pedal*>& loaded, std::size_t slot, const std::string& path,
                     EffectPrefetch& prefetch) {
  if (Pedal* original = earlierCopy(loaded, slot, path); original != nullptr) {
    Pedal* clone = nullptr;
    {
      GdkLock gdk;
      clone = pedalClone(original);
    }
    if (clone != nullptr) return clone;
  }
  char text[512];
  std::snprintf(text, sizeof(text), gettext("Loading pedal %s..."), fileNamePart(path).c_str());
  showMessage(text);
  if (std::optional<Pedal*> started = prefetch.take(path)) return *started;
  return pedalLoad(path.c_str(), globalSettings.skinName.c_str());
}

// Program, edited values, on/off state and volume as the board recorded
// them; the pedal is not in the chain yet.
void applySlotRecord(Pedal* pedal, const BoardSlotRecord& record) {
  pedal->edited = number(record.edited);
  pedal->programType = number(record.progType);
  const int progIndex = number(record.progIndex);
  if (pedal->programType == 1) {
    pedal->userProgramId = progIndex;
    pedal->programListIndex = pedalGetUserProgramListIndexFromID(pedal, progIndex);
  } else {
    pedal->userProgramId = -1;
    pedal->programListIndex = progIndex + (pedal->userProgramCount != nullptr ? *pedal->userProgramCount : 0);
  }
  pedalStoreActive(pedal, number(record.active));
  if (pedal->edited != 0 && record.userProgram != nullptr) pedalLoadDefaultProgramFromXML(pedal, record.userProgram);
  GdkLock gdk;
  if (record.volume) pedalSetVolume(pedal, number(record.volume));
  pedalCreateWidget(pedal);
}

bool isShared(const Pedal* pedal) { return pedalInstanceCount(pedal) > 1; }

// Programs and on/off states once every pedal of the board is loaded, so
// that switching a clone on can switch its neighbours off.
void applyProgramsAndStates(const std::vector<Pedal*>& loaded) {
  for (std::size_t slot = 0; slot < loaded.size(); ++slot) {
    Pedal* pedal = loaded[slot];
    if (pedal == nullptr) continue;
    const int active = pedalLoadActive(pedal);
    if (!isShared(pedal)) {
      if (pedal->edited != 0)
        pedalSetDefaultProgram(pedal);
      else
        pedalSetProgramFromListIndex(pedal, pedal->programListIndex);
      GdkLock gdk;  // switching updates the pedal widgets
      chainSetPedalActiveAmong(loaded, static_cast<int>(slot), active);
    } else if (active != 0) {
      GdkLock gdk;
      chainSetPedalActiveAmong(loaded, static_cast<int>(slot), 1);
    }
  }
}

// Empties the slots and clears their sources, then gives each slot the
// audio source its record names. Returns the pedals taken out.
std::vector<Pedal*> clearSlots(Chain* chain, const std::vector<BoardSlotRecord>& slots) {
  ChainLock lock(chain);
  std::vector<Pedal*> taken = chainTakeAllSlotPedals(lock);
  for (std::size_t slot = 0; slot < static_cast<std::size_t>(chain->numSlots); ++slot) {
    chain->sourceType[slot] = slot < slots.size() && slots[slot].source ? sourceTypeOf(*slots[slot].source)
                                                                         : kSourcePrevious;
    chain->midiSourceIndex[slot] = 0;
    chain->midiSourcePort[slot].assign(1, '-');
  }
  return taken;
}

// Puts the loaded board in and wires it in one pass. Returns pedals that a
// load running meanwhile had placed, for destruction.
std::vector<Pedal*> placeBoard(Chain* chain, const std::vector<Pedal*>& loaded,
                               const std::vector<BoardSlotRecord>& slots) {
  ChainLock lock(chain);
  std::vector<Pedal*> displaced = chainTakeAllSlotPedals(lock);
  for (std::size_t slot = 0; slot < loaded.size(); ++slot) {
    if (loaded[slot] == nullptr) continue;
    const std::optional<std::string>& midi = slots[slot].midiSource;
    if (midi && !midi->empty()) chain->midiSourcePort[slot] = *midi;
    chainSetSlotPedal(lock, static_cast<int>(slot), loaded[slot]);
  }
  chainReconnectAudio(lock, chain->pedals);
  chainUpdateMIDIInputPorts(lock);
  chainReconnectMIDI(lock, chain->pedals);
  return displaced;
}

// Every slot emptied and the board's pedals loaded into them and wired.
// Returns pedals that a load running meanwhile had placed, for destruction.
std::vector<Pedal*> replaceBoard(Chain* chain, const std::vector<BoardSlotRecord>& slots, PhaseClock& clock) {
  const auto numSlots = static_cast<std::size_t>(chain->numSlots);
  chainClearControllerAssignments(chain);
  resetTransport(chain);
  std::vector<Pedal*> old = clearSlots(chain, slots);
  chainWaitForSlotReaders(chain);
  chainDestroyPedals(old);
  clock.mark(&BoardLoadPhases::unload);

  std::vector<Pedal*> loaded(numSlots, nullptr);
  EffectPrefetch prefetch(slots, numSlots);
  for (std::size_t slot = 0; slot < numSlots && slot < slots.size(); ++slot) {
    const BoardSlotRecord& record = slots[slot];
    if (!record.effect || record.effect->empty()) continue;
    Pedal* pedal = loadSlotPedal(loaded, slot, *record.effect, prefetch);
    if (pedal == nullptr) {
      std::printf("Chain: error loading effect!\n");
      continue;  // the slot stays empty; the rest of the board loads
    }
    applySlotRecord(pedal, record);
    loaded[slot] = pedal;
  }

  clock.mark(&BoardLoadPhases::pedals);
  showMessage(gettext("Creating effect chain..."));
  applyProgramsAndStates(loaded);
  clock.mark(&BoardLoadPhases::programs);
  std::vector<Pedal*> displaced = placeBoard(chain, loaded, slots);
  chainMarkBoardLoaded(chain);
  clock.mark(&BoardLoadPhases::swap);
  return displaced;
}

}  // namespace

void chainSetBoardLoadMessageHandler(BoardLoadMessageHandler handler) { messageHandler.store(handler); }

BoardLoadPhases chainLastBoardLoadPhases() {
  std::lock_guard<std::mutex> guard(phasesLock);
  return lastPhases;
}

void chainLoadBoard(Chain* chain, const std::vector<BoardSlotRecord>& slots) {
  lockorder::mayWait("loading a board");
  ChainBusy busy(chain);
  SigpipeBlock sigpipe;
  std::vector<Pedal*> displaced;
  PhaseClock clock;
  {
    // Faded out before anything changes and back in once the new board is
    // wired, also when loading fails part of the way.
    ChainMasterSilence silence(chain);
    clock.mark(&BoardLoadPhases::fadeOut);
    displaced = replaceBoard(chain, slots, clock);
  }
  clock.mark(&BoardLoadPhases::fadeIn);
  std::fflush(stdout);
  if (!displaced.empty()) {
    chainWaitForSlotReaders(chain);
    chainDestroyPedals(displaced);
  }
  clock.publish();
}
