#include "host/audio/chain.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "host/audio/audio_server.h"
#include "host/audio/chain_slots.h"
#include "host/audio/controller_assignments.h"
#include "host/core/audio_processors.h"
#include "host/core/globals.h"
#include "host/core/lock_order.h"
#include "host/core/mixer.h"
#include "host/pedals/pedal.h"

std::atomic<Chain*> masterChain{nullptr};

namespace {

using namespace std::chrono_literals;

// The server usually accepts clients 0.2-0.4 s after it starts; a loaded
// machine can take several seconds, so keep trying for a while.
constexpr auto kClientOpenTimeout = 15s;
constexpr auto kClientOpenRetry = 100ms;
constexpr auto kServerPidTimeout = 10s;
constexpr int kServerStopGraceMs = 5000;

void silentJackError(const char*) {}

// Opens "master" once the server accepts clients; gives up when the server
// has ended or the time runs out. Never starts a server of its own.
jack_client_t* openMasterClient(Chain* chain) {
  const auto deadline = std::chrono::steady_clock::now() + kClientOpenTimeout;
  jack_set_error_function(silentJackError);  // failed attempts while it starts are expected
  jack_client_t* client = nullptr;
  while (client == nullptr) {
    const bool lastTry = audioServerExited(chain) || std::chrono::steady_clock::now() >= deadline;
    if (lastTry) jack_set_error_function(nullptr);
    client = jackClientOpen("master", JackNullOption, nullptr, masterClientRegistration, chain);
    if (client != nullptr || lastTry) break;
    std::this_thread::sleep_for(kClientOpenRetry);
  }
  jack_set_error_function(nullptr);
  return client;
}

// Kills left-over plug-in clients and any audio server still running.
void killOldAudioProcesses() {
  runProgramAndWait({"killall", "-SIGKILL", "WinFxRunner.exe"});
  if (runProgramAndWait({"pkill", "-SIGKILL", "jackd"}) == 0) {
    std::this_thread::sleep_for(5s);  // let the old server release the sound card
  }
}

bool startAudioServer(Chain* chain) {
  {
    std::lock_guard<std::mutex> guard(chain->serverMutex);
    chain->serverExited = false;
    chain->serverStopping = false;
  }
  chain->serverPid = 0;
  chain->serverThread = std::thread(audioServerLauncher, chain);
  const auto deadline = std::chrono::steady_clock::now() + kServerPidTimeout;
  while (chain->serverPid == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
  return chain->serverPid > 0;
}

void registerMasterPorts(Chain* chain) {
  jack_client_t* client = chain->client.get();
  const char* inNames[2] = {"in1", "in2"};
  const char* outNames[2] = {"out1", "out2"};
  for (int k = 0; k < 2; ++k) {
    chain->masterIn[k] = jack_port_register(client, inNames[k], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    chain->masterOut[k] = jack_port_register(client, outNames[k], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  }
  chain->clockPort = jack_port_register(client, "clock", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
}

// Guitar/keyboard and microphone inputs are the first two capture ports. A
// server with fewer leaves the missing ones empty: their sources stay
// unconnected rather than being doubled up on another input.
void findCaptureSources(Chain* chain) {
  JackPortList capture = jackPorts(chain->client.get(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsOutput);
  for (std::size_t k = 0; k < 2; ++k) {
    chain->captureSource[k] = k < capture.size() ? jack_port_by_name(chain->client.get(), capture[k]) : nullptr;
  }
  if (capture.size() < 2) {
    std::printf("Chain: only %zu physical capture ports; the %s input stays silent\n", capture.size(),
                capture.empty() ? "guitar and microphone" : "microphone");
  }
}

// Master outputs go to the first two playback ports for the whole run. A
// missing playback port leaves its output unconnected.
void connectMasterOutputs(Chain* chain) {
  jack_client_t* client = chain->client.get();
  JackPortList playback = jackPorts(client, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
  for (std::size_t k = 0; k < 2; ++k) {
    if (k >= playback.size()) {
      std::printf("Chain: no playback port for Master Output %zu\n", k + 1);
      continue;
    }
    std::printf("Chain: Connecting Master Output %zu to %s\n", k + 1, playback[k]);
    jack_port_t* out = chain->masterOut[k];
    if (out != nullptr) jack_connect(client, jack_port_name(out), playback[k]);
  }
}

void freeControllerLists(Chain* chain) { chain->controllers.store(std::make_shared<const ControllerLists>()); }

}  // namespace

Chain* chainCreate(int audioOutputMode, int sampleRate, int hdmiSetting) {
  auto chain = std::make_unique<Chain>();
  chain->peakLevel[0] = 100.0f;
  chain->peakLevel[1] = 100.0f;
  chain->audioOutputMode = audioOutputMode;
  chain->sampleRate = sampleRate;
  chain->hdmiSetting = hdmiSetting;
  chain->numSlots = NUM_PEDAL_SLOTS;
  chainSetLoopLength(chain.get(), kNoLoopLength);
  // The per-slot arrays exist before the client is activated: the
  // callbacks read them from the first period on.
  const std::size_t slots = static_cast<std::size_t>(chain->numSlots);
  chain->pedals.assign(slots, nullptr);
  chain->sourceType.assign(slots, kSourcePrevious);
  chain->sourceLabel.assign(slots, std::string());
  chain->midiSourceIndex.assign(slots, 0);
  chain->midiSourcePort.assign(slots, "-");

  killOldAudioProcesses();
  // Before the server and the clients start: what the host starts from now
  // on inherits the other processors, unless it is pinned on purpose.
  moveHostThreadsOffAudioProcessors();

  if (!chainStartServerAndMaster(chain.get())) {
    std::printf("Chain: Cannot create jack client!\n");
    std::fflush(stdout);
    audioServerStop(chain.get(), kServerStopGraceMs);
    return nullptr;
  }

  setAlsaAuxInputVolume(0);  // the auxiliary input is not remembered: silent at every start
  std::fflush(stdout);
  return chain.release();
}

bool chainStartServerAndMaster(Chain* chain) {
  jack_client_t* client = nullptr;
  if (startAudioServer(chain)) client = openMasterClient(chain);
  if (client == nullptr) return false;
  // What the real-time thread keeps starts afresh with its new server.
  chain->midiClock = MidiClock{};
  chain->timebaseFrame = 0;
  chain->timebaseRolling = false;
  chain->fadeLevel = 1.0f;
  {
    ChainLock lock(chain);
    chain->client.reset(client);
  }

  jack_set_buffer_size(client, 128);
  jackClientSetProcess(client, masterProcess, chain);
  jack_set_timebase_callback(client, 0, masterTimebase, chain);
  jack_set_thread_init_callback(client, audioThreadInit, client);
  jack_set_xrun_callback(client, masterXrun, chain);
  jackClientOnShutdown(client, masterShutdown, chain);
  if (jackClientActivate(client) != 0) std::printf("Chain: Error activating master client!\n");

  registerMasterPorts(chain);
  findCaptureSources(chain);
  connectMasterOutputs(chain);
  chainUpdateMIDIInputPorts(chain);
  chainUpdateMIDIOutputPorts(chain);
  std::fflush(stdout);
  return true;
}

void chainDestroy(Chain* chain) {
  if (chain == nullptr) return;
  lockorder::mayWait("destroying the chain");
  chainClearControllerAssignments(chain);  // before the parameters they point to go
  std::vector<Pedal*> pedals;
  {
    ChainLock lock(chain);
    chain->midiSourcePorts.reset();
    chain->midiSourceNames.clear();
    chain->midiDestPorts.reset();
    chain->midiDestNames.clear();
    chain->midiSourceCount = 0;
    chain->midiDestCount = 0;
    pedals = chainTakeAllSlotPedals(lock);
  }
  chainWaitForSlotReaders(chain);
  chainDestroyPedals(pedals);
  // Closed while the handle is still set: the callbacks read it until the
  // client is deactivated.
  jackClientClose(chain->client.get());
  (void)chain->client.release();
  audioServerStop(chain, kServerStopGraceMs);
  freeControllerLists(chain);
  delete chain;
}

extern "C" void chainSetTempoBeat(Chain* chain, double bpm, int beat) {
  jack_client_t* client = chain->client.get();
  if (client == nullptr) return;  // the server is being restarted
  jack_position_t position;
  jack_transport_query(client, &position);
  position.valid = JackPositionBBT;
  position.beat = beat;
  position.beats_per_minute = bpm;
  jack_transport_reposition(client, &position);
}

int chainControllerIsContinuous(int n) { return (n >= 1 && n < 5) ? 1 : 0; }

void chainSetAudioOutput(Chain* chain, int mode) {
  ChainLock lock(chain);
  chain->audioOutputMode = mode;
  chainReconnectAudio(lock, chain->pedals);
}

void chainSetMuteGuitarInput(Chain* chain, int on) {
  ChainLock lock(chain);
  chain->muteGuitarInput = on;
  chainReconnectAudio(lock, chain->pedals);
}

int chainGetPedalActive(Chain* chain, int slot) {
  if (slot < 0 || slot >= chain->numSlots) return -1;
  ChainSlotReader reading(chain);
  Pedal* pedal = chainSlotPedal(chain, slot);
  return pedal == nullptr ? -1 : pedalLoadActive(pedal);
}

int chainIsPedalFirstOccurrence(Chain* chain, int slot) {
  if (slot < 0 || slot >= chain->numSlots) return 0;
  ChainSlotReader reading(chain);
  Pedal* pedal = chainSlotPedal(chain, slot);
  if (pedal == nullptr) return 0;
  if (pedalInstanceCount(pedal) <= 1) return 1;
  for (int lower = 0; lower < slot; ++lower) {
    Pedal* other = chainSlotPedal(chain, lower);
    if (other != nullptr && other->title != nullptr && pedal->title != nullptr &&
        std::strcmp(other->title, pedal->title) == 0)
      return 0;
  }
  return 1;
}

ChainSlotSources chainSlotSources(Chain* chain) {
  ChainLock lock(chain);
  return ChainSlotSources{chain->sourceType, chain->midiSourcePort};
}

ChainLock::ChainLock(Chain* chain) : chain_(chain) {
  lockorder::acquiring(lockorder::Rank::kChain, &chain->lock);
  chain->lock.lock();
}

ChainLock::~ChainLock() {
  chain_->lock.unlock();
  lockorder::released(lockorder::Rank::kChain, &chain_->lock);
}

void chainWaitForSlotReaders(Chain* chain) {
  lockorder::mayWait("waiting for slot readers");
  std::lock_guard<std::mutex> one(chain->slotReadersWait);
  const unsigned before = chain->slotEpoch.fetch_add(1);
  while (chain->slotReaders[before & 1u].load() != 0) std::this_thread::yield();
}
