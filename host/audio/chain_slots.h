// Slot operations of the chain that place, clone, move and switch pedals.
#pragma once

struct Chain;

// Loads `name` into `slot` (an empty name just clears the slot). A second
// copy of a pedal that can be cloned is placed next to the first copy.
// Rewires audio and MIDI and rebuilds the controller assignments. Returns
// the slot the pedal ends in, -1 when loading failed (with "Chain: error
// loading effect!", or for a slot outside the chain). Runs on worker
// threads; takes the chain lock, then the GDK lock around widget creation.
int chainLoadPedal(Chain* chain, const char* name, int slot);

// Exchanges two slots (pedal and MIDI source; the audio source type too,
// unless the target is occupied and one of them follows the previous slot).
// The caller rewires afterwards. Returns `to` (-1 for a slot outside the
// chain).
int chainMovePedal(Chain* chain, int from, int to);

// Switches the slot's pedal; switching on an effect switches its other
// clones off first (and redraws their widgets: call it where toolkit calls
// are allowed, on the main thread or holding the GDK lock). Nothing for an
// empty slot.
void chainSetPedalActive(Chain* chain, int slot, int on);
