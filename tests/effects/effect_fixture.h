// The fixture of the effect tests: a real chain on a private server, the
// effect loader registered, plug-in descriptions for kelvo-fx-sim written
// into the temporary HOME, and a tone and a meter around an effect.
#pragma once

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "host/audio/chain_slots.h"
#include "host/core/gdk_lock.h"
#include "host/core/globals.h"
#include "host/effects/effect.h"
#include "host/pedals/pedal.h"
#include "tests/audio/chain_fixture.h"
#include "tests/platform/jack_signal.h"

namespace kelvo::test {

inline constexpr const char* kGain = "/usr/lib/ladspa/amp_1181.so";  // "Amps gain (dB)", -70..70
inline constexpr float kTone = 0.25f;
inline constexpr double kTolerance = 0.5;  // dB

inline double gainParameter(double decibels) { return (decibels + 70.0) / 140.0; }

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool processGone(pid_t pid) { return pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH); }

// The host's GDK lock: a mutex the thread checker sees, in the lock order.
inline void useCheckableGdkLock() { kelvoGdkThreadsInit(); }

class EffectTest : public ChainTest {
 protected:
  void SetUp() override {
    env.prepareEffectLoading();
    ASSERT_NO_FATAL_FAILURE(createChain());
    effectRegisterLoader();
    PIPE_SIGNAL = 0;
  }
  void TearDown() override {
    // As the host empties a board: out of the slots, past the readers, then ended.
    std::vector<Pedal*> taken = chainTakeAllSlotPedals(ChainLock(chain));
    chainWaitForSlotReaders(chain);
    chainDestroyPedals(taken);
    pedalSetEffectLoader(nullptr);
    effectSetClientNameLimit(EFFECT_CLIENT_NAME_LIMIT);
    ChainTest::TearDown();
  }

  std::string writeSim(const std::string& file, const std::string& description) {
    const std::string path = env.home().path("plugins/" + file);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    env.home().writeFile(path, description);
    return path;
  }
  Pedal* slot(int i) const { return chainSlotPedal(chain, i); }
  pid_t pidOf(Pedal* p) const { return effectOf(p)->client->clientPid.load(); }

  // Tone into the effect's inputs, its first output into a meter; the
  // level relative to the tone's own.
  void measure(const std::string& client) {
    ASSERT_TRUE(tone.start("tone", kTone, 997.0f));
    ASSERT_TRUE(meter.start("meter"));
    ASSERT_TRUE(tone.connectTo("out1", client + ":in1"));
    ASSERT_TRUE(meter.connectFrom(client + ":out1", "in1"));
  }
  double gainDb() {
    sleepMs(150);
    return meter.measureDb(300) - sineLevelDb(kTone);
  }

  SinePlayer tone;
  LevelMeter meter;
};

}  // namespace kelvo::test
