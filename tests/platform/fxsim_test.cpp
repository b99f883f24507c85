// kelvo-fx-sim on a private JACK server: what it answers, the audio it
// passes and each of its fault modes.
#include <jack/midiport.h>

#include <atomic>
#include <cmath>

#include "host/audio/jack_clients.h"
#include "tests/platform/fxsim_fixture.h"

namespace kelvo::test {
namespace {

// Takes one simulator from spawn to quit. The order matters: the questions at the top are asked
// while the 1500 ms set-up is still running, and the JACK name and ports are looked for only at
// the end. spawnSim is called directly so that the trace file can be named in the environment.
TEST_F(FxSimTest, DescribesThePlugInItIsGiven) {
  ASSERT_NO_FATAL_FAILURE(startJack());
  // A slow set-up: the link answers before the JACK client exists.
  std::string description = simGainWith(R"("setup_delay_ms": 1500)");
  // The ending is compared without regard to case.
  const std::string trace = home.path("link-trace");
  spawnSim(writePlugin("SimGain.DLL", description), {}, {{"KELVO_LINK_TRACE", trace}});
  ASSERT_GT(peer.link, 0) << sim.output();
  // The 900 ms limit lies well under the 1500 ms set-up delay, so a link that opened only after
  // set-up would be caught here.
  EXPECT_LT(connectMs, 900);
  // The name is still empty because no JACK client exists yet. This has to be asked before the
  // set-up delay runs out.
  EXPECT_EQ(text(RPC_GET_CLIENT_NAME, 0, RPC_CLIENT_NAME_SIZE), "");
  EXPECT_EQ(text(RPC_GET_PRODUCT_NAME, 0, RPC_PRODUCT_NAME_SIZE), "Sim Gain");
  EXPECT_EQ(text(RPC_GET_VENDOR, 0, RPC_VENDOR_SIZE), "Kelvo Lab");
  EXPECT_EQ(text(RPC_GET_CATEGORY, 0, RPC_CATEGORY_SIZE), "Dynamics");
  EXPECT_EQ(rpcQueryInt(peer, RPC_PROBE, 0), 256);
  EXPECT_EQ(rpcBareCall(peer, RPC_GET_NUM_INPUTS), 2);
  EXPECT_EQ(rpcBareCall(peer, RPC_GET_NUM_OUTPUTS), 2);
  EXPECT_EQ(rpcBareCall(peer, RPC_GET_NUM_MIDI_INPUTS), 1);
  EXPECT_EQ(rpcQueryInt(peer, RPC_HAS_EDITOR, 0), 0);
  EXPECT_EQ(rpcQueryInt(peer, RPC_CREATE_EDITOR, 1), 0);
  EXPECT_EQ(rpcQueryInt(peer, RPC_USES_CHUNKS, 0), 0);
  // With value_or a fetch that failed reads "none", which keeps it apart from a chunk that arrived
  // and was empty.
  EXPECT_EQ(rpcGetChunk(peer).value_or("none"), "");

  ASSERT_EQ(rpcQueryInt(peer, RPC_GET_NUM_PARAMS, 0), 3);
  const std::vector<std::string> names = {"Gain", "Mix", "Mode"};
  // Parameter values cross the link as whole millionths, so a default of 0.5 is answered as 500000
  // and 1.0 as 1000000.
  const std::vector<long long> defaults = {500000, 1000000, 0};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(text(RPC_GET_PARAM_NAME, i, RPC_PARAM_NAME_SIZE), names[static_cast<std::size_t>(i)]);
    EXPECT_EQ(rpcQueryInt(peer, RPC_GET_PARAM, i), defaults[static_cast<std::size_t>(i)]);
  }
  // Index 3 is one past the last parameter and gives an empty name.
  EXPECT_EQ(text(RPC_GET_PARAM_NAME, 3, RPC_PARAM_NAME_SIZE), "");

