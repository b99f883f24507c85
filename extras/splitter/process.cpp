// The splitter's JACK period: notes to the zones that hold them, moved to
// each zone's channel and transposed, every other message to all zones,
// the merged result on "ALL", and one bass note for a chord on "BASS".
#include "extras/splitter/zonara.h"

#include <jack/midiport.h>

namespace kelvo::zonara {
namespace {

constexpr unsigned char kNoteOff = 0x80;
constexpr unsigned char kNoteOn = 0x90;
constexpr unsigned char kControlChange = 0xB0;
constexpr unsigned char kSustainPedal = 64;
constexpr unsigned char kAllNotesOff = 123;
constexpr int kChordNotes = 3;

// The six output buffers of one period, cleared.
struct Outputs {
  std::array<void*, kZoneCount> zones{};
  void* all = nullptr;
  void* bass = nullptr;
};

void* clearedBuffer(const Splitter& s, std::size_t output, jack_nframes_t nframes) {
  if (output >= s.ports.midiOut.size() || s.ports.midiOut[output] == nullptr) return nullptr;
  void* buffer = jack_port_get_buffer(s.ports.midiOut[output], nframes);
  if (buffer != nullptr) jack_midi_clear_buffer(buffer);
  return buffer;
}

Outputs clearedOutputs(const Splitter& s, jack_nframes_t nframes) {
  Outputs out;
  for (std::size_t z = 0; z < kZoneCount; ++z) out.zones[z] = clearedBuffer(s, z, nframes);
  out.all = clearedBuffer(s, kAllOutput, nframes);
  out.bass = clearedBuffer(s, kBassOutput, nframes);
  return out;
}

// False when the buffer has no room: the message is not sent.
bool write(void* buffer, jack_nframes_t time, const unsigned char* bytes, std::size_t size) {
  return buffer != nullptr && jack_midi_event_write(buffer, time, bytes, size) == 0;
}

void allNotesOff(const Outputs& out, const ZoneSet& set) {
  for (int channel = 0; channel < kChannelCount; ++channel) {
    const unsigned char message[3] = {static_cast<unsigned char>(kControlChange | channel), kAllNotesOff, 0};
    write(out.all, 0, message, 3);
  }
  for (int z = 0; z < kZoneCount; ++z) {
    const auto channel = static_cast<unsigned char>(set.zones[static_cast<std::size_t>(z)].outChannel & 0x0F);
    const unsigned char message[3] = {static_cast<unsigned char>(kControlChange | channel), kAllNotesOff, 0};
    write(out.zones[static_cast<std::size_t>(z)], 0, message, 3);
  }
  const unsigned char bass[3] = {kControlChange, kAllNotesOff, 0};
  write(out.bass, 0, bass, 3);
}

// A note to every zone that holds it, on the zone's channel and moved by
// its transposition; a note moved out of MIDI's range is dropped there.
void routeNote(const Outputs& out, const ZoneSet& set, const jack_midi_event_t& event, int note) {
  const std::uint8_t zones = set.noteZones[static_cast<std::size_t>(note)];
  for (int z = 0; z < kZoneCount; ++z) {
    if ((zones & (1u << z)) == 0) continue;
    const Zone& zone = set.zones[static_cast<std::size_t>(z)];
    const int moved = note + zone.transpose;
    if (moved < 0 || moved >= kNoteCount) continue;
    const unsigned char message[3] = {static_cast<unsigned char>((event.buffer[0] & 0xF0) | (zone.outChannel & 0x0F)),
                                      static_cast<unsigned char>(moved), event.buffer[2]};
    write(out.zones[static_cast<std::size_t>(z)], event.time, message, 3);
    write(out.all, event.time, message, 3);
  }
}

void copyToAll(const Outputs& out, const jack_midi_event_t& event) {
  for (void* buffer : out.zones) write(buffer, event.time, event.buffer, event.size);
  write(out.all, event.time, event.buffer, event.size);
}

bool sendBass(const Outputs& out, int held, int velocity) {
  const unsigned char message[3] = {kNoteOn, static_cast<unsigned char>(bassOf(held)),
                                    static_cast<unsigned char>(velocity)};
  return write(out.bass, 0, message, 3);
}

// After the period's events: the lowest note of a chord of three or more
// sounds as the bass, until the chord is let go; the sustain pedal holds it.
void followBass(Splitter& s, const Outputs& out) {
  if (s.sustain != 0 && s.bassNote != -1) return;
  int held = 0;
  int lowest = -1;
  for (int n = 0; n < kNoteCount; ++n) {
    if (s.heldVelocity[static_cast<std::size_t>(n)] == 0) continue;
    if (lowest < 0) lowest = n;
    ++held;
  }
  if (held < kChordNotes) {
    if (s.bassNote != -1 && s.heldVelocity[static_cast<std::size_t>(s.bassNote)] == 0 && sendBass(out, s.bassNote, 0))
      s.bassNote = -1;
    return;
  }
  if (lowest == s.bassNote) return;
  if (s.bassNote != -1) {
    if (!sendBass(out, s.bassNote, 0)) return;
    s.bassNote = -1;
  }
  if (sendBass(out, lowest, s.heldVelocity[static_cast<std::size_t>(lowest)])) s.bassNote = lowest;
}

// A played note while the editor has a note cell chosen: the split point
// for the main loop to put in place; it is not sent on.
bool learn(Splitter& s, int note) {
  const int cell = s.learningCell.load(std::memory_order_relaxed);
  if (cell == kNoLearning) return false;
  s.learned.push(LearnedNote{cell, note});  // a full queue drops it: the next note sets the point
  return true;
}

}  // namespace

int process(jack_nframes_t nframes, Splitter& s) {
  const ZoneSet& set = s.forJack.read();
  const Outputs out = clearedOutputs(s, nframes);
  if (s.notesOffPending.exchange(false)) allNotesOff(out, set);
  if (std::atomic_ref<int>(s.pedal->active).load(std::memory_order_relaxed) == 0) return 0;
  forEachMidiEvent(s.ports.midiIn, nframes, [&](const jack_midi_event_t& event) {
    const unsigned char kind = event.buffer[0] & 0xF0;
    if (kind == kNoteOff || kind == kNoteOn) {
      if (event.size < 3) return;  // not a whole note message
      const int note = event.buffer[1] & 0x7F;
      s.heldVelocity[static_cast<std::size_t>(note)] = kind == kNoteOn ? event.buffer[2] : 0;
      if (!learn(s, note)) routeNote(out, set, event, note);
      return;
    }
    copyToAll(out, event);
    if (kind == kControlChange && event.size >= 3 && event.buffer[1] == kSustainPedal) s.sustain = event.buffer[2];
  });
  followBass(s, out);
  return 0;
}

}  // namespace kelvo::zonara
