// A tuner on a board of real effects: a pedal that takes sound in and gives
// none back (the tests' tuner module), in each slot and on each source
// that matters, on a board of Debian LADSPA amplifiers at 0 dB (LinFxRunner
// clients) with a tone at the guitar input. The master output sounds as
// the board would without the tuner, and the tuner hears what its slot
// names.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "extras/common/kelvo_extra.h"
#include "extras/common/kelvo_tuner.h"
#include "host/audio/board_loading.h"
#include "tests/effects/effect_fixture.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

constexpr float kAmplitude = 0.25f;
constexpr float kFrequency = 1000.0f;  // several cycles in every period
constexpr std::size_t kPeriod = 128;
// Recorded after the load; the first periods may still fade in.
constexpr unsigned kRecordedPeriods = 60;
constexpr unsigned kFadePeriods = 20;

struct Slot {
  bool tuner;
  int source;
};
constexpr Slot amp(int source) { return {false, source}; }
constexpr Slot tuner(int source) { return {true, source}; }

struct TunerCase {
  const char* what;
  std::vector<Slot> slots;
  bool tunerHearsTheTone;  // else it hears silence (the dummy server's microphone) or nothing
};
void PrintTo(const TunerCase& c, std::ostream* os) { *os << c.what; }

float peakOf(const std::vector<float>& x, std::size_t from) {
  float peak = 0.0f;
  for (std::size_t n = from; n < x.size(); ++n) peak = std::max(peak, std::fabs(x[n]));
  return peak;
}

class TunerBoard : public EffectTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EffectTest::SetUp());
    const fs::path module = HOST_PREFIX + "/extras/Tuner/Tuner.ex";
    fs::create_directories(module.parent_path());
    fs::copy_file(std::string(KELVO_TEST_MODULE_DIR) + "/TestTuner.ex", module, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(tone.start("tone", kAmplitude, kFrequency));
    ASSERT_TRUE(recorder.start("recorder", 10.0));
    ASSERT_TRUE(recorder.connectFrom("master:out1", "in1"));
    // The dummy server's capture ports carry silence: the tone is the
    // guitar input.
    ChainLock lock(chain);
    chain->captureSource[0] = jack_port_by_name(chain->client.get(), (tone.name() + ":out1").c_str());
    ASSERT_NE(chain->captureSource[0], nullptr);
  }

  std::vector<BoardSlotRecord> boardOf(const std::vector<Slot>& slots) {
    std::vector<BoardSlotRecord> board(static_cast<std::size_t>(chain->numSlots));
    for (std::size_t i = 0; i < slots.size(); ++i) {
      std::string effect = TUNER_MODULE_NAME;
      if (!slots[i].tuner) {
        effect = env.home().path("plugins/amp_" + std::to_string(i) + ".so");  // a client of its own
        fs::create_directories(fs::path(effect).parent_path());
        if (!fs::exists(effect)) fs::create_symlink(kGain, effect);
      }
      board[i].effect = effect;
      board[i].source = std::to_string(slots[i].source);
      board[i].active = "1";
    }
    return board;
  }

  static float tunerPeak(Pedal* tuner) {
    void* library = reinterpret_cast<ExtraPedal*>(tuner)->libraryHandle;
    auto peak = reinterpret_cast<float (*)(Pedal*)>(dlsym(library, "testTunerPeak"));
    return peak != nullptr ? peak(tuner) : -1.0f;
  }

  // The tone at the master output, once the board is heard in full.
  float masterPeak() {
    EXPECT_TRUE(eventually([&] { return chain->fadeLevel.load() == 1.0f; }, 20000));
    recorder.record();
    EXPECT_TRUE(recorder.awaitPeriods(kRecordedPeriods - kFadePeriods));
    recorder.stop();
    return peakOf(recorder.samples(), 0);
  }

  SignalRecorder recorder;
};

class TunerOnTheBoard : public TunerBoard, public ::testing::WithParamInterface<TunerCase> {};

