// Restarting a plug-in client that died, in the slots its records stand in.
#include "host/effects/effect_restart.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "host/audio/chain.h"
#include "host/audio/chain_slots.h"
#include "host/audio/controller_assignments.h"
#include "host/core/gdk_lock.h"
#include "host/core/lock_order.h"
#include "host/core/sigpipe_block.h"
#include "host/effects/effect.h"
#include "host/effects/effect_operations.h"
#include "host/pedals/pedal.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMutedLevel = -21;  // an output level below -20 dB is muted

// What one record of the dead client held. Copied at the start: a board
// change may destroy the record while the new client starts.
struct RecordState {
  const Pedal* record = nullptr;  // compared only with records of the family's client
  int slot = -1;
  std::vector<PedalParam> params;
  PedalProgramState program;
  std::optional<std::string> currentChunk;
  int volume = 0;
  int active = 0;
};

// The dead client's records. Holding its client keeps the identity: while
// it is held, no other record can be taken for one of the family.
struct Family {
  std::shared_ptr<EffectClient> client;
  std::string path, skinName, title;
  std::vector<RecordState> records;  // in slot order
  std::vector<FactoryProgram> factoryPrograms;
};

bool ofClient(const Pedal* pedal, const EffectClient* client) {
  return pedal != nullptr && pedal->kind == PEDAL_KIND_EFFECT &&
         effectOf(const_cast<Pedal*>(pedal))->client.get() == client;
}

// [ui] The record's fields, read with the GDK lock held.
RecordState stateOf(Pedal* pedal, int slot) {
  EffectPedal* e = effectOf(pedal);
  RecordState state;
  state.record = pedal;
  state.slot = slot;
  state.volume = pedal->volume;
  state.active = pedalLoadActive(pedal);
  std::lock_guard<EffectClientMutex> guard(e->client->lock);
  state.params = e->params;
  state.program = {pedal->programType, pedal->programListIndex, pedal->userProgramId, pedal->edited};
  state.currentChunk = e->currentChunk;
  return state;
}

// The records of the effect client in `slot`, once it has left the server.
// The GDK lock keeps the screens from changing them while they are read.
std::optional<Family> readFamily(Chain* chain, int slot) {
  GdkLock gdk;
  ChainSlotReader reading(chain);
  Pedal* pedal = chainSlotPedal(chain, slot);
  if (pedal == nullptr || pedal->kind != PEDAL_KIND_EFFECT || chainPedalIsOnServer(chain, pedal)) return std::nullopt;
  EffectPedal* e = effectOf(pedal);
  Family family;
  family.client = e->client;
  family.path = e->path;
  family.skinName = e->skinName;
  family.title = e->title;
  for (int k = 0; k < chain->numSlots; ++k)
    if (Pedal* record = chainSlotPedal(chain, k); ofClient(record, family.client.get()))
      family.records.push_back(stateOf(record, k));
  std::lock_guard<EffectClientMutex> guard(family.client->lock);
  family.factoryPrograms = family.client->factoryPrograms;
  return family;
}

std::size_t recordIndex(const Family& family, const Pedal* record) {
  for (std::size_t i = 0; i < family.records.size(); ++i)
    if (family.records[i].record == record) return i;
  return family.records.size();
}

bool familyStands(Chain* chain, const EffectClient* client) {
  ChainSlotReader reading(chain);
  for (int k = 0; k < chain->numSlots; ++k)
    if (ofClient(chainSlotPedal(chain, k), client)) return true;
  return false;
}

// --- deaths ------------------------------------------------------------------

std::mutex deathsLock;  // a leaf
std::map<std::pair<std::string, int>, std::deque<Clock::time_point>> deaths;

// Counts a death of the plug-in `path` in `slot`; how many fell in the window.
int countDeath(const std::string& path, int slot) {
  std::lock_guard<std::mutex> guard(deathsLock);
  std::deque<Clock::time_point>& times = deaths[{path, slot}];
  const Clock::time_point now = Clock::now();
  times.push_back(now);
  while (now - times.front() > kEffectRestartWindow) times.pop_front();
  return static_cast<int>(times.size());
}

void forgetDeaths(const std::string& path, int slot) {
  std::lock_guard<std::mutex> guard(deathsLock);
  deaths.erase({path, slot});
}

// --- wiring ------------------------------------------------------------------

void rewire(const ChainLock& lock) {
  chainReconnectAudio(lock, lock.chain()->pedals);
  chainReconnectMIDI(lock, lock.chain()->pedals);
}

