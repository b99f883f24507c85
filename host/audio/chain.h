// The effect chain: the row of pedal slots, the audio server the host
// starts, and the host's own JACK client "master" (the last stage of every
// signal path, output levels, MIDI clock, transport timebase).
#pragma once

#include <jack/jack.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "extras/common/kelvo_pedal.h"
#include "host/audio/jack_ports.h"
#include "host/audio/midi_clock.h"

inline constexpr int kNumControllers = 14;
inline constexpr std::uint32_t kNoLoopLength = 0xFFFFFFFFu;  // loopLength "none"

// Audio source types of a slot.
enum SourceType { kSourcePrevious = 0, kSourceGuitar = 1, kSourceMic = 2, kSourceMaster = 3, kSourceNone = 4 };

// Audio output modes.
enum AudioOutputMode { kOutputStereo = 0, kOutputMono = 1, kOutputSplit = 2 };

// One parameter assigned to a controller; the per-controller lists are
// rebuilt from the pedals whenever they change.
struct ControllerAssignment {
  char pedalName[PEDAL_TEXT_SIZE];
  int paramIndex;
  PedalParam* param;
  // The parameter's name when the lists were built: a module's thread reads
  // it from the snapshot it holds, where `param` may already be gone.
  char paramName[PEDAL_TEXT_SIZE];
  ControllerAssignment* next;
};

// The fourteen assignment lists as one published snapshot. Walkers (the
// control board reader, modules, the screens) hold a snapshot while they
// walk; a rebuild publishes a new one and the old lists are freed when the
// last walker lets go, so a walk never meets a freed record.
struct ControllerLists {
  std::array<ControllerAssignment*, kNumControllers> heads{};
  std::vector<std::unique_ptr<ControllerAssignment>> records;  // owns what the heads reach

  // First assignment of controller n; none for an out-of-range n.
  const ControllerAssignment* head(int n) const {
    return (n >= 0 && n < kNumControllers) ? heads[static_cast<std::size_t>(n)] : nullptr;
  }
};
using ControllerListsPtr = std::shared_ptr<const ControllerLists>;

// The lists now in force. The lock is held only to copy or replace the
// pointer (never while walking or building), and a replaced snapshot is
// let go outside it.
class PublishedControllerLists {
 public:
  ControllerListsPtr load() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lists_;
  }
  void store(ControllerListsPtr lists) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      lists_.swap(lists);
    }
  }

 private:
  mutable std::mutex mutex_;
  ControllerListsPtr lists_ = std::make_shared<const ControllerLists>();
};

// The one chain record. Its fields are grouped by who may touch them; the
// threads and the lock order are described in docs/threads.md.
struct Chain {
  // Set by chainCreate before the master client is activated; read-only
  // afterwards, from any thread.
  int numSlots = 0;
  int sampleRate = 48000;
  int hdmiSetting = 0;
  // The same, but put in again (under the chain lock, the board emptied)
  // when a lost audio server is restarted (server_recovery.h).
  JackClientHandle client;
  std::array<jack_port_t*, 2> captureSource{}; // guitar/keyboard, microphone; none when missing

  // What the real-time callbacks (masterProcess, masterTimebase) read:
  // atomics, written by any thread.
  std::array<std::atomic<jack_port_t*>, 2> masterIn{};
  std::array<std::atomic<jack_port_t*>, 2> masterOut{};
  std::atomic<jack_port_t*> clockPort{nullptr};
  std::atomic<int> audioOutputMode{kOutputStereo};
  std::atomic<int> midiClockOutput{0};         // index into midiDestNames; 0 = clock off
  std::atomic<int> busy{0};                    // slot changes running: the timebase leaves the transport alone
  // Written by modules through a plain pointer and by the timebase; every
  // host access goes through chainLoopLength / chainSetLoopLength.
  std::uint32_t loopLength = kNoLoopLength;
  // Written by the process callback, read by the UI tick.
  std::array<std::atomic<float>, 2> peakLevel{};
  // The server's xruns, counted on the master client's notification
  // thread, and their count when the last board had loaded: the difference
  // is shown to the musician.
  std::atomic<unsigned> xrunCount{0};
  std::atomic<unsigned> xrunsAtBoardLoad{0};
  std::atomic<long long> lastXrunMs{-1};  // steady clock, milliseconds; -1 before the first
  // Periods the master client has run, so the wiring can tell when the
  // server has taken its changes in.
  std::atomic<unsigned> periods{0};
  // The master outputs' fade (ChainMasterSilence): while any silence is
  // held the process callback ramps the outputs down to nothing, otherwise
  // back up to full; at the end of every period it stores where its ramp
  // stands, 0 silent to 1 heard (only the process callback writes it).
  std::atomic<int> silenceHolds{0};
  std::atomic<float> fadeLevel{1.0f};
  // The real-time thread's own.
  MidiClock midiClock;
  jack_nframes_t timebaseFrame = 0;            // the frame of the timebase's last rolling period
  bool timebaseRolling = false;                // the last period it saw was rolling

