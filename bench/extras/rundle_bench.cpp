// The looper's DSP. First its JACK period with four loops playing, called
// by this thread, beside a plain copy of the same buffers, and the seam
// where a take's loop begins again; then, on a private dummy server at 128
// frames, its process thread's time per period and the server's DSP load
// with four loops playing, beside a client that only copies its inputs to
// its outputs and beside Debian's sooperlooper (the peer, from
// scripts/bench-setup) playing the same four loop files, in the same run.
//
// The looper is built into this program from its sources. sooperlooper
// runs as its own process; this machine has no ALSA sequencer, which it
// asserts on, so it starts with a small library in front of libasound
// that lets it go on without MIDI (rundle_bench_no_seq.c).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "extras/looper/looper.h"
#include "host/audio/chain.h"
#include "host/audio/jack_clients.h"
#include "host/core/globals.h"
#include "host/core/spawn.h"
#include "tests/support/audio_files.h"
#include "tests/support/chain_environment.h"

extern "C" Pedal* extraInit(HostContext* context, int* editorButtonAction, char* moduleDir);
extern "C" Pedal* extraClone(Pedal* original);
extern "C" void extraDestroy(Pedal* pedal);
extern "C" int switchButtonHandler(Pedal* pedal, int paramIndex, int value, int* stateOut);

namespace lo = kelvo::looper;
using Clock = std::chrono::steady_clock;

namespace {

constexpr jack_nframes_t kPeriod = 128;
constexpr int kRate = 48000;
constexpr int kLoopSeconds = 2;
constexpr int kTimedPeriods = 20000;
constexpr int kMeasureSeconds = 20;

std::int64_t fakeMs = 0;

bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20000) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

struct Spread {
  double median = 0, p99 = 0, worst = 0;
};
Spread spread(std::vector<double> ns) {
  if (ns.empty()) return {};
  std::sort(ns.begin(), ns.end());
  return Spread{ns[ns.size() / 2], ns[ns.size() * 99 / 100], ns.back()};
}

// Four loopers, as the host makes them: the first, then three clones.
struct Loopers {
  explicit Loopers(HostContext& context) {
    std::fill(actions, actions + EDITOR_BUTTON_COUNT, 3);
    pedals[0] = extraInit(&context, actions, nullptr);
    reinterpret_cast<ExtraPedal*>(pedals[0])->hostContextRef = &context;
    for (int i = 1; i < 4; ++i) pedals[i] = extraClone(pedals[0]);
    for (Pedal* p : pedals) lo::sharedOf(p).nowMs = [] { return fakeMs; };
  }
  ~Loopers() {
    ExtraPedal* extra = reinterpret_cast<ExtraPedal*>(pedals[0]);
    if (extra->jackClient != nullptr) jackClientClose(extra->jackClient);  // as the host does, before the last goes
    extra->jackClient = nullptr;
    for (int i = 3; i >= 0; --i) {
      extraDestroy(pedals[i]);
      std::free(pedals[i]);
    }
  }
  lo::Shared& shared() { return lo::sharedOf(pedals[0]); }
  int actions[EDITOR_BUTTON_COUNT];
  Pedal* pedals[4] = {};
};

// The engine driven by this thread: a period of the given input.
struct Driver {
  explicit Driver(lo::Shared& s) : sh(s), in{std::vector<float>(kPeriod), std::vector<float>(kPeriod)},
                                   out{std::vector<float>(kPeriod), std::vector<float>(kPeriod)} {
    // A handler waiting for the JACK thread holds the looper's lock: the
    // worker's part waits for the next period.
    sh.drivePeriod = [this] { run(false); };
  }
  ~Driver() { sh.drivePeriod = nullptr; }
  void period() { run(true); }
  void run(bool serveWorker) {
    for (jack_nframes_t i = 0; i < kPeriod; ++i) {
      const double t = static_cast<double>(fed + i) / kRate;
      in[0][i] = in[1][i] = feeding ? static_cast<float>(0.2 * std::sin(2 * M_PI * tone * t)) : 0.0f;
    }
    lo::Period p;
    p.frames = kPeriod;
    p.in[0] = in[0].data();
    p.in[1] = in[1].data();
    p.out[0] = out[0].data();
    p.out[1] = out[1].data();
    p.transport = rolling ? JackTransportRolling : JackTransportStopped;
    p.position.frame = frame;
    lo::runPeriod(sh, p);
    if (p.startTransport) rolling = true;
    if (rolling) frame += kPeriod;
    fed += kPeriod;
    if (serveWorker) lo::serveRealTimeHandOffs(sh);
  }
  lo::Shared& sh;
  std::vector<float> in[2], out[2];
  std::int64_t fed = 0;
  bool feeding = true;
  bool rolling = false;
  jack_nframes_t frame = 0;
  double tone = 220.0;
};

