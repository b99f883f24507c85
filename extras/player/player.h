// Spinlo, the file player: its state and the parts of it each file
// implements (engine.cpp: streams, modes, footswitch, transport, the JACK
// period; browser.cpp: the entry list and the edit view; pages.cpp: the
// pedal's widget and picture, the 5 ms timer and the editor page;
// program.cpp: the board's copy of its settings).
//
// Who touches what. The player's state is guarded by `control`, a leaf
// lock held for a few steps at a time, never while a file opens, a thread
// is waited for or the GDK lock is taken: the screens' handlers and the
// timer (GDK lock held) take it, the opener thread waits on it for the
// files it is asked to open and takes it to put one it opened in place,
// and the JACK thread only ever tries it: in a period where it is taken,
// the JACK thread leaves the transport, the crossfade and the ends of
// files to the next period. Files are opened only by the
// opener thread (and decoded by the layer's readers), so no handler waits
// for a file. Toolkit calls are made only with the GDK lock held: by the
// handlers and the timer, which shows what the other threads changed.
#pragma once

#include <cairo.h>
#include <jack/jack.h>
#include <jack/transport.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "extras/common/module_kit.h"
#include "extras/common/module_ui.h"
#include "extras/common/rt_event_queue.h"
#include "platform/audio_layer/audio_layer.h"

namespace kelvo::player {

namespace al = kelvo::audio_layer;
using namespace kelvo::extras;

enum Mode { kSingle = 0, kLink = 1, kSelNext = 2, kLoop = 3, kLoopTap = 4 };
enum StartTrigger { kFirstBar = 0, kNextBarStart = 1 };
enum StopTrigger { kNextBarStop = 0, kImmediate = 1 };

inline constexpr int kModeCount = 5;
inline constexpr int kCrossfadeMs = 1500;
inline constexpr int kTimerMs = 5;
inline constexpr int kPictureWidth = 228;
inline constexpr int kPictureHeight = 130;
inline constexpr int kBarWidth = 230;
inline constexpr int kBarHeight = 24;

inline bool loopMode(int mode) { return mode == kLoop || mode == kLoopTap; }

// A file the opener thread is to open, and what to do once it has (the
// step runs holding `control`, whether or not the file opened).
struct OpenRequest {
  enum class Kind { kCursor, kLinkNext };
  Kind kind = Kind::kCursor;
  std::string path;
  int entry = -1;                 // the list entry it is for
  std::function<void()> then;     // may be empty
};

// What the JACK thread hands on, to the timer or to its own next period
// that holds `control`.
struct PlayerEvent {
  enum class Kind : std::uint8_t {
    // For the timer.
    kMidiStart,     // MIDI Start or Continue: a press and a release of the footswitch
    kCursorMoved,   // the end of a file moved the cursor: the pedal shows it
    kLinkAdvanced,  // LINK went on to the file opened ahead: open the one after
    kLinkRestart,   // LINK went on to a file not opened ahead: open and start it
    // For the JACK thread's next period that holds `control`.
    kMidiStop,      // MIDI Stop: stop playing
    kVolumeChanged, // MIDI controller 7: apply midiGain
    kStreamEnded,   // `stream` ended in a period without `control`
  };
  Kind kind;
  al::Handle stream = al::kNone;
};
using PlayerEvents = RtEventQueue<PlayerEvent, 64>;

struct Player {
  Pedal* pedal = nullptr;
  HostContext* context = nullptr;
  int* editorButtonAction = nullptr;
  char* ownClientName = nullptr;        // the record's client name as extraInit left it
  std::intptr_t* layerUsers = nullptr;  // the host context's shared count, or our own without one
  std::intptr_t ownLayerUsers = 0;

  // Audio.
  jack_client_t* client = nullptr;   // our own; none without a master client
  OwnClientPorts ports;
  int sampleRate = 48000;
  al::Handle mixer = al::kNone;
  std::vector<float> interleave;     // one period of stereo frames, sized from the server's buffer
  int crossfadeLength = 72000;

  std::mutex control;

  // Guarded by `control` (the JACK thread reads them only when it holds it).
  al::Handle current = al::kNone;    // in or for the mixer
  al::Handle old = al::kNone;        // played before: a crossfade's source, freed when replaced
  al::Handle next = al::kNone;       // opened for the cursor's file, not yet in the mixer
  al::Handle linkNext = al::kNone;   // LINK: the following entry, opened ahead
  int linkNextEntry = -1;
  std::string linkNextPath;
  std::string loadedPath;            // the file `next` (or the adopted current) was opened from
  int mode = kSingle;                // as the editor sets it
  int playMode = kSingle;            // as the running start set it
  int crossfade = 0;
  int startTrigger = kFirstBar;
  int stopTrigger = kNextBarStop;
  int crossfadePos = 0;
  int lastBeat = 0;
  std::int64_t loopLength = -1;
  bool transportStartAsked = false;  // asked to roll; a stopped transport is not a reason to stop yet
  int skipRelease = 0;
  int tapCountdown = 0;
  int tapCount = 0;
  double tapSum = 0.0;
  double lastTap = 0.0;
  int stopPending = 0;
  // Browser.
  std::string currentFolder;
  std::string rootFolder;
  std::vector<std::string> entries;  // folders first ("..", "<name>"), then files with their full names
  int cursor = -1;
  int folderCount = 0;
  int fileCount = 0;
  bool armed = false;
  int scrollRepeat = 0;
  // Editor page.
  EditorTable table;
  bool editorShown = false;
  int selectedRow = 0;
  // Picture.
  cairo_surface_t* picture = nullptr;
  cairo_surface_t* bar = nullptr;
  int playingShown = 0;

