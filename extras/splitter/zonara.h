// Zonara, the MIDI splitter: its state and the parts each file implements
// (process.cpp: the JACK period; programs.cpp: the program file and the
// board's copy of the zones; pages.cpp: the pedal, its program list, the
// edit view and the editor page; exports.cpp: the functions the host
// binds; zones.h: the zones and their rules).
//
// Who touches what. The zones in force are `zones`, changed under
// `zonesLock` (a leaf, held for a few steps) by the editor, a program
// chosen, a board loading, and the learning of a split point; every change
// publishes the whole set to the JACK thread, which reads its own copy and
// never waits. What the JACK thread alone keeps (held notes, the bass
// note, the sustain pedal) is its own. The notes it learns go to the main
// loop through a queue; what it is told (notes off, learning) are atomics. The
// pages, the programs and the widget are the main loop's, with the GDK
// lock.
#pragma once

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "extras/common/module_kit.h"
#include "extras/common/module_ui.h"
#include "extras/common/rt_event_queue.h"
#include "extras/splitter/zones.h"

namespace kelvo::zonara {

using namespace kelvo::extras;

inline constexpr int kProgramCount = 64;
inline constexpr int kLabelTimerMs = 40;
inline constexpr int kNoLearning = -1;
inline constexpr std::size_t kAllOutput = kZoneCount;
inline constexpr std::size_t kBassOutput = kZoneCount + 1;

// A note played while the editor had a note cell chosen: the split point
// the JACK thread leaves for the main loop to put in place.
struct LearnedNote {
  int cell = 0;
  int note = 0;
};

// A stored program: the record the host's user-program functions read
// (name and id), and its four zones.
struct StoredProgram {
  UserProgram record{};
  std::string name;
  std::array<Zone, kZoneCount> zones{};
};

struct Splitter {
  Pedal* pedal = nullptr;
  HostContext* context = nullptr;
  int* editorButtonAction = nullptr;
  char* ownClientName = nullptr;  // the record's client name as extraInit left it

  // The JACK side, set before the client runs: none when it could not be
  // opened. The MIDI outputs are the zones' "1" to "4", then "ALL", "BASS".
  OwnClientPorts ports;

  std::mutex zonesLock;
  ZoneSet zones = defaultZones();           // guarded by zonesLock
  LatestValue<ZoneSet> forJack{defaultZones()};  // published under zonesLock

  // The JACK thread's own.
  std::array<int, kNoteCount> heldVelocity{};
  int bassNote = -1;
  int sustain = 0;

  // Between the JACK thread and the others.
  std::atomic<bool> notesOffPending{false};
  std::atomic<int> learningCell{kNoLearning};  // the editor's note cell that takes played notes
  RtEventQueue<LearnedNote, 64> learned;       // for the main loop

  // The main loop's.
  std::array<std::unique_ptr<StoredProgram>, kProgramCount> programs;
  int selectedCell = 0;
  bool editorBuilt = false;
  EditorTable table;                       // its value buttons in cell order
  bool selectPending = false;              // the edit view's list moved, not applied
  std::unique_ptr<MainLoopTimer> labelTimer;
};

inline Splitter& splitterOf(Pedal* pedal) { return stateOf<Splitter>(pedal); }

// Changes the zones in force with `change(ZoneSet&)`, maps the notes
// again and hands the set to the JACK thread. [any] but [rt]
template <typename Change>
void changeZones(Splitter& s, Change change) {
  std::lock_guard<std::mutex> guard(s.zonesLock);
  change(s.zones);
  mapNotes(s.zones);
  s.forJack.publish(s.zones);
}
ZoneSet zonesNow(Splitter& s);

// process.cpp
int process(jack_nframes_t nframes, Splitter& s);  // [rt]

// programs.cpp
std::string programFilePath(const Splitter& s);
void openProgramFile(Splitter& s);                        // [worker]
void closeProgramFile(Splitter& s);
int selectProgram(Splitter& s, int listIndex);            // [any]
void saveProgram(Splitter& s, int position, const char* name);  // [ui]
void saveZones(Splitter& s, xmlNode* slot);              // [any] into the board slot
void loadZones(Splitter& s, xmlNode* element);            // [worker]

// pages.cpp ([ui])
void createWidget(Splitter& s);
void showProgramList(Splitter& s);
void setActive(Splitter& s, int on);
void updateForBoardView(Splitter& s);
void updateForEditView(Splitter& s, int selected);
int editButton(Splitter& s, int button, int released);
void showEditor(Splitter& s);
int editorButton(Splitter& s, int button, int released);
int editorDial(Splitter& s, int step);
void closeEditor(Splitter& s);
// The split points the JACK thread learned, put in place and shown.
void takeLearnedNotes(Splitter& s);

}  // namespace kelvo::zonara