int controlPress(Pedal* p) {
  int state = 0;
  return switchButtonHandler(p, lo::kRecPlayOver, 1, &state);
}

// Part one: the period, called here, with four loops of 2 s playing.
void timeThePeriod() {
  HostContext context{};
  std::uint32_t chainLoop = 0xFFFFFFFFu;
  context.loopLength = &chainLoop;
  Loopers loopers(context);
  Driver d(loopers.shared());
  // The first take: a ramp that names its frames, to find the seam by.
  for (int i = 0; i < 4; ++i) {
    d.tone = 220.0 * (i + 1);
    controlPress(loopers.pedals[i]);
    const std::int64_t until = d.fed + kLoopSeconds * kRate;
    while (d.fed < until) d.period();
    fakeMs += 3000;
    controlPress(loopers.pedals[i]);
    d.period();
  }
  d.feeding = false;
  for (int i = 0; i < 2 * kLoopSeconds * kRate / static_cast<int>(kPeriod); ++i) d.period();
  int playing = 0;
  for (Pedal* p : loopers.pedals) playing += lo::looperOf(p).state.load() == lo::kPlaying ? 1 : 0;
  std::vector<double> period, copy;
  std::vector<float> left(kPeriod), right(kPeriod);
  for (int k = 0; k < kTimedPeriods; ++k) {
    const auto start = Clock::now();
    d.period();
    period.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    const auto copyStart = Clock::now();
    std::copy(d.in[0].begin(), d.in[0].end(), left.begin());
    std::copy(d.in[1].begin(), d.in[1].end(), right.begin());
    copy.push_back(std::chrono::duration<double, std::nano>(Clock::now() - copyStart).count());
    asm volatile("" : : "r"(left.data()), "r"(right.data()) : "memory");
  }
  const Spread p = spread(period), c = spread(copy);
  std::printf("The looper's period, called by this thread (%d periods of %u frames, %d of 4 loops of %d s playing)\n",
              kTimedPeriods, kPeriod, playing, kLoopSeconds);
  std::printf("  %-34s median %8.0f ns  p99 %8.0f ns  worst %9.0f ns\n", "plain copy of both channels", c.median,
              c.p99, c.worst);
  std::printf("  %-34s median %8.0f ns  p99 %8.0f ns  worst %9.0f ns  (%.0fx the copy, %.2f%% of a period)\n",
              "looper period, four loops", p.median, p.p99, p.worst, p.median / c.median,
              100.0 * p.median / (kPeriod * 1e9 / kRate));
}

