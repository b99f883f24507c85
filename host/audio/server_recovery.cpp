#include "host/audio/server_recovery.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include "host/audio/audio_server.h"
#include "host/audio/chain.h"
#include "host/audio/chain_slots.h"
#include "host/audio/controller_assignments.h"
#include "host/audio/jack_clients.h"
#include "host/core/lock_order.h"

namespace {

constexpr int kServerStopGraceMs = 2000;
constexpr std::chrono::milliseconds kClientsCloseLimit{5000};
constexpr float kSilentPeak = 0.0001f;  // what the master measures of silence

// The pedals go first: destroying them waits for their clients and closes
// the extras' clients, which must not outlive the server they belong to.
void emptyTheBoard(Chain* chain) {
  chainClearControllerAssignments(chain);
  std::vector<Pedal*> pedals;
  {
    ChainLock lock(chain);
    pedals = chainTakeAllSlotPedals(lock);
  }
  chainWaitForSlotReaders(chain);
  chainDestroyPedals(pedals);
}

// The master client of the old server: taken out under the lock, closed
// outside it. The wiring skips a chain without a client meanwhile.
void closeTheMaster(Chain* chain) {
  jack_client_t* old = nullptr;
  {
    ChainLock lock(chain);
    old = chain->client.release();
    for (int k = 0; k < 2; ++k) {
      chain->masterIn[k] = nullptr;
      chain->masterOut[k] = nullptr;
      chain->captureSource[k] = nullptr;
    }
    chain->clockPort = nullptr;
    chain->midiSourcePorts.reset();
    chain->midiSourceNames.clear();
    chain->midiSourceCount = 0;
    chain->midiDestPorts.reset();
    chain->midiDestNames.clear();
    chain->midiDestCount = 0;
  }
  jackClientClose(old);
}

}  // namespace

void chainNoteServerLost(Chain* chain) {
  chain->peakLevel[0].store(kSilentPeak, std::memory_order_relaxed);
  chain->peakLevel[1].store(kSilentPeak, std::memory_order_relaxed);
  chain->serverLost.store(true);
}

bool chainTakeServerLoss(Chain* chain) { return chain->serverLost.exchange(false); }

// libjack's thread, possibly the real-time one: the loss is only noted.
void masterShutdown(jack_status_t, const char*, void* chain) { chainNoteServerLost(static_cast<Chain*>(chain)); }

bool chainRestartAudioServer(Chain* chain) {
  lockorder::mayWait("restarting the audio server");
  ChainBusy busy(chain);
  std::printf("Chain: restarting the audio server\n");
  std::fflush(stdout);
  jackClientsLostTheirServer();  // the extras' and the master: closed, not asked
  emptyTheBoard(chain);
  closeTheMaster(chain);
  // A screen's own module (the tuner) closes its client on a thread of its own.
  if (!jackClientsAllClosed(kClientsCloseLimit))
    std::printf("Chain: a JACK client of the old server is still open; the new server may not be reached\n");
  audioServerStop(chain, kServerStopGraceMs);  // what is left of it
  const bool started = chainStartServerAndMaster(chain);
  if (!started) {
    std::printf("Chain: the audio server could not be started again\n");
    closeTheMaster(chain);
    audioServerStop(chain, kServerStopGraceMs);
  }
  chain->serverLost.store(false);
  std::fflush(stdout);
  return started;
}
