// Loading LADSPA effects the way the host does: one effect with effectLoad
// until it is described, and a board of twelve different effects through
// chainLoadBoard on a real chain (each in its own LinFxRunner process).
// Beside them, the bare start of one LinFxRunner until its socket answers,
// measured in the same run. Private dummy server through the test stubs.
//   bench_effect_load [board runs, default 7]
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/audio/board_loading.h"
#include "host/audio/chain.h"
#include "host/core/globals.h"
#include "host/effects/effect.h"
#include "host/effects/rpc_calls.h"
#include "host/effects/rpc_client.h"
#include "host/pedals/pedal.h"
#include "tests/support/chain_environment.h"
#include "tests/support/temp_home.h"

using Clock = std::chrono::steady_clock;

namespace {

// Measured runs. The bare start warms up with a separate call numbered -1, while the effectLoad
// loop makes one pass more than this and drops its first.
constexpr int kSingleRuns = 15;

// Twelve single-plug-in files, each a different effect with audio in and out.
const char* const kBoard[] = {
    "/usr/lib/ladspa/amp_1181.so",        "/usr/lib/ladspa/comb_1190.so",
    "/usr/lib/ladspa/dc_remove_1207.so",  "/usr/lib/ladspa/decimator_1202.so",
    "/usr/lib/ladspa/diode_1185.so",      "/usr/lib/ladspa/flanger_1191.so",
    "/usr/lib/ladspa/foverdrive_1196.so", "/usr/lib/ladspa/single_para_1203.so",
    "/usr/lib/ladspa/valve_1209.so",      "/usr/lib/ladspa/sc4_1882.so",
    "/usr/lib/ladspa/tap_echo.so",        "/usr/lib/ladspa/tap_tremolo.so",
};
// Used for the bare runner as well as for effectLoad, so the ratio between them compares the same
// plug-in.
constexpr const char* kSingle = "/usr/lib/ladspa/amp_1181.so";

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
  double median, p90, max;
};

// Takes its samples by value so that it can sort them. Integer division rounds the positions down:
// 15 samples give index 7 for the median and 14 * 9 / 10 = 12 for p90, 7 samples give 3 and 5.
// Without samples it returns zeros, since back() needs an element.
Figures figures(std::vector<double> ms) {
  if (ms.empty()) return {0, 0, 0};
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[(ms.size() - 1) * 9 / 10], ms.back()};
}

// A reference of 0, which is what figures gives when no bare start succeeded, prints a ratio of
// 0.00 instead of dividing by zero.
void print(const char* what, Figures f, double reference) {
  std::printf("  %-52s median %8.1f ms  p90 %8.1f ms  max %8.1f ms  (%.2f x the reference)\n", what, f.median, f.p90,
              f.max, reference > 0 ? f.median / reference : 0.0);
}

// Spawn of LinFxRunner until a connect to its socket succeeds, then quit.
double bareStartMs(const kelvo::test::TempHome& home, int run) {
  kelvo::test::ChildProcess::Options options;
  // The run number gives each start its own socket path, so a connect can't reach the socket of an
  // earlier run.
  const std::string socketPath = home.socketDir() + "/bare_" + std::to_string(run);
  options.argv = {home.hostPrefix() + "/LinFxRunner", "-s", socketPath, kSingle};
  options.outputPath = home.path("bare.out");
  // Taken before the ChildProcess is constructed, so creating the process counts towards the
  // start.
  const Clock::time_point spawned = Clock::now();
  kelvo::test::ChildProcess runner(std::move(options));
  const int link = rpcClientConnect(socketPath, [&] { return runner.running(); });
  // Read before the result is checked and before the quit, which keeps the shutdown out of the
  // figure.
  const double took = msSince(spawned);
  if (link < 0) {
    std::printf("bare LinFxRunner did not answer: %s\n", runner.output().c_str());
    // A negative time marks a failed start; main leaves it out of the samples.
    return -1;
  }
  EffectClientMutex lock;
  rpcBareCall(RpcPeer{link, &lock}, RPC_QUIT);
  // The runner gets time to follow the quit request; stop() is called only if it hasn't ended by
  // then.
  if (!runner.wait(5000)) runner.stop();
  rpcClientDisconnect(link);
  std::filesystem::remove(socketPath);
  return took;
}

