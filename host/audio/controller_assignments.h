// The per-controller lists of assigned parameters, kept in the chain for
// fast dispatch from expression pedals, switches and virtual switches.
//
// Controller numbers: 0 none, 1 to 4 the expression pedals, 5 to 8 the
// external switch contacts, 9 to 12 the virtual switches, 13 "VALUE".
//
// Walkers take a snapshot with chainControllerAssignments and walk it as
// long as they like; every change below builds new lists and publishes them
// whole, so a walk never waits for a rebuild nor a rebuild for a walk (a
// walker may even rebuild from inside its walk). Not for the audio thread:
// taking a snapshot takes a short lock.
#pragma once

#include "host/audio/chain.h"

struct _xmlNode;

// The lists as they stand now; stays valid (and unchanged) while held.
ControllerListsPtr chainControllerAssignments(Chain* chain);

// Rebuilds all lists from the pedals in slot order: every parameter with a
// controller, except those of clones that are switched off.
extern "C" void chainUpdateControllerAssignmentsFromPedals(Chain* chain);

// Drops every assignment (a board load starts from none).
void chainClearControllerAssignments(Chain* chain);

// Appends a zeroed record to list n and returns it, none for an n outside
// 0 to 13. The record is already visible to walkers, which match nothing on
// an empty pedal name; fill it before any other change to the lists.
extern "C" ControllerAssignment* chainAddControllerAssignment(Chain* chain, int n);

// Unlinks `record` from list n and frees it (once no walker holds it);
// nothing when it is not in that list.
extern "C" void chainRemoveControllerAssignment(Chain* chain, int n, const ControllerAssignment* record);

// Replaces the assignments of the slot's pedal with its assigned
// parameters, appended at the end of each list.
extern "C" void chainCopyControllerAssignmentsToMainArray(Chain* chain, int slot);

// Writes the lists as a "Controllers" child of `boardElement` (replacing an
// existing one).
extern "C" void saveBoardControllerAssignments(struct _xmlNode* boardElement);
void saveBoardControllerAssignments(Chain* chain, struct _xmlNode* boardElement);

// Appends an assignment for every "Assign" of a "Controllers" element and
// hands its controller, range and texts to the matching effect parameter.
extern "C" void chainLoadControllerAssignmentsFromBoard(Chain* chain, struct _xmlNode* controllersElement);
