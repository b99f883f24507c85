// The file player's JACK period while it crossfades two MP3 files, beside a
// plain copy of the same buffers, in the same run; then the underruns over
// a minute of playback of a file delivered by a throttled reader.
//
// The player is built into this program from its sources, on a chain of a
// private dummy server started through the test stubs. For the timing its
// client is deactivated so that this thread alone calls the period; for
// the minute of playback the server calls it.
#include <fcntl.h>
#include <jack/jack.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "extras/player/player.h"
#include "host/audio/chain.h"
#include "host/audio/jack_clients.h"
#include "host/core/globals.h"
#include "tests/support/audio_files.h"
#include "tests/support/chain_environment.h"

// Measures what one playback period costs during a crossfade, then how often playback runs dry
// when its file arrives slowly. main creates one chain and gives each measurement its own Player,
// which builds the module on that chain and tears it down at the end of the loop pass. Files enter
// through Player::take, whose step changes the player's streams under its lock. timeCrossfades
// then calls process itself, while playThrottled lets the server do so, feeds the file from
// ThrottledReader's thread and compares the mixer's counters before and after. The chain must
// outlive each Player, because the module's context points into it.
extern "C" Pedal* extraInit(HostContext* context, int* editorButtonAction, char* moduleDir);
extern "C" void extraDestroy(Pedal* pedal);

namespace al = kelvo::audio_layer;
namespace player = kelvo::player;
using Clock = std::chrono::steady_clock;

namespace {

// Frames per timed call. At 48000 Hz that is 128 / 48000 s, about 2.67 ms, the base of the printed
// percentage.
constexpr jack_nframes_t kPeriod = 128;
constexpr int kRate = 48000;
constexpr int kCrossfades = 24;
// The wave is written 10 s longer than this, so the sound does not end before the measurement
// does.
constexpr int kPlaybackSeconds = 60;

bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Asks once more after the deadline, so a condition met during the last sleep still counts.
  return condition();
}

struct Spread {
  double median = 0, p99 = 0, worst = 0;
};
// Takes the samples by value because sorting reorders them. The p99 index rounds down: 200 samples
// give index 198, while with 100 or fewer it is the last one and equals the worst.
Spread spread(std::vector<double> ns) {
  if (ns.empty()) return {};
  std::sort(ns.begin(), ns.end());
  return Spread{ns[ns.size() / 2], ns[ns.size() * 99 / 100], ns.back()};
}

double nsSince(Clock::time_point start) { return std::chrono::duration<double, std::nano>(Clock::now() - start).count(); }

// The player built in, as the host would load it, on the chain's server.
struct Player {
  // The context borrows pointers into the chain and the global prefix strings, so they have to
  // stay valid while the pedal lives.
  explicit Player(Chain* chain) {
    context.hostPrefix = HOST_PREFIX.c_str();
    context.appPrefix = APP_PREFIX.c_str();
    context.masterClient = chain->client.get();
    context.masterChain = chain;
    context.loopLength = &chain->loopLength;
    std::fill(actions, actions + EDITOR_BUTTON_COUNT, 3);
    pedal = extraInit(&context, actions, nullptr);
    // The pedal now points at a member of this object, so a Player must stay where it was built,
    // neither copied nor moved.
    reinterpret_cast<ExtraPedal*>(pedal)->hostContextRef = &context;
  }
  ~Player() {
    // As the host does: the module's client goes before the module.
    ExtraPedal* extra = reinterpret_cast<ExtraPedal*>(pedal);
    if (extra->jackClient != nullptr) jackClientClose(extra->jackClient);
    // Cleared so that extraDestroy does not find a client that is already closed.
    extra->jackClient = nullptr;
    extraDestroy(pedal);
    std::free(pedal);
  }
  player::Player& state() { return player::playerOf(pedal); }
  // Opens `path` and runs `step` holding the player's lock, as its handlers do.
  bool take(const std::string& path, std::function<void()> step) {
    // Set only after step has returned, so a true result from take means the step's changes are
    // complete. It is atomic so that it can be set on a thread other than the one polling.
    std::atomic<bool> done{false};
    player::preload(state(), path, [&] {
      step();
      done = true;
    });
    return waitFor([&] { return done.load(); });
  }
  // Takes the control lock to read the current stream, so call it after take has returned and not
  // from inside a step.
  bool startDecoded() {
    std::lock_guard<std::mutex> guard(state().control);
    return al::streamStats(state().current).startDecoded;
  }

  HostContext context{};
  int actions[EDITOR_BUTTON_COUNT];
  Pedal* pedal = nullptr;
};