// Fetches the pedal before clearing its slot, because the pointer is needed for the destroy
// afterwards. The ChainLock is a temporary that ends with its statement, so pedalDestroy runs
// outside it, on a pedal the slot no longer holds.
void emptyChain(Chain* chain) {
  for (int slot = 0; slot < chain->numSlots; ++slot) {
    Pedal* p = chainSlotPedal(chain, slot);
    chainSetSlotPedal(ChainLock(chain), slot, nullptr);
    if (p != nullptr) pedalDestroy(p);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // atoi yields 0 for text that isn't a number, and max turns that, 0 and negative counts into one
  // run.
  const int boardRuns = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  kelvo::test::ChainEnvironment environment;
  environment.prepareEffectLoading();
  const kelvo::test::TempHome& home = environment.home();

  Chain* chain = chainCreate(kOutputStereo, 48000, 1);
  if (chain == nullptr) {
    std::printf("no audio chain\n");
    return 1;
  }
  effectRegisterLoader();

  // --- reference: bare start until the socket answers ------------------------
  bareStartMs(home, -1);  // warm up the page cache
  std::vector<double> bare;
  for (int i = 0; i < kSingleRuns; ++i) {
    const double ms = bareStartMs(home, i);
    if (ms >= 0) bare.push_back(ms);
  }
  const Figures bareFigures = figures(bare);

  // --- one effect until described ---------------------------------------------
  std::vector<double> single, unload;
  // Sixteen passes for fifteen samples. A failed load adds to neither list, so the two stay the
  // same length.
  for (int i = 0; i <= kSingleRuns; ++i) {
    const Clock::time_point start = Clock::now();
    Pedal* p = effectLoad(kSingle, "default");
    const double took = msSince(start);
    if (p == nullptr) {
      std::printf("effectLoad failed for %s\n", kSingle);
      continue;
    }
    const Clock::time_point unloadStart = Clock::now();
    pedalDestroy(p);
    // Skipped only after the destroy, so the warm-up effect is unloaded too.
    if (i == 0) continue;  // warm up
    single.push_back(took);
    unload.push_back(msSince(unloadStart));
  }

  // --- a board of twelve different effects -----------------------------------------
  const int slots = std::min<int>(chain->numSlots, static_cast<int>(std::size(kBoard)));
  std::vector<BoardSlotRecord> board(static_cast<std::size_t>(slots));
  for (int i = 0; i < slots; ++i) {
    board[i].effect = kBoard[i];
    // The first slot takes the guitar and each later one its predecessor, which puts the effects
    // in series.
    board[i].source = std::to_string(i == 0 ? kSourceGuitar : kSourcePrevious);
    board[i].active = "1";
  }
  const std::vector<BoardSlotRecord> empty;
  std::vector<double> boardMs, boardUnloadMs;
  int loaded = 0;
  for (int run = 0; run < boardRuns; ++run) {
    const Clock::time_point start = Clock::now();
    chainLoadBoard(chain, board);
    boardMs.push_back(msSince(start));
    // Reset in every run, so the count printed at the end belongs to the last one.
    loaded = 0;
    for (int i = 0; i < chain->numSlots; ++i) loaded += chainSlotPedal(chain, i) != nullptr;
    const Clock::time_point unloadStart = Clock::now();
    // Loading a board without records unloads the effects and is timed apart from the load.
    chainLoadBoard(chain, empty);
    boardUnloadMs.push_back(msSince(unloadStart));
  }

  std::printf("LinFxRunner with %s on a dummy server at 48 kHz / 128\n", kSingle);
  std::printf("One effect, %d runs each\n", kSingleRuns);
  // Measured against its own median, so this row reads 1.00 x unless no bare start succeeded.
  print("reference: bare start until the socket answers", bareFigures, bareFigures.median);
  print("effectLoad until described", figures(single), bareFigures.median);
  print("pedalDestroy of that effect", figures(unload), bareFigures.median);
  std::printf("A board of %d different effects (%d loaded in the last run), %d runs\n", slots, loaded, boardRuns);
  print("chainLoadBoard", figures(boardMs), bareFigures.median);
  print("chainLoadBoard of the empty board (unloading it)", figures(boardUnloadMs), bareFigures.median);
  // Divides by the slots requested: a median of 1200 ms over 12 slots prints 100.0 ms. The max
  // avoids a division by zero.
  std::printf("  board load per pedal: %.1f ms\n", figures(boardMs).median / std::max(1, slots));

  // The pedals go first, while the chain whose slots emptyChain walks still exists.
  emptyChain(chain);
  pedalSetEffectLoader(nullptr);
  chainDestroy(chain);
  return 0;
}