bool standsAlone(Chain* chain, const Family& family) {
  if (family.records.size() != 1) return false;  // clones: the wiring passes over the later ones
  ChainLock lock(chain);
  const int slot = family.records.front().slot;
  return ofClient(chain->pedals[static_cast<std::size_t>(slot)], family.client.get()) &&
         chainSlotStandsAlone(lock, slot);
}

// The signal goes on around the dead client's place. A branch of its own
// left nothing for the others to hear; any other place changes what a pedal
// after it or the master hears, and is rewired under the fade.
void wireAround(Chain* chain, bool alone) {
  if (alone) return;
  ChainMasterSilence silence(chain);
  ChainLock lock(chain);
  rewire(lock);
}

// --- the new records -----------------------------------------------------------

// The factory programs the dead client had learned: the same plug-in gives
// the same, and selecting them again needs no pause to learn them.
void adoptLearnedPrograms(Pedal* pedal, const Family& family) {
  EffectPedal* e = effectOf(pedal);
  std::lock_guard<EffectClientMutex> guard(e->client->lock);
  std::vector<FactoryProgram>& programs = e->client->factoryPrograms;
  if (programs.size() != family.factoryPrograms.size()) return;  // another build of the plug-in
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const FactoryProgram& learned = family.factoryPrograms[i];
    if (learned.learned && learned.name == programs[i].name && learned.values.size() == e->params.size())
      programs[i] = learned;
  }
}

// The record's parameters (values, names, assignments), program fields,
// chunk and level; nothing is sent yet.
void giveState(Pedal* pedal, const RecordState& state) {
  EffectPedal* e = effectOf(pedal);
  std::lock_guard<EffectClientMutex> guard(e->client->lock);
  const std::size_t count = std::min(e->params.size(), state.params.size());
  std::copy(state.params.begin(), state.params.begin() + static_cast<std::ptrdiff_t>(count), e->params.begin());
  pedal->programType = state.program.programType;
  pedal->programListIndex = state.program.programListIndex;
  pedal->userProgramId = state.program.userProgramId;
  pedal->edited = state.program.edited;
  e->currentChunk = state.currentChunk;
  pedal->volume = state.volume;
}

// A new client of the plug-in for the first record, clones of it for the
// others, each with its record's state; none when the client would not start.
std::vector<Pedal*> startAgain(const Family& family) {
  Pedal* first = effectLoad(family.path.c_str(), family.skinName.c_str());
  if (first == nullptr) return {};
  adoptLearnedPrograms(first, family);
  std::vector<Pedal*> fresh{first};
  for (std::size_t i = 1; i < family.records.size(); ++i) {
    GdkLock gdk;  // as at a board load
    fresh.push_back(effectClone(first));
  }
  for (std::size_t i = 0; i < fresh.size(); ++i) giveState(fresh[i], family.records[i]);
  return fresh;
}

// The record whose settings the plug-in plays: the one switched on (of
// clones only one is), else the first.
std::size_t playerOf(const Family& family) {
  for (std::size_t i = 0; i < family.records.size(); ++i)
    if (family.records[i].active != 0) return i;
  return 0;
}

// A client follows a change of level or bypass over a few milliseconds of
// its own audio: a branch of its own is wired in once its muting has had
// this many periods (about 43 ms), at most kSettleLimit, to get there.
constexpr unsigned kSettlePeriods = 16;
constexpr auto kSettleLimit = std::chrono::milliseconds(250);

