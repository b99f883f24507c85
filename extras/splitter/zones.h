// The splitter's zones and the rules that do not depend on JACK: which
// zones hold a note, the bass note of a chord, the names of notes, and the
// hand-over of a whole set of zones to the JACK thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>

namespace kelvo::zonara {

inline constexpr int kZoneCount = 4;
inline constexpr int kNoteCount = 128;
inline constexpr int kLowestTranspose = -36;
inline constexpr int kHighestTranspose = 36;
inline constexpr int kChannelCount = 16;

struct Zone {
  int outChannel = 1;  // 0..15, shown 1..16
  int splitLower = 0;
  int splitUpper = 127;
  int transpose = 0;
  int programChange = 0;  // kept with the zone, not otherwise used
};

// What the JACK thread routes by: the zones and, per note, a bit for each
// zone that holds it.
struct ZoneSet {
  std::array<Zone, kZoneCount> zones{};
  std::array<std::uint8_t, kNoteCount> noteZones{};
};
static_assert(std::is_trivially_copyable_v<ZoneSet>, "handed to the JACK thread by copying");

// The zone map of `set`'s zones: bit z of noteZones[n] when zone z runs
// from at or below n to at or above it (no note when lower > upper).
void mapNotes(ZoneSet& set);
ZoneSet defaultZones();

// The editor's cells: zone × 4 + column.
enum Column { kLowerNote = 0, kUpperNote = 1, kTranspose = 2, kOutChannel = 3 };
inline constexpr int kColumnCount = 4;
inline constexpr int kCellCount = kZoneCount * kColumnCount;
int& cellValue(ZoneSet& set, int cell);
int cellValue(const ZoneSet& set, int cell);
// The lowest and highest value of a column.
int columnLowest(int column);
int columnHighest(int column);
// A cell's text: "C5" for note 60, the transposition, the channel from 1.
std::string cellText(const ZoneSet& set, int cell);
std::string noteName(int note);

// The bass note of held note m: its pitch class between 36 and 51.
int bassOf(int m);

// Hands whole values from the threads that change them (one at a time) to
// the JACK thread, which never waits: three buffers, the writer fills its
// own and swaps it with the middle one, the reader swaps the middle one
// with its own when a fresh one is there.
template <typename T>
class LatestValue {
 public:
  static_assert(std::is_trivially_copyable_v<T>);
  explicit LatestValue(const T& first) { buffers_.fill(first); }
  // The writer's side; callers serialise.
  void publish(const T& value) {
    buffers_[back_] = value;
    back_ = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel) & kIndex;
  }
  // [rt] The reader's side: the latest value published.
  const T& read() {
    if ((middle_.load(std::memory_order_acquire) & kFresh) != 0)
      front_ = middle_.exchange(front_, std::memory_order_acq_rel) & kIndex;
    return buffers_[front_];
  }

 private:
  static constexpr unsigned kIndex = 3;
  static constexpr unsigned kFresh = 4;
  std::array<T, 3> buffers_{};
  unsigned front_ = 0;                // the reader's
  std::atomic<unsigned> middle_{1};   // with kFresh when not read yet
  unsigned back_ = 2;                 // the writer's
};

}  // namespace kelvo::zonara
