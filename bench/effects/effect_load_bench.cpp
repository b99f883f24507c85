// Loading LADSPA effects the way the host does, each in its own LinFxRunner
// process, on a real chain: one effect with effectLoad until it is
// described, and boards of 1, 4, 12 and 24 different effects through
// chainLoadBoard, with the phases of each load. Beside every board, in the
// same run:
//  - its clients started bare, side by side: as many LinFxRunner processes
//    spawned at once, until each one's socket answers and it has its JACK
//    client (the least any host must wait for);
//  - JACK's own wiring: the connections the chain makes for the board, made
//    in series by one client right after those bare clients have arrived
//    (and, for comparison, once the loaded board has settled);
//  - the peer: ecasound starting the same plug-ins as one chain, until its
//    JACK ports are there (scripts/bench-setup installs it).
// A board of twelve LV2 effects beside Debian's jalv (the reference LV2
// host) starting the same twelve plug-ins side by side until every one's
// JACK ports are there.
// Then a board change between two boards of amplifiers at 0 dB, with a
// 1 kHz tone at the guitar input recorded at the master output: how long
// the output is exactly silent, and how long below its full level (the
// fades included). Private dummy server through the test stubs.
//   bench_effect_load [runs per row, default 7] [--sizes 1,4,12,24]
#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/audio/board_loading.h"
#include "host/audio/chain.h"
#include "host/audio/jack_clients.h"
#include "host/core/audio_processors.h"
#include "host/core/globals.h"
#include "host/effects/effect.h"
#include "host/effects/rpc_calls.h"
#include "host/effects/rpc_client.h"
#include "host/pedals/pedal.h"
#include "platform/linfxrunner/ladspa_plugin.h"
#include "tests/platform/jack_signal.h"
#include "tests/support/chain_environment.h"
#include "tests/support/process.h"
#include "tests/support/temp_home.h"

using Clock = std::chrono::steady_clock;

namespace {

namespace fs = std::filesystem;
using kelvo::test::ChildProcess;
using kelvo::test::TempHome;

constexpr int kSingleRuns = 15;
constexpr int kRate = 48000;
constexpr int kPeriod = 128;

// Twelve single-plug-in files, each a different effect with audio in and
// out; a bigger board takes copies of them (one file twice would be one
// client serving two slots).
const char* const kBoard[] = {
    "/usr/lib/ladspa/amp_1181.so",        "/usr/lib/ladspa/comb_1190.so",
    "/usr/lib/ladspa/dc_remove_1207.so",  "/usr/lib/ladspa/decimator_1202.so",
    "/usr/lib/ladspa/diode_1185.so",      "/usr/lib/ladspa/flanger_1191.so",
    "/usr/lib/ladspa/foverdrive_1196.so", "/usr/lib/ladspa/single_para_1203.so",
    "/usr/lib/ladspa/valve_1209.so",      "/usr/lib/ladspa/sc4_1882.so",
    "/usr/lib/ladspa/tap_echo.so",        "/usr/lib/ladspa/tap_tremolo.so",
};
constexpr int kDistinct = static_cast<int>(std::size(kBoard));
constexpr const char* kAmplifier = "/usr/lib/ladspa/amp_1181.so";  // 0 dB by default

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
double periodsToMs(double periods) { return periods * kPeriod * 1000.0 / kRate; }

struct Figures {
  double median = 0, p90 = 0, max = 0;
};

Figures figures(std::vector<double> ms) {
  if (ms.empty()) return {};
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[(ms.size() - 1) * 9 / 10], ms.back()};
}
double median(const std::vector<double>& values) { return figures(values).median; }

void print(const std::string& what, Figures f, double reference, const char* referenceName = "the reference") {
  std::printf("  %-66s median %7.1f ms  p90 %7.1f  max %7.1f", what.c_str(), f.median, f.p90, f.max);
  if (reference > 0) std::printf("  (%.2f x %s)", f.median / reference, referenceName);
  std::printf("\n");
}

std::vector<int> parseSizes(const std::string& text) {
  std::vector<int> sizes;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ','))
    if (const int n = std::atoi(item.c_str()); n > 0) sizes.push_back(n);
  return sizes;
}