// [worker] Until the master has run `periods` periods after `from`, or
// the limit passes (a stalled server).
void awaitPeriods(Chain* chain, unsigned from, unsigned periods) {
  const Clock::time_point deadline = Clock::now() + kSettleLimit;
  while (chain->periods.load(std::memory_order_acquire) - from < periods && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The program, on/off state, what the host knew of the values and the
// level, into the new plug-in before it is heard. A branch of its own goes
// in switched on and muted, the mute sent first: what comes out of it is
// then silence, as from the dead client, until it is brought up. The level
// and the switch are [ui] operations, made under the GDK lock as at a
// board load (the pedal has no widget yet); the program goes in without it.
void putInPlugin(Pedal* pedal, const RecordState& state, const EffectSender::Known& known, bool alone) {
  if (alone) {
    GdkLock gdk;
    pedalSetVolume(pedal, kMutedLevel);
  }
  if (state.program.edited != 0)
    pedalSetDefaultProgram(pedal);
  else
    pedalSetProgramFromListIndex(pedal, state.program.programListIndex);
  {
    GdkLock gdk;
    pedalSetActive(pedal, alone ? 1 : state.active);
  }
  effectRestoreKnownState(pedal, known);
  if (!alone) {
    GdkLock gdk;
    pedalSetVolume(pedal, state.volume);
  }
}

// What the host knew of the dead client's plug-in (none without a sender:
// an installer's probe, never in a slot).
EffectSender::Known knownOf(const Family& family) {
  return family.client->sender ? family.client->sender->known() : EffectSender::Known{};
}

struct Placed {
  std::vector<Pedal*> retired;   // the dead records taken out
  std::vector<Pedal*> unplaced;  // new records whose dead one had gone
  std::vector<Pedal*> strays;    // clones made for records the restart did not know
  int firstSlot = -1;            // where the first new record went
};

// [ui, chain] The dead record's widget (in its place on the board page) and
// its slot go to `replacement`.
void replace(const ChainLock& lock, int slot, Pedal* dead, Pedal* replacement) {
  replacement->widget = dead->widget;
  replacement->picture = dead->picture;
  dead->widget = nullptr;
  dead->picture = nullptr;
  chainSetSlotPedal(lock, slot, replacement);
}

// What the screens did to the dead records meanwhile (switched one, set a
// level, turned a knob) and what a branch of its own still lacks (its
// level, its on/off state), into the new records now in the slots.
// Only the record the plug-in plays sends its level; a clone's is sent
// when it is switched on. Switching off comes first, so that a clone
// switched on last is the one that plays.
void catchUp(Chain* chain, const Family& family, const std::vector<Pedal*>& fresh, const std::vector<int>& slots,
             const std::vector<RecordState>& latest, std::size_t player, bool alone,
             const EffectSender::Known& sent) {
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    if (slots[i] < 0) continue;
    pedalCreateWidget(fresh[i]);
    if (i != player)
      fresh[i]->volume = latest[i].volume;
    else if (alone || latest[i].volume != family.records[i].volume)
      pedalSetVolume(fresh[i], latest[i].volume);
  }
  const auto putAs = [&](std::size_t i) { return i != player ? 0 : alone ? 1 : family.records[i].active; };
  for (int on : {0, 1})
    for (std::size_t i = 0; i < fresh.size(); ++i)
      if (slots[i] >= 0 && latest[i].active == on && putAs(i) != on) chainSetPedalActive(chain, slots[i], on);
  const EffectSender::Known now = knownOf(family);
  if (slots[player] >= 0 && now != sent) effectRestoreKnownState(fresh[player], now);
}

// Puts each new record where its dead one stands now, and rewires. A
// branch of its own comes in unheard and is brought up; any other place
// is changed under the master's fade.
Placed putIn(Chain* chain, const Family& family, std::vector<Pedal*>& fresh, std::size_t player, bool alone,
             const EffectSender::Known& sent) {
  std::optional<ChainMasterSilence> silence;
  if (!alone) silence.emplace(chain);
  ChainBusy busy(chain);
  Placed placed;
  GdkLock gdk;
  std::vector<int> slots(fresh.size(), -1);
  std::vector<RecordState> latest(fresh.size());
  {
    ChainLock lock(chain);
    for (int k = 0; k < chain->numSlots; ++k) {
      Pedal* dead = chain->pedals[static_cast<std::size_t>(k)];
      if (!ofClient(dead, family.client.get())) continue;
      const std::size_t i = recordIndex(family, dead);
      placed.retired.push_back(dead);
      if (i == family.records.size() || slots[i] >= 0) {
        // A record made of the dead one meanwhile (the same plug-in loaded
        // into another slot was cloned from it): a clone of the new client.
        Pedal* clone = effectClone(fresh.front());
        giveState(clone, stateOf(dead, k));
        replace(lock, k, dead, clone);
        placed.strays.push_back(clone);
        continue;
      }
      latest[i] = stateOf(dead, k);
      replace(lock, k, dead, fresh[i]);
      slots[i] = k;
      if (i == 0) placed.firstSlot = k;
    }
    if (!placed.retired.empty()) {
      // Nothing else changes for a branch of its own: the pass only adds
      // its connections, and the others play on uncut.
      if (alone)
        chainConnectAudio(lock, chain->pedals);
      else
        chainReconnectAudio(lock, chain->pedals);
      chainReconnectMIDI(lock, chain->pedals);
    }
  }
  for (Pedal* clone : placed.strays) pedalCreateWidget(clone);
  catchUp(chain, family, fresh, slots, latest, player, alone, sent);
  for (std::size_t i = 0; i < fresh.size(); ++i)
    if (slots[i] < 0) placed.unplaced.push_back(fresh[i]);
  return placed;
}

// The dead records go once they are out of the controller lists and no
// reader can meet them; new records that found no place go with them.
void retire(Chain* chain, const Placed& placed) {
  if (!placed.retired.empty()) {
    chainUpdateControllerAssignmentsFromPedals(chain);
    chainWaitForSlotReaders(chain);
    chainDestroyPedals(placed.retired);
  }
  chainDestroyPedals(placed.unplaced);
}

// A crash loop ends as without restarts: the family's slots are emptied.
// The wiring already passes over them, so emptying them cuts nothing.
void giveUp(Chain* chain, const Family& family) {
  Placed placed;
  {
    ChainBusy busy(chain);
    ChainLock lock(chain);
    for (int k = 0; k < chain->numSlots; ++k) {
      Pedal* dead = chain->pedals[static_cast<std::size_t>(k)];
      if (!ofClient(dead, family.client.get())) continue;
      chainSetSlotPedal(lock, k, nullptr);
      placed.retired.push_back(dead);
    }
    if (!placed.retired.empty()) chainConnectAudio(lock, chain->pedals);
  }
  retire(chain, placed);
}

}  // namespace

