// Placing, cloning, moving and switching pedals in the chain's slots.
#include "host/audio/chain_slots.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <utility>

#include "host/audio/chain.h"
#include "host/audio/controller_assignments.h"
#include "host/core/gdk_lock.h"
#include "host/core/lock_order.h"
#include "host/core/sigpipe_block.h"
#include "host/pedals/pedal.h"
#include "host/storage/global_settings.h"

namespace {

void rewire(const ChainLock& lock) {
  Chain* chain = lock.chain();
  chainRewire(lock, chain->pedals);
  chainUpdateControllerAssignmentsFromPedals(chain);
}

bool samePath(const Pedal* pedal, const char* name) {
  return pedal != nullptr && pedal->path != nullptr && std::strcmp(pedal->path, name) == 0;
}

// The highest slot holding a pedal loaded by `name`, -1 for none.
int lastSlotOf(Chain* chain, const char* name) {
  for (int slot = chain->numSlots - 1; slot >= 0; --slot)
    if (samePath(chainSlotPedal(chain, slot), name)) return slot;
  return -1;
}

// Places `clone` beside the first copy at `first`, shifting the pedals
// between it and the empty `slot`; returns where the clone lands.
int placeClone(const ChainLock& lock, Pedal* clone, int slot, int first) {
  Chain* chain = lock.chain();
  if (slot < first) {
    for (int k = slot + 1; k <= first; ++k) chainSetSlotPedal(lock, k - 1, chain->pedals[k]);
    chainSetSlotPedal(lock, first, clone);
    chain->sourceType[first] = kSourcePrevious;
    return first;
  }
  for (int k = slot - 1; k > first; --k) chainSetSlotPedal(lock, k + 1, chain->pedals[k]);
  chainSetSlotPedal(lock, first + 1, clone);
  return first + 1;
}

bool validSlot(const Chain* chain, int slot) { return slot >= 0 && slot < chain->numSlots; }

// Takes the slot's pedal out of the chain; none for an empty slot.
Pedal* takeSlotPedal(const ChainLock& lock, int slot) {
  Pedal* pedal = lock.chain()->pedals[slot];
  if (pedal != nullptr) chainSetSlotPedal(lock, slot, nullptr);
  return pedal;
}

// A pedal out of its slot goes once it is out of the controller lists and
// no reader can meet it any more.
void retire(Chain* chain, Pedal* pedal) {
  if (pedal == nullptr) return;
  chainUpdateControllerAssignmentsFromPedals(chain);
  chainWaitForSlotReaders(chain);
  pedalDestroy(pedal);
}

// A new pedal for `name`: a clone of the copy standing in a slot when the
// pedal can be cloned, else a fresh load with its first program.
Pedal* makePedal(Chain* chain, const char* name, bool* cloned, std::string* whyNot) {
  *cloned = false;
  {
    // The reader keeps the copy alive while it is cloned.
    ChainSlotReader reading(chain);
    if (const int first = lastSlotOf(chain, name); first >= 0) {
      GdkLock gdk;  // a module's clone may make widgets
      if (Pedal* clone = pedalClone(chainSlotPedal(chain, first)); clone != nullptr) {
        *cloned = true;
        return clone;
      }
    }
  }
  Pedal* pedal = pedalLoad(name, globalSettings.skinName.c_str(), whyNot);
  if (pedal != nullptr) pedalSetProgramFromListIndex(pedal, 0);
  return pedal;
}

// Puts a new pedal in: a clone beside its copy (when that still stands in a
// slot), anything else in `slot`. Returns the slot it lands in and what it
// displaced, if a load running meanwhile filled `slot`.
int placePedal(const ChainLock& lock, Pedal* pedal, int slot, bool cloned, Pedal** displaced) {
  Chain* chain = lock.chain();
  *displaced = takeSlotPedal(lock, slot);
  int placed = slot;
  if (const int first = cloned ? lastSlotOf(chain, pedal->path) : -1; first >= 0) {
    placed = placeClone(lock, pedal, slot, first);
  } else {
    chainSetSlotPedal(lock, slot, pedal);
  }
  if (pedal->numInputs == 0) chain->sourceType[placed] = kSourceNone;
  if (!chain->defaultMidiSource.empty() && chain->midiSourceIndex[placed] == 0)
    chain->midiSourcePort[placed] = chain->defaultMidiSource;
  return placed;
}

bool isSharedEffect(const Pedal* pedal) {
  return pedal->kind == PEDAL_KIND_EFFECT && pedalInstanceCount(pedal) > 1;
}

// Switches pedalAt(slot) in a row of `count` slots; see chainSetPedalActive.
template <typename PedalAt>
void setActiveInRow(int count, PedalAt pedalAt, int slot, int on) {
  Pedal* pedal = pedalAt(slot);
  if (pedal == nullptr) return;
  if (on && isSharedEffect(pedal)) {
    // Clones share one plug-in: only the record being switched on may
    // show it as on.
    for (int other = 0; other < count; ++other) {
      Pedal* clone = pedalAt(other);
      if (other == slot || clone == nullptr || !samePath(clone, pedal->path)) continue;
      pedalStoreActive(clone, 0);
      clone->ledState = 0;
      if (clone->widget != nullptr) pedalUpdatePedalWidgetForBoardView(clone);
    }
    pedalSetVolume(pedal, pedal->volume);
  }
  pedalSetActive(pedal, on);
}

}  // namespace