  // The slots and the wiring: changed only under the chain lock (a
  // ChainLock), read under it too. The audio thread and the slot readers
  // read `pedals` without it, through chainSlotPedal.
  std::mutex lock;
  std::vector<Pedal*> pedals;                  // per slot
  std::vector<int> sourceType;                 // per slot, SourceType
  std::vector<std::string> sourceLabel;        // per slot, set by the audio wiring
  std::vector<int> midiSourceIndex;            // per slot, 0 = none
  std::vector<std::string> midiSourcePort;     // per slot, "-" = none
  std::atomic<int> muteGuitarInput{0};
  // The MIDI sources and destinations offered by the screens.
  int midiSourceCount = 0;                     // entries of midiSourceNames, "-" included
  JackPortList midiSourcePorts;
  std::vector<std::string> midiSourceNames;
  std::string defaultMidiSource;               // first hardware MIDI input; empty = none
  JackPortList midiDestPorts;
  std::vector<std::string> midiDestNames;
  int midiDestCount = 0;

  // Readers of slot pedals outside the chain lock (the server's timebase
  // and registration callbacks, the controller walks, the screens) count
  // themselves in the half of slotReaders that slotEpoch names. A pedal
  // taken out of its slot is destroyed only once the half of the epoch it
  // was taken out in has emptied: readers that come later count in the
  // other half and cannot hold the destruction up, however often they come.
  std::atomic<unsigned> slotEpoch{0};
  std::array<std::atomic<int>, 2> slotReaders{};
  std::mutex slotReadersWait;                  // one waiter at a time

  // Read with chainControllerAssignments; changed only by the functions of
  // controller_assignments.h, which serialise on controllersWriteLock.
  PublishedControllerLists controllers;
  std::mutex controllersWriteLock;

  // The thread that starts the server and waits for it to end.
  std::thread serverThread;
  std::atomic<pid_t> serverPid{0};             // 0 until started; -1 when it could not start
  std::mutex serverMutex;
  std::condition_variable serverEnded;
  bool serverExited = false;                   // guarded by serverMutex
  bool serverStopping = false;                 // guarded by serverMutex: the host is ending it
  // The server ended, or dropped the master client, without the host
  // asking: set by the launcher and the master's shutdown callback, taken
  // by the UI tick (server_recovery.h).
  std::atomic<bool> serverLost{false};
};

// Proof that the caller holds the chain lock: functions that change the
// slots or the wiring take one. Taken after the GDK lock, never before it.
class ChainLock {
 public:
  explicit ChainLock(Chain* chain);
  ~ChainLock();
  ChainLock(const ChainLock&) = delete;
  ChainLock& operator=(const ChainLock&) = delete;
  Chain* chain() const { return chain_; }

 private:
  Chain* chain_;
};

// How long the master outputs take to fade out or back in.
inline constexpr double kMasterFadeSeconds = 0.030;

