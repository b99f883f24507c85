// LinFxRunner hosting Debian's LV2 plug-ins in its own process on a
// private JACK server, reached over the host's link: parameters of every
// port property kind, presets as factory programs, the state as the chunk,
// the worker off the JACK thread, an instrument played over JACK MIDI, and
// the refusals that name the plug-in and the reason.
#include <gtest/gtest.h>
#include <jack/midiport.h>
#include <sndfile.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/platform/runner_fixture.h"

namespace kelvo::test {
namespace {

using std::chrono::milliseconds;

constexpr const char* kBalance = "lv2:http://gareus.org/oss/lv2/balance";
constexpr const char* kEqualizer = "lv2:http://gareus.org/oss/lv2/fil4#mono";
constexpr const char* kPiano = "lv2:http://drobilla.net/plugins/mda/EPiano";
constexpr const char* kCabinet = "lv2:http://guitarix.sourceforge.net/plugins/gx_cabinet#CABINET";
constexpr const char* kConvolver = "lv2:http://gareus.org/oss/lv2/zeroconvolv#Mono";
constexpr double kTolerance = 0.3;  // dB

class Lv2RunnerTest : public RunnerTest {
 protected:
  std::string display(int index) {
    std::string text;
    rpcQueryText(peer, RPC_GET_PARAM_DISPLAY, index, text, 64);
    return text;
  }
  void quit() {
    rpcBareCall(peer, RPC_QUIT);
    EXPECT_EQ(runner.wait(5000), 0) << runner.output();
    rpcClientDisconnect(peer.link);
    peer.link = 0;
  }
};

TEST_F(Lv2RunnerTest, DescribesItsPlugInWithPortsMidiAndPresets) {
  struct Case {
    std::string plugin, name, vendor, category;
    int inputs, outputs, midi, params, programs, chunks;
  };
  const std::vector<Case> cases = {
      {kBalance, "Stereo Balance Control", "Robin Gareus", "Spatial Plugin", 2, 2, 0, 8, 0, 1},
      {kPiano, "MDA ePiano", "David Robillard", "Instrument Plugin", 0, 2, 1, 12, 5, 0},
  };
  ASSERT_TRUE(meter.start("meter"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin);
    startRunner(c.plugin);
    EXPECT_LT(connectMs, 900);  // it listens before lilv reads anything
    EXPECT_EQ(waitForClientName(), c.name);
    std::string text;
    rpcQueryText(peer, RPC_GET_PRODUCT_NAME, 0, text, RPC_PRODUCT_NAME_SIZE);
    EXPECT_EQ(text, c.name);
    rpcQueryText(peer, RPC_GET_VENDOR, 0, text, RPC_VENDOR_SIZE);
    EXPECT_EQ(text, c.vendor);
    rpcQueryText(peer, RPC_GET_CATEGORY, 0, text, RPC_CATEGORY_SIZE);
    EXPECT_EQ(text, c.category);
    EXPECT_EQ(rpcBareCall(peer, RPC_GET_NUM_INPUTS), c.inputs);
    EXPECT_EQ(rpcBareCall(peer, RPC_GET_NUM_OUTPUTS), c.outputs);
    EXPECT_EQ(rpcBareCall(peer, RPC_GET_NUM_MIDI_INPUTS), c.midi);
    EXPECT_EQ(rpcQueryInt(peer, RPC_GET_NUM_PARAMS, 0), c.params);
    EXPECT_EQ(rpcQueryInt(peer, RPC_GET_NUM_PROGRAMS, 0), c.programs);
    EXPECT_EQ(rpcQueryInt(peer, RPC_USES_CHUNKS, 0), c.chunks);
    EXPECT_EQ(rpcQueryInt(peer, RPC_PROBE, 0), 256);
    const char** midiPorts = jack_get_ports(meter.client(), nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
    bool hasMidiIn = false;
    for (const char** p = midiPorts; p != nullptr && *p != nullptr; ++p) hasMidiIn |= std::string(*p) == c.name + ":midi-in";
    jack_free(midiPorts);
    EXPECT_EQ(hasMidiIn, c.midi != 0);
    quit();
  }
}

TEST_F(Lv2RunnerTest, ParametersOfEachPortPropertyKindRoundTripAndShowInTheDisplayText) {
  struct Case {
    std::string plugin;
    int index;
    std::string kind;
    std::string atDefault;  // the display text at the plug-in's default
    double value;           // set over the link
    long long readBack;     // what the plug-in then reports
    std::string shown;
  };
  const std::vector<Case> cases = {
      {kBalance, 0, "range with a unit", "0.0 dB", 0.75, 750000, "10.0 dB"},
      {kBalance, 1, "toggled", "Off", 0.8, 1000000, "On"},
      {kBalance, 4, "enumeration", "Balance", 0.5, 500000, "Unity Gain - Equal Amplitude"},
      {kBalance, 5, "integer", "0", 0.25, 250000, "500"},
      {kEqualizer, 3, "logarithmic", "20.0 Hz", 0.5, 500000, "79.1 Hz"},
      {kEqualizer, 4, "named value off the scale", "-3dB @freq, flat", 1.0, 1000000, "1.40"},
  };
  std::string running;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin + " " + c.kind);
    if (running != c.plugin) {
      if (!running.empty()) quit();
      startRunner(c.plugin);
      waitForClientName();
      running = c.plugin;
    }
    EXPECT_EQ(display(c.index), c.atDefault);
    rpcSetParam(peer, c.index, c.value, 40);
    EXPECT_EQ(rpcQueryInt(peer, RPC_GET_PARAM, c.index), c.readBack);
    EXPECT_EQ(display(c.index), c.shown);
  }
  quit();
}

TEST_F(Lv2RunnerTest, APresetSelectedAsFactoryProgramSetsTheValuesItNames) {
  startRunner(kPiano);
  waitForClientName();
  std::vector<std::string> names;
  for (int i = 0; i < rpcQueryInt(peer, RPC_GET_NUM_PROGRAMS, 0); ++i) {
    std::string name;
    rpcQueryText(peer, RPC_GET_PROGRAM_NAME, i, name, RPC_PROGRAM_NAME_SIZE);
    names.push_back(name);
  }
  ASSERT_EQ(names, (std::vector<std::string>{"Autopan", "Bright", "Default", "Mellow", "Tremolo"}));
  // mda's "Bright": hardness 1.0, treble boost 0.8, overdrive 0.5; "Mellow"
  // puts hardness and treble boost at 0.0 and the overdrive off.
  struct Step {
    int program;
    long long hardness, treble, overdrive;
  };
  for (const Step& step : {Step{1, 1000000, 800000, 500000}, Step{3, 0, 0, 0}}) {
    SCOPED_TRACE(names[static_cast<std::size_t>(step.program)]);
    rpcCommand(peer, RPC_SET_PROGRAM, step.program, 200);
    EXPECT_EQ(rpcQueryInt(peer, RPC_GET_PARAM, 2), step.hardness);
    EXPECT_EQ(rpcQueryInt(peer, RPC_GET_PARAM, 3), step.treble);
    EXPECT_EQ(rpcQueryInt(peer, RPC_GET_PARAM, 11), step.overdrive);
  }
  quit();
}

// One impulse of `gain` at the start of 64 samples: the convolver then
// plays its input at that gain.
std::string writeImpulse(const std::string& path, float gain) {
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  std::vector<float> samples(64, 0.0f);
  samples[0] = gain;
  sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
  return path;
}

// Every piece of work the plug-in handed over, as "worker thread, audio thread".
std::vector<std::pair<long long, long long>> workDone(const std::string& trace) {
  std::vector<std::pair<long long, long long>> work;
  std::ifstream in(trace);
  std::string word;
  long long worker = 0, audio = 0;
  while (in >> word >> worker >> audio)
    if (word == "work") work.emplace_back(worker, audio);
  return work;
}

TEST_F(Lv2RunnerTest, StateChunkKeepsTheImpulseResponseAndTheWorkerNeverRunsOnTheJackThread) {
  const std::string trace = home.path("work.trace");
  spawnRunner(kConvolver, {}, {{"KELVO_WORKER_TRACE", trace}});
  ASSERT_GT(peer.link, 0) << runner.output();
  const std::string name = waitForClientName();
  ASSERT_NO_FATAL_FAILURE(wire(name));
  rpcCommand(peer, RPC_SET_ACTIVE, 1);
  ASSERT_EQ(rpcQueryInt(peer, RPC_USES_CHUNKS, 0), 1);

  // The plug-in's own impulse (unity) through its preset, then the state.
  rpcCommand(peer, RPC_SET_PROGRAM, 0, 200);
  EXPECT_NEAR(gainDb(), 0.0, kTolerance);
  const std::optional<std::string> unity = rpcGetChunk(peer);
  ASSERT_TRUE(unity && unity->find("delta-48k.wav") != std::string::npos) << unity.value_or("(none)");

  // The same state with an impulse at half the level: the sound follows the file.
  std::string half = *unity;
  const std::string quiet = writeImpulse(home.path("half.wav"), 0.5f);
  const std::size_t at = half.find("/usr/lib/lv2/zeroconvo.lv2/ir/delta-48k.wav");
  ASSERT_NE(at, std::string::npos) << half;
  half.replace(at, std::strlen("/usr/lib/lv2/zeroconvo.lv2/ir/delta-48k.wav"), quiet);
  EXPECT_GT(rpcSetChunk(peer, half), 0);
  EXPECT_NEAR(gainDb(), -6.02, kTolerance);

  // The first state back: the same values and the same sound.
  EXPECT_GT(rpcSetChunk(peer, *unity), 0);
  EXPECT_NEAR(gainDb(), 0.0, kTolerance);
  EXPECT_EQ(rpcGetChunk(peer), unity);

  const auto work = workDone(trace);
  ASSERT_FALSE(work.empty()) << "no work was handed over";
  for (const auto& [worker, audio] : work) {
    EXPECT_NE(audio, 0) << "work done before the plug-in first ran";
    EXPECT_NE(worker, audio) << "work done on the JACK thread";
  }
  quit();
}

TEST_F(Lv2RunnerTest, WorkScheduledFromTheRunIsDoneOnTheWorkerThread) {
  const std::string trace = home.path("work.trace");
  spawnRunner(kCabinet, {}, {{"KELVO_WORKER_TRACE", trace}});
  ASSERT_GT(peer.link, 0) << runner.output();
  ASSERT_NO_FATAL_FAILURE(wire(waitForClientName()));
  rpcCommand(peer, RPC_SET_ACTIVE, 1);
  // A new cabinet model: the plug-in computes its response off the audio thread.
  rpcSetParam(peer, 3, 1.0, 40);
  const auto start = std::chrono::steady_clock::now();
  while (workDone(trace).empty() && msSince(start) < 20000) std::this_thread::sleep_for(milliseconds(10));
  const auto work = workDone(trace);
  ASSERT_FALSE(work.empty());
  for (const auto& [worker, audio] : work) {
    EXPECT_NE(audio, 0);
    EXPECT_NE(worker, audio);
  }
  EXPECT_TRUE(runner.running());
  quit();
}

TEST_F(Lv2RunnerTest, AnInstrumentPlaysTheNotesOfItsMidiInput) {
  startRunner(kPiano);
  const std::string name = waitForClientName();
  MidiNotePlayer notes;
  ASSERT_TRUE(notes.start("notes"));
  ASSERT_TRUE(meter.start("meter"));
  ASSERT_TRUE(notes.connectTo("midi-out", name + ":midi-in"));
  ASSERT_TRUE(meter.connectFrom(name + ":out1", "in1"));
  rpcCommand(peer, RPC_SET_ACTIVE, 1);
  EXPECT_LT(meter.measureDb(200), -90.0);  // silent until played
  notes.play(60);
  EXPECT_GT(meter.measureDb(300), -40.0);
  quit();
}

TEST_F(Lv2RunnerTest, RefusesWhatItCannotRunNamingThePlugInAndTheReason) {
  struct Case {
    std::string plugin;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"lv2:http://example.org/no-such-plugin", "<http://example.org/no-such-plugin>: not installed"},
      {"lv2:urn:kelvo:test:broken", "does not parse"},
  };
  // A bundle in the data folder whose plug-in data is cut short.
  const std::string bundle = home.path("Kelvo/local/lv2/broken.lv2");
  std::filesystem::create_directories(bundle);
  std::ofstream(bundle + "/manifest.ttl") << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                             "<urn:kelvo:test:broken> a lv2:Plugin ; lv2:binary <broken.so> ;\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin);
    spawnRunner(c.plugin);
    EXPECT_EQ(runner.wait(20000), 1);
    EXPECT_NE(runner.output().find(c.reason), std::string::npos) << runner.output();
    if (peer.link > 0) rpcClientDisconnect(peer.link);
    peer.link = 0;
  }
}

}  // namespace
}  // namespace kelvo::test
