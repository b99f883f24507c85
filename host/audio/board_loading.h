// Loading a whole board into the chain.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/audio/chain.h"

struct _xmlNode;

// What a board keeps for one slot: the texts of its attributes, each absent
// when the slot element lacks it, and its first "UserProgram" child.
struct BoardSlotRecord {
  std::optional<std::string> effect;      // "effect": the pedal's path; empty = no pedal
  std::optional<std::string> progType;    // "prog_type"
  std::optional<std::string> progIndex;   // "prog_index"
  std::optional<std::string> active;      // "active"
  std::optional<std::string> source;      // "source": audio source type
  std::optional<std::string> midiSource;  // "midi_source": display name, "-" = none
  std::optional<std::string> edited;      // "edited"
  std::optional<std::string> volume;      // "volume"
  struct _xmlNode* userProgram = nullptr; // first "UserProgram" child, owned by the caller's document
  std::optional<std::string> progName;    // "prog_name", read but not used
};

// Replaces every pedal of the chain with the board's: loads (or clones)
// each named pedal with its program, edited values, on/off state, volume
// and MIDI source, wires audio and MIDI in one pass, and stops the
// transport at bar 1 beat 1. `slots` has one record per slot (extra
// records are ignored, missing ones count as empty). [worker] Takes the
// chain lock only to wire and to swap the boards, the GDK lock around
// widget calls; the caller holds neither. Counts in `busy` while it runs.
// The caller rebuilds the controller assignments afterwards.
//
// The board before goes on playing while the new one loads: every effect
// client is started at once, programs and states are put in and all the
// new board's connections but those into the master are made, unheard.
// Only then do the master outputs fade out (ChainMasterSilence,
// kMasterFadeSeconds); the slots change and the master inputs move from
// the old board to the new one in one graph change, the outputs fade back
// in (the load does not wait for that), and the old board's pedals end. A module the old board holds too is loaded only once
// the old one has gone, inside the silence. Each fade waits on the master
// client's periods and gives up when the server does not run them, so a
// load never hangs on a stalled server.
//
// A pedal that fails to load leaves its slot empty; when the board names
// pedals and none of them loads, the board is not put in: false, and the
// board before it plays on as it was.
bool chainLoadBoard(Chain* chain, const std::vector<BoardSlotRecord>& slots);

// How long the parts of the last board load took, in milliseconds, for
// the benchmarks; zero for a part it did not do.
struct BoardLoadPhases {
  double pedals = 0;    // the new pedals loaded (their clients started and described)
  double programs = 0;  // their programs, edited values and on/off states put in
  double prewire = 0;   // the new board's own connections made, before it is heard
  double fadeOut = 0;   // the master outputs fading out
  double swap = 0;      // the old board taken out, the new one placed and wired, run by the server
                        // (and the modules the old board held too loaded)
  double fadeIn = 0;    // letting the outputs fade back in (not waited for)
  double unload = 0;    // the old board's pedals ended
  double total = 0;
};
BoardLoadPhases chainLastBoardLoadPhases();

// Where the board load shows its progress ("Loading pedal %s...",
// "Creating effect chain..."): the host points it at its wait label. Called
// without the GDK lock held; none shows nothing.
using BoardLoadMessageHandler = void (*)(const char* text);
void chainSetBoardLoadMessageHandler(BoardLoadMessageHandler handler);
