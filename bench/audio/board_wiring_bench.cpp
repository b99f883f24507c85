// Time to wire a full board (every slot filled) with chainReconnectAudio on
// a real server, beside removing and making the very same connections
// directly; and chainLoadBoard for that board, beside opening the same
// clients and wiring them once. The pedals are stand-in clients of this
// process with the ports of a plug-in client, on a private dummy server
// started through the test stubs.
#include <jack/jack.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/audio/jack_clients.h"
#include "host/audio/board_loading.h"
#include "host/audio/chain.h"
#include "host/pedals/pedal.h"
#include "tests/support/chain_environment.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 31;

struct Figures {
  double median, p90;
};

Figures measureMs(const std::function<void()>& run) {
  run();  // warm up
  std::vector<double> ms;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = Clock::now();
    run();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 9 / 10]};
}

// A stand-in's outputs, for its process callback.
struct Outputs {
  jack_port_t* port[2] = {nullptr, nullptr};
};
std::map<jack_client_t*, std::unique_ptr<Outputs>> standInOutputs;

// Real-time. A plug-in client runs every period (the server runs nothing
// after a client in its graph that does not): this one sends silence.
int sendSilence(jack_nframes_t frames, void* outputs) {
  for (jack_port_t* port : static_cast<Outputs*>(outputs)->port)
    if (port != nullptr) std::fill_n(static_cast<float*>(jack_port_get_buffer(port, frames)), frames, 0.0f);
  return 0;
}

jack_client_t* openStandInClient(const std::string& name) {
  jack_client_t* client = jackClientOpen(name.c_str());
  if (client == nullptr) return nullptr;
  for (const char* port : {"in1", "in2"}) jack_port_register(client, port, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  auto outputs = std::make_unique<Outputs>();
  outputs->port[0] = jack_port_register(client, "out1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  outputs->port[1] = jack_port_register(client, "out2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  jack_port_register(client, "midi-in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  jackClientSetProcess(client, sendSilence, outputs.get());
  standInOutputs[client] = std::move(outputs);
  jackClientActivate(client);
  return client;
}

void closeClient(jack_client_t* client) {
  jackClientClose(client);
  standInOutputs.erase(client);
}

// A pedal record around a stand-in client; destroy closes the client.
struct StandIn {
  std::string name;
  jack_client_t* client = nullptr;
  int instances = 1, wired = 0, userPrograms = 0;
  Pedal pedal{};
};
std::map<Pedal*, std::unique_ptr<StandIn>> standIns;

Pedal* recordFor(const std::string& name, jack_client_t* client) {
  auto s = std::make_unique<StandIn>();
  s->name = name;
  s->client = client;
  Pedal* p = &s->pedal;
  p->kind = PEDAL_KIND_EFFECT;
  p->path = s->name.data();
  p->clientName = s->name.data();
  p->title = s->name.data();
  p->numInputs = 2;
  p->numOutputs = 2;
  p->takesMidi = 1;
  p->instanceCount = &s->instances;
  p->wired = &s->wired;
  p->userProgramCount = &s->userPrograms;
  p->ops.destroy = [](Pedal* q) {
    auto found = standIns.find(q);
    closeClient(found->second->client);
    standIns.erase(found);
  };
  standIns[p] = std::move(s);
  return p;
}

Pedal* loadStandIn(const char* path, const char*, std::string*) {
  jack_client_t* client = openStandInClient(path);
  return client != nullptr ? recordFor(path, client) : nullptr;
}

// Slot i's source: a guitar branch, a microphone branch from the middle,
// and a master pedal at the end summing both.
int sourceOf(int slot, int slots) {
  if (slot == 0) return kSourceGuitar;
  if (slot == slots / 2) return kSourceMic;
  if (slot == slots - 1) return kSourceMaster;
  return kSourcePrevious;
}

std::string nameOf(int slot) { return "fx" + std::to_string(slot); }

// Every connection leaving the capture ports and the pedals' outputs.
std::vector<std::pair<std::string, std::string>> edgesOf(jack_client_t* client, int slots) {
  std::vector<std::string> outputs = {"system:capture_1", "system:capture_2"};
  for (int i = 0; i < slots; ++i) {
    outputs.push_back(nameOf(i) + ":out1");
    outputs.push_back(nameOf(i) + ":out2");
  }
  std::vector<std::pair<std::string, std::string>> edges;
  for (const std::string& out : outputs) {
    JackPortList peers = jackConnections(client, jack_port_by_name(client, out.c_str()));
    for (std::size_t k = 0; k < peers.size(); ++k) edges.emplace_back(out, peers[k]);
  }
  return edges;
}

void print(const char* what, Figures f, Figures reference) {
  std::printf("  %-44s median %8.3f ms  p90 %8.3f ms  (%.2f x the reference)\n", what, f.median, f.p90,
              f.median / reference.median);
}

}  // namespace

int main() {
  kelvo::test::ChainEnvironment environment(false);

  Chain* chain = chainCreate(kOutputStereo, 48000, 1);
  if (chain == nullptr) {
    std::printf("no audio chain\n");
    return 1;
  }
  const int slots = chain->numSlots;
  jack_client_t* control = chain->client.get();

  // --- wiring a full board -------------------------------------------------
  for (int i = 0; i < slots; ++i) {
    chain->sourceType[i] = sourceOf(i, slots);
    chainSetSlotPedal(ChainLock(chain), i, recordFor(nameOf(i), openStandInClient(nameOf(i))));
  }
  chainReconnectAudio(chain);
  const auto edges = edgesOf(control, slots);
  const Figures wiring = measureMs([&] { chainReconnectAudio(chain); });
  const Figures direct = measureMs([&] {
    for (const auto& [from, to] : edges) jack_disconnect(control, from.c_str(), to.c_str());
    for (const auto& [from, to] : edges) jack_connect(control, from.c_str(), to.c_str());
  });
  chainReconnectAudio(chain);

  std::printf("Wiring a full board of %d pedals (%zu connections), %d runs each\n", slots, edges.size(), kRuns);
  print("remove and make these connections directly", direct, direct);
  print("chainReconnectAudio", wiring, direct);

  // --- loading that board ------------------------------------------------------
  for (int i = 0; i < slots; ++i) {
    Pedal* pedal = chainSlotPedal(chain, i);
    chainSetSlotPedal(ChainLock(chain), i, nullptr);
    pedalDestroy(pedal);
  }
  pedalSetEffectLoader(loadStandIn);
  std::vector<BoardSlotRecord> board(static_cast<std::size_t>(slots));
  for (int i = 0; i < slots; ++i) {
    board[i].effect = nameOf(i);
    board[i].source = std::to_string(sourceOf(i, slots));
    board[i].active = "1";
  }
  std::vector<BoardSlotRecord> empty;
  const Figures loading = measureMs([&] {
    chainLoadBoard(chain, board);
    chainLoadBoard(chain, empty);
  });
  const Figures openAndWire = measureMs([&] {
    std::vector<Pedal*> pedals(static_cast<std::size_t>(slots), nullptr);
    for (int i = 0; i < slots; ++i) pedals[i] = loadStandIn(nameOf(i).c_str(), nullptr, nullptr);
    chainReconnectAudio(ChainLock(chain), pedals);
    for (Pedal* p : pedals) pedalDestroy(p);
  });
  std::printf("Loading that board (stand-in clients opened in this process), then emptying it, %d runs each\n", kRuns);
  print("open, wire once and close the clients", openAndWire, openAndWire);
  print("chainLoadBoard, then the empty board", loading, openAndWire);

  pedalSetEffectLoader(nullptr);
  chainDestroy(chain);
  return 0;
}