void timeCrossfades(Player& p, const char* what, const std::string& a, const std::string& b) {
  player::Player& s = p.state();
  jackClientDeactivate(s.client);  // this thread alone runs the period now
  p.take(a, [&] {
    player::adoptSelected(s, player::kSingle);
    player::startInMixer(s);
    player::retireOld(s);
  });
  // Allocated before the loop, so no timed section pays for these buffers.
  std::vector<float> left(kPeriod), right(kPeriod), interleaved(2 * kPeriod, 0.25f);
  std::vector<double> fading, copying;
  for (int fade = 0; fade < kCrossfades; ++fade) {
    // File a is already playing, so even fades bring in b and odd ones a again.
    p.take(fade % 2 == 0 ? b : a, [&] { player::crossfadeIn(s); });
    // Timing waits until the new stream's start is decoded; otherwise the first periods could be
    // measured before it has sound to mix.
    waitFor([&] { return p.startDecoded(); });
    // Runs periods until the fade position is back at 0. A 1.5 s fade is 72000 frames, about 563
    // periods, so 24 fades give some 13500 samples. The lock is released before the clock starts,
    // so taking it is not in the figure.
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(s.control);
        if (s.crossfadePos == 0) break;
      }
      const auto start = Clock::now();
      player::process(kPeriod, s);
      fading.push_back(nsSince(start));
      // The reference: the same two buffers, copied out of one interleaved period.
      const auto copyStart = Clock::now();
      for (jack_nframes_t i = 0; i < kPeriod; ++i) {
        left[i] = interleaved[2 * i];
        right[i] = interleaved[2 * i + 1];
      }
      copying.push_back(nsSince(copyStart));
      // Makes the compiler treat both buffers as read, so it cannot discard the copy as unused
      // work.
      asm volatile("" : : "r"(left.data()), "r"(right.data()) : "memory");
    }
  }
  const Spread f = spread(fading), c = spread(copying);
  std::printf("  %s (%zu periods, %d crossfades)\n", what, fading.size(), kCrossfades);
  std::printf("    %-32s median %8.0f ns  p99 %8.0f ns  worst %9.0f ns\n", "plain copy of both channels", c.median,
              c.p99, c.worst);
  std::printf("    %-32s median %8.0f ns  p99 %8.0f ns  worst %9.0f ns  (%.0fx the copy, %.1f%% of a period)\n",
              "player period, crossfading", f.median, f.p99, f.worst, f.median / c.median,
              100.0 * f.median / (kPeriod * 1e9 / kRate));
  jackClientActivate(s.client);
}

// Writes a wave into a FIFO at `speed` times the pace it plays at, in
// pieces, stalling `stallMs` every `stallEverySeconds`.
struct ThrottledReader {
  std::string fifo;
  std::vector<char> bytes;
  double speed = 1.0;
  int stallMs = 0;
  int stallEverySeconds = 0;
  std::atomic<bool> stop{false};
  std::thread writer;