EffectRestartResult effectRestartDeadClient(Chain* chain, int slot, const std::function<bool()>& keepGoing) {
  EffectRestartResult result;
  if (chain == nullptr || slot < 0 || slot >= chain->numSlots) return result;
  lockorder::mayWait("restarting a plug-in client");
  SigpipeBlock sigpipe;  // the dead client's link breaks under every call
  std::optional<Family> family = readFamily(chain, slot);
  if (!family) return result;
  for (const RecordState& record : family->records) result.slots.push_back(record.slot);
  result.title = family->title;
  const std::string path = family->path;
  const int first = family->records.front().slot;

  const auto dropped = [&] {
    std::printf("Effect: the restart of %s in slot %d is dropped: %s\n", path.c_str(), first,
                keepGoing() ? "its slot has changed" : "the host is ending");
    std::fflush(stdout);
    return result;
  };
  const bool alone = standsAlone(chain, *family);
  result.deaths = countDeath(path, first);
  // The new client starts while the board is wired around the empty place
  // (that may wait for the master's fade).
  std::future<std::vector<Pedal*>> starting;
  if (result.deaths < kEffectRestartDeaths)
    starting = std::async(std::launch::async, [&family] { return startAgain(*family); });
  wireAround(chain, alone);
  for (; result.deaths < kEffectRestartDeaths; result.deaths = countDeath(path, first)) {
    std::vector<Pedal*> fresh;
    if (starting.valid())
      fresh = starting.get();
    else if (keepGoing() && familyStands(chain, family->client.get()))
      fresh = startAgain(*family);
    if (!keepGoing() || !familyStands(chain, family->client.get())) {
      chainDestroyPedals(fresh);
      return dropped();
    }
    if (fresh.empty()) {
      std::printf("Effect: %s could not be started again\n", path.c_str());
      std::fflush(stdout);
      continue;  // counts as a death
    }
    const std::size_t player = playerOf(*family);
    const EffectSender::Known known = knownOf(*family);
    const unsigned muted = chain->periods.load(std::memory_order_acquire);
    putInPlugin(fresh[player], family->records[player], known, alone);
    if (alone) awaitPeriods(chain, muted, kSettlePeriods);
    if (!keepGoing()) {
      chainDestroyPedals(fresh);
      return dropped();
    }
    const Placed placed = putIn(chain, *family, fresh, player, alone, known);
    retire(chain, placed);
    if (placed.retired.empty()) return dropped();
    // A new client that died already (before the host could hear of it:
    // its departure came while the dead one still stood in the slot) is
    // the family to start again.
    std::optional<Family> again = readFamily(chain, placed.firstSlot);
    if (!again) {
      std::printf("Effect: %s in slot %d died and was started again\n", path.c_str(), first);
      std::fflush(stdout);
      result.outcome = EffectRestartOutcome::kRestarted;
      return result;
    }
    family = std::move(again);
  }
  std::printf("Effect: %s in slot %d died %d times within %lld s: its slot is emptied\n", path.c_str(), first,
              result.deaths, static_cast<long long>(kEffectRestartWindow.count()));
  std::fflush(stdout);
  if (!keepGoing()) return dropped();
  giveUp(chain, *family);
  forgetDeaths(path, first);  // a pedal loaded there again starts afresh
  result.outcome = EffectRestartOutcome::kGaveUp;
  return result;
}

void effectRestartForgetDeaths() {
  std::lock_guard<std::mutex> guard(deathsLock);
  deaths.clear();
}
