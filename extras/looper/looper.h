// Rundle, the looper: up to four instances of one module sharing one JACK
// client "Rundle" (ports, play position, decoding mixer), each with its
// own loop in banks A and B and an undo bank.
//
// Who touches what.
// - The JACK thread (engine.cpp) runs every instance each period: it
//   plays, records, ends takes, moves loops on at their loop start and
//   starts the transport. It never allocates, locks, waits, does I/O or
//   calls the toolkit. What it hands on goes through the kit's real-time
//   event queues (learned presses to the worker, learned keys to the UI
//   timer) and atomics where only the latest value counts (growth wanted,
//   a layer to normalise, the volume from MIDI).
// - Everything else holds `Shared::control`, a leaf lock: the footswitch
//   and editor handlers (GDK lock held), the UI timers (GDK lock held), the
//   host's controller calls, and the worker thread (no GDK lock), which
//   grows the first take's banks, runs learned presses, normalises, loads
//   loop tracks, starts previews and writes saves.
// - The state word is the hand-off: a handler that changes what the banks
//   hold first puts the instance in a state in which the JACK thread does
//   not touch them and waits for two periods (awaitPeriods); a handler that
//   fills a bank the JACK thread is not playing publishes it with a store
//   of the state or the playing bank. The JACK thread's own transitions at
//   the loop start are compare-and-swaps, so a handler's newer state wins.
// - Bank memory grows while the JACK thread writes into it: chunks are
//   published one by one (Bank), never moved, and freed only while the
//   JACK thread cannot reach them.
#pragma once

#include <cairo.h>
#include <gtk/gtk.h>
#include <jack/jack.h>
#include <jack/transport.h>
#include <semaphore.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <ctime>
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

namespace kelvo::looper {

namespace al = kelvo::audio_layer;
using namespace kelvo::extras;

inline constexpr int kMaxInstances = 4;
inline constexpr std::int64_t kChunkFrames = 32768;
inline constexpr int kMaxChunks = 4096;  // 46 minutes at 48 kHz
inline constexpr std::int64_t kNoLoop = -1;
inline constexpr int kDoublePressMs = 750;
inline constexpr int kDropMs = 1000;
inline constexpr int kHoldMs = 600;
inline constexpr int kTimerMs = 5;
inline constexpr double kLoudestRms = 0.35;
inline constexpr int kMuteDb = -21;
inline constexpr int kMostDb = 10;
inline constexpr int kPreviewFrames = 512;  // 4096 bytes of stereo floats, pulled per piece

enum Param { kLoopVol = 0, kRecPlayOver = 1, kStopClear = 2, kParamCount = 3 };

// The loop state: 0 or a combination of these.
enum StateBit : int {
  kEmpty = 0,
  kStopped = 1,
  kPlaying = 2,
  kRecording = 4,    // alone: the first take; with kPlaying: an overdub
  kWaiting = 8,      // playing starts at the next loop start
  kStopAtEnd = 0x10,
  kUndoAtEnd = 0x20,
};
inline constexpr int kAtEnd = kStopAtEnd | kUndoAtEnd;

enum StopMode { kStopImmediate = 0, kStopLoopEnd = 1 };
enum BankIndex { kBankA = 0, kBankB = 1, kUndoBank = 2, kBankCount = 3 };

// Loop audio of both channels in chunks of kChunkFrames frames. The
// non-real-time side adds chunks and publishes them with `chunks`
// (release), so the JACK thread may write into a bank while it grows;
// chunks never move and are freed only while the JACK thread cannot reach
// the bank.
struct Bank {
  std::array<std::array<std::atomic<float*>, kMaxChunks>, 2> chunk{};
  std::atomic<int> chunks{0};
  std::atomic<std::int64_t> start{0};
  std::atomic<std::int64_t> length{0};
  std::atomic<float> gain{1.0f};  // what normalising made of the loop: playback and saving multiply by it