// Silences the master outputs while it lives, so that changing the whole
// board is never heard as a click: constructed, it has the process callback
// fade the outputs out over kMasterFadeSeconds and returns once they are
// silent; destroyed, it has them fade back in and returns once they are
// heard again (unless another silence is still held: the last one to go
// fades in). Each wait is bounded: when the master client has not run a
// period for a while (the server is gone or stalled) it gives up and goes
// on. [worker] Never with the GDK or the chain lock held.
class ChainMasterSilence {
 public:
  explicit ChainMasterSilence(Chain* chain);
  ~ChainMasterSilence();
  // Lets go of the silence at once: the outputs fade back in without
  // anyone waiting for it. The destructor then does nothing.
  void fadeInWithoutWaiting();
  ChainMasterSilence(const ChainMasterSilence&) = delete;
  ChainMasterSilence& operator=(const ChainMasterSilence&) = delete;

 private:
  Chain* chain_;
  bool held_ = true;
};

// Counts a slot change in `busy` while it runs.
class ChainBusy {
 public:
  explicit ChainBusy(Chain* chain) : chain_(chain) { chain_->busy.fetch_add(1); }
  ~ChainBusy() { chain_->busy.fetch_sub(1); }
  ChainBusy(const ChainBusy&) = delete;
  ChainBusy& operator=(const ChainBusy&) = delete;

 private:
  Chain* chain_;
};

// The host's chain: none until the start-up thread has created it, and
// again once shutdown has destroyed it. Read it once into a local.
extern std::atomic<Chain*> masterChain;

// Kills any old audio server and plug-in clients, starts "jackd", opens and
// activates "master" with its ports and connects its outputs to the first
// two playback ports. Returns none (with "Chain: Cannot create jack
// client!") when no client could be opened; the server is stopped then.
Chain* chainCreate(int audioOutputMode, int sampleRate, int hdmiSetting);

// Unloads every pedal, closes the master client and terminates the server.
void chainDestroy(Chain* chain);

// Starts the audio server and opens "master" on it with its callbacks,
// ports, capture sources, output connections and MIDI lists: the part of
// chainCreate that a server restart does again. False when no client could
// be opened (the server may still run: audioServerStop ends it). [start-up,
// worker] Holds no lock while it waits for the server.
bool chainStartServerAndMaster(Chain* chain);

// Frame 0, bar 1 beat 1 tick 0 of a 4/4 bar at `bpm`, 500 000 ticks a beat:
// where a board load puts the transport.
inline jack_position_t chainBarOnePosition(double bpm = 120.0) {
  jack_position_t position{};
  position.valid = JackPositionBBT;
  position.bar = 1;
  position.beat = 1;
  position.beats_per_bar = 4;
  position.beat_type = 4;
  position.ticks_per_beat = 500000;
  position.beats_per_minute = bpm;
  return position;
}

// Moves the transport to `beat` at `bpm`, keeping the rest of its position.
extern "C" void chainSetTempoBeat(Chain* chain, double bpm, int beat);

// 1 for the expression pedals (controllers 1 to 4).
int chainControllerIsContinuous(int n);

// Store the setting and rewire the audio (under the chain lock).
void chainSetAudioOutput(Chain* chain, int mode);
void chainSetMuteGuitarInput(Chain* chain, int on);

// The pedal's `active`, or -1 for an empty slot or a slot outside the chain.
int chainGetPedalActive(Chain* chain, int slot);

// 1 when the slot's pedal is the only instance of its plug-in, or no lower
// slot holds a pedal with its title; 0 for an empty slot and later clones.
int chainIsPedalFirstOccurrence(Chain* chain, int slot);

// Every slot's audio source type and MIDI source, as they stand.
struct ChainSlotSources {
  std::vector<int> sourceType;
  std::vector<std::string> midiSourcePort;
};
ChainSlotSources chainSlotSources(Chain* chain);

// Audio callbacks of the master client (real-time, see master_client.cpp).
int masterProcess(jack_nframes_t nframes, void* chain);
void masterTimebase(jack_transport_state_t state, jack_nframes_t nframes, jack_position_t* pos, int newPosition,
                    void* chain);
void masterClientRegistration(const char* name, int registered, void* chain);
int masterXrun(void* chain);
// The server dropped the master client (it ended or threw the client out);
// called on a thread of libjack's: it only notes the loss.
void masterShutdown(jack_status_t code, const char* reason, void* chain);

