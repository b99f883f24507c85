/*
 * Turns the zones' plain numbers into the per-note map the JACK thread routes by and the editor's
 * numbered cells, and works out bass notes. Writing a split through cellValue leaves the map as it
 * was, so mapNotes has to run afterwards, as changeZones does. Indexes are not checked: cells must
 * be 0 to 15, and a note to be named must not be negative.
 */
#include "extras/splitter/zones.h"

#include <algorithm>

namespace kelvo::zonara {

void mapNotes(ZoneSet& set) {
  set.noteZones.fill(0);
  for (int z = 0; z < kZoneCount; ++z) {
    const Zone& zone = set.zones[static_cast<std::size_t>(z)];
    // Both ends are clamped to the array. With zone 0 on 0 to 59 and zone 1 on 48 to 127, note 50
    // gets 1 | 2 = 3.
    for (int n = std::max(zone.splitLower, 0); n <= zone.splitUpper && n < kNoteCount; ++n)
      set.noteZones[static_cast<std::size_t>(n)] |= static_cast<std::uint8_t>(1u << z);
  }
}

ZoneSet defaultZones() {
  ZoneSet set;
  mapNotes(set);
  return set;
}

namespace {

// The field of a cell, in a set that may be const.
template <typename Set>
auto& fieldOf(Set& set, int cell) {
  // Cell 9 is zone 9 / 4 = 2 and column 9 % 4 = 1, its upper note.
  auto& zone = set.zones[static_cast<std::size_t>(cell / kColumnCount)];
  switch (cell % kColumnCount) {
    case kLowerNote: return zone.splitLower;
    case kUpperNote: return zone.splitUpper;
    case kTranspose: return zone.transpose;
    default: return zone.outChannel;
  }
}

}  // namespace

int& cellValue(ZoneSet& set, int cell) { return fieldOf(set, cell); }
int cellValue(const ZoneSet& set, int cell) { return fieldOf(set, cell); }

int columnLowest(int column) { return column == kTranspose ? kLowestTranspose : 0; }

int columnHighest(int column) {
  switch (column) {
    case kTranspose: return kHighestTranspose;
    case kOutChannel: return kChannelCount - 1;
    default: return kNoteCount - 1;
  }
}

std::string noteName(int note) {
  static constexpr const char* kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  return std::string(kNames[note % 12]) + std::to_string(note / 12);
}

std::string cellText(const ZoneSet& set, int cell) {
  const int value = cellValue(set, cell);
  switch (cell % kColumnCount) {
    case kLowerNote:
    case kUpperNote: return noteName(value);
    case kTranspose: return std::to_string(value);
    default: return std::to_string(value + 1);
  }
}

// Note 60 gives h = 8 and 36; note 59 gives h = 7 and 47. Both offsets keep the pitch class. The
// result depends on m alone, so followBass can end a bass note knowing only the held note.
int bassOf(int m) {
  const int h = (m - 4) % 24;  // keeps the sign of m - 4: -4 .. 23
  return h < 8 ? h + 40 : h + 28;
}

}  // namespace kelvo::zonara