  std::int64_t capacity() const { return std::int64_t{chunks.load(std::memory_order_acquire)} * kChunkFrames; }
  // [rt] Where `frame` of channel `c` is, and how many frames follow it in
  // the same chunk.
  float* at(int c, std::int64_t frame) const {
    return chunk[static_cast<std::size_t>(c)][static_cast<std::size_t>(frame / kChunkFrames)].load(
               std::memory_order_relaxed) +
           frame % kChunkFrames;
  }
};

// banks.cpp [any]: the bank's memory and its contents.
bool growBank(Bank& bank, std::int64_t frames);   // false when memory ran out
void shrinkBank(Bank& bank, std::int64_t frames);  // frees the chunks beyond; the JACK thread must not reach them
void zeroBank(Bank& bank, std::int64_t frames);
void copyBank(const Bank& from, Bank& to);  // contents up to from's length, start, length, gain
double meanSquare(const Bank& bank, std::int64_t frames);  // of both channels, gain applied

// A press or release that a learned MIDI message made, for the worker.
struct LearnedPress {
  std::uint8_t instance = 0;
  std::uint8_t param = 0;
  std::uint8_t press = 0;
};

// A learn the JACK thread made: the key of the message, for the UI timer
// to show and keep in the parameter.
struct LearnedKey {
  std::uint8_t param = 0;
  std::uint32_t key = 0;
};

struct Shared;

// One looper pedal.
struct Looper {
  Shared* shared = nullptr;
  Pedal* pedal = nullptr;
  int index = 0;  // its place among the instances, also the record's instanceNumber
  int* editorButtonAction = nullptr;
  std::string moduleDir;
  char* ownClientName = nullptr;  // the record's client name as the module made it

  // --- Shared with the JACK thread ---------------------------------------
  std::atomic<int> state{kEmpty};
  std::atomic<std::int64_t> loopLength{kNoLoop};
  std::atomic<int> playingBank{kBankA};
  Bank banks[kBankCount];
  std::atomic<float> loopVolume{1.0f};                 // "Loop Vol" as the JACK thread plays it
  std::array<std::atomic<std::uint32_t>, kParamCount> learnedKey{};  // status << 16 | data 1 << 8
  std::atomic<int> learnTarget{-1};                    // editor row 0, 3 or 4 waiting for a message
  std::atomic<std::uint32_t> takes{0};                 // recordings begun: each starts a layer afresh
  std::atomic<bool> wantsTransport{false};             // the stopped loop waits for the transport to start

  // --- What the JACK thread hands on --------------------------------------
  std::atomic<std::int64_t> recorded{0};       // the first take's frames so far
  std::atomic<bool> growthWanted{false};
  std::atomic<bool> takeFull{false};           // the first take ran out of memory
  std::atomic<bool> normaliseWanted{false};    // a layer ended: its bank is normalised
  std::atomic<std::uint32_t> layersEnded{0};
  RtEventQueue<LearnedKey, 4> learned;          // learns the UI timer shows
  std::atomic<int> midiVolume{INT_MIN};        // "Loop Vol" from MIDI, for the display
  std::atomic<std::int64_t> position{0};       // the loop position at the last period

  // --- The JACK thread's own ----------------------------------------------
  int prev = kEmpty;
  std::uint32_t takeSeen = 0;
  std::int64_t recordPos = 0;       // the first take's write position
  bool fadeInPending = false;       // the next recorded period is faded in
  bool fadeFromStart = false;       // the pass that began last fades in over its first period
  std::int64_t phase = 0;           // loop position = (pointer + phase) mod loop length

  // --- Under Shared::control ----------------------------------------------
  std::int64_t lastPressMs = INT64_MIN / 2;
  std::int64_t recordStartMs = 0;
  std::int64_t recHoldSince = -1;
  std::int64_t stopHoldSince = -1;
  int skipRelease = 0;
  int stopMode = kStopImmediate;
  std::string loopTrack;            // the loop file a clear reloads
  bool trackChanged = false;        // a board gave it: the timer shows it on the pedal
  std::atomic<std::uint32_t> loadGeneration{0};  // a load still running is for this one only
  std::atomic<std::uint32_t> loadsTried{0};      // loop track loads the worker has finished
  std::string browserFolder;
  std::string browserRoot;
  bool editViewShown = false;       // the board's edit view is on this pedal
  std::string saveResult;           // what the last save did, for the UI timer to show
  bool saveResultNew = false;