// Part one and a half: the seam. A take of a ramp that names its frames;
// where the frame after the take's last plays, the loop must begin again
// with the take's first frame.
void measureTheSeam() {
  HostContext context{};
  std::uint32_t chainLoop = 0xFFFFFFFFu;
  context.loopLength = &chainLoop;
  int actions[EDITOR_BUTTON_COUNT] = {3, 3, 3, 3, 3};
  Pedal* p = extraInit(&context, actions, nullptr);
  reinterpret_cast<ExtraPedal*>(p)->hostContextRef = &context;
  lo::Shared& sh = lo::sharedOf(p);
  sh.nowMs = [] { return fakeMs; };
  std::vector<float> in[2] = {std::vector<float>(kPeriod), std::vector<float>(kPeriod)};
  std::vector<float> out[2] = {std::vector<float>(kPeriod), std::vector<float>(kPeriod)};
  std::vector<float> heard;
  std::int64_t fed = 0;
  auto run = [&](bool serveWorker) {
    for (jack_nframes_t i = 0; i < kPeriod; ++i)
      in[0][i] = in[1][i] = static_cast<float>((fed + i) % (1 << 21) + 1) / static_cast<float>(1 << 23);
    lo::Period q;
    q.frames = kPeriod;
    q.in[0] = in[0].data();
    q.in[1] = in[1].data();
    q.out[0] = out[0].data();
    q.out[1] = out[1].data();
    lo::runPeriod(sh, q);
    if (serveWorker) lo::serveRealTimeHandOffs(sh);
    // What the loop adds to what passes through.
    for (jack_nframes_t i = 0; i < kPeriod; ++i) heard.push_back(out[0][i] - in[0][i]);
    fed += kPeriod;
  };
  auto period = [&] { run(true); };
  sh.drivePeriod = [&] { run(false); };
  controlPress(p);
  while (fed < 72000) period();
  fakeMs += 3000;
  controlPress(p);
  const std::int64_t takeEnd = fed;
  for (int i = 0; i < 3 * 72000 / static_cast<int>(kPeriod); ++i) period();
  const std::int64_t loop = lo::looperOf(p).loopLength.load();
  // The take's frame 1 (frame 0 faded in to nothing) comes back where?
  const float first = static_cast<float>(1 + 1) / static_cast<float>(1 << 23) / static_cast<float>(kPeriod);
  std::int64_t repeat = -1;
  for (std::int64_t t = takeEnd; t < static_cast<std::int64_t>(heard.size()) && repeat < 0; ++t)
    if (heard[static_cast<std::size_t>(t)] == first) repeat = t;
  // Away from the take's faded ends, the second pass is the take's frames.
  std::int64_t exact = 0, compared = 0;
  for (std::int64_t q = kPeriod; q + kPeriod < loop; ++q, ++compared)
    if (heard[static_cast<std::size_t>(takeEnd + loop + q)] ==
        static_cast<float>(q % (1 << 21) + 1) / static_cast<float>(1 << 23))
      ++exact;
  std::printf("The seam (a take of %lld frames ended at a period's end)\n", static_cast<long long>(loop));
  std::printf("  the take's second frame comes back %lld frames after it was recorded: the loop's length %s;\n"
              "  %lld of %lld frames of the second pass are the recorded ones, bit for bit\n",
              static_cast<long long>(repeat - 1), repeat - 1 == loop ? "exactly" : "NOT", static_cast<long long>(exact),
              static_cast<long long>(compared));
  extraDestroy(p);
  std::free(p);
}

