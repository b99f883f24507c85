// What every extra module does the same way: its record, the names and
// texts it fills in, the "UserProgram" element it keeps in a board slot,
// its own JACK client and the MIDI it reads there.
//
// Thread classes in the modules' comments are those of
// extras/common/kelvo_threads.h: [ui] the GDK lock held, [worker] no lock
// held, [any] either but not the real-time thread and no toolkit calls,
// [rt] the JACK thread of the module's client (nothing allocates, takes a
// lock other than by trying it, does I/O or calls the toolkit), [rt-safe]
// either.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>
#include <libxml/tree.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "extras/common/kelvo_extra.h"

namespace kelvo::extras {

inline constexpr const char* kVendor = "Quendal";
inline constexpr std::uint32_t kMaxMidiEventsPerPeriod = 1024;

// A module's record: what the host sees (head, table, extra tail), then one
// pointer to the module's own state. The host allocates nothing of it and
// frees the memory with free() after the module's extraDestroy, so the
// record is calloc'ed and the state is an ordinary C++ object beside it.
template <typename State>
struct Record {
  ExtraPedal extra;
  State* state;
};

// A module whose record shows the host more than the extra tail (the
// tuner) names those fields in its state as SharedFields, a C struct of
// its public header; they follow the tail, before the state pointer.
template <typename State>
concept HasSharedFields = requires { typename State::SharedFields; };
template <HasSharedFields State>
struct Record<State> {
  ExtraPedal extra;
  typename State::SharedFields shared;
  State* state;
};

template <typename State>
Record<State>* newRecord() {
  return static_cast<Record<State>*>(std::calloc(1, sizeof(Record<State>)));
}
template <typename State>
Record<State>* recordOf(Pedal* pedal) {
  return reinterpret_cast<Record<State>*>(pedal);
}
template <typename State>
State& stateOf(Pedal* pedal) {
  return *recordOf<State>(pedal)->state;
}
inline ExtraPedal* extraOf(Pedal* pedal) { return reinterpret_cast<ExtraPedal*>(pedal); }
inline HostContext* contextOf(Pedal* pedal) { return extraOf(pedal)->hostContextRef; }

// A copy the module owns (freed with std::free), as the record's texts are.
char* ownedText(const std::string& text);

// The names and shape a module gives its record in extraInit.
struct ModuleIdentity {
  std::string name;        // shortName, fileName and title
  std::string clientName;  // the JACK client's wanted name
  int hasEditor = 0;
  int numInputs = 0;
  int takesMidi = 0;
  int numOutputs = 0;
};

// Fills the common fields: the three names, the client name, the vendor
// "Quendal", the editor flag and the port counts. [worker]
void fillCommonFields(Pedal* pedal, const ModuleIdentity& identity);
// Frees the texts fillCommonFields made. `ownClientName` is the client name
// the module left in the record at the end of its extraInit: when the host
// opened a client for the module it put the granted name in its place, and
// frees that one itself. [worker]
void freeCommonFields(Pedal* pedal, char* ownClientName);
// Replaces the client name (and, when asked, the title) with `name`.
void renameClient(Pedal* pedal, const std::string& name, bool titleToo);

// The board slot's "UserProgram" element: with a slot element, its first
// "UserProgram" child (if any) is removed and a new empty one appended;
// without one, a free-standing element is made. The caller fills it.
xmlNode* newUserProgramElement(xmlNode* slotElement);

// An attribute read only when present: base-10 integer, or the text.
std::optional<long> intAttribute(const xmlNode* element, const char* name);
std::optional<std::string> textAttribute(const xmlNode* element, const char* name);
void setIntAttribute(xmlNode* element, const char* name, long value);
void setTextAttribute(xmlNode* element, const char* name, const std::string& value);

// The module's own JACK client, opened and closed through the host's
// functions for its clients (host/audio/jack_clients.h, which the host
// exports): opened with JackNullOption, "midi-in" of
// type "8 bit raw midi" when asked, audio ports "in%d"/"out%d" from 1, MIDI
// outputs by the names asked,
// `process` as process callback with the record as argument, activated.
// The record's jackClient and clientName (and title when asked) take the
// client and its granted name; the host closes the client before the
// module's extraDestroy. [worker]
struct OwnClientPorts {
  jack_port_t* midiIn = nullptr;
  jack_port_t* in[2] = {nullptr, nullptr};
  jack_port_t* out[2] = {nullptr, nullptr};
  std::vector<jack_port_t*> midiOut;  // in the order of the request's names
};
struct OwnClientRequest {
  std::string name;
  bool midiIn = true;
  int inputs = 0;
  int outputs = 0;
  std::vector<std::string> midiOutputs;
  bool titleFromClient = false;
  JackProcessCallback process = nullptr;
  // What `process` is called with; none: the record. A client that several
  // records share (the looper's) passes what outlives each of them.
  void* processArgument = nullptr;
};
// False (nothing opened, the record untouched) when the server refuses.
bool openOwnClient(Pedal* pedal, const OwnClientRequest& request, OwnClientPorts& ports);

// Calls fn(const jack_midi_event_t&) for the period's MIDI events on
// `port`, at most kMaxMidiEventsPerPeriod of them. [rt]
template <typename Fn>
void forEachMidiEvent(jack_port_t* port, jack_nframes_t nframes, Fn fn) {
  if (port == nullptr) return;
  void* buffer = jack_port_get_buffer(port, nframes);
  if (buffer == nullptr) return;
  std::uint32_t count = jack_midi_get_event_count(buffer);
  if (count > kMaxMidiEventsPerPeriod) count = kMaxMidiEventsPerPeriod;
  for (std::uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) == 0 && event.size > 0) fn(event);
  }
}

// The host's dispatcher, or none when the module runs without a host.
inline int dispatch(Pedal* pedal, int op, int index, void* out, float value) {
  HostContext* context = contextOf(pedal);
  if (context == nullptr || context->hostDispatcher == nullptr) return 0;
  return context->hostDispatcher(op, index, out, value);
}

}  // namespace kelvo::extras
