// Applying factory programs of a plug-in with 50 parameters, as the host
// does it on a real chain (kelvo-fx-sim through the wine stub): the first
// selection of a program, which asks the plug-in and reads it back, and the
// re-application of a learned one, which only sends values (or one chunk).
// Beside them, in the same run, 50 bare set-parameter calls on the same
// link: the least a full set of values can cost. The link calls each
// application makes are counted from the client's request trace.
//   bench_program_apply [re-applications, default 500]
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/audio/chain.h"
#include "host/audio/chain_slots.h"
#include "host/core/globals.h"
#include "host/effects/effect.h"
#include "host/effects/rpc_calls.h"
#include "host/pedals/pedal.h"
#include "tests/support/chain_environment.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kParameters = 50;
constexpr int kPrograms = 8;

std::string description(bool chunks) {
  std::string text = R"({ "name": "Bench Programs", "jack_name": "BenchPrograms", "parameters": [)";
  for (int i = 0; i < kParameters; ++i) text += (i ? "," : "") + std::string(R"({ "name": "P)") + std::to_string(i) + "\" }";
  text += R"(], "programs": [)";
  for (int p = 0; p < kPrograms; ++p) {
    text += (p ? "," : "") + std::string(R"({ "name": "Program )") + std::to_string(p) + R"(", "values": [)";
    for (int i = 0; i < kParameters; ++i) text += (i ? "," : "") + std::to_string((p * 7 + i) % 100 / 100.0);
    text += "] }";
  }
  return text + "], \"chunks\": " + (chunks ? "true" : "false") + " }";
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
  double median, p99;
};

Figures figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return {0, 0};
  return {ms[ms.size() / 2], ms[(ms.size() - 1) * 99 / 100]};
}

// Requests in the client's trace. The client writes a request's line after
// answering it, so one more call first makes the count complete; that call
// (the parameter count, asked only while loading) is not counted.
std::size_t traceLines(const std::string& path, const RpcPeer& peer) {
  rpcQueryInt(peer, RPC_GET_NUM_PARAMS, 0);
  std::ifstream in(path);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find(R"("method":14,)") == std::string::npos) ++lines;
  return lines;
}

void print(const char* what, Figures f, double callsEach, double reference) {
  std::printf("  %-44s median %8.3f ms  p99 %8.3f ms  %6.1f link calls each  (%.2f x the reference)\n", what,
              f.median, f.p99, callsEach, reference > 0 ? f.median / reference : 0.0);
}

bool run(Chain* chain, const kelvo::test::ChainEnvironment& env, bool chunks, int rounds) {
  const std::string file = env.home().path(chunks ? "plugins/BenchChunks.dll" : "plugins/BenchValues.dll");
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  env.home().writeFile(file, description(chunks));
  const std::string trace = env.home().path(chunks ? "trace-chunks" : "trace-values");
  setenv("KELVO_LINK_TRACE", trace.c_str(), 1);
  if (chainLoadPedal(chain, file.c_str(), 0) != 0) {
    std::printf("the plug-in did not load\n");
    return false;
  }
  Pedal* pedal = chainSlotPedal(chain, 0);
  const RpcPeer peer = effectOf(pedal)->client->peer();

  // The least: one set-parameter call per parameter.
  std::vector<double> bare;
  for (int r = 0; r < rounds; ++r) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kParameters; ++i) rpcSetParam(peer, i, (r % 10) / 10.0, 100);
    bare.push_back(msSince(start));
  }

  std::vector<double> first;
  std::size_t before = traceLines(trace, peer);
  for (int p = 1; p < kPrograms; ++p) {
    const Clock::time_point start = Clock::now();
    pedalSetProgramFromListIndex(pedal, p);
    first.push_back(msSince(start));
  }
  const double firstCalls = static_cast<double>(traceLines(trace, peer) - before) / (kPrograms - 1);

  std::vector<double> learned;
  before = traceLines(trace, peer);
  for (int r = 0; r < rounds; ++r) {
    const Clock::time_point start = Clock::now();
    pedalSetProgramFromListIndex(pedal, 1 + r % (kPrograms - 1));
    learned.push_back(msSince(start));
  }
  const double learnedCalls = static_cast<double>(traceLines(trace, peer) - before) / rounds;

  const Figures reference = figures(bare);
  std::printf("%s plug-in, %d parameters, %d re-applications:\n", chunks ? "chunk" : "value", kParameters, rounds);
  print("reference: 50 bare set-parameter calls", reference, kParameters, reference.median);
  print("first selection of a factory program", figures(first), firstCalls, reference.median);
  print("learned factory program put in again", figures(learned), learnedCalls, reference.median);

  chainSetSlotPedal(ChainLock(chain), 0, nullptr);
  pedalDestroy(pedal);
  unsetenv("KELVO_LINK_TRACE");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
  kelvo::test::ChainEnvironment env;
  env.prepareEffectLoading();
  Chain* chain = chainCreate(kOutputStereo, 48000, 1);
  if (chain == nullptr) {
    std::printf("no chain\n");
    return 1;
  }
  effectRegisterLoader();
  const bool ok = run(chain, env, false, rounds) && run(chain, env, true, rounds);
  chainDestroy(chain);
  return ok ? 0 : 1;
}