  // --- The toolkit's (GDK lock) -------------------------------------------
  GtkWidget* notebook = nullptr;
  EditorTable settings;
  bool editorShown = false;
  int selectedItem = 0;
  int itemCount = 7;
  bool assignmentsChanged = false;
  GtkListStore* listStore = nullptr;
  GtkWidget* treeView = nullptr;
  std::string selectedPath;
  int currentPage = 0;  // 0 settings, 1 browser
  bool learningShown = false;
  cairo_surface_t* images[4] = {};  // stop, rec, play, undo
  cairo_surface_t* picture = nullptr;
  cairo_surface_t* bar = nullptr;
  std::uint64_t shownLook = ~std::uint64_t{0};
  std::unique_ptr<MainLoopTimer> timer;
};

// A MIDI message of the period, as the JACK thread reads it.
struct MidiMessage {
  std::uint8_t size = 0;
  std::uint8_t bytes[3] = {0, 0, 0};
};

// One period as the JACK thread runs it, from the client's ports and
// transport (or from a test that drives the engine itself).
struct Period {
  jack_nframes_t frames = 0;
  // Frames of the server's periods this client was left out of (one
  // downstream of a late client is, on a busy machine): the loops keep the
  // server's time across them. Up to a second.
  jack_nframes_t missed = 0;
  const float* in[2] = {nullptr, nullptr};
  float* out[2] = {nullptr, nullptr};
  const MidiMessage* midi = nullptr;
  std::uint32_t midiCount = 0;
  jack_transport_state_t transport = JackTransportStopped;
  jack_position_t position{};
  // What the period asks of the transport; the client's callback does it.
  bool startTransport = false;
  jack_position_t startAt{};
};

// The non-real-time worker: the thread, its wake-up and the jobs handlers
// give it.
class Worker {
 public:
  Worker();
  ~Worker();
  void start(std::function<void()> serveRealTime);
  void stop();
  void post(std::function<void()> job);  // [any]
  // Returns once the jobs posted before are done. [any] but the worker
  void drain();
  void wake() { sem_post(&wake_); }      // [rt] never blocks

 private:
  void loop();
  sem_t wake_;
  std::mutex jobsMutex_;
  std::deque<std::function<void()>> jobs_;
  std::function<void()> serveRealTime_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

// What the instances share: one JACK client and its ports, the play
// position, the mixer for previews, the lock and the worker.
struct Shared {
  HostContext* context = nullptr;
  std::array<std::atomic<Looper*>, kMaxInstances> instance{};
  int records = 0;  // under `control`

  // The client (none without a master client: the looper is then silent).
  jack_client_t* client = nullptr;
  std::atomic<bool> ready{false};  // the client, the rate and the mixer are set: the JACK thread may loop
  OwnClientPorts ports;
  int sampleRate = 48000;

  // Decoding for previews, pulled by the JACK thread.
  al::Handle mixer = al::kNone;
  std::intptr_t* layerUsers = nullptr;
  std::intptr_t ownLayerUsers = 0;
  std::atomic<al::Handle> preview{al::kNone};
  al::Handle previewStream = al::kNone;  // under `control`: the stream made for the preview
  std::uint32_t previewGeneration = 0;   // under `control`: a preview still opening is for this one only
  bool previewWanted = false;            // under `control`: one plays or is opening
  std::array<float, 2 * kPreviewFrames> interleaved{};

  // The JACK thread's own.
  std::array<MidiMessage, kMaxMidiEventsPerPeriod> midi{};
  std::int64_t pointer = 0;          // the shared play position in frames
  bool timed = false;                // the frames below are counted
  jack_nframes_t firstFrameTime = 0;  // the server's frame time of the first period
  jack_nframes_t framesRun = 0;       // frames of the periods run since
  std::int32_t aheadSeen = 0;         // the server's frames beyond those, at the last period
  std::int32_t aheadTaken = 0;        // what of that the loops have made up
  bool startPending = false;         // the transport was asked to start
  std::int64_t startLoop = kNoLoop;  // the loop it was started for
  std::int64_t startWaited = 0;      // frames the transport has not rolled since the request
  bool aligning = false;             // the first transport pass is cut to meet the loop
  jack_nframes_t lastTransportFrame = 0;
  bool wakeWorker = false;

  // What the JACK thread hands on.
  std::atomic<std::uint64_t> periods{0};
  std::atomic<std::uint64_t> missedFrames{0};  // of the periods the client was left out of
  std::atomic<jack_nframes_t> finishedAt{0};   // the server's frame time of the last period done
  std::atomic<int> transportRolling{0};
  std::atomic<std::int64_t> pointerShown{0};
  RtEventQueue<LearnedPress, 64> presses;      // served by the worker

