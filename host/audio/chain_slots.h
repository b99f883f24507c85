// Slot operations of the chain that place, clone, move and switch pedals.
//
// Slow work (starting or ending a client, putting a program in) happens
// outside the chain lock, on pedals no slot holds yet or any more; the lock
// is held only while the slots change and the chain is rewired.
#pragma once

#include <string>
#include <vector>

#include "extras/common/kelvo_pedal.h"

struct Chain;
class ChainLock;

// Loads `name` into `slot` (an empty name just clears the slot). A second
// copy of a pedal that can be cloned is placed next to the first copy.
// Rewires audio and MIDI and rebuilds the controller assignments. Returns
// the slot the pedal ends in, -1 when loading failed (with "Chain: error
// loading effect!" and, when `whyNot` is given, the loader's reason in it,
// or for a slot outside the chain). [worker] Takes the
// GDK lock around widget calls and the chain lock briefly; the caller holds
// neither.
int chainLoadPedal(Chain* chain, const char* name, int slot, std::string* whyNot = nullptr);

// Exchanges two slots (pedal and MIDI source; the audio source type too,
// unless the target is occupied and one of them follows the previous slot).
// The caller rewires afterwards. Returns `to` (-1 for a slot outside the
// chain). [ui] Takes the chain lock.
int chainMovePedal(Chain* chain, int from, int to);

// Switches the slot's pedal; switching on an effect switches its other
// clones off first and redraws their widgets. Nothing for an empty slot.
// [ui] The caller holds the GDK lock; the chain lock is not taken.
void chainSetPedalActive(Chain* chain, int slot, int on);

// The same among `pedals` (one entry per slot, not yet in the chain): a
// board being loaded switches its pedals before they are placed.
void chainSetPedalActiveAmong(const std::vector<Pedal*>& pedals, int slot, int on);

// Empties every slot and returns the pedals it held, for
// chainDestroyPedals once the readers are gone.
std::vector<Pedal*> chainTakeAllSlotPedals(const ChainLock& lock);

// Destroys pedals taken out of their slots: the clients end side by side,
// the clones of one client in turn; extras one after another. [worker]
// Waits for the clients: never with the GDK or the chain lock held.
void chainDestroyPedals(const std::vector<Pedal*>& pedals);