// The server's xruns since the last board load ended.
inline unsigned chainXrunsSinceBoardLoad(const Chain* chain) {
  return chain->xrunCount.load(std::memory_order_relaxed) - chain->xrunsAtBoardLoad.load(std::memory_order_relaxed);
}
inline void chainMarkBoardLoaded(Chain* chain) { chain->xrunsAtBoardLoad.store(chain->xrunCount.load()); }
// The steady clock in milliseconds, as lastXrunMs keeps it.
inline long long chainNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
// Whether the server reported an xrun within `withinMs`.
inline bool chainXrunWithin(const Chain* chain, long long withinMs) {
  const long long last = chain->lastXrunMs.load(std::memory_order_relaxed);
  return last >= 0 && chainNowMs() - last <= withinMs;
}

// Wiring. Every pass starts from scratch: it removes the connections it
// owns, then connects again. The forms taking a ChainLock run inside a slot
// change; the others take the chain lock themselves.
//
// Audio (routing.cpp): the pedals in slot order with each slot's source.
// A pedal with inputs and no outputs (a tuner, an analyser) is fed as its
// slot says and the sound goes on past it, as if it were not there. A pass
// works the whole wiring out, then changes only the connections that
// differ from it.
void chainReconnectAudio(const ChainLock& lock, const std::vector<Pedal*>& pedals);
void chainReconnectAudio(Chain* chain);  // with the chain's own pedals
// A board not in the slots yet, with its own source types: works its
// wiring out and makes every connection of it but those into the master
// inputs, so the board runs fed and wired, unheard, while the board before
// it still plays. Called again as more of the board has loaded (a slot not
// loaded yet counts as empty: what is wired into the pedals loaded so far
// does not change), it makes only what is new, and `prewired` keeps what
// was made. Returns the downmix factors of the pedals wired for the first
// time, for chainSendDownmixFactors (called without the chain lock: each
// waits for its client). The chainWireAudio that puts the board in then
// makes and sends only the rest.
struct ChainAudioPrewiring {
  std::set<std::pair<std::string, std::string>> made;
  std::map<Pedal*, int> downmix;
};
std::map<Pedal*, int> chainPrewireAudio(const ChainLock& lock, const std::vector<Pedal*>& pedals,
                                        const std::vector<int>& sourceType, ChainAudioPrewiring& prewired);
// [worker] Sends them.
void chainSendDownmixFactors(const std::map<Pedal*, int>& factors);
// chainReconnectAudio without waiting for the server to run the new graph;
// with what chainPrewireAudio did for the same pedals, only the rest.
void chainWireAudio(const ChainLock& lock, const std::vector<Pedal*>& pedals,
                    const ChainAudioPrewiring* prewired = nullptr);
// The same pass without removing anything first: it makes the connections
// the board lacks and cuts none. For a pedal that comes in as a branch of
// its own (chainSlotStandsAlone), where nothing else is to change.
void chainConnectAudio(const ChainLock& lock, const std::vector<Pedal*>& pedals);
// MIDI (midi_routing.cpp): each slot's MIDI source, chosen by display name
// in `midiSourcePort`, to the pedal's "midi-in".
void chainReconnectMIDI(const ChainLock& lock, const std::vector<Pedal*>& pedals);
void chainReconnectMIDI(Chain* chain);
void chainWireMIDI(const ChainLock& lock, const std::vector<Pedal*>& pedals);  // without waiting
// A board not in the slots yet: each pedal's MIDI input fed from the source
// its slot names (`midiSourcePort`, by display name), before it is heard.
void chainPrewireMIDI(const ChainLock& lock, const std::vector<Pedal*>& pedals,
                      const std::vector<std::string>& midiSourcePort);