  std::mutex control;
  std::int64_t (*nowMs)() = nullptr;  // the gestures' clock (monotonic milliseconds)
  // A test that drives the engine itself runs its periods here while a
  // handler waits for the JACK thread.
  std::function<void()> drivePeriod;
  Worker worker;
};

inline Looper& looperOf(Pedal* pedal) { return stateOf<Looper>(pedal); }
inline Shared& sharedOf(Pedal* pedal) { return *looperOf(pedal).shared; }

// engine.cpp
void runPeriod(Shared& shared, Period& period);  // [rt]
int process(jack_nframes_t nframes, void* shared);  // [rt] the client's callback
// The tempo of a loop: as many beats in it (one, or a bar of an odd
// metre, doubled up to 32) as put it at 70 bpm or above, which for an even
// metre is between 70 and 150; 0 for an odd metre above 31.
double loopTempo(std::int64_t frames, int beatsPerBar, int sampleRate);
// Waits until the JACK thread has run two more whole periods: whatever it
// saw of the state before is done with. At once without a running client.
// False when the periods stopped coming. [any]
bool awaitPeriods(Shared& shared, int count = 2);
// The chain's loop length, kNoLoop for none. [any]
std::int64_t chainLoopLength(const Shared& shared);
inline std::int64_t mod(std::int64_t a, std::int64_t m) {
  const std::int64_t r = a % m;
  return r < 0 ? r + m : r;
}

// gestures.cpp, `control` held ([any]).
int footswitch(Looper& lp, int released);
int switchControl(Looper& lp, int param, bool press);
void serveHolds(Looper& lp);         // the UI timer
void clearEverything(Looper& lp);    // state empty, the loop track reloaded
void clearLooper(Looper& lp);        // the instance is empty and the JACK thread off it
void discardRecording(Looper& lp);   // a take in progress goes
void normaliseIfWanted(Looper& lp);
void growIfWanted(Looper& lp);
void setUsesTransport(Looper& lp, int on);

// worker.cpp
void serveRealTimeHandOffs(Shared& shared);  // [worker] `control` not held
// A loop track read whole through a decoding mixer of its own at the JACK
// rate into fresh chunks, then put in place if nothing else happened to the
// instance meanwhile. [worker] `control` not held.
void loadTrack(Looper& lp, const std::string& path, std::uint32_t generation);
// SAVE: the playing bank and the undo bank copied (`control` held) and
// written by the worker to the memory stick as "<name>_<time>_partA.wav"
// and "..._partB.wav", PCM 32; what happened goes to saveResult. False
// without a loop.
bool requestSave(Looper& lp);
void startPreview(Looper& lp, const std::string& path);  // `control` held
void stopPreview(Shared& shared);   // `control` held
// The file name of a save made at `seconds` (local time), without folder:
// no colons, blanks or newlines, which some stick file systems refuse.
std::string saveName(const std::string& pedalName, std::time_t seconds, const char* part);

// pedal.cpp ([ui])
void createWidget(Looper& lp);
void timerTick(Looper& lp);
void updateEditView(Looper& lp, int enabled);
int editButton(Looper& lp, int button, int released);
void releasePictures(Looper& lp);
void showLoopTrackOnPedal(Looper& lp);

// pages.cpp ([ui])
void showEditor(Looper& lp);
int editorButton(Looper& lp, int button, int released);
int editorDial(Looper& lp, int step);
void closeEditor(Looper& lp);
void renewItemTexts(Looper& lp);  // `control` held
std::string assignmentText(const Looper& lp, int param);
std::string sizeText(unsigned long long bytes);
struct BrowserRow {
  std::string name;
  bool folder = false;
  unsigned long long size = 0;
};
std::vector<BrowserRow> listFolder(const std::string& folder, bool atRoot);

// program.cpp
xmlNode* saveProgram(Looper& lp, xmlNode* slot);  // [any]
void loadProgram(Looper& lp, xmlNode* element);   // [worker]

// exports.cpp: the "Loop Vol" rules.
float volumeValue(int decibels);           // the linear gain of a level
int volumeDecibels(float value);           // the level of a gain, MUTE (-21) for silence
void applyLoopVolume(Looper& lp, float value);  // value and level of "Loop Vol", [any]

}  // namespace kelvo::looper
