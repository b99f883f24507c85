// Expression pedal latency: from the virtual board writing a pedal message
// to the new parameter value arriving in a LinFxRunner client (the arrival
// time is the client's own, from its request trace; CLOCK_MONOTONIC is
// shared by processes), beside the bare set-parameter call on a second
// client of the same plug-in, measured in the same run.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/audio/chain.h"
#include "host/audio/chain_slots.h"
#include "host/audio/controller_assignments.h"
#include "host/control/control_board.h"
#include "host/control/controllers.h"
#include "host/core/globals.h"
#include "host/effects/effect.h"
#include "host/effects/rpc_calls.h"
#include "host/pedals/pedal.h"
#include "host/ui/input.h"
#include "platform/board/virtual_board.h"
#include "bench/support/latency_report.h"
#include "tests/support/chain_environment.h"
#include "tests/support/link_trace.h"
#include "tests/support/process.h"

using kelvo::bench::report;
using kelvo::test::monotonicNs;

namespace {

constexpr const char* kPlugin = "/usr/lib/ladspa/amp_1181.so";
constexpr int kController = 1;  // pedal input 3

// The next set-parameter request in `trace`; none after a second.
bool nextArrival(kelvo::test::LinkTrace& trace, kelvo::test::TracedSetParam& found) {
  const long long deadline = monotonicNs() + 1000000000LL;
  while (monotonicNs() < deadline) {
    std::vector<kelvo::test::TracedSetParam> sent = trace.newSetParams();
    if (!sent.empty()) {
      found = sent.front();
      return true;
    }
    std::this_thread::yield();
  }
  return false;
}

// Moves apart as a foot makes them, so each meets an idle reader.
void pause(int i) { std::this_thread::sleep_for(std::chrono::microseconds(1500 + (i * 397) % 1000)); }

// Board message -> reader -> assignment -> client, the arrival as the
// client saw it.
std::vector<double> pedalMoves(kelvo::board::VirtualBoard& board, kelvo::test::LinkTrace& trace, int moves) {
  std::vector<double> us;
  int reading = 0;
  for (int i = 0; i < moves; ++i) {
    reading = (reading + 37) % 128;  // never the same reading twice in a row
    trace.newLines();
    const long long start = monotonicNs();
    board.pedal(4 - kController, 127 - reading);
    kelvo::test::TracedSetParam arrived;
    if (!nextArrival(trace, arrived)) {
      std::printf("move %d (reading %d) never arrived\n", i, reading);
      continue;
    }
    us.push_back(static_cast<double>(arrived.arrivedNs - start) / 1000.0);
    pause(i);
  }
  return us;
}

// The bare call on the second client: its round trip, and when the
// request arrived.
void bareSetParams(const RpcPeer& peer, kelvo::test::LinkTrace& trace, int calls, std::vector<double>& roundTrip,
                   std::vector<double>& oneWay) {
  for (int i = 0; i < calls; ++i) {
    trace.newLines();
    const long long start = monotonicNs();
    const int answered = rpcSetParam(peer, 0, static_cast<double>((i * 37) % 128) / 127.0, 5);
    const long long end = monotonicNs();
    kelvo::test::TracedSetParam arrived;
    if (answered <= 0 || !nextArrival(trace, arrived)) {
      std::printf("call %d failed (%d)\n", i, answered);
      continue;
    }
    roundTrip.push_back(static_cast<double>(end - start) / 1000.0);
    oneWay.push_back(static_cast<double>(arrived.arrivedNs - start) / 1000.0);
    pause(i);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int moves = argc > 1 ? std::atoi(argv[1]) : 1000;
  kelvo::test::ChainEnvironment env;
  env.prepareEffectLoading();
  kelvo::test::LinkTrace pedalTrace(env.home().path("pedal-trace"));
  kelvo::test::LinkTrace bareTrace(env.home().path("bare-trace"));

  Chain* chain = chainCreate(kOutputStereo, 48000, 1);
  if (chain == nullptr) {
    std::printf("no chain\n");
    return 1;
  }
  masterChain = chain;
  effectRegisterLoader();
  setenv("KELVO_LINK_TRACE", pedalTrace.path().c_str(), 1);
  if (chainLoadPedal(chain, kPlugin, 0) != 0) {
    std::printf("%s did not load\n", kPlugin);
    return 1;
  }
  unsetenv("KELVO_LINK_TRACE");
  Pedal* pedal = chainSlotPedal(chain, 0);
  pedalSetActive(pedal, 1);
  PedalParam& gain = pedal->params[0];
  gain.controller = kController;
  gain.minValue = 0.0f;
  gain.maxValue = 1.0f;
  gain.pedMin = 0;
  gain.pedMax = 127;
  chainUpdateControllerAssignmentsFromPedals(chain);

  // The second client, reached with the bare call forms.
  kelvo::test::ChildProcess::Options options;
  const std::string socketPath = env.home().socketDir() + "/bare_amp_1181.so";
  options.argv = {HOST_PREFIX + "/LinFxRunner", "-s", socketPath, kPlugin};
  options.environment = {{"KELVO_LINK_TRACE", bareTrace.path()}};
  options.outputPath = env.home().path("bare-runner.out");
  kelvo::test::ChildProcess runner(std::move(options));
  RpcPeer peer{rpcClientConnect(socketPath, [&] { return runner.running(); })};
  std::string name;
  for (int i = 0; i < 2000 && name.empty(); ++i) {
    rpcQueryText(peer, RPC_GET_CLIENT_NAME, 0, name, RPC_CLIENT_NAME_SIZE);
    if (name.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (name.empty()) {
    std::printf("the second LinFxRunner did not come up: %s\n", runner.output().c_str());
    return 1;
  }
  rpcCommand(peer, RPC_SET_ACTIVE, 1);

  HOST_RUNNING = 1;
  BOOTING = 0;
  kelvo::board::Options boardOptions;
  boardOptions.image = kelvo::board::readImage(HOST_PREFIX + "/firmware.bin");
  kelvo::board::VirtualBoard board(boardOptions);
  if (!board.start()) return 1;
  setenv("KELVO_CONTROL_PORT", board.portPath().c_str(), 1);
  BoardEvents events;  // only the pedal is moved here
  events.exprPedalValueChanged = exprPedalValueChanged;
  events.switchPedalValueChanged = switchPedalValueChanged;
  if (controlInit(events) != 0 || !board.waitReady(5000)) {
    std::printf("the board did not come up\n");
    return 1;
  }

  // Warm both paths up, then measure them turn about in blocks, so a slow
  // spell of the machine falls on both.
  pedalMoves(board, pedalTrace, 50);
  std::vector<double> ignored;
  bareSetParams(peer, bareTrace, 50, ignored, ignored);
  std::vector<double> pedalUs, bareRoundTripUs, bareOneWayUs;
  for (int done = 0; done < moves; done += 100) {
    const int block = std::min(100, moves - done);
    for (double us : pedalMoves(board, pedalTrace, block)) pedalUs.push_back(us);
    bareSetParams(peer, bareTrace, block, bareRoundTripUs, bareOneWayUs);
  }
  controlClose();

  rpcBareCall(peer, RPC_QUIT);
  runner.wait(5000);
  rpcClientDisconnect(peer.link);
  masterChain = nullptr;
  chainLoadPedal(chain, "", 0);
  chainDestroy(chain);

  std::printf("expression pedal to plug-in client, %d moves (%s at 48 kHz / 128)\n", moves, kPlugin);
  report("virtual board -> reader -> LinFxRunner arrival", pedalUs);
  report("rpcSetParam call -> LinFxRunner arrival", bareOneWayUs);
  report("rpcSetParam round trip (host -> client -> host)", bareRoundTripUs);
  return 0;
}
