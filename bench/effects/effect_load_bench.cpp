// Loading effects the way the host does: one LADSPA effect with effectLoad
// until it is described, and boards of twelve different effects through
// chainLoadBoard on a real chain (each in its own LinFxRunner process): twelve
// LADSPA, twelve LV2, and beside them Debian's jalv (the reference LV2 host)
// starting the same twelve LV2 plug-ins side by side until every one's JACK
// ports are there. The bare start of one LinFxRunner until its socket
// answers is measured in the same run. Private dummy server through the
// test stubs.
//   bench_effect_load [board runs, default 7]
#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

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
constexpr const char* kSingle = "/usr/lib/ladspa/amp_1181.so";

// Twelve LV2 plug-ins of Debian's packages a guitar board would hold.
const char* const kLv2Board[] = {
    "http://guitarix.sourceforge.net/plugins/gx_amp#GUITARIX",
    "http://guitarix.sourceforge.net/plugins/gx_cabinet#CABINET",
    "http://guitarix.sourceforge.net/plugins/gx_compressor#_compressor",
    "http://guitarix.sourceforge.net/plugins/gx_chorus_stereo#_chorus_stereo",
    "http://guitarix.sourceforge.net/plugins/gx_zita_rev1_stereo#_zita_rev1_stereo",
    "http://gareus.org/oss/lv2/fil4#mono",
    "http://gareus.org/oss/lv2/balance",
    "http://gareus.org/oss/lv2/fil4#stereo",
    "http://lsp-plug.in/plugins/lv2/comp_delay_mono",
    "urn:dragonfly:room",
    "https://github.com/michaelwillis/dragonfly-reverb",
    "urn:dragonfly:plate",
};

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
  double median, p90, max;
};

Figures figures(std::vector<double> ms) {
  if (ms.empty()) return {0, 0, 0};
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[(ms.size() - 1) * 9 / 10], ms.back()};
}

void print(const char* what, Figures f, double reference) {
  std::printf("  %-52s median %8.1f ms  p90 %8.1f ms  max %8.1f ms  (%.2f x the reference)\n", what, f.median, f.p90,
              f.max, reference > 0 ? f.median / reference : 0.0);
}

// Spawn of LinFxRunner until a connect to its socket succeeds, then quit.
double bareStartMs(const kelvo::test::TempHome& home, int run) {
  kelvo::test::ChildProcess::Options options;
  const std::string socketPath = home.socketDir() + "/bare_" + std::to_string(run);
  options.argv = {home.hostPrefix() + "/LinFxRunner", "-s", socketPath, kSingle};
  options.outputPath = home.path("bare.out");
  const Clock::time_point spawned = Clock::now();
  kelvo::test::ChildProcess runner(std::move(options));
  const int link = rpcClientConnect(socketPath, [&] { return runner.running(); });
  const double took = msSince(spawned);
  if (link < 0) {
    std::printf("bare LinFxRunner did not answer: %s\n", runner.output().c_str());
    return -1;
  }
  EffectClientMutex lock;
  rpcBareCall(RpcPeer{link, &lock}, RPC_QUIT);
  if (!runner.wait(5000)) runner.stop();
  rpcClientDisconnect(link);
  std::filesystem::remove(socketPath);
  return took;
}

// Every name of `clients` has registered ports.
bool allHavePorts(jack_client_t* jack, const std::vector<std::string>& clients) {
  const char** ports = jack_get_ports(jack, nullptr, nullptr, 0);
  std::size_t found = 0;
  for (const std::string& client : clients) {
    const std::string prefix = client + ":";
    for (const char** p = ports; p != nullptr && *p != nullptr; ++p)
      if (std::string(*p).rfind(prefix, 0) == 0) {
        ++found;
        break;
      }
  }
  jack_free(ports);
  return found == clients.size();
}

// jalv starting the twelve LV2 plug-ins at once, until all their ports are
// registered; its console reads commands, so its input stays open.
double jalvBoardMs(jack_client_t* jack, int run) {
  std::vector<pid_t> pids;
  std::vector<int> inputs;
  std::vector<std::string> names;
  posix_spawn_file_actions_t actions;
  const Clock::time_point start = Clock::now();
  for (std::size_t i = 0; i < std::size(kLv2Board); ++i) {
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) break;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    names.push_back("jalv_" + std::to_string(run) + "_" + std::to_string(i));
    std::vector<std::string> args = {"jalv", "-n", names.back(), kLv2Board[i]};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "jalv", &actions, nullptr, argv.data(), environ) == 0) pids.push_back(pid);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    inputs.push_back(in[1]);
  }
  while (!allHavePorts(jack, names) && msSince(start) < 60000) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const double took = allHavePorts(jack, names) ? msSince(start) : -1;
  for (pid_t pid : pids) kill(pid, SIGTERM);
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  for (int fd : inputs) close(fd);
  return took;
}

