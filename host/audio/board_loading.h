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

// Replaces every pedal of the chain with the board's: stops the transport at
// bar 1 beat 1, unloads the slots, loads (or clones) each named pedal with
// its program, edited values, on/off state, volume and MIDI source, then
// wires audio and MIDI in one pass. `slots` has one record per slot (extra
// records are ignored, missing ones count as empty). [worker] Takes the
// chain lock only to empty the slots and to put the new board in, the GDK
// lock around widget calls; the caller holds neither. Counts in `busy`
// while it runs. The caller rebuilds the controller assignments afterwards.
//
// The change is not heard as a click: before anything changes the master
// outputs fade out (ChainMasterSilence, kMasterFadeSeconds), and nothing
// reaches them until the new board is wired and the server runs its graph;
// then they fade back in, and the load returns once they are heard again.
// A load that fails part of the way fades back in all the same. Each fade
// waits on the master client's periods, and gives up when the server does
// not run them, so a load never hangs on a stalled server.
void chainLoadBoard(Chain* chain, const std::vector<BoardSlotRecord>& slots);

// How long the parts of the last board load took, in milliseconds, for
// the benchmarks; zero for a part it did not do.
struct BoardLoadPhases {
  double pedals = 0;    // the new pedals loaded (their clients started and described)
  double programs = 0;  // their programs, edited values and on/off states put in
  double fadeOut = 0;   // the master outputs fading out
  double swap = 0;      // the old board taken out, the new one placed and wired, run by the server
  double fadeIn = 0;    // the master outputs fading back in
  double unload = 0;    // the old board's pedals ended
  double total = 0;
};
BoardLoadPhases chainLastBoardLoadPhases();

// Where the board load shows its progress ("Loading pedal %s...",
// "Creating effect chain..."): the host points it at its wait label. Called
// without the GDK lock held; none shows nothing.
using BoardLoadMessageHandler = void (*)(const char* text);
void chainSetBoardLoadMessageHandler(BoardLoadMessageHandler handler);
