// The tuner loaded for real, as the tuner screen loads it, into a chain on
// a private server, with a client that plays synthetic notes into
// "extra_Tuner:in1" and the module's own reading read back.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>

#include "extras/common/kelvo_tuner.h"
#include "host/pedals/extra.h"
#include "host/pedals/pedal.h"
#include "host/audio/jack_clients.h"
#include "tests/audio/chain_fixture.h"
#include "tests/extras/note_player.h"

namespace kelvo::test {

inline double centsBetween(double frequency, double reference) { return 1200.0 * std::log2(frequency / reference); }

class TunerTest : public ChainTest {
 protected:
  void SetUp() override {
    env.prepareEffectLoading();
    ASSERT_NO_FATAL_FAILURE(createChain());
    extraFillHostContext(&hostContext, HostContextWidgets{}, chain);
    xrunWatcher = std::make_unique<TestClient>("xruns");
    ASSERT_NE(xrunWatcher->get(), nullptr);
    jack_set_xrun_callback(xrunWatcher->get(), countXrun, &xruns);
    ASSERT_EQ(jackClientActivate(xrunWatcher->get()), 0);
  }
  void TearDown() override {
    if (tuner != nullptr) pedalDestroy(tuner);
    tuner = nullptr;
    xrunWatcher.reset();
    ChainTest::TearDown();
    hostContext = HostContext{};
  }

  // Loads the tuner as the tuner screen does and, unless told otherwise,
  // plays into its input.
  void loadTuner(bool withPlayer = true) {
    tuner = extraLoad(TUNER_MODULE_NAME, "Kelvo Classic");
    ASSERT_NE(tuner, nullptr);
    getReading = reinterpret_cast<TunerGetReadingFunction>(
        dlsym(reinterpret_cast<ExtraPedal*>(tuner)->libraryHandle, "tunerGetReading"));
    ASSERT_NE(getReading, nullptr);
    if (!withPlayer) return;
    ASSERT_TRUE(player.start("notes"));
    ASSERT_TRUE(player.connectTo("out", TUNER_INPUT_PORT));
  }

  TunerReading reading() const {
    TunerReading r{};
    getReading(tuner, &r);
    return r;
  }

  // Waits for a reading analysed after `sequence` that satisfies `ok`.
  template <typename Condition>
  bool waitForReading(unsigned long after, Condition ok, int timeoutMs = 5000) {
    return eventually(
        [&] {
          const TunerReading r = reading();
          return r.sequence > after && ok(r);
        },
        timeoutMs);
  }

  static int countXrun(void* counter) {
    static_cast<std::atomic<int>*>(counter)->fetch_add(1);
    return 0;
  }

  Pedal* tuner = nullptr;
  TunerGetReadingFunction getReading = nullptr;
  NotePlayer player;
  // The server's xruns: a period some client missed breaks the notes the
  // player plays, and what the tuner reads then is not the note any more.
  std::unique_ptr<TestClient> xrunWatcher;
  std::atomic<int> xruns{0};
};

}  // namespace kelvo::test
