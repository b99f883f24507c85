// The MIDI splitter's JACK period under a dense stream of MIDI, beside a
// client that only copies the same events to one output, both called by
// the server in the same run; and how late what it sends is, from the
// frame a note was played at to the frame it leaves "ALL" at.
//
// The splitter is built into this program from its sources and opens its
// own client on a private dummy server started through the test stubs. Its
// process callback is wrapped in a timer: the client is deactivated, given
// the wrapper, and activated again before anything is connected.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>
#include <vector>

#include "extras/splitter/zonara.h"
#include "host/audio/chain.h"
#include "host/audio/jack_clients.h"
#include "host/core/globals.h"
#include "tests/extras/midi_clients.h"
#include "tests/support/chain_environment.h"

extern "C" Pedal* extraInit(HostContext* context, int* editorButtonAction, char* moduleDir);
extern "C" void extraDestroy(Pedal* pedal);
extern "C" int extraProcess(jack_nframes_t nframes, void* record);

namespace {

constexpr int kRate = 48000;
constexpr jack_nframes_t kPeriod = 128;
constexpr std::size_t kMostPeriods = 1 << 16;
// The recorder's inputs.
constexpr int kAllInput = 0;
constexpr int kSentInput = 2;  // 1: the copy

long long nowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// The time of every period a process callback takes, kept where the
// callback can put it without allocating.
struct PeriodTimes {
  std::vector<double> ns = std::vector<double>(kMostPeriods);
  std::atomic<std::size_t> count{0};
  std::atomic<bool> recording{false};
  void add(double value) {
    if (!recording.load(std::memory_order_relaxed)) return;
    const std::size_t at = count.load(std::memory_order_relaxed);
    if (at < ns.size()) ns[at] = value;
    count.store(at + 1, std::memory_order_release);
  }
  void restart() {
    recording = false;
    count = 0;
  }
  std::vector<double> taken() const {
    return std::vector<double>(ns.begin(), ns.begin() + static_cast<long>(std::min(count.load(), ns.size())));
  }
};

// Real-time: the splitter's own period, timed.
PeriodTimes splitterTimes;
int timedSplitter(jack_nframes_t nframes, void* record) {
  const long long start = nowNs();
  const int result = extraProcess(nframes, record);
  splitterTimes.add(static_cast<double>(nowNs() - start));
  return result;
}

// The reference: every event of "in" copied to "out", timed the same way.
struct Copier {
  jack_client_t* client = nullptr;
  jack_port_t* in = nullptr;
  jack_port_t* out = nullptr;
  PeriodTimes times;
  static int process(jack_nframes_t nframes, void* self) {
    auto* c = static_cast<Copier*>(self);
    const long long start = nowNs();
    void* from = jack_port_get_buffer(c->in, nframes);
    void* to = jack_port_get_buffer(c->out, nframes);
    jack_midi_clear_buffer(to);
    const std::uint32_t count = jack_midi_get_event_count(from);
    for (std::uint32_t i = 0; i < count; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, from, i) == 0) jack_midi_event_write(to, event.time, event.buffer, event.size);
    }
    c->times.add(static_cast<double>(nowNs() - start));
    return 0;
  }
};

// Plays a stream of chords, controllers and pitch bends, one event every
// `spacing` frames.
struct Stream {
  jack_client_t* client = nullptr;
  jack_port_t* out = nullptr;
  std::atomic<jack_nframes_t> spacing{0};  // 0: silent
  std::uint64_t step = 0;  // the real-time thread's
  static int process(jack_nframes_t nframes, void* self) {
    auto* s = static_cast<Stream*>(self);
    void* buffer = jack_port_get_buffer(s->out, nframes);
    jack_midi_clear_buffer(buffer);
    const jack_nframes_t spacing = s->spacing.load();
    if (spacing == 0) return 0;
    const jack_nframes_t start = jack_last_frame_time(s->client);
    for (jack_nframes_t offset = (spacing - start % spacing) % spacing; offset < nframes; offset += spacing) {
      unsigned char message[3];
      const auto root = static_cast<unsigned char>(40 + (s->step / 8) % 50);
      const unsigned phase = s->step % 8;
      const unsigned char chord[3] = {0, 4, 7};
      if (phase < 3) {
        message[0] = 0x90, message[1] = static_cast<unsigned char>(root + chord[phase]), message[2] = 100;
      } else if (phase == 3) {
        message[0] = 0xB0, message[1] = 1, message[2] = static_cast<unsigned char>(s->step % 128);
      } else if (phase < 7) {
        message[0] = 0x80, message[1] = static_cast<unsigned char>(root + chord[phase - 4]), message[2] = 0;
      } else {
        message[0] = 0xE0, message[1] = 0, message[2] = static_cast<unsigned char>(s->step % 128);
      }
      jack_midi_event_write(buffer, offset, message, 3);
      ++s->step;
    }
    return 0;
  }
};

struct Spread {
  double median = 0, p99 = 0, worst = 0;
};
Spread spread(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  return Spread{v[v.size() / 2], v[v.size() * 99 / 100], v.back()};
}

void printTimes(const char* what, const std::vector<double>& ns, double reference = 0.0) {
  const Spread s = spread(ns);
  std::printf("    %-36s median %7.0f ns  p99 %7.0f ns  worst %8.0f ns  (%zu periods", what, s.median, s.p99, s.worst,
              ns.size());
  if (reference > 0.0) std::printf(", %.1fx the copy", s.median / reference);
  std::printf(")\n");
}