// A thread's time on a processor, in nanoseconds, from /proc (another
// process's) or from its CPU clock (one of ours).
std::uint64_t threadNs(pid_t pid, pid_t tid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat");
  std::uint64_t ns = 0;
  in >> ns;
  return ns;
}
std::uint64_t clockNs(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

struct Load {
  double nsPerPeriod = 0;
  double serverLoad = 0;
  std::uint64_t periods = 0;
  double level = 0;  // RMS heard at the peer's outputs: it plays
};

// Listens to output ports and keeps their RMS, to show that the peer
// measured plays its loops.
class Listener {
 public:
  explicit Listener(const std::vector<std::string>& ports) {
    client_ = jackClientOpen("listener");
    if (client_ == nullptr) return;
    in_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jackClientSetProcess(client_, &Listener::process, this);
    jackClientActivate(client_);
    for (const std::string& port : ports) jack_connect(client_, port.c_str(), "listener:in");
  }
  ~Listener() {
    if (client_ != nullptr) jackClientClose(client_);
  }
  void restart() {
    sum_ = 0;
    frames_ = 0;
  }
  double rms() const { return frames_.load() > 0 ? std::sqrt(sum_.load() / static_cast<double>(frames_.load())) : 0; }

 private:
  // Real-time.
  static int process(jack_nframes_t n, void* self) {
    auto* l = static_cast<Listener*>(self);
    const auto* in = static_cast<const float*>(jack_port_get_buffer(l->in_, n));
    double sum = 0;
    for (jack_nframes_t i = 0; i < n; ++i) sum += double{in[i]} * in[i];
    l->sum_.store(l->sum_.load() + sum);
    l->frames_.store(l->frames_.load() + n);
    return 0;
  }
  jack_client_t* client_ = nullptr;
  jack_port_t* in_ = nullptr;
  std::atomic<double> sum_{0};
  std::atomic<std::uint64_t> frames_{0};
};

// The server's DSP load, sampled while `seconds` pass, and a thread's time.
Load measure(jack_client_t* watch, const std::function<std::uint64_t()>& cpuNs) {
  const std::uint64_t before = cpuNs();
  const jack_nframes_t startFrames = jack_frame_time(watch);
  double sum = 0;
  int samples = 0;
  const auto until = Clock::now() + std::chrono::seconds(kMeasureSeconds);
  while (Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sum += jack_cpu_load(watch);
    ++samples;
  }
  Load load;
  load.periods = (jack_frame_time(watch) - startFrames) / kPeriod;
  load.nsPerPeriod = load.periods > 0 ? static_cast<double>(cpuNs() - before) / static_cast<double>(load.periods) : 0;
  load.serverLoad = samples > 0 ? sum / samples : 0;
  return load;
}

// The reference on the server: a client that only copies its two inputs
// to its two outputs.
Load copierOnServer(Chain* chain) {
  struct Copier {
    jack_port_t* in[2] = {};
    jack_port_t* out[2] = {};
    // Real-time.
    static int process(jack_nframes_t n, void* self) {
      auto* c = static_cast<Copier*>(self);
      for (int k = 0; k < 2; ++k)
        std::memcpy(jack_port_get_buffer(c->out[k], n), jack_port_get_buffer(c->in[k], n), sizeof(float) * n);
      return 0;
    }
  } copier;
  jack_client_t* client = jackClientOpen("copier");
  if (client == nullptr) return Load{};
  for (int k = 0; k < 2; ++k) {
    copier.in[k] = jack_port_register(client, ("in" + std::to_string(k + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                      JackPortIsInput, 0);
    copier.out[k] = jack_port_register(client, ("out" + std::to_string(k + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                       JackPortIsOutput, 0);
  }
  jackClientSetProcess(client, &Copier::process, &copier);
  jackClientActivate(client);
  Load load;
  clockid_t clock;
  if (pthread_getcpuclockid(jack_client_thread_id(client), &clock) == 0) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    load = measure(chain->client.get(), [clock] { return clockNs(clock); });
  }
  jackClientClose(client);
  return load;
}

// Part two, on the server: Rundle with four loop tracks.
Load rundleOnServer(Chain* chain, const std::vector<std::string>& tracks) {
  HostContext context{};
  context.hostPrefix = HOST_PREFIX.c_str();
  context.appPrefix = APP_PREFIX.c_str();
  context.masterClient = chain->client.get();
  context.masterChain = chain;
  context.loopLength = &chain->loopLength;
  Loopers loopers(context);
  for (int i = 0; i < 4; ++i) {
    lo::Looper& lp = lo::looperOf(loopers.pedals[i]);
    std::lock_guard<std::mutex> guard(lp.shared->control);
    lp.loopTrack = tracks[static_cast<std::size_t>(i)];
    lo::clearEverything(lp);
  }
  waitFor([&] {
    for (Pedal* p : loopers.pedals)
      if (lo::looperOf(p).state.load() != lo::kStopped) return false;
    return true;
  });
  for (Pedal* p : loopers.pedals) controlPress(p);
  waitFor([&] {
    for (Pedal* p : loopers.pedals)
      if (lo::looperOf(p).state.load() != lo::kPlaying) return false;
    return true;
  });
  clockid_t clock;
  if (pthread_getcpuclockid(jack_client_thread_id(loopers.shared().client), &clock) != 0) return Load{};
  Listener listener({"Rundle:out1"});
  std::this_thread::sleep_for(std::chrono::seconds(1));
  listener.restart();
  Load load = measure(chain->client.get(), [clock] { return clockNs(clock); });
  load.level = listener.rms();
  return load;
}

// An OSC message of string arguments, as sooperlooper reads them.
std::vector<char> oscMessage(const std::string& address, const std::vector<std::string>& args) {
  std::vector<char> bytes;
  auto pad = [&bytes](const std::string& s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    bytes.push_back('\0');
    while (bytes.size() % 4 != 0) bytes.push_back('\0');
  };
  pad(address);
  pad("," + std::string(args.size(), 's'));
  for (const std::string& a : args) pad(a);
  return bytes;
}

// sooperlooper's process thread: the one it runs at real-time priority
// (the policy is the 41st field of a thread's stat line, 39th after its name).
pid_t realTimeThreadOf(pid_t pid) {
  namespace fs = std::filesystem;
  std::error_code error;
  for (const fs::directory_entry& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    for (int i = 0; i < 39 && fields >> field; ++i) {
    }
    if (field == "1" || field == "2") return static_cast<pid_t>(std::stoi(task.path().filename().string()));
  }
  return -1;
}

// Part two's peer: sooperlooper with the same four loops.
bool sooperlooperOnServer(Chain* chain, const std::string& serverName, const std::vector<std::string>& tracks,
                          Load& load) {
  const int port = 20000 + static_cast<int>(getpid() % 20000);
  // It reaches the dummy server by name, and starts none of its own.
  const pid_t pid = kelvo::spawnProgram(
      "/usr/bin/sooperlooper", {"sooperlooper", "-q", "-j", "slbench", "-l", "4", "-c", "2", "-p", std::to_string(port)},
      {{"JACK_DEFAULT_SERVER", serverName}, {"JACK_NO_START_SERVER", "1"}, {"LD_PRELOAD", KELVO_BENCH_NO_SEQ}});
  if (pid < 0) return false;
  jack_client_t* watch = chain->client.get();
  const bool up = waitFor([&] { return jack_port_by_name(watch, "slbench:loop3_out_2") != nullptr; });
  pid_t tid = up ? realTimeThreadOf(pid) : -1;
  if (up && tid > 0) {
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 4; ++i) {
      const std::vector<char> m = oscMessage("/sl/" + std::to_string(i) + "/load_loop",
                                             {tracks[static_cast<std::size_t>(i)], "osc.udp://localhost:9/", "/error"});
      sendto(sock, m.data(), m.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // loaded from files (no event to wait for over OSC)
    // Loaded loops wait: a trigger plays them all from their start.
    const std::vector<char> trigger = oscMessage("/sl/-1/hit", {"trigger"});
    sendto(sock, trigger.data(), trigger.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    close(sock);
    Listener listener({"slbench:common_out_1", "slbench:loop0_out_1", "slbench:loop1_out_1", "slbench:loop2_out_1",
                       "slbench:loop3_out_1"});
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::printf("  (sooperlooper heard at RMS %.3f after loading)\n", listener.rms());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    listener.restart();
    load = measure(watch, [&] { return threadNs(pid, tid); });
    load.level = listener.rms();
  }
  kelvo::signalChild(pid, SIGTERM);
  kelvo::waitForChild(pid);
  return up && tid > 0;
}

}  // namespace

int main() {
  timeThePeriod();
  measureTheSeam();

  kelvo::test::ChainEnvironment environment(false);
  setHostPaths(environment.home().home());
  Chain* chain = chainCreate(kOutputStereo, kRate, 1);
  if (chain == nullptr) {
    std::printf("no audio chain\n");
    return 1;
  }
  std::vector<std::string> tracks;
  for (int i = 0; i < 4; ++i) {
    const std::string path = environment.home().root() + "/loop" + std::to_string(i) + ".wav";
    if (!kelvo::test::writeSine(path, kelvo::test::AudioFormat::kWav16, kRate, kLoopSeconds, 220.0 * (i + 1), 0.2f)) {
      std::printf("cannot write the loops\n");
      return 1;
    }
    tracks.push_back(path);
  }
  std::printf("On a dummy server at %u frames, 48 kHz, four loops of %d s playing, %d s each:\n", kPeriod,
              kLoopSeconds, kMeasureSeconds);
  const Load copy = copierOnServer(chain);
  std::printf("  %-14s process thread %7.0f ns a period (%.2f%% of it), server DSP load %.2f%%\n",
              "plain copy", copy.nsPerPeriod, 100.0 * copy.nsPerPeriod / (kPeriod * 1e9 / kRate), copy.serverLoad);
  const Load rundle = rundleOnServer(chain, tracks);
  std::printf("  %-14s process thread %7.0f ns a period (%.2f%% of it), server DSP load %.2f%%, heard RMS %.3f\n",
              "Rundle", rundle.nsPerPeriod, 100.0 * rundle.nsPerPeriod / (kPeriod * 1e9 / kRate), rundle.serverLoad,
              rundle.level);
  Load peer;
  if (!sooperlooperOnServer(chain, environment.serverName(), tracks, peer)) {
    std::printf("  sooperlooper did not come up (scripts/bench-setup installs it)\n");
  } else {
    std::printf("  %-14s process thread %7.0f ns a period (%.2f%% of it), server DSP load %.2f%%, heard RMS %.3f\n",
                "sooperlooper", peer.nsPerPeriod, 100.0 * peer.nsPerPeriod / (kPeriod * 1e9 / kRate), peer.serverLoad,
                peer.level);
    std::printf("  Rundle / sooperlooper: process thread %.2f, server load %.2f\n",
                rundle.nsPerPeriod / peer.nsPerPeriod, rundle.serverLoad / peer.serverLoad);
  }
  chainDestroy(chain);
  return 0;
}
