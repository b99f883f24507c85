#include "host/control/controllers.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "host/audio/chain.h"
#include "host/audio/controller_assignments.h"
#include "host/core/gdk_lock.h"
#include "host/pedals/pedal.h"

namespace {

constexpr int kTimeLimitMs = 5;

std::mutex learnLock;
ExprPedalLearnTarget learnTarget;  // guarded by learnLock
std::atomic<bool> learning{false};  // a target is set: only then is the GDK lock taken

// Clones of one instance share its client name, and only one name per
// instance stands in the slots: so a name met in another slot too marks a
// shared instance. Decided from the slots the walk sees rather than the
// shared instance counter, which a clone being made or destroyed on
// another thread may be changing.
bool sharedInSlots(const Chain* chain, int slot, const Pedal* pedal) {
  for (int other = 0; other < chain->numSlots; ++other) {
    const Pedal* p = chainSlotPedal(chain, other);
    if (other != slot && p != nullptr && p->clientName != nullptr && std::strcmp(p->clientName, pedal->clientName) == 0)
      return true;
  }
  return false;
}

// Of a shared instance only the clone that is switched on takes part.
bool takesPart(const Chain* chain, int slot, const Pedal* pedal, bool effectsOnly) {
  if (effectsOnly && pedal->kind != PEDAL_KIND_EFFECT) return false;
  if (!sharedInSlots(chain, slot, pedal)) return true;
  // Switched on and off by the screens while the walk runs.
  return pedalLoadActive(pedal) != 0;
}

bool hasAssignment(const ControllerLists& lists, int controller, const Pedal* pedal) {
  for (const ControllerAssignment* a = lists.head(controller); a != nullptr; a = a->next)
    if (std::strcmp(a->pedalName, pedal->clientName) == 0) return true;
  return false;
}

// Calls fn(pedal, assignment) for every assignment of `controller` to a
// taking pedal, pedals in slot order, assignments in list order. The lists
// are a snapshot, so a rebuild on another thread cannot pull them away; and
// the walk counts as a slot reader, so neither the pedals it meets nor the
// parameters its snapshot points to are destroyed before it ends.
template <typename Fn>
void forEachAssignment(int controller, bool effectsOnly, Fn fn) {
  Chain* chain = masterChain;
  if (chain == nullptr) return;
  ChainSlotReader reading(chain);
  ControllerListsPtr lists = chainControllerAssignments(chain);
  if (lists == nullptr) return;
  for (int slot = 0; slot < chain->numSlots; ++slot) {
    Pedal* pedal = chainSlotPedal(chain, slot);
    if (pedal == nullptr || pedal->clientName == nullptr || !hasAssignment(*lists, controller, pedal)) continue;
    if (!takesPart(chain, slot, pedal, effectsOnly)) continue;
    for (const ControllerAssignment* a = lists->head(controller); a != nullptr; a = a->next)
      if (std::strcmp(a->pedalName, pedal->clientName) == 0) fn(pedal, *a);
  }
}

bool inSomeSlot(const Chain* chain, const Pedal* pedal) {
  for (int slot = 0; slot < chain->numSlots; ++slot)
    if (chainSlotPedal(chain, slot) == pedal) return true;
  return false;
}

// The GDK lock first, then the slot reader (which never waits): the lock
// order of the host, and a pedal unload waiting for readers never waits
// for one that waits for the GDK lock.
void learnFromMove(Chain* chain, int controller, int value) {
  if (!learning.load()) return;
  GdkLock gdk;
  ExprPedalLearnTarget target;
  {
    std::lock_guard<std::mutex> guard(learnLock);
    target = learnTarget;
  }
  if (target.pedal == nullptr || target.column == ExprPedalLearnColumn::kNone) return;
  ChainSlotReader reading(chain);
  if (!inSomeSlot(chain, target.pedal) || target.paramIndex < 0 ||
      target.paramIndex >= pedalGetParamCount(target.pedal) || target.pedal->params == nullptr)
    return;
  PedalParam& param = target.pedal->params[target.paramIndex];
  if (param.controller != controller) return;
  (target.column == ExprPedalLearnColumn::kMin ? param.pedMin : param.pedMax) = value;
  if (target.redraw) target.redraw();
}

}  // namespace

void setExprPedalLearnTarget(ExprPedalLearnTarget target) {
  const bool set = target.pedal != nullptr && target.column != ExprPedalLearnColumn::kNone;
  std::lock_guard<std::mutex> guard(learnLock);
  learnTarget = set ? std::move(target) : ExprPedalLearnTarget{};
  learning = set;
}

void clearExprPedalLearnTarget() { setExprPedalLearnTarget({}); }

void exprPedalValueChanged(int controller, int value) {
  Chain* chain = masterChain;
  if (chain == nullptr) return;
  forEachAssignment(controller, true, [&](Pedal* pedal, const ControllerAssignment& a) {
    const PedalParam* p = a.param;
    if (p == nullptr || p->pedMax == p->pedMin) return;
    float t = static_cast<float>(value - p->pedMin) / static_cast<float>(p->pedMax - p->pedMin);
    t = std::clamp(t, 0.0f, 1.0f);
    pedalSetParam(pedal, a.paramIndex, p->minValue + (p->maxValue - p->minValue) * t, kTimeLimitMs);
  });
  learnFromMove(chain, controller, value);
}

int switchPedalValueChanged(int controller, int value, int* state) {
  int result = 0;
  forEachAssignment(controller, false, [&](Pedal* pedal, const ControllerAssignment& a) {
    result = pedalSwitchButtonHandler(pedal, a.paramIndex, value, state);
  });
  return result;
}

int flipsoPedalValueChanged(int controller, int value) {
  forEachAssignment(controller, true, [&](Pedal* pedal, const ControllerAssignment& a) {
    if (a.param == nullptr) return;
    pedalGetParam(pedal, a.paramIndex);  // some clients expect the read before the write
    pedalSetParam(pedal, a.paramIndex, value != 0 ? a.param->maxValue : a.param->minValue, kTimeLimitMs);
  });
  return value;
}