// Returns once the server has taken the connections just changed into the
// graph it runs (two periods of the master client, at most 250 ms): until
// then reading a port's connections still gives the old ones.
void chainAwaitGraphChange(const ChainLock& lock);
// Audio and MIDI, then one wait for the graph.
void chainRewire(const ChainLock& lock, const std::vector<Pedal*>& pedals);
// The lists of MIDI sources and destinations, read again from the server.
void chainUpdateMIDIInputPorts(const ChainLock& lock);
void chainUpdateMIDIInputPorts(Chain* chain);
void chainUpdateMIDIOutputPorts(Chain* chain);
// Index of `name` among the first `midiSourceCount` source names; 0 when absent.
int chainGetMIDISourceIndexFromPortName(Chain* chain, const char* name);
// The display name of MIDI destination `index`; empty when there is none.
std::string chainMIDIDestName(Chain* chain, int index);
// Sends the clock to the destination shown as `name`: its index when found,
// -1 for no name, 1 when there are no destinations, `midiDestCount` when the
// name is unknown (the clock stays off then).
int chainSetMIDIClockOutput(Chain* chain, const char* name);
// The display name of a MIDI port. Ports whose name begins with
// `hardwarePrefix` are shown by their second alias up to its first ':' and
// the alias's last character (card name and port number); a client's single
// "midi-out" port by the client name; anything else by its full name.
// `*hardware` tells which rule applied.
std::string midiPortDisplayName(const std::string& portName, const std::string& secondAlias,
                                const std::string& hardwarePrefix, bool* hardware);

// Name of the k-th capture port (0 guitar, 1 microphone); empty when the
// server has none.
std::string chainCapturePortName(const Chain* chain, int k);

// The port that shows a pedal's client is on the server: its first output,
// or for a pedal without outputs its first input or its MIDI input.
std::string chainPedalLivenessPort(const Pedal* pedal);
// Whether that port exists: false once the client has died (the server
// drops its ports). The wiring passes over such a pedal. [any]
bool chainPedalIsOnServer(Chain* chain, const Pedal* pedal);

// Whether the pedal in `slot` is a branch of its own: it takes the guitar
// or the microphone input (not the signal before it) and the next pedal
// does not take its output. Its pedal can then come and go without any
// other pedal or the master hearing more than its own sound, so wiring it
// in or out needs no fade of the master. False for an empty slot.
bool chainSlotStandsAlone(const ChainLock& lock, int slot);

// Reads a slot's pedal the way the audio thread and the slot readers do.
inline Pedal* chainSlotPedal(const Chain* chain, int slot) {
  return std::atomic_ref<Pedal*>(const_cast<Pedal*&>(chain->pedals[slot])).load(std::memory_order_acquire);
}
// Held while using slot pedals (and what they own) without the chain lock:
// by the server-thread callbacks, the controller walks and the screens. The
// pedals a reader meets are not destroyed before it ends. Never waits;
// real-time: a few atomic operations. A reader may take the GDK lock.
class ChainSlotReader {
 public:
  explicit ChainSlotReader(Chain* chain) : chain_(chain) {
    for (;;) {
      const unsigned epoch = chain_->slotEpoch.load();
      half_ = epoch & 1u;
      chain_->slotReaders[half_].fetch_add(1);
      if (chain_->slotEpoch.load() == epoch) return;
      // A waiter moved the epoch on in between and may not have seen us.
      chain_->slotReaders[half_].fetch_sub(1);
    }
  }
  ~ChainSlotReader() { chain_->slotReaders[half_].fetch_sub(1); }
  ChainSlotReader(const ChainSlotReader&) = delete;
  ChainSlotReader& operator=(const ChainSlotReader&) = delete;

 private:
  Chain* chain_;
  unsigned half_ = 0;
};

// After pedals were taken out of their slots (and out of the controller
// lists): waits until no reader that began before can still be reading
// them, so they may be destroyed. Readers that begin meanwhile do not
// delay it. Never called holding the GDK or the chain lock (a reader may be
// waiting for either).
void chainWaitForSlotReaders(Chain* chain);

// Stores a pedal in a slot so that the audio thread sees it whole.
inline void chainSetSlotPedal(const ChainLock& lock, int slot, Pedal* pedal) {
  std::atomic_ref<Pedal*>(lock.chain()->pedals[slot]).store(pedal, std::memory_order_release);
}
inline std::uint32_t chainLoopLength(Chain* chain) {
  return std::atomic_ref<std::uint32_t>(chain->loopLength).load(std::memory_order_relaxed);
}
inline void chainSetLoopLength(Chain* chain, std::uint32_t frames) {
  std::atomic_ref<std::uint32_t>(chain->loopLength).store(frames, std::memory_order_relaxed);
}