  void start() {
    ::mkfifo(fifo.c_str(), 0600);
    writer = std::thread([this] {
      // Opening a FIFO for writing blocks until a reader opens it, hence the separate thread. The
      // pace clock starts only after that.
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      if (fd < 0) return;
      // Four bytes a frame, 16-bit stereo: 192000 bytes a second at speed 1.0, 201600 at 1.05.
      const double bytesPerSecond = kRate * 4.0 * speed;
      constexpr std::size_t kPiece = 16384;
      const auto begun = Clock::now();
      int stalls = 0;
      for (std::size_t done = 0; done < bytes.size() && !stop;) {
        const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
        // With a stall every 10 s, the first comes at 10 s and the second at 20 s. The start time
        // does not move, so the bytes due keep growing during a stall and the writer then catches
        // up without pausing.
        if (stallEverySeconds > 0 && seconds >= (stalls + 1) * stallEverySeconds) {
          std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
          ++stalls;
        }
        const double due = bytesPerSecond * std::chrono::duration<double>(Clock::now() - begun).count();
        // Lets the writer run one piece ahead of the pace, about 85 ms at speed 1.0, before it
        // sleeps.
        if (static_cast<double>(done) > due + kPiece) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          continue;
        }
        // A write to a pipe may take fewer bytes than offered, so progress follows the returned
        // count.
        const ssize_t n = ::write(fd, bytes.data() + done, std::min(kPiece, bytes.size() - done));
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
  }
  // The writer sees the flag only between calls, so a blocked open or write has to return before
  // the join can.
  ~ThrottledReader() {
    stop = true;
    if (writer.joinable()) writer.join();
  }
};

void playThrottled(Player& p, const std::string& wave, const std::string& fifo, double speed, int stallMs,
                   int stallEvery) {
  std::ifstream in(wave, std::ios::binary);
  ThrottledReader reader;
  reader.fifo = fifo;
  reader.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  reader.speed = speed;
  reader.stallMs = stallMs;
  reader.stallEverySeconds = stallEvery;
  // The fields must be filled in before this, since the writer reads them without a lock. It
  // starts ahead of take so that the player's open finds a writer.
  reader.start();
  player::Player& s = p.state();
  const al::MixerStats before = al::mixerStats(s.mixer);
  if (!p.take(fifo, [&] {
        player::adoptSelected(s, player::kSingle);
        player::startInMixer(s);
        player::retireOld(s);
      })) {
    std::printf("  the throttled file did not open\n");
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(kPlaybackSeconds));
  // Read before the stream is stopped, so the teardown adds nothing to the counts.
  const al::MixerStats after = al::mixerStats(s.mixer);
  {
    // The stream goes, and its reader closes the pipe: the writer ends.
    std::lock_guard<std::mutex> guard(s.control);
    player::stop(s);
    al::streamFree(s.current);
    // Compared before current is cleared, so that old does not keep naming a stream that has been
    // freed.
    if (s.old == s.current) s.old = al::kNone;
    s.current = al::kNone;
  }
  char profile[96];
  if (stallMs > 0)
    std::snprintf(profile, sizeof profile, "%.2fx pace, %d ms stall every %d s", speed, stallMs, stallEvery);
  else
    std::snprintf(profile, sizeof profile, "%.2fx pace", speed);
  std::printf("  %-38s %6llu underrun periods of %llu  (longest pull so far %.0f us)\n", profile,
              static_cast<unsigned long long>(after.underruns - before.underruns),
              static_cast<unsigned long long>(after.pulls - before.pulls), after.maxPullNs / 1000.0);
  reader.stop = true;
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);  // a pipe whose reader went: the write fails instead
  kelvo::test::ChainEnvironment environment(false);
  setHostPaths(environment.home().home());
  Chain* chain = chainCreate(kOutputStereo, kRate, 1);
  if (chain == nullptr) {
    std::printf("no audio chain\n");
    return 1;
  }
  const std::string folder = environment.home().root();
  const std::string a = folder + "/a.mp3", b = folder + "/b.mp3", wave = folder + "/long.wav";
  const std::string a48 = folder + "/a48.mp3", b48 = folder + "/b48.mp3";
  using kelvo::test::AudioFormat;
  // Each MP3 stream is heard through its own fade in and the next fade out, about 3 s, so 20 s
  // leaves ample room.
  if (!kelvo::test::writeSine(a, AudioFormat::kMp3, 44100, 20.0, 440.0) ||
      !kelvo::test::writeSine(b, AudioFormat::kMp3, 44100, 20.0, 660.0) ||
      !kelvo::test::writeSine(a48, AudioFormat::kMp3, kRate, 20.0, 440.0) ||
      !kelvo::test::writeSine(b48, AudioFormat::kMp3, kRate, 20.0, 660.0) ||
      !kelvo::test::writeSine(wave, AudioFormat::kWav16, kRate, kPlaybackSeconds + 10.0, 330.0)) {
    std::printf("cannot write the files\n");
    return 1;
  }
  std::printf("Per 128-frame period while crossfading two MP3 files (1.5 s each), called by this thread\n");
  for (const auto& [what, first, second] : {std::tuple{"44.1 kHz files, resampled to 48 kHz", a, b},
                                             std::tuple{"48 kHz files, no resampling", a48, b48}}) {
    Player p(chain);
    if (p.state().client == nullptr) {
      std::printf("the player has no client\n");
      return 1;
    }
    timeCrossfades(p, what, first, second);
  }
  std::printf("  (a period lasts %.0f ns at 48 kHz)\n", kPeriod * 1e9 / kRate);
  std::printf("Underruns over %d s of playback each, called by the server, of a 48 kHz wave that a throttled\n"
              "reader delivers through a pipe (the player keeps about 1.4 s decoded ahead)\n", kPlaybackSeconds);
  // At 0.95 the reader delivers 57 s of sound in 60 s, a shortfall larger than the 1.4 s kept
  // ahead, so this row shows playback that must run dry.
  for (const auto& [name, speed, stallMs, every] : {std::tuple{"steady", 1.05, 0, 0}, std::tuple{"stalling", 1.25, 700, 10},
                                                    std::tuple{"slow", 0.95, 0, 0}}) {
    Player p(chain);
    playThrottled(p, wave, folder + "/" + name + ".fifo", speed, stallMs, every);
  }
  chainDestroy(chain);
  return 0;
}
