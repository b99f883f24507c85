// Cost of the master client's process callback per 128-frame period, beside
// a plain copy of the same two channels, in the same run. The chain runs on
// a private dummy server started through the test stubs (temporary HOME,
// stubs first in PATH, no sound card configuration), its client is deactivated so that this thread is
// the only one calling masterProcess, and the transport rolls so the MIDI
// clock does its full work. Before that, while the client runs, the time a
// board load's fade of the master outputs takes.
#include <jack/jack.h>
#include <jack/transport.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "host/audio/jack_clients.h"
#include "host/audio/chain.h"
#include "tests/support/chain_environment.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr jack_nframes_t kPeriod = 128;
constexpr int kBatches = 301;
constexpr int kCallsPerBatch = 2000;

// Median nanoseconds per call over batches of calls.
double medianNs(const std::function<void()>& call) {
  for (int i = 0; i < kCallsPerBatch; ++i) call();  // warm up
  std::vector<double> perCall;
  for (int b = 0; b < kBatches; ++b) {
    const auto start = Clock::now();
    for (int i = 0; i < kCallsPerBatch; ++i) call();
    const auto took = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    perCall.push_back(took / kCallsPerBatch);
  }
  std::nth_element(perCall.begin(), perCall.begin() + kBatches / 2, perCall.end());
  return perCall[kBatches / 2];
}

}  // namespace

int main() {
  kelvo::test::ChainEnvironment environment(false);

  Chain* chain = chainCreate(kOutputStereo, 48000, 1);
  if (chain == nullptr) {
    std::printf("no audio chain\n");
    return 1;
  }
  jack_client_t* client = chain->client.get();

  // What a board load's fade adds: out and back in, waiting on the server's
  // periods, beside the two ramps' own length.
  std::vector<double> fades;
  for (int i = 0; i < 31; ++i) {
    const auto begin = Clock::now();
    { ChainMasterSilence silence(chain); }
    fades.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
  }
  std::sort(fades.begin(), fades.end());
  std::printf("Fading the master out and back in (ChainMasterSilence), 31 runs\n");
  std::printf("  median %.1f ms  p90 %.1f ms  (the two ramps last %.1f ms)\n", fades[15], fades[27],
              2000.0 * kMasterFadeSeconds);

  jackClientDeactivate(client);
  jack_port_t* in[2] = {chain->masterIn[0], chain->masterIn[1]};
  jack_port_t* out[2] = {chain->masterOut[0], chain->masterOut[1]};

  jack_position_t start = chainBarOnePosition();
  jack_transport_reposition(client, &start);
  jack_transport_start(client);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  auto plainCopy = [&] {
    for (int k = 0; k < 2; ++k) {
      const void* from = jack_port_get_buffer(in[k], kPeriod);
      void* to = jack_port_get_buffer(out[k], kPeriod);
      std::memcpy(to, from, kPeriod * sizeof(float));
    }
  };
  auto master = [&] { masterProcess(kPeriod, chain); };
  // Always mid-ramp: the silence is taken and let go whenever the ramp arrives.
  auto fading = [&] {
    const float level = chain->fadeLevel.load();
    if (level == 1.0f) chain->silenceHolds = 1;
    if (level == 0.0f) chain->silenceHolds = 0;
    masterProcess(kPeriod, chain);
  };

  struct Row {
    const char* what;
    int mode;
    int clock;
  };
  const Row rows[] = {{"masterProcess, stereo, clock on", kOutputStereo, 1},
                      {"masterProcess, mono, clock on", kOutputMono, 1},
                      {"masterProcess, stereo, clock off", kOutputStereo, 0}};

  const double reference = medianNs(plainCopy);
  std::printf("Per 128-frame period, median of %d batches of %d calls, transport rolling at 120 bpm\n", kBatches,
              kCallsPerBatch);
  std::printf("  %-36s %8.1f ns   1.0x\n", "plain copy of both channels", reference);
  for (const Row& row : rows) {
    chain->audioOutputMode = row.mode;
    chain->midiClockOutput = row.clock;
    const double ns = medianNs(master);
    std::printf("  %-36s %8.1f ns   %.1fx\n", row.what, ns, ns / reference);
  }
  chain->audioOutputMode = kOutputStereo;
  chain->midiClockOutput = 1;
  const double ns = medianNs(fading);
  std::printf("  %-36s %8.1f ns   %.1fx\n", "masterProcess, stereo, fading", ns, ns / reference);
  chain->silenceHolds = 0;
  const double period = kPeriod * 1e9 / 48000.0;
  std::printf("  (a period lasts %.0f ns at 48 kHz)\n", period);

  jack_transport_stop(client);
  chainDestroy(chain);
  return 0;
}