void connectOrSay(jack_client_t* client, const std::string& from, const std::string& to) {
  if (jack_connect(client, from.c_str(), to.c_str()) != 0) std::printf("cannot connect %s to %s\n", from.c_str(), to.c_str());
}

// How late each note's copies on "ALL" are, in frames, from the latest
// note played at or before them. Both are stamped by the recorder in the
// same call, so a recorder that runs late on a busy machine moves both.
void printLateness(const kelvo::test::MidiRecorder& ears, std::size_t from) {
  std::vector<std::uint64_t> sent;
  std::vector<std::uint64_t> heard;
  for (const kelvo::test::HeardMidi& e : ears.since(from)) {
    if ((e.bytes[0] & 0xE0) != 0x80) continue;  // notes only
    if (e.input == kSentInput) sent.push_back(e.frame);
    if (e.input == kAllInput) heard.push_back(e.frame);
  }
  std::sort(sent.begin(), sent.end());
  std::size_t onTime = 0, late = 0, unmatched = 0;
  std::uint64_t latest = 0;
  for (std::uint64_t frame : heard) {
    const auto at = std::upper_bound(sent.begin(), sent.end(), frame);
    if (at == sent.begin()) {
      ++unmatched;
      continue;
    }
    const std::uint64_t delay = frame - *(at - 1);
    if (delay == 0)
      ++onTime;
    else
      ++late;
    latest = std::max(latest, delay);
  }
  std::printf("    notes heard on ALL at the frame they were played: %zu of %zu, later: %zu (most %llu frames), "
              "unmatched: %zu\n",
              onTime, heard.size(), late, static_cast<unsigned long long>(latest), unmatched);
}

}  // namespace

int main() {
  kelvo::test::ChainEnvironment environment(false);
  setHostPaths(environment.home().home());
  Chain* chain = chainCreate(kOutputStereo, kRate, 1);
  if (chain == nullptr) {
    std::printf("no audio chain\n");
    return 1;
  }
  HostContext context{};
  context.hostPrefix = HOST_PREFIX.c_str();
  context.appPrefix = APP_PREFIX.c_str();
  context.masterClient = chain->client.get();
  context.masterChain = chain;
  int actions[EDITOR_BUTTON_COUNT] = {3, 3, 3, 3, 3};
  Pedal* pedal = extraInit(&context, actions, nullptr);
  jack_client_t* splitter = pedal != nullptr ? reinterpret_cast<ExtraPedal*>(pedal)->jackClient : nullptr;
  if (splitter == nullptr) {
    std::printf("the splitter has no client\n");
    return 1;
  }
  std::atomic_ref<int>(pedal->active).store(1);  // as switched on by the board
  jackClientDeactivate(splitter);
  jackClientSetProcess(splitter, timedSplitter, pedal);
  jackClientActivate(splitter);

  Copier copier;
  copier.client = jackClientOpen("copy");
  copier.in = jack_port_register(copier.client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  copier.out = jack_port_register(copier.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  jackClientSetProcess(copier.client, &Copier::process, &copier);
  jackClientActivate(copier.client);
  Stream stream;
  stream.client = jackClientOpen("stream");
  stream.out = jack_port_register(stream.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  jackClientSetProcess(stream.client, &Stream::process, &stream);
  jackClientActivate(stream.client);
  kelvo::test::MidiRecorder ears(1 << 19);
  ears.open("ears", {"ALL", "copy", "sent"});
  const std::string name = pedal->clientName;
  connectOrSay(stream.client, "stream:out", name + ":midi-in");
  connectOrSay(stream.client, "stream:out", "copy:in");
  ears.connect(name + ":ALL", "ALL");
  ears.connect("copy:out", "copy");
  ears.connect("stream:out", "sent");

  std::printf("The splitter's period on the server's thread, default zones (every note to all four zones and ALL),\n"
              "beside a client that copies the same events to one output (%u frames at %d Hz: %.0f ns a period)\n",
              kPeriod, kRate, kPeriod * 1e9 / kRate);
  struct Load {
    const char* what;
    jack_nframes_t spacing;
    int seconds;
  };
  for (const Load& load : {Load{"no MIDI", 0, 3}, Load{"1 000 events a second", 48, 10}, Load{"9 600 events a second", 5, 3}}) {
    const std::size_t from = ears.mark();
    stream.spacing = load.spacing;
    splitterTimes.restart();
    copier.times.restart();
    splitterTimes.recording = true;
    copier.times.recording = true;
    std::this_thread::sleep_for(std::chrono::seconds(load.seconds));
    splitterTimes.recording = false;
    copier.times.recording = false;
    std::printf("  %s, %d s\n", load.what, load.seconds);
    const std::vector<double> copy = copier.times.taken();
    printTimes("copy to one output", copy);
    printTimes("splitter", splitterTimes.taken(), spread(copy).median);
    if (load.spacing != 0) {
      stream.spacing = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      printLateness(ears, from);
    }
  }
  if (ears.dropped() != 0) std::printf("  (the recorder had no room for %zu events)\n", ears.dropped());

  ears.close();
  jackClientClose(stream.client);
  jackClientClose(copier.client);
  jackClientClose(splitter);
  reinterpret_cast<ExtraPedal*>(pedal)->jackClient = nullptr;
  extraDestroy(pedal);
  std::free(pedal);
  chainDestroy(chain);
  return 0;
}
