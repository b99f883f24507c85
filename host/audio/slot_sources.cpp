/*
 * Copies a chain's per-slot source settings out for display and applies changes to one slot at a
 * time. Each setter checks its input under the same lock that guards the write, then hands that
 * lock on to the audio or MIDI wiring pass. A slot or MIDI index out of range returns before
 * anything is stored or rewired.
 */
#include "host/audio/slot_sources.h"

#include <algorithm>

#include "host/audio/chain.h"

namespace {

bool validSlot(const Chain* chain, int slot) {
  return slot >= 0 && slot < chain->numSlots && static_cast<std::size_t>(slot) < chain->sourceType.size();
}

// A negative count gives an empty list and one beyond the list is cut to its size: of 5 names,
// count 3 keeps the first 3 and count 8 keeps all 5.
std::vector<std::string> firstNames(const std::vector<std::string>& names, int count) {
  const std::size_t kept = std::min(names.size(), static_cast<std::size_t>(std::max(count, 0)));
  return std::vector<std::string>(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(kept));
}

}  // namespace

ChainSourceView chainSourceView(Chain* chain) {
  ChainLock lock(chain);
  ChainSourceView view;
  view.sourceType = chain->sourceType;
  view.sourceLabel = chain->sourceLabel;
  view.midiSourceIndex = chain->midiSourceIndex;
  view.midiSourcePort = chain->midiSourcePort;
  view.midiSourceNames = firstNames(chain->midiSourceNames, chain->midiSourceCount);
  view.midiDestNames = firstNames(chain->midiDestNames, chain->midiDestCount);
  return view;
}

void chainSetSlotSourceType(Chain* chain, int slot, int type) {
  ChainLock lock(chain);
  if (!validSlot(chain, slot)) return;
  chain->sourceType[static_cast<std::size_t>(slot)] = type;
  chainReconnectAudio(lock, chain->pedals);
}

void chainSetSlotMIDISource(Chain* chain, int slot, int index) {
  ChainLock lock(chain);
  if (!validSlot(chain, slot) || index < 0 || index >= chain->midiSourceCount ||
      static_cast<std::size_t>(index) >= chain->midiSourceNames.size())
    return;
  const auto s = static_cast<std::size_t>(slot);
  chain->midiSourceIndex[s] = index;
  chain->midiSourcePort[s] = chain->midiSourceNames[static_cast<std::size_t>(index)];
  chainReconnectMIDI(lock, chain->pedals);
}
