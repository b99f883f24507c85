// Placing, cloning, moving and switching pedals in the chain's slots.
#include "host/audio/chain_slots.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "host/audio/chain.h"
#include "host/audio/controller_assignments.h"
#include "host/core/gdk_lock.h"
#include "host/pedals/pedal.h"
#include "host/storage/global_settings.h"

namespace {

// A write to a plug-in client that has died must not end the host.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &previous_);
  }
  ~SigpipeBlock() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t previous_;
};

// Keeps the timebase from stopping the transport while slots change.
class BusyFlag {
 public:
  explicit BusyFlag(Chain* chain) : chain_(chain) { chain_->busy = 1; }
  ~BusyFlag() { chain_->busy = 0; }
  BusyFlag(const BusyFlag&) = delete;
  BusyFlag& operator=(const BusyFlag&) = delete;

 private:
  Chain* chain_;
};

void rewire(Chain* chain) {
  chainReconnectAudio(chain);
  chainReconnectMIDI(chain);
  chainUpdateControllerAssignmentsFromPedals(chain);
}

bool samePath(const Pedal* pedal, const char* name) {
  return pedal != nullptr && pedal->path != nullptr && std::strcmp(pedal->path, name) == 0;
}

// The highest slot holding a pedal loaded by `name`, -1 for none.
int lastSlotOf(Chain* chain, const char* name) {
  for (int slot = chain->numSlots - 1; slot >= 0; --slot)
    if (samePath(chain->pedals[slot], name)) return slot;
  return -1;
}

// Places `clone` beside the first copy at `first`, shifting the pedals
// between it and the empty `slot`; returns where the clone lands.
int placeClone(Chain* chain, Pedal* clone, int slot, int first) {
  if (slot < first) {
    for (int k = slot + 1; k <= first; ++k) chainSetSlotPedal(chain, k - 1, chain->pedals[k]);
    chainSetSlotPedal(chain, first, clone);
    chain->sourceType[first] = kSourcePrevious;
    return first;
  }
  for (int k = slot - 1; k > first; --k) chainSetSlotPedal(chain, k + 1, chain->pedals[k]);
  chainSetSlotPedal(chain, first + 1, clone);
  return first + 1;
}

bool validSlot(const Chain* chain, int slot) { return slot >= 0 && slot < chain->numSlots; }

}  // namespace

int chainLoadPedal(Chain* chain, const char* name, int slot) {
  if (!validSlot(chain, slot)) return -1;
  std::lock_guard<std::mutex> guard(chain->lock);
  BusyFlag busy(chain);
  SigpipeBlock sigpipe;

  if (Pedal* old = chain->pedals[slot]; old != nullptr) {
    // Out of its slot and out of the controller lists before it goes: a
    // controller walk may hold either until chainWaitForSlotReaders returns.
    chainSetSlotPedal(chain, slot, nullptr);
    chainUpdateControllerAssignmentsFromPedals(chain);
    chainWaitForSlotReaders(chain);
    pedalDestroy(old);
  }
  if (name == nullptr || name[0] == '\0') {
    rewire(chain);
    return slot;
  }

  Pedal* pedal = nullptr;
  int placed = slot;
  if (const int first = lastSlotOf(chain, name); first >= 0) {
    if (Pedal* clone = pedalClone(chain->pedals[first]); clone != nullptr) {
      pedal = clone;
      placed = placeClone(chain, clone, slot, first);
    }
  }
  if (pedal == nullptr) {
    pedal = pedalLoad(name, globalSettings.skinName.c_str());
    if (pedal == nullptr) {
      std::printf("Chain: error loading effect!\n");
      std::fflush(stdout);
      return -1;
    }
    pedalSetProgramFromListIndex(pedal, 0);
  }

  {
    GdkLock gdk;
    pedalCreateWidget(pedal);
  }
  chainSetSlotPedal(chain, placed, pedal);
  if (pedal->numInputs == 0) chain->sourceType[placed] = kSourceNone;
  if (!chain->defaultMidiSource.empty() && chain->midiSourceIndex[placed] == 0)
    chain->midiSourcePort[placed] = chain->defaultMidiSource;

  rewire(chain);
  return placed;
}

int chainMovePedal(Chain* chain, int from, int to) {
  if (!validSlot(chain, from) || !validSlot(chain, to)) return -1;
  std::lock_guard<std::mutex> guard(chain->lock);
  const bool targetOccupied = chain->pedals[to] != nullptr;
  const bool followsPrevious =
      chain->sourceType[from] == kSourcePrevious || chain->sourceType[to] == kSourcePrevious;
  Pedal* moving = chain->pedals[from];
  chainSetSlotPedal(chain, from, chain->pedals[to]);
  chainSetSlotPedal(chain, to, moving);
  std::swap(chain->midiSourceIndex[from], chain->midiSourceIndex[to]);
  std::swap(chain->midiSourcePort[from], chain->midiSourcePort[to]);
  if (!(targetOccupied && followsPrevious)) std::swap(chain->sourceType[from], chain->sourceType[to]);
  return to;
}

void chainSetPedalActive(Chain* chain, int slot, int on) {
  if (!validSlot(chain, slot)) return;
  Pedal* pedal = chain->pedals[slot];
  if (pedal == nullptr) return;
  if (on && pedal->kind == PEDAL_KIND_EFFECT && pedal->instanceCount != nullptr && *pedal->instanceCount > 1) {
    // Clones share one plug-in: only the record being switched on may
    // show it as on.
    for (int other = 0; other < chain->numSlots; ++other) {
      Pedal* clone = chain->pedals[other];
      if (other == slot || clone == nullptr || !samePath(clone, pedal->path)) continue;
      pedalStoreActive(clone, 0);
      clone->ledState = 0;
      if (clone->widget != nullptr) pedalUpdatePedalWidgetForBoardView(clone);
    }
    pedalSetVolume(pedal, pedal->volume);
  }
  pedalSetActive(pedal, on);
}
