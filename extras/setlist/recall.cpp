// Putting a scene on the board: every pedal it names, wherever it stands,
// gets the scene's program (or edited settings), on/off state and level,
// through its own operations, and only what differs is changed; then the
// working copy of the board records it.
#include "extras/setlist/ordala.h"

#include <cstring>

#include "host/audio/chain.h"
#include "host/audio/chain_slots.h"
#include "host/pedals/pedal.h"
#include "host/storage/board_files.h"

namespace kelvo::ordala {
namespace {

Chain* boardOf(const SetList& l) { return l.context != nullptr ? l.context->masterChain : nullptr; }

bool sameTitle(const Pedal* pedal, const char* title) {
  return pedal->title != nullptr && title != nullptr && std::strcmp(pedal->title, title) == 0;
}

// The program a scene names, as list index and identifier of `pedal`.
struct Choice {
  int listIndex = 0;
  int id = -1;
};
Choice choiceOf(Pedal* pedal, const SceneEntry& entry) {
  if (entry.progType == 1) return Choice{pedalGetUserProgramListIndexFromID(pedal, entry.progIndex), entry.progIndex};
  const int users = pedal->userProgramCount != nullptr ? *pedal->userProgramCount : 0;
  return Choice{entry.progIndex + users, -1};
}

// A factory program is known by its number, a user program by its
// identifier: a pedal not edited on that program keeps it as it is.
bool playsAlready(Pedal* pedal, const SceneEntry& entry) {
  const PedalProgramState now = pedalProgramState(pedal);
  if (now.edited != 0 || now.programType != entry.progType) return false;
  if (entry.progType == 1) return now.userProgramId == entry.progIndex;
  const int users = pedal->userProgramCount != nullptr ? *pedal->userProgramCount : 0;
  return now.programListIndex - users == entry.progIndex;
}

// Effects keep their program fields under their client's lock and set
// them in their own operations; an extra's are set here.
void noteChoice(Pedal* pedal, const Choice& choice) {
  if (pedal->kind != PEDAL_KIND_EXTRA) return;
  pedal->programListIndex = choice.listIndex;
  pedal->userProgramId = choice.id;
}

void markEdited(Pedal* pedal, int edited) {
  if (pedal->ops.setHasBeenEdited != nullptr)
    pedal->ops.setHasBeenEdited(pedal, edited);
  else
    pedal->edited = edited;
}

void recallProgram(Pedal* pedal, const SceneEntry& entry) {
  const Choice choice = choiceOf(pedal, entry);
  if (entry.edited != 0) {
    if (entry.savedState != nullptr) pedalLoadDefaultProgramFromXML(pedal, entry.savedState.get());
    if (pedalInstanceCount(pedal) == 1) pedalSetDefaultProgram(pedal);
    noteChoice(pedal, choice);
  } else {
    if (playsAlready(pedal, entry)) return;
    noteChoice(pedal, choice);
    pedalSetProgramFromListIndex(pedal, choice.listIndex);
  }
  pedalSelectProgramInPedalWidgetList(pedal, choice.id, choice.listIndex);
  markEdited(pedal, entry.edited);
}

void recallPedal(Chain* board, int slot, Pedal* pedal, const SceneEntry& entry) {
  recallProgram(pedal, entry);
  // Switched through the board, which switches a clone's neighbours off.
  if (pedalLoadActive(pedal) != entry.active) chainSetPedalActive(board, slot, entry.active);
  if (pedal->volume != entry.volume) pedalSetVolume(pedal, entry.volume);
  std::atomic_ref<int>(pedal->usesTransport).store(0);
}

}  // namespace

void forEachOtherPedal(SetList& l, const std::function<void(int, Pedal*)>& fn) {
  Chain* board = boardOf(l);
  if (board == nullptr) return;
  ChainSlotReader reading(board);
  for (int slot = 0; slot < board->numSlots; ++slot) {
    Pedal* other = chainSlotPedal(board, slot);
    if (other != nullptr && !sameTitle(other, l.pedal->title)) fn(slot, other);
  }
}

void recallScene(SetList& l, const Scene& scene) {
  Chain* board = boardOf(l);
  if (board == nullptr) return;
  for (const SceneEntry& entry : scene.entries)
    forEachOtherPedal(l, [&](int slot, Pedal* other) {
      if (sameTitle(other, entry.effName.c_str()) && other->instanceNumber == entry.refIndex)
        recallPedal(board, slot, other, entry);
    });
  dispatch(l.pedal, HOST_OP_UPDATE_ASSIGNMENTS, 0, nullptr, 0.0f);
  // The board comes back as the scene left it: the working copy records
  // every slot (the edit view is left without the host recording it).
  saveBoardInGlobalXML(kSaveAllSlots);
}

}  // namespace kelvo::ordala