TEST_P(TunerOnTheBoard, TheBoardSoundsAsWithoutItAndTheTunerHearsItsSource) {
  const TunerCase& c = GetParam();
  chainLoadBoard(chain, boardOf(c.slots));
  Pedal* tunerPedal = nullptr;
  for (std::size_t i = 0; i < c.slots.size(); ++i) {
    ASSERT_NE(slot(static_cast<int>(i)), nullptr) << "slot " << i;
    if (c.slots[i].tuner) tunerPedal = slot(static_cast<int>(i));
  }
  ASSERT_NE(tunerPedal, nullptr);
  ASSERT_EQ(tunerPedal->numInputs, 1);
  ASSERT_EQ(tunerPedal->numOutputs, 0);

  recorder.record();
  ASSERT_TRUE(recorder.awaitPeriods(kRecordedPeriods));
  recorder.stop();
  const std::vector<float> output = recorder.samples();
  ASSERT_GE(output.size(), kRecordedPeriods * kPeriod);
  EXPECT_NEAR(peakOf(output, kFadePeriods * kPeriod), kAmplitude, 0.01f * kAmplitude)
      << "the tone through the board at the master output";
  if (c.tunerHearsTheTone) {
    EXPECT_NEAR(tunerPeak(tunerPedal), kAmplitude, 0.01f * kAmplitude) << "the tuner hears the tone";
  } else {
    EXPECT_EQ(tunerPeak(tunerPedal), 0.0f) << "the tuner hears nothing of the tone";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Slots, TunerOnTheBoard,
    ::testing::Values(
        TunerCase{"after the last effect", {amp(kSourceGuitar), tuner(kSourcePrevious)}, true},
        TunerCase{"first on the board", {tuner(kSourcePrevious), amp(kSourcePrevious)}, true},
        TunerCase{"between two effects", {amp(kSourceGuitar), tuner(kSourcePrevious), amp(kSourcePrevious)}, true},
        TunerCase{"alone on the board", {tuner(kSourcePrevious)}, true},
        TunerCase{"on the guitar between two effects",
                  {amp(kSourceGuitar), tuner(kSourceGuitar), amp(kSourcePrevious)},
                  true},
        TunerCase{"on the microphone after the last effect", {amp(kSourceGuitar), tuner(kSourceMic)}, false},
        TunerCase{"on the master mix after the last effect", {amp(kSourceGuitar), tuner(kSourceMaster)}, true},
        TunerCase{"without a source after the last effect", {amp(kSourceGuitar), tuner(kSourceNone)}, false}),
    [](const ::testing::TestParamInfo<TunerCase>& info) { return std::to_string(info.index); });

// A module on both boards of a change is loaded anew only once the old one
// has gone: it keeps its JACK name (two side by side would make the new one
// "extra_Tuner-01"), and the board sounds and feeds it as before.
TEST_F(TunerBoard, AModuleOnBothBoardsOfAChangeKeepsItsName) {
  const std::vector<Slot> slots = {amp(kSourceGuitar), tuner(kSourcePrevious)};
  ASSERT_TRUE(chainLoadBoard(chain, boardOf(slots)));
  ASSERT_NE(slot(1), nullptr);
  EXPECT_STREQ(slot(1)->clientName, "extra_Tuner");
  std::vector<BoardSlotRecord> next = boardOf(slots);
  next[0].effect = env.home().path("plugins/amp_other.so");  // another client for the effect
  fs::create_symlink(kGain, *next[0].effect);
  ASSERT_TRUE(chainLoadBoard(chain, next));
  ASSERT_NE(slot(0), nullptr);
  ASSERT_NE(slot(1), nullptr);
  EXPECT_STREQ(slot(1)->clientName, "extra_Tuner");
  EXPECT_NEAR(masterPeak(), kAmplitude, 0.01f * kAmplitude);
  EXPECT_NEAR(tunerPeak(slot(1)), kAmplitude, 0.01f * kAmplitude);
}

}  // namespace
}  // namespace kelvo::test
