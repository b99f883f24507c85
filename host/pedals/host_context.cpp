// The host context every module receives and the dispatcher through which
// modules call back into the host.
#include <jack/jack.h>

#include <cmath>
#include <cstring>
#include <string>

#include "host/audio/chain.h"
#include "host/audio/controller_assignments.h"
#include "host/audio/jack_clients.h"
#include "host/core/fixed_paths.h"
#include "host/core/globals.h"
#include "host/pedals/extra.h"
#include "host/pedals/pedal.h"

// The host's entry points for controller moves (they live with the board
// input code); weak so that the pedal library links, and these ops answer 0,
// in programs built without them.
[[gnu::weak]] int flipsoPedalValueChanged(int controller, int value);
[[gnu::weak]] int switchPedalValueChanged(int controller, int value, int* state);

namespace {

// Referenced so that a program that fills the host context also keeps every
// function modules may call (the linker drops unreferenced ones, and only
// what is linked in can be exported).
[[gnu::used]] void* const kExportedForModules[] = {
    reinterpret_cast<void*>(pedalGetListIndexFromUserProgramIndex),
    reinterpret_cast<void*>(pedalGetUserProgramIndexFromListIndex),
    reinterpret_cast<void*>(pedalGetUserProgramIDFromListIndex),
    reinterpret_cast<void*>(pedalGetUserProgramListIndexFromID),
    reinterpret_cast<void*>(pedalGetUserProgramName),
    reinterpret_cast<void*>(pedalGetUserProgramList),
    reinterpret_cast<void*>(pedalFreeUserProgramList),
    reinterpret_cast<void*>(pedalUpdateNumUserPrograms),
    reinterpret_cast<void*>(static_cast<int (*)(const char*)>(fileExists)),
    reinterpret_cast<void*>(static_cast<char* (*)(const char*)>(getFileNoExt)),
    reinterpret_cast<void*>(chainSetTempoBeat),
    // A module's own JACK client is opened and closed as the host's are.
    reinterpret_cast<void*>(jackClientOpen),
    reinterpret_cast<void*>(jackClientSetProcess),
    reinterpret_cast<void*>(jackClientActivate),
    reinterpret_cast<void*>(jackClientClose),
    // Where the memory stick is mounted (the player's browser).
    reinterpret_cast<void*>(usbRoot),
};

constexpr int kFirstVirtualSwitch = 9;

Chain* contextChain() { return hostContext.masterChain != nullptr ? hostContext.masterChain : masterChain.load(); }

// A snapshot of the lists, so the assignment stays valid while it is read.
struct FirstAssignment {
  ControllerListsPtr lists;
  const ControllerAssignment* assignment = nullptr;
};

FirstAssignment firstAssignment(int controller) {
  FirstAssignment first;
  Chain* chain = contextChain();
  if (chain == nullptr) return first;
  first.lists = chainControllerAssignments(chain);
  if (first.lists != nullptr) first.assignment = first.lists->head(controller);
  return first;
}

// The message screen, when the host has a window to show it in.
void (*messageShower)(const char* text) = nullptr;

// The lists may be rebuilt at any time, so a module gets a copy that stays
// valid until its thread asks again.
int giveText(void* out, const char* text) {
  thread_local std::string copy;
  copy = text != nullptr ? text : "";
  if (out != nullptr) *static_cast<const char**>(out) = text != nullptr ? copy.c_str() : nullptr;
  return static_cast<int>(copy.size());
}

// 1 when the assigned effect parameter of virtual switch `index` is at
// least as close to its high value as to its low one.
int flipsoState(int index) {
  Chain* chain = contextChain();
  const FirstAssignment first = firstAssignment(kFirstVirtualSwitch + index);
  const ControllerAssignment* assignment = first.assignment;
  if (chain == nullptr || assignment == nullptr || assignment->pedalName[0] == '\0') return 0;
  ChainSlotReader reading(chain);
  for (int slot = 0; slot < static_cast<int>(chain->pedals.size()); ++slot) {
    Pedal* pedal = chainSlotPedal(chain, slot);
    if (pedal == nullptr || pedal->kind != PEDAL_KIND_EFFECT || pedal->clientName == nullptr) continue;
    if (std::strncmp(pedal->clientName, assignment->pedalName, PEDAL_TEXT_SIZE) != 0) continue;
    // The slot's pedal is alive while we read; the snapshot's `param` may
    // belong to a clone unloaded since the snapshot was taken.
    if (assignment->paramIndex < 0 || assignment->paramIndex >= pedal->paramCount || pedal->params == nullptr)
      return 0;
    const PedalParam* param = &pedal->params[assignment->paramIndex];
    const float value = pedalGetParam(pedal, assignment->paramIndex);
    return std::fabs(value - param->maxValue) <= std::fabs(value - param->minValue) ? 1 : 0;
  }
  return 0;
}

}  // namespace

extern "C" int hostDispatcher(int op, int index, void* out, float value) {
  const int rounded = static_cast<int>(std::lround(value));
  switch (op) {
    case HOST_OP_ASSIGNED_PEDAL_NAME: {
      const FirstAssignment first = firstAssignment(index);
      return giveText(out, first.assignment != nullptr ? first.assignment->pedalName : nullptr);
    }
    case HOST_OP_ASSIGNED_PARAM_NAME: {
      const FirstAssignment first = firstAssignment(index);
      const ControllerAssignment* assignment = first.assignment;
      return giveText(out, assignment != nullptr && assignment->param != nullptr ? assignment->paramName : nullptr);
    }
    case HOST_OP_FLIPSO_STATE:
      return flipsoState(index);
    case HOST_OP_FLIPSO_CHANGED:
      return flipsoPedalValueChanged != nullptr ? flipsoPedalValueChanged(kFirstVirtualSwitch + index, rounded) : 0;
    case HOST_OP_MASTER_CLIENT:
      if (out != nullptr) *static_cast<jack_client_t**>(out) = hostContext.masterClient;
      return 0;
    case HOST_OP_SWITCH_CHANGED:
      return switchPedalValueChanged != nullptr
                 ? switchPedalValueChanged(kFirstVirtualSwitch + index, rounded, static_cast<int*>(out))
                 : 0;
    case HOST_OP_UPDATE_ASSIGNMENTS:
      if (Chain* chain = contextChain(); chain != nullptr) chainUpdateControllerAssignmentsFromPedals(chain);
      return 0;
    case HOST_OP_SHOW_MESSAGE:
      if (messageShower != nullptr && out != nullptr) messageShower(static_cast<const char*>(out));
      return 0;
    default:
      return 0;
  }
}

void extraFillHostContext(HostContext* context, const HostContextWidgets& widgets, Chain* chain) {
  context->hostPrefix = HOST_PREFIX.c_str();
  context->appPrefix = APP_PREFIX.c_str();
  context->textBackColor = widgets.textBackColor;
  context->textForeColor = widgets.textForeColor;
  context->lbPage = widgets.lbPage;
  context->lbDialFunc = widgets.lbDialFunc;
  context->topPageExtra = widgets.topPageExtra;
  for (int i = 0; i < 4; ++i) {
    context->butFunc[i] = widgets.butFunc[i];
    context->butFuncImage[i] = widgets.butFuncImage[i];
  }
  context->pixbuf = widgets.pixbuf;
  context->masterClient = chain != nullptr ? chain->client.get() : nullptr;
  context->audioLibraryUsers = 0;
  context->masterChain = chain;
  context->loopLength = chain != nullptr ? &chain->loopLength : nullptr;
  context->hostDispatcher = hostDispatcher;
  messageShower = widgets.showMessage;
}
