// What the server guarantees about the order of this process's clients,
// which the thread checker is told (host/audio/jack_clients.h): in an
// overrun, a writer's next period begins while a late reader of its last
// one still reads the same buffer. Under the checker this test also shows
// that the overlap is described to it, not reported.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host/audio/jack_clients.h"
#include "tests/support/jack_server.h"
#include "tests/support/bounds.h"

namespace kelvo::test {
namespace {

// A writer that stamps each of its periods' number into its whole output,
// and a reader of it that is late once, on purpose: it reads the first
// sample, then keeps the period until the writer has begun another one.
struct OverrunRig {
  static constexpr unsigned kLatePeriod = 20;  // of those that heard the writer

  // Real-time.
  static int write(jack_nframes_t n, void* arg) {
    auto* rig = static_cast<OverrunRig*>(arg);
    const unsigned period = rig->writerPeriods.load() + 1;
    auto* out = static_cast<float*>(jack_port_get_buffer(rig->out, n));
    for (jack_nframes_t i = 0; i < n; ++i) out[i] = static_cast<float>(period);
    rig->writerPeriods.store(period);
    return 0;
  }
  // Real-time, but for its one late period, which waits for the writer
  // (yielding, so that the writer runs even on a single processor).
  static int read(jack_nframes_t n, void* arg) {
    auto* rig = static_cast<OverrunRig*>(arg);
    const auto* in = static_cast<const float*>(jack_port_get_buffer(rig->in, n));
    const float first = in[0];
    if (first == 0.0f) return 0;  // not connected yet
    if (rig->readerPeriods.fetch_add(1) + 1 != kLatePeriod) return 0;
    rig->firstSample.store(first);
    const unsigned writerWas = rig->writerPeriods.load();
    const auto limit = std::chrono::steady_clock::now() + bound(20000);  // against a hang only
    while (rig->writerPeriods.load() == writerWas && std::chrono::steady_clock::now() < limit) sched_yield();
    rig->writerWentOn.store(rig->writerPeriods.load() != writerWas);
    rig->lastSample.store(in[n - 1]);
    rig->lateDone.store(true);
    return 0;
  }

  jack_port_t* out = nullptr;
  jack_port_t* in = nullptr;
  std::atomic<unsigned> writerPeriods{0};
  std::atomic<unsigned> readerPeriods{0};
  std::atomic<float> firstSample{0.0f};
  std::atomic<float> lastSample{0.0f};
  std::atomic<bool> writerWentOn{false};
  std::atomic<bool> lateDone{false};
};

TEST(GraphOrder, AnOverrunLetsTheNextPeriodRewriteWhatALateReaderReads) {
  JackServer server;
  ASSERT_TRUE(server.start());
  const char* name = server.name().c_str();
  jack_client_t* writer = jackClientOpen("writer", JackNullOption, nullptr, nullptr, nullptr, name);
  jack_client_t* reader = jackClientOpen("reader", JackNullOption, nullptr, nullptr, nullptr, name);
  ASSERT_NE(writer, nullptr);
  ASSERT_NE(reader, nullptr);
  OverrunRig rig;
  rig.out = jack_port_register(writer, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  rig.in = jack_port_register(reader, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  ASSERT_EQ(jackClientSetProcess(writer, OverrunRig::write, &rig), 0);
  ASSERT_EQ(jackClientSetProcess(reader, OverrunRig::read, &rig), 0);
  ASSERT_EQ(jackClientActivate(writer), 0);
  ASSERT_EQ(jackClientActivate(reader), 0);
  ASSERT_EQ(jack_connect(reader, "writer:out", "reader:in"), 0);

  const auto limit = std::chrono::steady_clock::now() + bound(60000);  // against a hang only
  while (!rig.lateDone.load() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(rig.lateDone.load());
  // The server did not wait for the late reader: the writer went on into
  // the next period and rewrote the buffer the reader was reading.
  EXPECT_TRUE(rig.writerWentOn.load());
  EXPECT_NE(rig.lastSample.load(), rig.firstSample.load());
  jackClientClose(reader);
  jackClientClose(writer);
}

}  // namespace
}  // namespace kelvo::test
