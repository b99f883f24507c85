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
  }
  void TearDown() override {
    if (tuner != nullptr) pedalDestroy(tuner);
    tuner = nullptr;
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

  Pedal* tuner = nullptr;
  TunerGetReadingFunction getReading = nullptr;
  NotePlayer player;
};

}  // namespace kelvo::test
