// The CPU monitor of a pedal record: a sample of the client's processor
// time every 3 s, the usage between the last two shown on the pedal.
#include <time.h>

#include "host/audio/chain.h"
#include "host/core/cpu_usage.h"
#include "host/core/gdk_lock.h"
#include "host/effects/effect.h"
#include "widgets/pedal_widget.h"

namespace {

constexpr int kRoundMs = 100;
constexpr int kRoundsPerSample = 30;

struct Sample {
  double seconds = 0;
  unsigned long ticks = 0;
};

bool takeSample(pid_t pid, Sample& sample) {
  CpuStats stats;
  if (getCpuUsage(pid, &stats) != 0) return false;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_RAW, &now);
  sample.seconds = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  sample.ticks = static_cast<unsigned long>(stats.utime) + stats.stime;
  return true;
}

// The server's xruns since the board was loaded, beside the CPU reading;
// checked every round so a glitch shows at once.
void showXruns(EffectPedal* e, int& shown) {
  const Chain* chain = masterChain;
  if (chain == nullptr) return;
  const int xruns = static_cast<int>(chainXrunsSinceBoardLoad(chain));
  if (xruns == shown) return;
  GdkLock gdk;
  if (e->head.widget != nullptr) stompa_set_xrun_count(GTK_STOMPA(e->head.widget), xruns);
  shown = xruns;
}

void monitor(EffectPedal* e) {
  Sample samples[2];
  int current = 0;
  bool havePrevious = false;
  int xrunsShown = 0;
  for (int round = 0;; ++round) {
    const pid_t pid = e->client->clientPid.load();
    if (e->monitorRunning.load() == 0 || pid == 0) return;
    showXruns(e, xrunsShown);
    if (round % kRoundsPerSample == 0 && takeSample(pid, samples[current])) {
      const Sample& previous = samples[1 - current];
      if (havePrevious && samples[current].seconds - previous.seconds > 0) {
        e->cpuUsage.store(
            effectCpuPercent(previous.ticks, samples[current].ticks, samples[current].seconds - previous.seconds));
        // Unloading stops this thread before it destroys the widget.
        GdkLock gdk;
        if (e->head.widget != nullptr) stompa_set_cpu_usage(GTK_STOMPA(e->head.widget), e->cpuUsage.load());
      }
      havePrevious = true;
      current = 1 - current;
    }
    std::unique_lock<std::mutex> lock(e->monitorWake);
    if (e->monitorStop.wait_for(lock, std::chrono::milliseconds(kRoundMs), [e] { return e->monitorRunning.load() == 0; }))
      return;
  }
}

}  // namespace

void effectStartMonitor(EffectPedal* e) {
  if (e->monitorThread.joinable()) return;
  e->monitorRunning.store(1);
  e->monitorThread = std::thread(monitor, e);
}

void effectStopMonitor(EffectPedal* e) {
  lockorder::mayWait("stopping a CPU monitor");  // it takes the GDK lock
  {
    std::lock_guard<std::mutex> lock(e->monitorWake);
    e->monitorRunning.store(0);
  }
  e->monitorStop.notify_all();
  if (e->monitorThread.joinable()) e->monitorThread.join();
}