  struct Display {
    int index;
    double value;
    std::string shown;
  };
  // The gain display maps 0 to 1 onto -24 to +24 dB: 0.8125 * 48 - 24 = 15. Mode has three
  // choices, so 0.5 picks the middle one. The rows also leave mix at 0.0 and mode at 1.0, which
  // the program checks below build on.
  for (const Display& d : std::vector<Display>{{0, 0.5, "0.0 dB"},
                                               {0, 0.0, "-24.0 dB"},
                                               {0, 0.8125, "15.0 dB"},
                                               {1, 0.5, "50%"},
                                               {1, 0.0, "0%"},
                                               {2, 0.0, "Clean"},
                                               {2, 0.5, "Warm"},
                                               {2, 1.0, "Hot"}}) {
    SCOPED_TRACE(d.shown);
    rpcSetParam(peer, d.index, d.value, kAnswerMs);
    EXPECT_EQ(rpcQueryInt(peer, RPC_GET_PARAM, d.index), rpcEncodeValue(d.value));
    EXPECT_EQ(text(RPC_GET_PARAM_DISPLAY, d.index), d.shown);
  }

  // Factory programs set the values they hold and leave the others.
  ASSERT_EQ(rpcQueryInt(peer, RPC_GET_NUM_PROGRAMS, 0), 2);
  EXPECT_EQ(text(RPC_GET_PROGRAM_NAME, 0, RPC_PROGRAM_NAME_SIZE), "Quiet");
  EXPECT_EQ(text(RPC_GET_PROGRAM_NAME, 1, RPC_PROGRAM_NAME_SIZE), "Loud");
  // Program 0 holds a value for each of the three parameters. The display rows left mix at 0 and
  // mode at "Hot", so 500000 and "Warm" can only have come from the program.
  rpcCommand(peer, RPC_SET_PROGRAM, 0, kAnswerMs);
  EXPECT_EQ(rpcQueryInt(peer, RPC_GET_PARAM, 0), 250000);
  EXPECT_EQ(rpcQueryInt(peer, RPC_GET_PARAM, 1), 500000);
  EXPECT_EQ(text(RPC_GET_PARAM_DISPLAY, 2), "Warm");
  // Program 1 holds the gain alone, so mix must still show the 500000 that program 0 set.
  rpcCommand(peer, RPC_SET_PROGRAM, 1, kAnswerMs);
  EXPECT_EQ(rpcQueryInt(peer, RPC_GET_PARAM, 0), 750000);
  EXPECT_EQ(rpcQueryInt(peer, RPC_GET_PARAM, 1), 500000);
  rpcCommand(peer, RPC_SET_PROGRAM, 7, kAnswerMs);  // no such program
  EXPECT_EQ(rpcQueryInt(peer, RPC_GET_PARAM, 0), 750000);

  // The JACK client comes after the set-up delay, with every port.
  std::string name = waitForClientName();
  EXPECT_EQ(name, "SimGain");
  EXPECT_EQ(portsOf(name), (std::vector<std::string>{"in1", "in2", "midi-in", "out1", "out2"}));

