// Tikka, the tap tempo: its state and the parts each file implements
// (transport.cpp: taps, the footswitch, the transport, MIDI and the 5 ms
// timer; pages.cpp: the pedal widget, the beat flash on it, the editor page
// and the board's copy of the settings; exports.cpp: the functions the host
// binds).
//
// Who touches what. The footswitch, the timer and the editor run on the
// GTK main loop or with the GDK lock held, one at a time: the taps, the
// hold, the flash and the editor fields are theirs alone. The JACK thread
// of the module's own client reads MIDI and starts or stops the transport
// at the tempo (the tempo and the beat length it uses and sets are
// atomics), and sees every beat begin: it hands each beat, and the
// transport stopping, to the timer, which flashes the picture.
// The transport itself belongs to the host: every query and change goes
// through the host's master client, and without one nothing is done.
#pragma once

#include <cairo.h>
#include <jack/jack.h>
#include <jack/transport.h>

#include <atomic>
#include <memory>

#include "extras/common/module_kit.h"
#include "extras/common/module_ui.h"
#include "extras/common/rt_event_queue.h"

namespace kelvo::tikka {

using namespace kelvo::extras;

enum TempoInput { kTap = 0, kBpm = 1 };

inline constexpr int kTimerMs = 5;
inline constexpr int kTapWindowMs = 1000;  // taps further apart start over
inline constexpr int kHoldClearMs = 600;   // a hold this long clears a loop and stops
inline constexpr int kFlashMs = 50;        // the picture is lit this long on a beat
inline constexpr double kLowestBpm = 40.0;
inline constexpr double kHighestBpm = 250.0;
inline constexpr double kDefaultBpm = 120.0;
inline constexpr int kEditorRows = 3;
inline constexpr int kParamCount = 3;      // the editor's rows, by name

// Monotonic milliseconds.
double monotonicMs();

// What the JACK thread saw of the transport, for the timer.
struct BeatEvent {
  enum class Kind : int { kBeat, kStopped } kind = Kind::kBeat;
  int beatMs = 0;  // the transport's beat length
};

struct TapTempo {
  Pedal* pedal = nullptr;
  HostContext* context = nullptr;
  int* editorButtonAction = nullptr;
  char* ownClientName = nullptr;           // the record's client name as extraInit left it
  jack_client_t* transport = nullptr;      // the host's master client; none without one
  OwnClientPorts ports;                    // "midi-in" of our own client
  double (*clock)() = monotonicMs;         // when a tap happens

  // The main loop's, with the GDK lock.
  int tempoInput = kTap;
  int blinkLed = 0;
  int tapCountdown = 0;
  int tapCount = 0;
  double tapSum = 0.0;
  double lastTap = 0.0;
  int hold = -1;                           // ms the footswitch is held; -1 idle
  bool beatShown = false;
  int shownBeatMs = 0;                     // the length of the beat flashed
  cairo_surface_t* onPicture = nullptr;
  cairo_surface_t* offPicture = nullptr;
  EditorTable table;
  bool editorShown = false;
  int selectedRow = 0;
  std::unique_ptr<MainLoopTimer> timer;

  // Shared with the JACK thread.
  std::atomic<double> tempo{kDefaultBpm};
  std::atomic<int> ticksPerBeat{500000};   // microseconds a beat
  std::atomic<int> beatCountdown{500};     // ms left of the beat
  RtEventQueue<BeatEvent, 64> beats;       // from the JACK thread to the timer

  // The JACK thread's own: the bar and beat it last saw roll.
  int lastBar = 0;
  int lastBeat = 0;
  bool sawRolling = false;
};

inline TapTempo& tikkaOf(Pedal* pedal) { return stateOf<TapTempo>(pedal); }

// transport.cpp
// [ui] 0 pressed, 1 released; the result as the host's footswitch wants it.
int mainButton(TapTempo& t, int released);
// [ui] Every kTimerMs on the main loop.
void timerTick(TapTempo& t);
// [rt] The period's MIDI on "midi-in".
int process(jack_nframes_t nframes, TapTempo& t);
// Bar 1, beat 1 at the tempo, and rolling; while a loop sets the length, at
// the loop's tempo and never over the loop's rolling transport. [ui] and [rt]
void startTransport(TapTempo& t);
jack_transport_state_t queryTransport(const TapTempo& t, jack_position_t& position);
// ⌊60 000 000 / bpm⌋ microseconds.
int microsecondsPerBeat(double bpm);

// pages.cpp ([ui])
void createWidget(TapTempo& t);
// The beat flash: the lit or the dark picture.
void showFlash(TapTempo& t, bool lit);
// ["%d bpm"] of the tempo on the pedal, or nothing.
void showTempoList(TapTempo& t, bool shown);
void updateForEditView(TapTempo& t, int enabled);
void showEditor(TapTempo& t);
int editorButton(TapTempo& t, int button, int released);
int editorDial(TapTempo& t, int step);
void closeEditor(TapTempo& t);
void releasePictures(TapTempo& t);
void saveProgram(TapTempo& t, xmlNode* slot);  // [any] into the board slot
void loadProgram(TapTempo& t, xmlNode* element);    // [worker]

}  // namespace kelvo::tikka