int chainLoadPedal(Chain* chain, const char* name, int slot, std::string* whyNot) {
  if (!validSlot(chain, slot)) return -1;
  lockorder::mayWait("loading a pedal");
  ChainBusy busy(chain);
  SigpipeBlock sigpipe;

  Pedal* old = nullptr;
  {
    ChainLock lock(chain);
    old = takeSlotPedal(lock, slot);
    // The signal goes round the slot while its new pedal starts.
    if (old != nullptr || name == nullptr || name[0] == '\0') rewire(lock);
  }
  retire(chain, old);
  if (name == nullptr || name[0] == '\0') return slot;

  bool cloned = false;
  Pedal* pedal = makePedal(chain, name, &cloned, whyNot);
  if (pedal == nullptr) {
    std::printf("Chain: error loading effect!\n");
    std::fflush(stdout);
    ChainLock lock(chain);
    rewire(lock);  // the old pedal's connections went with it
    return -1;
  }
  {
    GdkLock gdk;
    pedalCreateWidget(pedal);
  }
  Pedal* displaced = nullptr;
  int placed = slot;
  {
    ChainLock lock(chain);
    placed = placePedal(lock, pedal, slot, cloned, &displaced);
    rewire(lock);
  }
  retire(chain, displaced);
  return placed;
}

int chainMovePedal(Chain* chain, int from, int to) {
  if (!validSlot(chain, from) || !validSlot(chain, to)) return -1;
  ChainLock lock(chain);
  const bool targetOccupied = chain->pedals[to] != nullptr;
  const bool followsPrevious =
      chain->sourceType[from] == kSourcePrevious || chain->sourceType[to] == kSourcePrevious;
  Pedal* moving = chain->pedals[from];
  chainSetSlotPedal(lock, from, chain->pedals[to]);
  chainSetSlotPedal(lock, to, moving);
  std::swap(chain->midiSourceIndex[from], chain->midiSourceIndex[to]);
  std::swap(chain->midiSourcePort[from], chain->midiSourcePort[to]);
  if (!(targetOccupied && followsPrevious)) std::swap(chain->sourceType[from], chain->sourceType[to]);
  return to;
}

void chainSetPedalActive(Chain* chain, int slot, int on) {
  if (!validSlot(chain, slot)) return;
  ChainSlotReader reading(chain);
  setActiveInRow(chain->numSlots, [chain](int k) { return chainSlotPedal(chain, k); }, slot, on);
}

void chainSetPedalActiveAmong(const std::vector<Pedal*>& pedals, int slot, int on) {
  if (slot < 0 || static_cast<std::size_t>(slot) >= pedals.size()) return;
  setActiveInRow(static_cast<int>(pedals.size()), [&pedals](int k) { return pedals[static_cast<std::size_t>(k)]; },
                 slot, on);
}

std::vector<Pedal*> chainTakeAllSlotPedals(const ChainLock& lock) {
  std::vector<Pedal*> taken;
  for (int slot = 0; slot < lock.chain()->numSlots; ++slot)
    if (Pedal* pedal = takeSlotPedal(lock, slot); pedal != nullptr) taken.push_back(pedal);
  return taken;
}

void chainDestroyPedals(const std::vector<Pedal*>& pedals) {
  lockorder::mayWait("destroying pedals");
  std::map<const int*, std::vector<Pedal*>> byClient;
  for (Pedal* pedal : pedals) {
    if (pedal->kind == PEDAL_KIND_EFFECT)
      byClient[pedal->instanceCount].push_back(pedal);
    else
      pedalDestroy(pedal);
  }
  std::vector<std::thread> ending;
  for (auto& entry : byClient)
    ending.emplace_back([clones = std::move(entry.second)] {
      for (Pedal* pedal : clones) pedalDestroy(pedal);
    });
  for (std::thread& thread : ending) thread.join();
}