  rpcBareCall(peer, RPC_QUIT);
  EXPECT_EQ(sim.wait(5000), 0) << sim.output();
  EXPECT_TRUE(waitForPorts(name, false));
  // A client that ends through a quit removes its socket file, unlike one that dies from the
  // die_after_calls fault.
  EXPECT_FALSE(fs::exists(socket));
  // Each request was traced, and wine was asked as the host asks.
  EXPECT_NE(readText(trace).find(R"({"method":17,"params":[2]})"), std::string::npos);
  EXPECT_NE(readText(home.fakeLog()).find(std::string("wine ") + kWinFxRunner + " -s " + socket), std::string::npos);
}

// Saves a state, moves away from it, restores it and saves again. Each step is checked through the
// parameters as well as the chunk, so a chunk that was merely stored and handed back would not
// pass.
TEST_F(FxSimTest, ChunksComeBackAsTheyWentOut) {
  ASSERT_NO_FATAL_FAILURE(startJack());
  // Long enough to cross the link in several pieces each way.
  std::string description = simGainWith(R"("chunks": true, "chunk_padding": 10240)");
  startSim(writePlugin("chunky.dll", description));
  EXPECT_EQ(rpcQueryInt(peer, RPC_USES_CHUNKS, 0), 1);
  rpcSetParam(peer, 0, 0.125, kAnswerMs);
  std::optional<std::string> saved = rpcGetChunk(peer);
  ASSERT_TRUE(saved.has_value());
  // The padding follows the header and the values, so the whole chunk must be longer than the
  // padding alone.
  EXPECT_GT(saved->size(), 10240u);

  rpcSetParam(peer, 0, 0.9, kAnswerMs);
  // Mode was never set before the save. Moving it now shows that the chunk also carries parameters
  // that stood at their defaults.
  rpcSetParam(peer, 2, 1.0, kAnswerMs);
  EXPECT_GT(rpcSetChunk(peer, *saved), 0);
  EXPECT_EQ(rpcQueryInt(peer, RPC_GET_PARAM, 0), 125000);
  EXPECT_EQ(rpcQueryInt(peer, RPC_GET_PARAM, 2), 0);
  // A second save must match the first byte for byte, so nothing that varies between calls may
  // enter the chunk.
  EXPECT_EQ(rpcGetChunk(peer), saved);

  // A chunk that is not this plug-in's changes nothing.
  for (std::string foreign : {std::string("opaque"), std::string("fxsim-chunk v=1,2;"), std::string(3000, 'q')}) {
    SCOPED_TRACE(foreign.substr(0, 20));
    // The call is answered even when the chunk is refused, so the refusal shows only in the gain
    // staying at 125000.
    EXPECT_GT(rpcSetChunk(peer, foreign), 0);
    EXPECT_EQ(rpcQueryInt(peer, RPC_GET_PARAM, 0), 125000);
  }
}

// With -j the client stays on the link even for a file it cannot load, so that the probe can be
// answered. Without it, the same broken and missing files make the client exit with status 1.
TEST_F(FxSimTest, ProbeAnswersTheDescribedStatus) {
  ASSERT_NO_FATAL_FAILURE(startJack());
  home.writeFile(home.path("plugins/broken.dll"), "MZ\x90\x00 not a description");
  struct Case {
    std::string plugin;
    int status;
    bool registers;
  };
  // Only the first case gets a JACK client. A broken and a missing file both answer 2, the same
  // status that the second description asks for.
  const std::vector<Case> cases = {
      {writePlugin("usable.dll", R"({"name": "Usable", "jack_name": "Usable", "probe": 300})"), 300, true},
      {writePlugin("unregistered.dll", R"({"name": "Needs Key", "probe": 2})"), 2, false},
      {writePlugin("unusable.dll", R"({"name": "Odd", "probe": 7})"), 7, false},
      {home.path("plugins/broken.dll"), 2, false},
      {home.path("plugins/missing.dll"), 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin);
    startSim(c.plugin, {"-j"});
    EXPECT_EQ(rpcQueryInt(peer, RPC_PROBE, 0), c.status);
    if (c.registers) {
      EXPECT_EQ(waitForClientName(), "Usable");
      EXPECT_EQ(text(RPC_GET_PRODUCT_NAME, 0), "Usable");
    } else {
      // A plug-in that could not be instantiated has no JACK client and
      // answers neutrally.
      std::this_thread::sleep_for(milliseconds(300));
      EXPECT_EQ(text(RPC_GET_CLIENT_NAME, 0, RPC_CLIENT_NAME_SIZE), "");
      EXPECT_EQ(text(RPC_GET_PRODUCT_NAME, 0), "");
      EXPECT_EQ(rpcQueryInt(peer, RPC_GET_NUM_PARAMS, 0), 0);
    }
    rpcBareCall(peer, RPC_QUIT);
    EXPECT_EQ(sim.wait(5000), 0) << sim.output();
    // Closes this round's link before the next startSim puts a new one into the shared peer.
    disconnect();
  }
  EXPECT_NE(readText(home.fakeLog()).find(std::string(kWinFxRunner) + " -j -s "), std::string::npos);
}

// The client must answer requests and obey a quit while its set-up is still waiting. Both happen
// well within the 20 s delay, and the JACK client "Late" must never appear.
TEST_F(FxSimTest, QuitDuringASlowSetUpEndsItAtOnce) {
  ASSERT_NO_FATAL_FAILURE(startJack());
  startSim(writePlugin("slow.dll", simGainWith(R"("jack_name": "Late", "setup_delay_ms": 20000)")));
  EXPECT_EQ(text(RPC_GET_CLIENT_NAME, 0, RPC_CLIENT_NAME_SIZE), "");
  Clock::time_point start = Clock::now();
  rpcBareCall(peer, RPC_QUIT);
  // Ten seconds is half the set-up delay, so a client that finished its set-up before looking at
  // the quit would not end in time.
  EXPECT_EQ(sim.wait(10000), 0);
  EXPECT_LT(msSince(start), 10000);  // not the 20 s set-up
  EXPECT_TRUE(portsOf("Late").empty());
}

TEST_F(FxSimTest, OrdinaryLoadOfAFileThatIsNotAPlugInEndsTheClient) {
  home.writeFile(home.path("plugins/broken.dll"), "not a description");
  // The content is a valid description, so only the ending of the file name can be the reason for
  // the refusal.
  home.writeFile(home.path("plugins/gain.dll.bak"), kSimGain);
  for (std::string plugin : {home.path("plugins/broken.dll"), home.path("plugins/missing.dll"),
                             home.path("plugins/gain.dll.bak")}) {
    SCOPED_TRACE(plugin);
    // The link is not checked after the spawn, because here the client is expected to end by
    // itself with status 1 and a message.
    spawnSim(plugin, {"-d"});
    EXPECT_EQ(sim.wait(5000), 1);
    disconnect();
    EXPECT_NE(sim.output().find("kelvo-fx-sim: "), std::string::npos);
    EXPECT_FALSE(fs::exists(socket));
  }
}

// Runs the wine stub directly, without the fixture's sim or a JACK server, since in each case the
// stub should end before any client is up.
TEST_F(FxSimTest, TheWineStubEndsWhenTheClientCannotRun) {
  const std::string plugin = writePlugin("gain.dll", kSimGain);
  struct Case {
    std::vector<std::string> arguments;
    Environment environment;
    int status;
  };
  // Wrong usage gives 2. A client program that does not exist gives 127, the status a shell uses
  // for a command it cannot find.
  const std::vector<Case> cases = {
      {{"-x", "-s", home.path("s1"), plugin}, {}, 2},  // unknown option
      {{"-s", home.path("s2")}, {}, 2},                // no plug-in
      {{"-s", "", plugin}, {}, 2},                     // empty socket path
      {{"-s", home.path("s3"), plugin}, {{"KELVO_FX_SIM", home.path("no-such-program")}}, 127},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    ChildProcess::Options options;
    options.argv = {"wine", kWinFxRunner};
    options.argv.insert(options.argv.end(), c.arguments.begin(), c.arguments.end());
    options.environment = home.environment();
    // The case's variables are laid over the fixture's environment, so they win where both set the
    // same name.
    for (const auto& [name, value] : c.environment) options.environment[name] = value;
    options.outputPath = home.path("refused.out");
    ChildProcess refused(std::move(options));
    EXPECT_EQ(refused.wait(5000), c.status);
  }
  // Anything else asked of wine still only logs.
  ChildProcess::Options other;
  other.argv = {"wine", "notepad"};
  other.environment = home.environment();
  other.outputPath = home.path("notepad.out");
  ChildProcess notepad(std::move(other));
  EXPECT_EQ(notepad.wait(5000), 0);
  EXPECT_NE(readText(home.fakeLog()).find("wine notepad"), std::string::npos);
}

// Measures the simulator from outside: a sine goes through the client into a level meter, and the
// known source level is subtracted. A result of 0 dB therefore means the signal passed unchanged.
class FxSimAudioTest : public FxSimTest {
 protected:
  void SetUp() override {
    FxSimTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(startJack());
  }
  // Tone into the client's inputs, its first output into the meter.
  void wire(const std::string& client, bool bothChannelsIntoIn1 = false) {
    ASSERT_TRUE(tone.start("tone", kToneAmplitude, 997.0f));
    ASSERT_TRUE(tone.connectTo("out1", client + ":in1"));
    ASSERT_TRUE(tone.connectTo("out2", client + (bothChannelsIntoIn1 ? ":in1" : ":in2")));
    ASSERT_TRUE(meter.connectFrom(client + ":out1", "in1"));
  }
  // The short pause lets a change just made reach the audio before the 300 ms measurement starts.
  // As an example, a tone of amplitude 0.5 has a level of -9.03 dB; if the meter reads -21.03 dB,
  // the gain is -12 dB.
  double gainDb() {
    std::this_thread::sleep_for(milliseconds(50));
    return meter.measureDb(300) - sineLevelDb(kToneAmplitude);
  }
  // The gain parameter of kSimGain for a gain in dB.
  static double gainParameter(double decibels) { return (decibels + 24.0) / 48.0; }
};

TEST_F(FxSimAudioTest, AudioPassesWithTheGainApplied) {
  startSim(writePlugin("gain.dll", kSimGain));
  std::string name = waitForClientName();
  ASSERT_NO_FATAL_FAILURE(wire(name));
  // The gain is set before the plug-in is switched on, so the next check can tell passing audio
  // through from applying a gain of 0 dB.
  rpcSetParam(peer, 0, gainParameter(-12.0), kAnswerMs);
  EXPECT_NEAR(gainDb(), 0.0, kTolerance);  // off until switched on
  rpcCommand(peer, RPC_SET_ACTIVE, 1);
  for (double decibels : {-12.0, 0.0, 6.0, -20.0}) {
    SCOPED_TRACE(decibels);
    rpcSetParam(peer, 0, gainParameter(decibels), kAnswerMs);
    EXPECT_NEAR(gainDb(), decibels, kTolerance);
  }
  rpcCommand(peer, RPC_SET_PROGRAM, 1, kAnswerMs);  // "Loud": +12 dB
  EXPECT_NEAR(gainDb(), 12.0, kTolerance);
  // The second channel gets the same treatment.
  ASSERT_EQ(jack_disconnect(meter.client(), (name + ":out1").c_str(), (meter.name() + ":in1").c_str()), 0);
  ASSERT_TRUE(meter.connectFrom(name + ":out2", "in1"));
  EXPECT_NEAR(gainDb(), 12.0, kTolerance);
  // The gain parameter still stands at +12 dB here, so a reading of 0 dB shows that switching off
  // bypasses it.
  rpcCommand(peer, RPC_SET_ACTIVE, 0);
  EXPECT_NEAR(gainDb(), 0.0, kTolerance);
}

// Gain stays at its default of 0 dB throughout, so the readings come from the summing, the downmix
// factor and the output level alone.
TEST_F(FxSimAudioTest, OutputLevelAndDownmixFactorScaleThePlugInsSignal) {
  startSim(writePlugin("gain.dll", kSimGain));
  std::string name = waitForClientName();
  ASSERT_NO_FATAL_FAILURE(wire(name, true));
  rpcCommand(peer, RPC_SET_ACTIVE, 1);
  // Both tone channels carry the same sine, so their sum has twice the amplitude, about 6.02 dB
  // more.
  const double summed = 20.0 * std::log10(2.0);  // both channels into in1
  EXPECT_NEAR(gainDb(), summed, kTolerance);
  // A factor of 2 halves the signal, which takes away just what the summing added.
  rpcCommand(peer, RPC_SET_DOWNMIX_FACTOR, 2);
  EXPECT_NEAR(gainDb(), 0.0, kTolerance);
  rpcCommand(peer, RPC_SET_OUTPUT_LEVEL, -6);
  EXPECT_NEAR(gainDb(), -6.0, kTolerance);
  rpcCommand(peer, RPC_SET_OUTPUT_LEVEL, RPC_MUTE_LEVEL);
  // The meter reports -200 dB for pure silence, so a muted output lands far below this limit even
  // after the source level is subtracted.
  EXPECT_LT(gainDb(), -100.0);
  rpcCommand(peer, RPC_SET_OUTPUT_LEVEL, 0);
  rpcCommand(peer, RPC_SET_DOWNMIX_FACTOR, 1);
  EXPECT_NEAR(gainDb(), summed, kTolerance);
}

TEST_F(FxSimAudioTest, PortsFollowTheDescriptionAndNamesAreUnique) {
  const std::string mono = writePlugin("mono.dll", R"({"name": "Mono", "inputs": 1, "outputs": 1})");
  startSim(mono);
  std::string first = waitForClientName();
  EXPECT_EQ(first, "Mono");
  EXPECT_EQ(portsOf(first), (std::vector<std::string>{"in1", "out1"}));

  // A second client of the same plug-in gets a JACK name of its own.
  ChildProcess firstSim = std::move(sim);
  RpcPeer firstPeer = peer;
  peer = {};
  std::string copy = home.path("plugins/mono-copy.dll");
  // The copy holds the same description, so both clients ask JACK for the name "Mono" while the
  // first is still running.
  fs::copy_file(mono, copy);
  startSim(copy);
  std::string second = waitForClientName();
  EXPECT_FALSE(second.empty());
  EXPECT_NE(second, first);
  EXPECT_EQ(portsOf(second), (std::vector<std::string>{"in1", "out1"}));
  rpcClientDisconnect(firstPeer.link);  // a hang-up ends it too
  EXPECT_EQ(firstSim.wait(5000), 0);
  EXPECT_TRUE(waitForPorts(first, false));
}

// Sends one three-byte MIDI message at a time from "midi-out".
class MidiSender : public TestJackClient {
 public:
  // The port is registered before the client is activated, because process uses port_ without a
  // check from its first cycle on.
  bool start(const std::string& name) {
    if (!open(name, &MidiSender::process)) return false;
    port_ = jack_port_register(client(), "midi-out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    return port_ != nullptr && jackClientActivate(client()) == 0;
  }
  // Returns once the message went out in a cycle that has ended.
  bool send(int status, int data1, int data2) {
    // Packs the three bytes into one int so that they change hands in a single atomic store: 0xB3,
    // 0, 95 becomes 0xB3005F. A packed message is never negative, which leaves -1 free to mean
    // that nothing is waiting.
    pending_ = (status << 16) | (data1 << 8) | data2;
    Clock::time_point start = Clock::now();
    while (pending_ >= 0 && msSince(start) < 5000) std::this_thread::sleep_for(milliseconds(1));
    // The callback empties pending_ before it writes the event, so an empty pending_ only shows
    // that a cycle has taken the message. The pause lets that cycle finish.
    std::this_thread::sleep_for(milliseconds(10));
    return pending_ < 0;
  }

 private:
  // Real-time.
  static int process(jack_nframes_t frames, void* self) {
    auto* sender = static_cast<MidiSender*>(self);
    void* buffer = jack_port_get_buffer(sender->port_, frames);
    // JACK requires a MIDI output buffer to be cleared in each cycle before events are put into
    // it, including cycles that send nothing.
    jack_midi_clear_buffer(buffer);
    // Taking the message and emptying the slot is one atomic step, so a message goes out in one
    // cycle only.
    int message = sender->pending_.exchange(-1);
    if (message < 0) return 0;
    if (jack_midi_data_t* bytes = jack_midi_event_reserve(buffer, 0, 3)) {
      bytes[0] = static_cast<jack_midi_data_t>(message >> 16);
      bytes[1] = static_cast<jack_midi_data_t>((message >> 8) & 0xFF);
      bytes[2] = static_cast<jack_midi_data_t>(message & 0xFF);
    }
    return 0;
  }
  jack_port_t* port_ = nullptr;
  // The one value shared by the test thread, which fills it, and the real-time thread, which
  // empties it.
  std::atomic<int> pending_{-1};
};

TEST_F(FxSimAudioTest, MidiControlChangesMoveParameters) {
  startSim(writePlugin("gain.dll", kSimGain));
  std::string name = waitForClientName();
  ASSERT_NO_FATAL_FAILURE(wire(name));
  MidiSender midi;
  ASSERT_TRUE(midi.start("keys"));
  ASSERT_EQ(jack_connect(midi.client(), (midi.name() + ":midi-out").c_str(), (name + ":midi-in").c_str()), 0);
  rpcCommand(peer, RPC_SET_ACTIVE, 1);

  // The gain follows at once, without a request on the link.
  ASSERT_TRUE(midi.send(0xB3, 0, 95));  // channel 4, control 0
  // Control values run from 0 to 127 across the whole parameter range: 95 / 127 is about 0.748,
  // which is about +11.9 dB.
  const double decibels = -24.0 + 48.0 * 95.0 / 127.0;
  EXPECT_NEAR(gainDb(), decibels, kTolerance);
  EXPECT_EQ(rpcQueryInt(peer, RPC_GET_PARAM, 0), rpcEncodeValue(95.0 / 127.0));

  struct Case {
    int status, control, value;
    long long mix;  // parameter 1 afterwards
  };
  // The rows build on each other. The first moves mix from its default of 1000000 to 0, the next
  // two must leave it there, and the last moves it back from another channel.
  for (const Case& c : std::vector<Case>{{0xB0, 1, 0, 0},
                                         {0x90, 1, 127, 0},       // a note moves nothing
                                         {0xB0, 3, 127, 0},       // no parameter 3
                                         {0xBF, 1, 127, 1000000}}) {
    SCOPED_TRACE(c.status);
    ASSERT_TRUE(midi.send(c.status, c.control, c.value));
    EXPECT_EQ(rpcQueryInt(peer, RPC_GET_PARAM, 1), c.mix);
  }
  EXPECT_EQ(text(RPC_GET_PARAM_DISPLAY, 1), "100%");
}

// Faults.

TEST_F(FxSimTest, LateAnswerIsReadBeforeTheNextCall) {
  ASSERT_NO_FATAL_FAILURE(startJack());
  // The delayed method is the one rpcSetParam uses. Nothing else in this description is slowed
  // down.
  std::string description = simGainWith(R"("faults": {"answer_delay_ms": 1500, "delay_methods": [12]})");
  startSim(writePlugin("slow.dll", description));
  Clock::time_point start = Clock::now();
  EXPECT_EQ(rpcSetParam(peer, 0, 0.25, 5), -1);  // a controller's 5 ms
  // Half the answer delay: the caller must give up on its own timeout and not sit out the 1500 ms.
  EXPECT_LT(msSince(start), 750);
  // No request goes out behind the late answer; once it has come, the next
  // call gets its own.
  EXPECT_TRUE(rpcClientWaitInStep(peer.link, 10000));
  EXPECT_GE(msSince(start), 1500);
  // The simulator carried out the set although the caller had given up on it. A reply that
  // belonged to the earlier call would not read 250000 here.
  EXPECT_EQ(rpcQueryInt(peer, RPC_GET_PARAM, 0, 5000), 250000);
  EXPECT_EQ(rpcQueryInt(peer, RPC_GET_NUM_PARAMS, 0), 3);
  // Methods not named answer at once.
  start = Clock::now();
  EXPECT_EQ(rpcQueryInt(peer, RPC_GET_NUM_PROGRAMS, 0), 2);
  EXPECT_LT(msSince(start), 750);
}

TEST_F(FxSimTest, GarbageAnswersGiveNothingAndTheLinkStaysInStep) {
  ASSERT_NO_FATAL_FAILURE(startJack());
  // The text is pasted into a JSON string, hence the escaped quotes in the second one. Decoded, it
  // is well-formed JSON that holds no answer, while the first is not JSON at all.
  for (std::string garbage : {std::string("%% not json %%"), std::string(R"({ \"oops\": 1 })")}) {
    SCOPED_TRACE(garbage);
    std::string description = simGainWith(R"("faults": {"garbage_methods": [13, 15], "garbage_text": ")" + garbage + R"("})");
    startSim(writePlugin("garbage.dll", description));
    rpcSetParam(peer, 0, 0.75, kAnswerMs);
    // The set itself worked, as the display of 12.0 dB below shows, so the 0 comes from the
    // unreadable answer and not from the parameter.
    EXPECT_EQ(rpcQueryInt(peer, RPC_GET_PARAM, 0), 0);
    // The preset text lets the check accept a caller's string that was left alone or cleared, but
    // not one filled with garbage.
    std::string name = "kept";
    rpcQueryText(peer, RPC_GET_PARAM_NAME, 0, name, RPC_PARAM_NAME_SIZE);
    EXPECT_TRUE(name == "kept" || name.empty()) << name;
    EXPECT_EQ(rpcQueryInt(peer, RPC_GET_NUM_PARAMS, 0), 3);
    EXPECT_EQ(text(RPC_GET_PARAM_DISPLAY, 0), "12.0 dB");
    rpcBareCall(peer, RPC_QUIT);
    EXPECT_EQ(sim.wait(5000), 0);
    disconnect();
  }
}

TEST_F(FxSimTest, DiesAfterItsCallsAndItsJackClientGoes) {
  ASSERT_NO_FATAL_FAILURE(startJack());
  std::string description = simGainWith(R"("jack_name": "Doomed", "faults": {"die_after_calls": 3})");
  startSim(writePlugin("doomed.dll", description));
  // Readiness is read from the JACK ports and not asked for over the link, since a request there
  // would count towards the three calls.
  ASSERT_TRUE(waitForPorts("Doomed", true));
  EXPECT_EQ(rpcQueryInt(peer, RPC_GET_NUM_PARAMS, 0), 3);
  EXPECT_EQ(rpcQueryInt(peer, RPC_GET_NUM_PROGRAMS, 0), 2);
  EXPECT_EQ(text(RPC_GET_VENDOR, 0), "Kelvo Lab");  // the third call is still answered
  EXPECT_EQ(sim.wait(5000), 3);
  EXPECT_TRUE(waitForPorts("Doomed", false));
  RpcBuffer buffer;
  EXPECT_LE(rpcClientCall(peer.link, rpcRequest(RPC_GET_NUM_PARAMS, {0}), &buffer, 1000), 0);
  // A crash leaves its socket file behind.
  EXPECT_TRUE(fs::exists(socket));
  EXPECT_NE(sim.output().find("dying after 3 calls"), std::string::npos);
}

// The host gone while the JACK server hangs: the client ends all the same.
TEST_F(FxSimTest, EndsWhenTheHostHasGoneEvenWhileItsServerHangs) {
  ASSERT_NO_FATAL_FAILURE(startJack());
  startSim(writePlugin("orphan.dll", simGainWith(R"("jack_name": "Orphan")")));
  EXPECT_EQ(waitForClientName(), "Orphan");
  // The server is frozen only once the client has registered, so the client has a live connection
  // to a server that no longer responds.
  jack.signal(SIGSTOP);
  disconnect();
  const Clock::time_point gone = Clock::now();
  const std::optional<int> status = sim.wait(10000);
  std::printf("the client ended %lld ms after its host had gone\n", msSince(gone));
  // Wakes the server whatever the wait gave, since a stopped process does not act on an ordinary
  // SIGTERM until it is continued.
  jack.signal(SIGCONT);
  EXPECT_EQ(status, 0) << sim.output();
  EXPECT_FALSE(fs::exists(socket));
}

TEST_F(FxSimTest, NeverRegisteringKeepsTheNameEmptyWhileOtherwiseAnswering) {
  ASSERT_NO_FATAL_FAILURE(startJack());
  std::string description = simGainWith(R"("jack_name": "Shy", "faults": {"never_registers": true})");
  startSim(writePlugin("shy.dll", description));
  // An empty result after the full 2000 ms means that no name appeared. The checks that follow
  // show that the plug-in itself was loaded.
  EXPECT_EQ(waitForClientName(2000), "");
  EXPECT_TRUE(portsOf("Shy").empty());
  EXPECT_EQ(rpcQueryInt(peer, RPC_GET_NUM_PARAMS, 0), 3);
  EXPECT_EQ(text(RPC_GET_PRODUCT_NAME, 0), "Sim Gain");
  rpcBareCall(peer, RPC_QUIT);
  EXPECT_EQ(sim.wait(5000), 0);
}

TEST_F(FxSimTest, IgnoringQuitItRunsUntilKilledByPid) {
  ASSERT_NO_FATAL_FAILURE(startJack());
  std::string description = simGainWith(R"("jack_name": "Stubborn", "faults": {"ignore_quit": true})");
  startSim(writePlugin("stubborn.dll", description));
  EXPECT_EQ(waitForClientName(), "Stubborn");
  RpcBuffer buffer;
  EXPECT_GT(rpcClientCall(peer.link, rpcRequest(RPC_QUIT), &buffer, 5000), 0);  // answered all the same
  // For other clients a hang-up is enough to end them. This one has to survive the quit, the
  // hang-up and the SIGTERM that follows.
  disconnect();
  sim.signal(SIGTERM);
  // No value means that the wait ran out with the process still alive.
  EXPECT_FALSE(sim.wait(1500).has_value());
  EXPECT_FALSE(portsOf("Stubborn").empty());
  sim.signal(SIGKILL);
  // Death by a signal is reported as 128 plus the signal number, as a shell does it.
  EXPECT_EQ(sim.wait(5000), 128 + SIGKILL);
  EXPECT_TRUE(waitForPorts("Stubborn", false));
}

}  // namespace
}  // namespace kelvo::test