// The plug-in files of a board of `count` distinct files.
std::vector<std::string> boardFiles(int count, const TempHome& home) {
  std::vector<std::string> files;
  for (int k = 0; k < count; ++k) {
    if (k < kDistinct) {
      files.emplace_back(kBoard[k]);
      continue;
    }
    const fs::path original(kBoard[k % kDistinct]);
    const std::string copy = home.path("plugins/" + std::to_string(k / kDistinct) + "_" + original.filename().string());
    fs::create_directories(fs::path(copy).parent_path());
    if (!fs::exists(copy)) fs::copy_file(original, copy);
    files.push_back(copy);
  }
  return files;
}

// `count` amplifiers, each its own file named after `board`.
std::vector<std::string> amplifierFiles(const std::string& board, int count, const TempHome& home) {
  std::vector<std::string> files;
  for (int k = 0; k < count; ++k) {
    const std::string path = home.path("plugins/" + board + "_" + std::to_string(k) + ".so");
    fs::create_directories(fs::path(path).parent_path());
    if (!fs::exists(path)) fs::create_symlink(kAmplifier, path);
    files.push_back(path);
  }
  return files;
}

std::vector<BoardSlotRecord> boardOf(const std::vector<std::string>& files) {
  std::vector<BoardSlotRecord> board(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    board[i].effect = files[i];
    board[i].source = std::to_string(i == 0 ? kSourceGuitar : kSourcePrevious);
    board[i].active = "1";
  }
  return board;
}

int pedalsInSlots(Chain* chain) {
  int loaded = 0;
  ChainSlotReader reading(chain);
  for (int i = 0; i < chain->numSlots; ++i) loaded += chainSlotPedal(chain, i) != nullptr;
  return loaded;
}

// --- references -----------------------------------------------------------------

using Edges = std::vector<std::pair<std::string, std::string>>;

// Every connection into the inputs of the slots' pedals and of "master".
Edges boardConnections(Chain* chain, jack_client_t* client) {
  std::vector<std::string> inputs;
  for (int k = 0; k < 2; ++k)
    if (jack_port_t* in = chain->masterIn[k].load()) inputs.emplace_back(jack_port_name(in));
  {
    ChainSlotReader reading(chain);
    for (int i = 0; i < chain->numSlots; ++i)
      if (Pedal* pedal = chainSlotPedal(chain, i); pedal != nullptr)
        for (const char* port : {":in1", ":in2"}) inputs.push_back(std::string(pedal->clientName) + port);
  }
  Edges edges;
  for (const std::string& input : inputs) {
    jack_port_t* port = jack_port_by_name(client, input.c_str());
    if (port == nullptr) continue;
    JackPortList peers = jackConnections(client, port);
    for (std::size_t i = 0; i < peers.size(); ++i) edges.emplace_back(peers[i], input);
  }
  return edges;
}

struct BareClient {
  std::string socketPath;
  std::unique_ptr<ChildProcess> process;
  int link = -1;
  bool named = false;
  EffectClientMutex lock;
};

void endBare(BareClient& bare) {
  if (bare.link >= 0) {
    rpcBareCall(RpcPeer{bare.link, &bare.lock}, RPC_QUIT);
    rpcClientDisconnect(bare.link);
  }
  if (bare.process && !bare.process->wait(5000)) bare.process->stop();
  fs::remove(bare.socketPath);
}

