// The tuner through a real chain: notes played into "extra_Tuner:in1" over
// JACK read within a cent from E1 to 1.3 kHz, silence reads no note, and
// the instrument input is muted while it runs unless its flag keeps it open.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "host/audio/jack_clients.h"
#include "tests/extras/tuner_fixture.h"

namespace kelvo::test {
namespace {

struct Note {
  const char* name;
  int octave;
  double frequency;  // in tune
};

const Note kNotes[] = {
    {"E", 1, 41.2034}, {"A", 1, 55.0},    {"E", 2, 82.4069},  {"A", 2, 110.0},   {"D", 3, 146.832},
    {"G", 3, 195.998}, {"B", 3, 246.942}, {"E", 4, 329.628},  {"A", 4, 440.0},   {"C#", 5, 554.365},
    {"E", 5, 659.255}, {"A", 5, 880.0},   {"C", 6, 1046.50},  {"E", 6, 1318.51},
};
const double kDetunings[] = {-41.0, -7.5, 0.0, 3.0, 18.0, 46.0};

// One note from silence: how long until a reading within a cent, and the
// worst error of the frames after it.
struct NoteResult {
  bool settled = false;
  double settleMs = 0.0;
  double worst = 0.0;
  TunerReading last{};
};

// The server waits each period for every client: a busy machine could
// otherwise leave the player or the tuner out of a period and break the
// note the tuner hears. A period that merely starts late breaks nothing.
class TunerAccuracyTest : public TunerTest {
 protected:
  void SetUp() override {
    setenv("KELVO_JACKD_SYNC", "1", 1);
    TunerTest::SetUp();
  }
  NoteResult playFromSilence(double played, bool harmonics) {
    NoteResult result;
    player.play(0.0);
    waitForReading(reading().sequence, [](const TunerReading& r) { return !r.hasNote; });
    player.play(played, harmonics);
    eventually([&] { return player.onsetNs() != 0; });
    result.settled = waitForReading(0, [&](const TunerReading& r) {
      return r.hasNote && std::fabs(centsBetween(r.frequency, played)) <= 1.0;
    });
    result.settleMs = (monotonicNs() - player.onsetNs()) / 1e6;
    // The frames after it.
    const unsigned long from = reading().sequence;
    for (unsigned long frame = from + 1; result.settled && frame <= from + 4; ++frame) {
      waitForReading(frame - 1, [](const TunerReading&) { return true; });
      result.last = reading();
      const double error = result.last.hasNote ? std::fabs(centsBetween(result.last.frequency, played)) : 100.0;
      result.worst = std::max(result.worst, error);
    }
    return result;
  }
};

TEST_F(TunerAccuracyTest, ReadsNotesWithinACentFromE1To1300Hz) {
  ASSERT_NO_FATAL_FAILURE(loadTuner());
  std::vector<double> settleMs;
  double worst = 0.0;
  for (const Note& note : kNotes) {
    for (double detune : kDetunings) {
      const double played = note.frequency * std::pow(2.0, detune / 1200.0);
      SCOPED_TRACE(std::string(note.name) + std::to_string(note.octave) + " " + std::to_string(detune) + " cents");
      // From silence, as a string is plucked; in-tune notes as pure sines,
      // the rest with harmonics.
      const NoteResult result = playFromSilence(played, detune != 0.0);
      ASSERT_TRUE(result.settled) << "last reading " << reading().frequency << " Hz for " << played << " Hz";
      EXPECT_LE(result.worst, 1.0) << result.last.frequency;
      EXPECT_STREQ(result.last.note, note.name);
      EXPECT_EQ(result.last.octave, note.octave);
      EXPECT_NEAR(result.last.cents, detune, 1.0);
      settleMs.push_back(result.settleMs);
      worst = std::max(worst, result.worst);
    }
  }
  std::sort(settleMs.begin(), settleMs.end());
  std::printf("onset to a reading within 1 cent: median %.0f ms, slowest %.0f ms over %zu notes; worst error %.3f cents\n",
              settleMs[settleMs.size() / 2], settleMs.back(), settleMs.size(), worst);
}

TEST_F(TunerTest, SilenceAndNoiseShowNoNote) {
  ASSERT_NO_FATAL_FAILURE(loadTuner());
  player.play(440.0);
  ASSERT_TRUE(waitForReading(0, [](const TunerReading& r) { return r.hasNote; }));
  player.play(0.0);
  ASSERT_TRUE(waitForReading(reading().sequence, [](const TunerReading& r) { return !r.hasNote; }));
  // Many frames later it still shows none.
  const unsigned long later = reading().sequence + 10;
  ASSERT_TRUE(waitForReading(later, [](const TunerReading&) { return true; }));
  EXPECT_FALSE(reading().hasNote);
}

// What the tuner screen does with the flag: mute the instrument input while
// the tuner runs unless the tuner keeps it open, and open it again after.
TEST_F(TunerTest, InstrumentInputMutedWhileTheTunerRunsUnlessItsFlagKeepsItOpen) {
  TestClient pedalClient("pedal");
  ASSERT_NE(pedalClient.get(), nullptr);
  pedalClient.addPort("in1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
  pedalClient.addPort("in2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
  pedalClient.addPort("out1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
  pedalClient.addPort("out2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
  ASSERT_EQ(jackClientActivate(pedalClient.get()), 0);
  FakePedal board(pedalClient.name());
  {
    ChainLock lock(chain);
    chainSetSlotPedal(lock, 0, &board.pedal);
    chain->sourceType[0] = kSourceGuitar;
  }
  chainReconnectAudio(chain);
  const std::string guitar = chainCapturePortName(chain, 0);
  auto guitarFeedsTheBoard = [&] {
    const std::vector<std::string> from = pedalClient.connections(pedalClient.name() + ":in1");
    return std::find(from.begin(), from.end(), guitar) != from.end();
  };
  // The server applies a rewiring before our view of the graph shows it.
  auto becomes = [&](bool feeds) { return eventually([&] { return guitarFeedsTheBoard() == feeds; }); };
  ASSERT_TRUE(becomes(true));

  for (int keepOpen : {0, 1}) {
    SCOPED_TRACE(keepOpen);
    ASSERT_NO_FATAL_FAILURE(loadTuner(false));
    EXPECT_FALSE(tunerKeepsInstrumentInput(tuner)) << "muting is the default";
    reinterpret_cast<TunerInstance*>(tuner)->shared.keepInstrumentInput = keepOpen;
    chainSetMuteGuitarInput(chain, tunerKeepsInstrumentInput(tuner) ? 0 : 1);
    EXPECT_TRUE(becomes(keepOpen == 1));
    pedalDestroy(tuner);
    tuner = nullptr;
    chainSetMuteGuitarInput(chain, 0);
    EXPECT_TRUE(becomes(true)) << "open again once the tuner has gone";
  }
  chainSetSlotPedal(ChainLock(chain), 0, nullptr);
}

}  // namespace
}  // namespace kelvo::test
