// The sources of each slot as the board setup shows and changes them: the
// audio source type with the label the last wiring pass gave it, the MIDI
// source, and the MIDI source and destination lists offered. [ui] Each
// takes the chain lock for a moment (a change for one wiring pass).
#pragma once

#include <string>
#include <vector>

struct Chain;

struct ChainSourceView {
  std::vector<int> sourceType;            // per slot
  std::vector<std::string> sourceLabel;   // per slot: "GUITAR", "PREVIOUS" ... "-" for a clone
  std::vector<int> midiSourceIndex;       // per slot, into midiSourceNames
  std::vector<std::string> midiSourcePort;
  std::vector<std::string> midiSourceNames;  // [0] "-"
  std::vector<std::string> midiDestNames;    // [0] "-"
};

ChainSourceView chainSourceView(Chain* chain);

// Stores the slot's audio source type and rewires the audio.
void chainSetSlotSourceType(Chain* chain, int slot, int type);

// Makes MIDI source `index` (into the source list) the slot's and rewires
// the MIDI.
void chainSetSlotMIDISource(Chain* chain, int slot, int index);