void emptyChain(Chain* chain) {
  for (int slot = 0; slot < chain->numSlots; ++slot) {
    Pedal* p = chainSlotPedal(chain, slot);
    chainSetSlotPedal(ChainLock(chain), slot, nullptr);
    if (p != nullptr) pedalDestroy(p);
  }
}

}  // namespace

int main(int argc, char** argv) {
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
    if (i == 0) continue;  // warm up
    single.push_back(took);
    unload.push_back(msSince(unloadStart));
  }

  // --- a board of twelve different effects -----------------------------------------
  const int slots = std::min<int>(chain->numSlots, static_cast<int>(std::size(kBoard)));
  std::vector<BoardSlotRecord> board(static_cast<std::size_t>(slots));
  for (int i = 0; i < slots; ++i) {
    board[i].effect = kBoard[i];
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
    loaded = 0;
    for (int i = 0; i < chain->numSlots; ++i) loaded += chainSlotPedal(chain, i) != nullptr;
    const Clock::time_point unloadStart = Clock::now();
    chainLoadBoard(chain, empty);
    boardUnloadMs.push_back(msSince(unloadStart));
  }

  // --- twelve LV2 effects, and jalv starting the same twelve -------------------
  std::vector<BoardSlotRecord> lv2Board(static_cast<std::size_t>(slots));
  for (int i = 0; i < slots; ++i) {
    lv2Board[i].effect = std::string("lv2:") + kLv2Board[i];
    lv2Board[i].source = std::to_string(i == 0 ? kSourceGuitar : kSourcePrevious);
    lv2Board[i].active = "1";
  }
  std::vector<double> lv2Ms, jalvMs;
  int lv2Loaded = 0;
  jack_client_t* watcher = jack_client_open("bench-watch", JackNoStartServer, nullptr);
  for (int run = 0; run < boardRuns; ++run) {
    const Clock::time_point start = Clock::now();
    chainLoadBoard(chain, lv2Board);
    lv2Ms.push_back(msSince(start));
    lv2Loaded = 0;
    for (int i = 0; i < chain->numSlots; ++i) lv2Loaded += chainSlotPedal(chain, i) != nullptr;
    chainLoadBoard(chain, empty);
    if (watcher != nullptr) {
      const double ms = jalvBoardMs(watcher, run);
      if (ms >= 0) jalvMs.push_back(ms);
    }
  }
  if (watcher != nullptr) jack_client_close(watcher);

  std::printf("LinFxRunner with %s on a dummy server at 48 kHz / 128\n", kSingle);
  std::printf("One effect, %d runs each\n", kSingleRuns);
  print("reference: bare start until the socket answers", bareFigures, bareFigures.median);
  print("effectLoad until described", figures(single), bareFigures.median);
  print("pedalDestroy of that effect", figures(unload), bareFigures.median);
  std::printf("A board of %d different effects (%d loaded in the last run), %d runs\n", slots, loaded, boardRuns);
  print("chainLoadBoard", figures(boardMs), bareFigures.median);
  print("chainLoadBoard of the empty board (unloading it)", figures(boardUnloadMs), bareFigures.median);
  std::printf("  board load per pedal: %.1f ms\n", figures(boardMs).median / std::max(1, slots));
  std::printf("A board of %d LV2 effects (%d loaded in the last run) beside jalv starting the same %d, %d runs\n", slots,
              lv2Loaded, slots, boardRuns);
  print("reference: jalv x 12 until every plug-in's ports exist", figures(jalvMs), figures(jalvMs).median);
  print("chainLoadBoard of the LV2 board", figures(lv2Ms), figures(jalvMs).median);
  print("chainLoadBoard of the LADSPA board (as above)", figures(boardMs), figures(jalvMs).median);

  emptyChain(chain);
  pedalSetEffectLoader(nullptr);
  chainDestroy(chain);
  return 0;
}
