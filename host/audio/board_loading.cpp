// Loading a board into the chain: the board's pedals are loaded (or cloned)
// with their programs and states while the board before it still plays,
// then the outputs fade out, the slots change and audio and MIDI are wired
// in one pass, and the outputs fade back in.
#include "host/audio/board_loading.h"

#include <libintl.h>

#include <algorithm>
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
#include <utility>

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

bool namesPedal(const BoardSlotRecord& record) { return record.effect && !record.effect->empty(); }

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

// Program and on/off state of the pedal in `slot`, once every pedal of the
// board is loaded, so that switching a clone on can switch its neighbours
// off.
void applyProgramAndState(const std::vector<Pedal*>& loaded, std::size_t slot) {
  Pedal* pedal = loaded[slot];
  if (pedal == nullptr) return;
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

// The board being put in: its pedals, loaded beside the board that plays,
// and its slots' sources. It owns the pedals until they are placed.
class NextBoard {
 public:
  NextBoard(const std::vector<BoardSlotRecord>& slots, std::size_t numSlots)
      : records(numSlots), pedals(numSlots, nullptr), sourceType(numSlots, kSourcePrevious) {
    for (std::size_t slot = 0; slot < numSlots && slot < slots.size(); ++slot) {
      records[slot] = slots[slot];
      if (slots[slot].source) sourceType[slot] = sourceTypeOf(*slots[slot].source);
    }
  }
  ~NextBoard() {
    std::vector<Pedal*> unplaced;
    for (Pedal* pedal : pedals)
      if (pedal != nullptr) unplaced.push_back(pedal);
    chainDestroyPedals(unplaced);
  }
  NextBoard(const NextBoard&) = delete;
  NextBoard& operator=(const NextBoard&) = delete;

  // Loads the slots in order, but for those `later` holds; a failed slot
  // stays empty and the rest of the board loads. The slots loaded.
  std::vector<std::size_t> load(EffectPrefetch& prefetch, const std::vector<std::size_t>& later) {
    std::vector<std::size_t> loaded;
    for (std::size_t slot = 0; slot < records.size(); ++slot) {
      if (!namesPedal(records[slot]) || std::find(later.begin(), later.end(), slot) != later.end()) continue;
      if (loadSlot(prefetch, slot)) loaded.push_back(slot);
    }
    return loaded;
  }
  std::vector<std::size_t> loadLater(const std::vector<std::size_t>& later) {
    EffectPrefetch none({}, 0);
    std::vector<std::size_t> loaded;
    for (std::size_t slot : later)
      if (loadSlot(none, slot)) loaded.push_back(slot);
    return loaded;
  }
  void applyProgramsAndStates(const std::vector<std::size_t>& loaded) {
    for (std::size_t slot : loaded) applyProgramAndState(pedals, slot);
  }
  bool anyLoaded() const {
    return std::any_of(pedals.begin(), pedals.end(), [](const Pedal* p) { return p != nullptr; });
  }
  // Each slot's MIDI source by display name, "-" for none.
  std::vector<std::string> midiSources() const {
    std::vector<std::string> sources(records.size(), "-");
    for (std::size_t slot = 0; slot < records.size(); ++slot) {
      const std::optional<std::string>& midi = records[slot].midiSource;
      if (pedals[slot] != nullptr && midi && !midi->empty()) sources[slot] = *midi;
    }
    return sources;
  }
  // The pedals go into the slots: no longer this board's to destroy.
  std::vector<Pedal*> release() { return std::exchange(pedals, std::vector<Pedal*>(pedals.size(), nullptr)); }

  std::vector<BoardSlotRecord> records;
  std::vector<Pedal*> pedals;   // per slot; none for an empty slot or one that failed
  std::vector<int> sourceType;  // per slot

 private:
  bool loadSlot(EffectPrefetch& prefetch, std::size_t slot) {
    Pedal* pedal = loadSlotPedal(pedals, slot, *records[slot].effect, prefetch);
    if (pedal == nullptr) {
      std::printf("Chain: error loading effect!\n");
      return false;
    }
    applySlotRecord(pedal, records[slot]);
    pedals[slot] = pedal;
    return true;
  }
};

// Slots whose extra module the board now playing holds too: two instances
// of one module would stand side by side under two JACK names (the new one
// "…-01"), so the new one is loaded only once the old one has gone, while
// the outputs are silent. Effects start beside the old board in any case.
std::vector<std::size_t> modulesPlayingNow(Chain* chain, const NextBoard& next) {
  std::vector<std::size_t> slots;
  ChainSlotReader reading(chain);
  for (std::size_t slot = 0; slot < next.records.size(); ++slot) {
    const std::optional<std::string>& effect = next.records[slot].effect;
    if (!effect || !extraIsModuleName(effect->c_str())) continue;
    for (int playing = 0; playing < chain->numSlots; ++playing)
      if (const Pedal* pedal = chainSlotPedal(chain, playing); pedal != nullptr && pedal->path != nullptr &&
                                                                *effect == pedal->path) {
        slots.push_back(slot);
        break;
      }
  }
  return slots;
}

// The old board's pedals of the modules in `later`, out of `old` and gone.
void endModulesLoadedLater(Chain* chain, std::vector<Pedal*>& old, const NextBoard& next,
                           const std::vector<std::size_t>& later) {
  std::vector<Pedal*> ending;
  for (auto pedal = old.begin(); pedal != old.end();) {
    const bool wanted = std::any_of(later.begin(), later.end(), [&](std::size_t slot) {
      return (*pedal)->path != nullptr && *next.records[slot].effect == (*pedal)->path;
    });
    if (wanted) {
      ending.push_back(*pedal);
      pedal = old.erase(pedal);
    } else {
      ++pedal;
    }
  }
  chainWaitForSlotReaders(chain);
  chainDestroyPedals(ending);
}

// The old board's pedals, out of their slots: they go once no reader can
// meet them, at the latest when the load ends, however it ends.
class LeavingBoard {
 public:
  explicit LeavingBoard(Chain* chain) : chain_(chain) {}
  ~LeavingBoard() { end(); }
  LeavingBoard(const LeavingBoard&) = delete;
  LeavingBoard& operator=(const LeavingBoard&) = delete;
  void end() {
    if (pedals.empty()) return;
    chainWaitForSlotReaders(chain_);
    chainDestroyPedals(std::exchange(pedals, {}));
  }
  std::vector<Pedal*> pedals;

 private:
  Chain* chain_;
};

// Puts the new board in the slots with its sources, and wires audio and
// MIDI in one pass; the server runs it once this returns.
void placeBoard(const ChainLock& lock, NextBoard& next, const ChainAudioPrewiring& prewired) {
  Chain* chain = lock.chain();
  const std::vector<std::string> midiSources = next.midiSources();
  for (std::size_t slot = 0; slot < next.pedals.size(); ++slot) {
    chain->sourceType[slot] = next.sourceType[slot];
    chain->midiSourceIndex[slot] = 0;
    chain->midiSourcePort[slot] = midiSources[slot];
  }
  const std::vector<Pedal*> placed = next.release();
  for (std::size_t slot = 0; slot < placed.size(); ++slot) chainSetSlotPedal(lock, static_cast<int>(slot), placed[slot]);
  chainWireAudio(lock, chain->pedals, &prewired);
  chainUpdateMIDIInputPorts(lock);
  chainWireMIDI(lock, chain->pedals);
  chainAwaitGraphChange(lock);
}

// The load itself. False, with the old board still in place and heard, when
// the board names pedals and none of them could be loaded.
bool replaceBoard(Chain* chain, const std::vector<BoardSlotRecord>& slots, PhaseClock& clock) {
  const auto numSlots = static_cast<std::size_t>(chain->numSlots);
  // The new board beside the old one, which goes on playing: its clients
  // started side by side, its programs and states put in, its own
  // connections made.
  NextBoard next(slots, numSlots);
  const std::vector<std::size_t> later = modulesPlayingNow(chain, next);
  ChainAudioPrewiring prewired;
  {
    EffectPrefetch prefetch(slots, numSlots);
    const std::vector<std::size_t> loaded = next.load(prefetch, later);
    clock.mark(&BoardLoadPhases::pedals);
    const bool namesPedals = std::any_of(next.records.begin(), next.records.end(), namesPedal);
    if (namesPedals && !next.anyLoaded() && later.empty()) {
      std::printf("Chain: none of the board's pedals could be loaded; the board playing stays\n");
      return false;
    }
    showMessage(gettext("Creating effect chain..."));
    next.applyProgramsAndStates(loaded);
    clock.mark(&BoardLoadPhases::programs);
  }
  // Every change of the server's graph copies it whole, once for each
  // period that sees changes: the board's connections are made in one go.
  std::map<Pedal*, int> factors;
  {
    ChainLock lock(chain);
    factors = chainPrewireAudio(lock, next.pedals, next.sourceType, prewired);
    chainPrewireMIDI(lock, next.pedals, next.midiSources());
  }
  chainSendDownmixFactors(factors);
  clock.mark(&BoardLoadPhases::prewire);

  // Then the change, while the outputs are silent: one graph change. The
  // old board's pedals go once the new one is heard.
  LeavingBoard old(chain);
  {
    ChainMasterSilence silence(chain);
    clock.mark(&BoardLoadPhases::fadeOut);
    chainClearControllerAssignments(chain);
    resetTransport(chain);
    if (later.empty()) {
      ChainLock lock(chain);
      old.pedals = chainTakeAllSlotPedals(lock);
      placeBoard(lock, next, prewired);
    } else {
      {
        ChainLock lock(chain);
        old.pedals = chainTakeAllSlotPedals(lock);
      }
      endModulesLoadedLater(chain, old.pedals, next, later);
      next.applyProgramsAndStates(next.loadLater(later));
      ChainLock lock(chain);
      placeBoard(lock, next, prewired);
    }
    chainMarkBoardLoaded(chain);
    clock.mark(&BoardLoadPhases::swap);
    silence.fadeInWithoutWaiting();
  }
  clock.mark(&BoardLoadPhases::fadeIn);
  std::fflush(stdout);
  old.end();
  clock.mark(&BoardLoadPhases::unload);
  return true;
}

}  // namespace

void chainSetBoardLoadMessageHandler(BoardLoadMessageHandler handler) { messageHandler.store(handler); }

BoardLoadPhases chainLastBoardLoadPhases() {
  std::lock_guard<std::mutex> guard(phasesLock);
  return lastPhases;
}

bool chainLoadBoard(Chain* chain, const std::vector<BoardSlotRecord>& slots) {
  lockorder::mayWait("loading a board");
  ChainBusy busy(chain);
  SigpipeBlock sigpipe;
  PhaseClock clock;
  const bool loaded = replaceBoard(chain, slots, clock);
  std::fflush(stdout);
  clock.publish();
  return loaded;
}