  // Shared without the lock.
  std::atomic<bool> ready{false};       // the mixer and the buffer are made
  std::atomic<int> playing{0};
  std::atomic<std::int64_t> played{0};  // frames pulled since the loop pass began
  std::atomic<float> gain{1.0f};
  std::atomic<int> led{0};
  std::atomic<bool> inControl{false};   // the JACK thread holds `control` in this period
  // The JACK thread's own: frames of the periods since it last held
  // `control`, which a running crossfade makes up for in its next step.
  jack_nframes_t framesOutOfControl = 0;
  // Hand-offs from the JACK thread: the events it leaves for the timer and
  // for its own next period with `control`, and the latest MIDI volume.
  PlayerEvents toTimer;
  PlayerEvents toNextPeriod;               // the JACK thread's alone
  std::atomic<int> midiVolume{INT32_MIN};  // for the pedal's display, taken by the timer
  std::atomic<float> midiGain{1.0f};       // what the JACK thread applies
  // From a board's settings loaded on a worker: the timer shows the list.
  std::atomic<bool> listChanged{false};

  // The opener thread; its requests are guarded by `control` too.
  std::thread opener;
  std::condition_variable openerWake;
  std::deque<OpenRequest> requests;
  bool openerRunning = false;

  std::unique_ptr<MainLoopTimer> timer;
};

inline Player& playerOf(Pedal* pedal) { return stateOf<Player>(pedal); }

// engine.cpp
void handleEnd(Player& p, al::Handle stream);  // [rt] or with `control` held
void startOpener(Player& p);
void stopOpener(Player& p);
// Opens `path` on the opener thread (unless it is the file loaded last) and
// then runs `then` holding `control`. [ui], [worker]
void preload(Player& p, const std::string& path, std::function<void()> then = {});
std::string selectedPath(const Player& p);
// Algorithm steps, `control` held.
void adoptSelected(Player& p, int mode);
void stop(Player& p);
void retireOld(Player& p);
void startInMixer(Player& p);
void loopStart(Player& p, bool searchTempo);
void joinRolling(Player& p, bool fromFootswitch);
void stopDecision(Player& p);
void crossfadeIn(Player& p);
void prepareLinkNext(Player& p);
// The chosen file in `mode`, started from its beginning in place of the
// one playing (and in LINK the next one opened ahead); false when nothing
// is chosen.
bool playSelected(Player& p, int mode);
// The player's volume range in dB; the lowest is MUTE.
inline constexpr int kMuteDb = -21;
inline constexpr int kMostDb = 10;
// [any] The gain of a volume in dB: none at MUTE or below.
float gainOf(int decibels);
void applyVolume(Player& p, int decibels);
jack_transport_state_t queryTransport(Player& p, jack_position_t& position);
int mainButton(Player& p, int released);  // [ui]
void serveHandOffs(Player& p, bool linkAdvanced);  // [ui] the timer, `control` held
int process(jack_nframes_t nframes, Player& p);  // [rt]

// browser.cpp ([ui] unless said otherwise)
void buildList(Player& p);                // `control` held
void showList(Player& p);          // `control` held; from the top
void showListAtCursor(Player& p);  // `control` held
int editButton(Player& p, int button, int released);
void updateEditView(Player& p, int enabled);
void scrollTick(Player& p);               // the timer, `control` held
std::string sourceText();
std::string usbFolder();
std::string wineDriveFolder(const Player& p);

// pages.cpp ([ui])
void createWidget(Player& p);
void timerTick(Player& p);
void showEditor(Player& p);
int editorButton(Player& p, int button, int released);
int editorDial(Player& p, int step);
void closeEditor(Player& p);
void releasePictures(Player& p);

// program.cpp
xmlNode* saveProgram(Player& p, xmlNode* slot);  // [any]
void loadProgram(Player& p, xmlNode* element);   // [worker]

}  // namespace kelvo::player

extern "C" {
extern const char* const modeText[kelvo::player::kModeCount];
extern const char* const startModeText[2];
extern const char* const stopModeText[2];
}