// What the least a host must do takes: LinFxRunner spawned for each file
// at once, until every one answers on its socket with its JACK client's
// name (until it answers at all when `untilNamed` is false); -1 when one
// never did. With `edges`, the board's connections (the clients have the
// names the board's pedals get) are made right after, in series, and how
// long that took goes to `*wiringMs`: JACK's own wiring of clients that
// have just arrived.
double bareSideBySideMs(const std::vector<std::string>& files, const TempHome& home, bool untilNamed,
                        const Edges* edges = nullptr, jack_client_t* wirer = nullptr, double* wiringMs = nullptr) {
  static int serial = 0;
  std::vector<std::unique_ptr<BareClient>> clients;
  const Clock::time_point start = Clock::now();
  for (const std::string& file : files) {
    auto bare = std::make_unique<BareClient>();
    bare->socketPath = home.socketDir() + "/bare_" + std::to_string(serial++);
    ChildProcess::Options options;
    options.argv = {home.hostPrefix() + "/LinFxRunner", "-s", bare->socketPath, file};
    options.outputPath = home.path("bare.out");
    bare->process = std::make_unique<ChildProcess>(std::move(options));
    clients.push_back(std::move(bare));
  }
  bool failed = false;
  for (auto& bare : clients) {
    bare->link = rpcClientConnect(bare->socketPath, [&] { return bare->process->running(); },
                                  RpcConnectTiming{std::chrono::milliseconds(1000), std::chrono::milliseconds(20000),
                                                   std::chrono::milliseconds(1)});
    failed = failed || bare->link < 0;
  }
  for (bool waiting = untilNamed && !failed; waiting;) {
    waiting = false;
    for (auto& bare : clients) {
      if (bare->named) continue;
      std::string name;
      rpcQueryText(RpcPeer{bare->link, &bare->lock}, RPC_GET_CLIENT_NAME, 0, name, RPC_CLIENT_NAME_SIZE);
      bare->named = !name.empty();
      if (!bare->named && !bare->process->running()) failed = true;
      waiting = waiting || (!bare->named && !failed);
    }
    if (waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double took = msSince(start);
  if (edges != nullptr && !failed) {
    const Clock::time_point wiring = Clock::now();
    for (const auto& [from, to] : *edges) jack_connect(wirer, from.c_str(), to.c_str());
    *wiringMs = msSince(wiring);
    for (const auto& [from, to] : *edges) jack_disconnect(wirer, from.c_str(), to.c_str());
  }
  for (auto& bare : clients) endBare(*bare);
  if (failed) std::printf("a bare LinFxRunner did not answer\n");
  return failed ? -1 : took;
}

// Takes the board's connections away and makes them again in series, as
// JACK itself does them, once the board has settled; the time of the
// connects alone.
double jackSettledWiringMs(Chain* chain, jack_client_t* client) {
  const Edges edges = boardConnections(chain, client);
  for (const auto& [from, to] : edges) jack_disconnect(client, from.c_str(), to.c_str());
  const Clock::time_point start = Clock::now();
  for (const auto& [from, to] : edges) jack_connect(client, from.c_str(), to.c_str());
  return msSince(start);
}

bool haveEcasound() { return std::system("command -v ecasound >/dev/null 2>&1") == 0; }

// ecasound with the board's plug-ins (by unique id) as one chain, from its
// spawn until its JACK ports are there; -1 when it did not start.
double ecasoundStartMs(const std::vector<std::string>& files, const TempHome& home, jack_client_t* watcher) {
  ChildProcess::Options options;
  options.argv = {"ecasound", "-q", "-G:jack,ecapeer,notransport", "-b:128", "-f:f32,1,48000", "-i:jack", "-o:jack"};
  for (const std::string& file : files) {
    std::string error;
    auto plugin = linfx::LadspaPlugin::open(file, error);
    if (!plugin) return -1;
    options.argv.push_back("-eli:" + std::to_string(plugin->descriptor().UniqueID));
  }
  options.outputPath = home.path("ecasound.out");
  options.errorPath = home.path("ecasound.err");
  const Clock::time_point start = Clock::now();
  ChildProcess ecasound(std::move(options));
  double took = -1;
  while (msSince(start) < 20000 && ecasound.running()) {
    if (jack_port_by_name(watcher, "ecapeer:in_1") != nullptr && jack_port_by_name(watcher, "ecapeer:out_1") != nullptr) {
      took = msSince(start);
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  ecasound.stop();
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
  for (int fd : inputs) close(fd);
  // A jalv that ignores the signal (one of them sometimes does) is killed
  // after a grace, so the bench never hangs on it.
  const Clock::time_point stopping = Clock::now();
  for (pid_t pid : pids) {
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
      if (msSince(stopping) > 3000) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return took;
}

// --- one board size ------------------------------------------------------------------

struct PhaseSeries {
  std::vector<double> pedals, programs, prewire, fadeOut, swap, fadeIn, unload;
  void add(const BoardLoadPhases& p) {
    pedals.push_back(p.pedals);
    programs.push_back(p.programs);
    prewire.push_back(p.prewire);
    fadeOut.push_back(p.fadeOut);
    swap.push_back(p.swap);
    fadeIn.push_back(p.fadeIn);
    unload.push_back(p.unload);
  }
};

struct SizeRows {
  int effects = 0;
  int loaded = 0;
  std::vector<double> bareAnswer, bareNamed, bareWiring, settledWiring, ecasound, load, unload;
  PhaseSeries phases;
};

SizeRows measureSize(Chain* chain, int count, int runs, const TempHome& home, jack_client_t* watcher) {
  SizeRows rows;
  rows.effects = count;
  const std::vector<std::string> files = boardFiles(count, home);
  const std::vector<BoardSlotRecord> board = boardOf(files), empty;
  // A first load warms the page cache and shows which connections the board has.
  chainLoadBoard(chain, board);
  const Edges edges = boardConnections(chain, watcher);
  chainLoadBoard(chain, empty);
  const bool peer = haveEcasound();
  for (int run = 0; run < runs; ++run) {
    // Each reference alone on the server, as the board load is.
    if (const double ms = bareSideBySideMs(files, home, false); ms >= 0) rows.bareAnswer.push_back(ms);
    double wiring = 0;
    if (const double ms = bareSideBySideMs(files, home, true, &edges, watcher, &wiring); ms >= 0) {
      rows.bareNamed.push_back(ms);
      rows.bareWiring.push_back(wiring);
    }
    if (peer)
      if (const double ms = ecasoundStartMs(files, home, watcher); ms >= 0) rows.ecasound.push_back(ms);

    const Clock::time_point start = Clock::now();
    chainLoadBoard(chain, board);
    rows.load.push_back(msSince(start));
    rows.phases.add(chainLastBoardLoadPhases());
    rows.loaded = pedalsInSlots(chain);
    rows.settledWiring.push_back(jackSettledWiringMs(chain, watcher));

    const Clock::time_point unloadStart = Clock::now();
    chainLoadBoard(chain, empty);
    rows.unload.push_back(msSince(unloadStart));
  }
  return rows;
}

// The reference a board load is measured against: its clients started bare
// side by side, then wired at once by JACK alone.
double referenceOf(const SizeRows& rows) { return median(rows.bareNamed) + median(rows.bareWiring); }

void printSize(const SizeRows& rows) {
  const double reference = referenceOf(rows);
  std::printf("A board of %d different effects (%d loaded), %zu runs\n", rows.effects, rows.loaded, rows.load.size());
  print("reference: the clients started bare side by side, until all answer", figures(rows.bareAnswer), 0);
  print("reference: ... and until each has its JACK client (B)", figures(rows.bareNamed), 0);
  print("reference: JACK's own wiring of them right after, in series (J)", figures(rows.bareWiring), 0);
  print("  (the same connections in series once the board has settled)", figures(rows.settledWiring), 0);
  if (!rows.ecasound.empty())
    print("peer: ecasound starting the same plug-ins as one chain", figures(rows.ecasound), reference, "B + J");
  else
    std::printf("  peer: ecasound not installed (scripts/bench-setup)\n");
  print("chainLoadBoard onto the empty board", figures(rows.load), reference, "B + J");
  const PhaseSeries& p = rows.phases;
  std::printf("    phases (medians): pedals %.1f, programs %.1f, its own wiring %.1f, fade out %.1f, swap and wiring "
              "%.1f, fade in %.1f, old board ended %.1f ms\n",
              median(p.pedals), median(p.programs), median(p.prewire), median(p.fadeOut), median(p.swap),
              median(p.fadeIn), median(p.unload));
  print("chainLoadBoard of the empty board (unloading it)", figures(rows.unload), 0);
}

// --- twelve LV2 effects, and jalv starting the same twelve -----------------------

void measureLv2(Chain* chain, int runs, jack_client_t* watcher) {
  const int slots = std::min<int>(chain->numSlots, static_cast<int>(std::size(kLv2Board)));
  std::vector<BoardSlotRecord> lv2Board(static_cast<std::size_t>(slots));
  for (int i = 0; i < slots; ++i) {
    lv2Board[i].effect = std::string("lv2:") + kLv2Board[i];
    lv2Board[i].source = std::to_string(i == 0 ? kSourceGuitar : kSourcePrevious);
    lv2Board[i].active = "1";
  }
  std::vector<double> lv2Ms, jalvMs;
  int lv2Loaded = 0;
  for (int run = 0; run < runs; ++run) {
    const Clock::time_point start = Clock::now();
    chainLoadBoard(chain, lv2Board);
    lv2Ms.push_back(msSince(start));
    lv2Loaded = pedalsInSlots(chain);
    chainLoadBoard(chain, {});
    if (const double ms = jalvBoardMs(watcher, run); ms >= 0) jalvMs.push_back(ms);
  }
  std::printf("A board of %d LV2 effects (%d loaded in the last run) beside jalv starting the same %d, %d runs\n", slots,
              lv2Loaded, slots, runs);
  print("reference: jalv x 12 until every plug-in's ports exist", figures(jalvMs), figures(jalvMs).median);
  print("chainLoadBoard of the LV2 board", figures(lv2Ms), figures(jalvMs).median);
}

// --- board changes heard at the master output ----------------------------------------

constexpr float kToneAmplitude = 0.25f;
constexpr float kToneFrequency = 1000.0f;  // several cycles in every period
constexpr unsigned kSteadyPeriods = 40;

struct ChangeRows {
  int effects = 0;
  std::vector<double> changeMs, silentPeriods, belowFullPeriods;
  PhaseSeries phases;
};

// Periods of exact silence (the longest run of samples that are 0), and
// from the first to the last period whose peak is below 90 % of the tone's.
std::pair<double, double> silenceOf(const std::vector<float>& x) {
  std::size_t longest = 0, run = 0;
  for (float v : x) {
    run = v == 0.0f ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  std::size_t first = 0, last = 0;
  bool dipped = false;
  for (std::size_t p = 0; (p + 1) * kPeriod <= x.size(); ++p) {
    float peak = 0.0f;
    for (std::size_t n = p * kPeriod; n < (p + 1) * kPeriod; ++n) peak = std::max(peak, std::fabs(x[n]));
    if (peak >= 0.9f * kToneAmplitude) continue;
    if (!dipped) first = p;
    dipped = true;
    last = p;
  }
  return {static_cast<double>(longest) / kPeriod, dipped ? static_cast<double>(last - first + 1) : 0.0};
}

ChangeRows measureChanges(Chain* chain, int count, int runs, const TempHome& home, kelvo::test::SignalRecorder& recorder) {
  ChangeRows rows;
  rows.effects = count;
  const std::vector<BoardSlotRecord> boards[2] = {boardOf(amplifierFiles("first", count, home)),
                                                  boardOf(amplifierFiles("second", count, home))};
  chainLoadBoard(chain, boards[0]);
  for (int run = 0; run < runs; ++run) {
    recorder.record();
    recorder.awaitPeriods(kSteadyPeriods);
    const Clock::time_point start = Clock::now();
    chainLoadBoard(chain, boards[(run + 1) % 2]);
    rows.changeMs.push_back(msSince(start));
    rows.phases.add(chainLastBoardLoadPhases());
    recorder.awaitPeriods(kSteadyPeriods);
    recorder.stop();
    const auto [silent, below] = silenceOf(recorder.samples());
    rows.silentPeriods.push_back(silent);
    rows.belowFullPeriods.push_back(below);
  }
  chainLoadBoard(chain, {});
  return rows;
}

void printChanges(const std::vector<ChangeRows>& all) {
  std::printf("Board changes between two boards of amplifiers, a 1 kHz tone at the guitar input, heard at master:out1\n");
  for (const ChangeRows& rows : all) {
    const double silent = median(rows.silentPeriods), below = median(rows.belowFullPeriods);
    const Figures change = figures(rows.changeMs);
    std::printf("  %2d effects: chainLoadBoard median %6.1f ms (p90 %6.1f); exactly silent %5.1f periods (%5.1f ms), "
                "below full level %5.1f periods (%5.1f ms), medians of %zu changes\n",
                rows.effects, change.median, change.p90, silent, periodsToMs(silent), below, periodsToMs(below),
                rows.changeMs.size());
    const PhaseSeries& p = rows.phases;
    std::printf("      phases (medians): pedals %.1f, programs %.1f, its own wiring %.1f, fade out %.1f, swap and "
                "wiring %.1f, fade in %.1f, old board ended %.1f ms\n",
                median(p.pedals), median(p.programs), median(p.prewire), median(p.fadeOut), median(p.swap),
                median(p.fadeIn), median(p.unload));
  }
}

// --- one effect -----------------------------------------------------------------------------

// Spawn of LinFxRunner until a connect to its socket succeeds, then quit.
double bareStartMs(const TempHome& home, int run) {
  BareClient bare;
  bare.socketPath = home.socketDir() + "/bare_single_" + std::to_string(run);
  ChildProcess::Options options;
  options.argv = {home.hostPrefix() + "/LinFxRunner", "-s", bare.socketPath, kAmplifier};
  options.outputPath = home.path("bare.out");
  const Clock::time_point spawned = Clock::now();
  bare.process = std::make_unique<ChildProcess>(std::move(options));
  bare.link = rpcClientConnect(bare.socketPath, [&] { return bare.process->running(); });
  const double took = msSince(spawned);
  endBare(bare);
  return bare.link < 0 ? -1 : took;
}

void measureSingle(const TempHome& home) {
  bareStartMs(home, -1);  // warm up the page cache
  std::vector<double> bare, single, unload;
  for (int i = 0; i < kSingleRuns; ++i)
    if (const double ms = bareStartMs(home, i); ms >= 0) bare.push_back(ms);
  for (int i = 0; i <= kSingleRuns; ++i) {
    const Clock::time_point start = Clock::now();
    Pedal* p = effectLoad(kAmplifier, "default");
    const double took = msSince(start);
    if (p == nullptr) {
      std::printf("effectLoad failed for %s\n", kAmplifier);
      continue;
    }
    const Clock::time_point unloadStart = Clock::now();
    pedalDestroy(p);
    if (i == 0) continue;  // warm up
    single.push_back(took);
    unload.push_back(msSince(unloadStart));
  }
  const double reference = median(bare);
  std::printf("One effect (%s), %d runs each\n", kAmplifier, kSingleRuns);
  print("reference: bare start until the socket answers", figures(bare), reference);
  print("effectLoad until described", figures(single), reference);
  print("pedalDestroy of that effect", figures(unload), reference);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  std::vector<int> sizes = {1, 4, 12, 24};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--sizes") == 0 && i + 1 < argc) {
      sizes = parseSizes(argv[++i]);
    } else if (const int n = std::atoi(argv[i]); n > 0) {
      runs = n;
    }
  }
  kelvo::test::ChainEnvironment environment;
  environment.prepareEffectLoading();
  const TempHome& home = environment.home();
  NUM_PEDAL_SLOTS = std::max(12, *std::max_element(sizes.begin(), sizes.end()));
  configureAudioProcessors(std::nullopt);  // as the host runs: the graph on its own processors

  Chain* chain = chainCreate(kOutputStereo, kRate, 1);
  if (chain == nullptr) {
    std::printf("no audio chain\n");
    return 1;
  }
  effectRegisterLoader();
  jack_client_t* watcher = jackClientOpen("bench_watcher");
  std::printf("LinFxRunner clients on a dummy server at 48 kHz / 128, audio processors %s of %zu\n",
              formatProcessorList(audioProcessors()).c_str(), availableProcessors().size());

  measureSingle(home);
  std::vector<SizeRows> all;
  for (int n : sizes) {
    all.push_back(measureSize(chain, n, runs, home, watcher));
    printSize(all.back());
    std::fflush(stdout);
  }
  for (std::size_t i = 0; i < all.size(); ++i)
    for (std::size_t j = 0; j < all.size(); ++j)
      if (all[j].effects == 2 * all[i].effects)
        std::printf("Growth %d -> %d effects: chainLoadBoard %.2f x, the reference B + J %.2f x\n", all[i].effects,
                    all[j].effects, median(all[j].load) / median(all[i].load), referenceOf(all[j]) / referenceOf(all[i]));

  if (std::find(sizes.begin(), sizes.end(), 12) != sizes.end()) measureLv2(chain, runs, watcher);

  // The tone stands in for the guitar input, as in the board change test.
  kelvo::test::SinePlayer tone;
  kelvo::test::SignalRecorder recorder;
  if (tone.start("tone", kToneAmplitude, kToneFrequency) && recorder.start("recorder", 30.0) &&
      recorder.connectFrom("master:out1", "in1")) {
    jack_port_t* guitar = chain->captureSource[0];
    {
      ChainLock lock(chain);
      chain->captureSource[0] = jack_port_by_name(chain->client.get(), (tone.name() + ":out1").c_str());
    }
    std::vector<ChangeRows> changes;
    for (int n : sizes)
      if (n <= 12) changes.push_back(measureChanges(chain, n, runs, home, recorder));
    printChanges(changes);
    ChainLock lock(chain);
    chain->captureSource[0] = guitar;
  } else {
    std::printf("no tone or recorder for the board changes\n");
  }

  jackClientClose(watcher);
  pedalSetEffectLoader(nullptr);
  chainDestroy(chain);
  return 0;
}
