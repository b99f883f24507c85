#include "host/control/controllers.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "host/audio/chain.h"
#include "host/audio/controller_assignments.h"
#include "host/pedals/pedal.h"

namespace {

constexpr int kTimeLimitMs = 5;

std::atomic<ExprPedalLearnHook> learnHook{nullptr};

// Of a shared instance only the clone that is switched on takes part.
bool takesPart(const Pedal* pedal, bool effectsOnly) {
  if (pedal == nullptr || pedal->clientName == nullptr) return false;
  if (effectsOnly && pedal->kind != PEDAL_KIND_EFFECT) return false;
  const int instances = pedal->instanceCount != nullptr ? *pedal->instanceCount : 1;
  return instances < 2 || pedal->active != 0;
}

// Calls fn(pedal, assignment) for every assignment of `controller` to a
// taking pedal, pedals in slot order, assignments in list order. The lists
// are a snapshot, so a rebuild on another thread cannot pull them away.
template <typename Fn>
void forEachAssignment(int controller, bool effectsOnly, Fn fn) {
  Chain* chain = masterChain;
  if (chain == nullptr) return;
  ControllerListsPtr lists = chainControllerAssignments(chain);
  if (lists == nullptr) return;
  for (int slot = 0; slot < chain->numSlots; ++slot) {
    Pedal* pedal = chainSlotPedal(chain, slot);
    if (!takesPart(pedal, effectsOnly)) continue;
    for (const ControllerAssignment* a = lists->head(controller); a != nullptr; a = a->next)
      if (std::strcmp(a->pedalName, pedal->clientName) == 0) fn(pedal, *a);
  }
}

}  // namespace

void setExprPedalLearnHook(ExprPedalLearnHook hook) { learnHook = hook; }

void exprPedalValueChanged(int controller, int value) {
  if (masterChain == nullptr) return;
  forEachAssignment(controller, true, [&](Pedal* pedal, const ControllerAssignment& a) {
    const PedalParam* p = a.param;
    if (p == nullptr || p->pedMax == p->pedMin) return;
    float t = static_cast<float>(value - p->pedMin) / static_cast<float>(p->pedMax - p->pedMin);
    t = std::clamp(t, 0.0f, 1.0f);
    pedalSetParam(pedal, a.paramIndex, p->minValue + (p->maxValue - p->minValue) * t, kTimeLimitMs);
  });
  if (ExprPedalLearnHook hook = learnHook.load()) hook(controller, value);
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
