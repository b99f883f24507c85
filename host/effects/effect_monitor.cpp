// The monitor of a pedal record: a sample of the client's processor time
// every 3 s, the usage between the last two shown on the pedal; the
// server's xruns; the texts of the pedal's face when its values changed.
#include <time.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "host/audio/chain.h"
#include "host/core/cpu_usage.h"
#include "host/core/gdk_lock.h"
#include "host/effects/effect.h"
#include "host/effects/effect_face.h"
#include "widgets/pedal_widget.h"

namespace {

// Every monitor waits on this one condition: the tick wakes those whose
// faces want texts with one call, not a system call per pedal.
std::mutex monitorsLock;  // a leaf lock: the monitors' running flags and the faces' wants
std::condition_variable monitorsWake;

constexpr auto kRound = std::chrono::milliseconds(100);
constexpr auto kSampleEvery = std::chrono::seconds(3);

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

// The server's xruns since the board was loaded, and how the pedal shows
// them; checked every round so a glitch shows at once.
struct XrunsShown {
  int count = 0;
  int look = STOMPA_XRUNS_HIDDEN;
};

void showXruns(EffectPedal* e, XrunsShown& shown) {
  const Chain* chain = masterChain;
  if (chain == nullptr) return;
  const XrunsShown now{static_cast<int>(chainXrunsSinceBoardLoad(chain)), 0};
  const int look = effectXrunLook(e, now.count);
  if (now.count == shown.count && look == shown.look) return;
  GdkLock gdk;
  if (e->head.widget != nullptr) stompa_set_xruns(GTK_STOMPA(e->head.widget), now.count, look);
  shown = {now.count, look};
}

void showCpuUsage(EffectPedal* e) {
  // Unloading stops this thread before it destroys the widget.
  GdkLock gdk;
  if (e->head.widget != nullptr) stompa_set_cpu_usage(GTK_STOMPA(e->head.widget), e->cpuUsage.load());
}

// A round every 100 ms, and at once when the face wants its texts; a CPU
// sample every 3 s.
void monitor(EffectPedal* e) {
  Sample samples[2];
  int current = 0;
  bool havePrevious = false;
  XrunsShown xruns;
  auto nextSample = std::chrono::steady_clock::now();
  for (;;) {
    const pid_t pid = e->client->clientPid.load();
    if (e->monitorRunning.load() == 0 || pid == 0) return;
    if (e->face.textsWanted.exchange(false)) effectShowFaceTexts(e);
    showXruns(e, xruns);
    if (std::chrono::steady_clock::now() >= nextSample && takeSample(pid, samples[current])) {
      nextSample = std::chrono::steady_clock::now() + kSampleEvery;
      const Sample& previous = samples[1 - current];
      if (havePrevious && samples[current].seconds - previous.seconds > 0) {
        e->cpuUsage.store(
            effectCpuPercent(previous.ticks, samples[current].ticks, samples[current].seconds - previous.seconds));
        showCpuUsage(e);
      }
      havePrevious = true;
      current = 1 - current;
    }
    std::unique_lock<std::mutex> lock(monitorsLock);
    monitorsWake.wait_for(lock, kRound, [e] { return e->monitorRunning.load() == 0 || e->face.textsWanted.load(); });
    if (e->monitorRunning.load() == 0) return;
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
    std::lock_guard<std::mutex> lock(monitorsLock);
    e->monitorRunning.store(0);
  }
  monitorsWake.notify_all();
  if (e->monitorThread.joinable()) e->monitorThread.join();
}

void effectWantFaceTexts(const std::vector<EffectPedal*>& pedals) {
  if (pedals.empty()) return;
  {
    std::lock_guard<std::mutex> lock(monitorsLock);
    for (EffectPedal* e : pedals) e->face.textsWanted = true;
  }
  monitorsWake.notify_all();
}
