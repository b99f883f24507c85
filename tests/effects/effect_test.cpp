// Effect pedals on a real chain: real client processes (LinFxRunner with
// Debian's LADSPA plug-ins, kelvo-fx-sim through the wine stub) on a
// private JACK server, loaded, described, wired, switched and unloaded as
// the host does it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "host/audio/jack_clients.h"
#include "host/audio/board_loading.h"
#include "host/audio/chain_slots.h"
#include "host/core/globals.h"
#include "host/effects/effect.h"
#include "host/pedals/pedal.h"
#include "tests/effects/effect_fixture.h"
#include "tests/platform/jack_signal.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Tests insert extra members at index 1, right after the opening brace, so the text must begin
// with a brace and go on with a member. The display name "Sim Gain" and the JACK name "SimGain"
// differ on purpose in spelling, which lets a check tell a title from a client name.
const char* const kSimGain = R"({
  "name": "Sim Gain", "vendor": "Kelvo Lab", "category": "Dynamics", "jack_name": "SimGain",
  "inputs": 2, "outputs": 2, "midi_inputs": 1,
  "parameters": [ { "name": "Gain", "default": 0.5, "min": -24, "max": 24, "unit": "dB" } ],
  "gain_parameter": 0,
  "programs": [ { "name": "Quiet", "values": [0.25] }, { "name": "Loud", "values": [0.75] } ]
})";

TEST_F(EffectTest, LadspaEffectLoadsNamedWiredAndUnloads) {
  ASSERT_EQ(chainLoadPedal(chain, kGain, 0), 0);
  Pedal* p = slot(0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->kind, PEDAL_KIND_EFFECT);
  EXPECT_EQ(effectOf(p)->pluginType, EFFECT_PLUGIN_SO);
  EXPECT_STREQ(p->fileName, "amp_1181.so");
  EXPECT_STREQ(p->path, kGain);
  EXPECT_EQ(std::string(p->socketPath), env.home().socketDir() + "/amp_1181.so");
  ASSERT_NE(std::string(p->clientName), "");
  EXPECT_STREQ(p->title, p->clientName);  // nothing in the database
  EXPECT_EQ(p->active, 0);
  EXPECT_EQ(p->volume, 0);
  EXPECT_EQ(*p->instanceCount, 1);
  EXPECT_EQ(p->numInputs, 1);
  EXPECT_EQ(p->numOutputs, 1);
  ASSERT_GE(p->paramCount, 1);
  char name[PEDAL_TEXT_SIZE];
  // The name call returns 1 for an index in range and 0 for paramCount, the first index past the
  // end.
  ASSERT_EQ(pedalGetParamName(p, 0, name), 1);
  // Searching for "ain" accepts both "Gain" and "gain", as the plug-in's own spelling is not what
  // is tested.
  EXPECT_NE(std::string(name).find("ain"), std::string::npos) << name;
  EXPECT_EQ(pedalGetParamName(p, p->paramCount, name), 0);

  // The chain wired the client's JACK ports.
  TestClient probe("probe");
  EXPECT_FALSE(probe.connections(std::string(p->clientName) + ":in1").empty());
  EXPECT_FALSE(probe.connections(std::string(p->clientName) + ":out1").empty());

  // The pid and the socket path are copied out first, because the pedal may not be read once it is
  // destroyed.
  const pid_t pid = pidOf(p);
  ASSERT_GT(pid, 0);
  const std::string socket = p->socketPath;
  // The slot is emptied before the pedal is destroyed, so the chain holds no pointer to a dead
  // pedal. The temporary lock is gone at the end of this statement, so pedalDestroy runs without
  // it.
  chainSetSlotPedal(ChainLock(chain), 0, nullptr);
  pedalDestroy(p);
  EXPECT_TRUE(processGone(pid));
  EXPECT_FALSE(fs::exists(socket));
}

// An LV2 instrument on a board: the slot's MIDI source plays it, and the
// notes are heard at the master output.
TEST_F(EffectTest, AnLv2InstrumentPlaysItsSlotsMidiSourceIntoTheMasterOutput) {
  MidiNotePlayer keys;
  ASSERT_TRUE(keys.start("keys"));
  LevelMeter meter;
  ASSERT_TRUE(meter.start("meter"));
  ASSERT_TRUE(meter.connectFrom("master:out1", "in1"));
  // The player's port has to exist before the MIDI inputs are refreshed, and the slot's source is
  // set before the load, so that the load itself has to make the connection checked below.
  chainUpdateMIDIInputPorts(chain);
  chain->midiSourcePort[0] = "keys";
  ASSERT_EQ(chainLoadPedal(chain, "lv2:http://drobilla.net/plugins/mda/EPiano", 0), 0);
  Pedal* piano = slot(0);
  ASSERT_NE(piano, nullptr);
  EXPECT_EQ(piano->takesMidi, 1);
  TestClient probe("probe");
  EXPECT_EQ(probe.connections(std::string(piano->clientName) + ":midi-in"), std::vector<std::string>{"keys:midi-out"});
  chainSetPedalActive(chain, 0, 1);
  // This reading is taken with the pedal already on. It rules out that the level after the note
  // comes from noise or from a signal passed through.
  EXPECT_LT(meter.measureDb(200), -90.0);  // silent until played
  keys.play(60);
  EXPECT_GT(meter.measureDb(300), -40.0);
}

// One parameter setting of -12 dB is kept throughout, and the switch and the output level are
// changed around it. The measured gain is then the sum of the two while on, and 0 dB while off.
TEST_F(EffectTest, OnOffOutputLevelAndMuteReachTheSound) {
  Pedal* p = effectLoad(kGain, "default");
  ASSERT_NE(p, nullptr);
  chainSetSlotPedal(ChainLock(chain), 0, p);  // unloaded by the fixture
  ASSERT_NO_FATAL_FAILURE(measure(p->clientName));
  // The value is set while the pedal is off. It must stay inaudible now and still be in force when
  // the pedal goes on, without being sent again by the test.
  pedalSetParam(p, 0, static_cast<float>(gainParameter(-12.0)), 40);
  EXPECT_NEAR(gainDb(), 0.0, kTolerance);  // off: passed through
  pedalSetActive(p, 1);
  EXPECT_EQ(p->active, 1);
  EXPECT_EQ(p->ledState, 1);
  EXPECT_NEAR(gainDb(), -12.0, kTolerance);
  pedalSetVolume(p, 6);
  EXPECT_EQ(p->volume, 6);
  // The level adds to the effect's own gain: -12 dB from the parameter and +6 dB from the output
  // level give -6 dB.
  EXPECT_NEAR(gainDb(), -6.0, kTolerance);
  // One step below the lowest level of -20 is mute, not -21 dB. As a plain level it would measure
  // -12 - 21 = -33 dB, far above the -100 dB limit checked here.
  pedalSetVolume(p, -21);
  EXPECT_LT(gainDb(), -100.0);
  // The level goes back to 0 first, so the last reading depends on the switch alone.
  pedalSetVolume(p, 0);
  pedalSetActive(p, 0);
  EXPECT_EQ(p->ledState, 0);
  EXPECT_NEAR(gainDb(), 0.0, kTolerance);
}

// The dial handler returns 1 when the level moved and writes the new level as text. At either
// limit it returns 0 and leaves both the level and the text as they were.
TEST_F(EffectTest, OutputLevelDialStepsAndLimits) {
  Pedal* p = effectLoad(writeSim("Gain.dll", kSimGain).c_str(), "default");
  ASSERT_NE(p, nullptr);
  chainSetSlotPedal(ChainLock(chain), 0, p);
  struct Case {
    int from, step, result, level;
    const char* text;
  };
  // From -20 a step of -1 gives -21, shown as "MUTE", and another step down is refused. At the
  // top, 9 + 1 reaches 10 and a further step is refused. A step may be larger than one: 0 - 3
  // gives -3.
  for (const Case& c : {Case{-20, -1, 1, -21, "MUTE"}, Case{-21, -1, 0, -21, ""}, Case{10, 1, 0, 10, ""},
                        Case{9, 1, 1, 10, "10 dB"}, Case{0, -3, 1, -3, "-3 dB"}}) {
    // The start and the step are packed into one number to name a failing case: -20 with -1 prints
    // as -2001, 9 with 1 as 901.
    SCOPED_TRACE(c.from * 100 + c.step);
    // The level is written straight into the record, so each case starts from its own value
    // whatever the case before it left.
    p->volume = c.from;
    char text[PEDAL_TEXT_SIZE] = "";
    EXPECT_EQ(pedalEditDialHandler(p, c.step, text), c.result);
    EXPECT_EQ(p->volume, c.level);
    EXPECT_STREQ(text, c.text);
  }
  EXPECT_EQ(effectEditViewLabelText(-21), "OUT: MUTE");
  EXPECT_EQ(effectEditViewLabelText(-20), "OUT: -20 dB");
  EXPECT_EQ(effectEditViewLabelText(10), "OUT: 10 dB");
}

// What counts is the end of the file name, in either case. A name that merely contains ".dll" or
// ".so" further in is refused without wine being started, which the fake log shows.
TEST_F(EffectTest, WineClientStartsByEndingIgnoringCase) {
  struct Case {
    const char* file;
    bool loads;
  };
  for (const Case& c : {Case{"Upper.DLL", true}, Case{"Old.dll.bak", false}, Case{"x.so.txt", false}}) {
    SCOPED_TRACE(c.file);
    // The log is removed before each load; otherwise the wine line of the first case would still
    // be found in the cases that must not start it.
    unlink(env.home().fakeLog().c_str());
    Pedal* p = effectLoad(writeSim(c.file, kSimGain).c_str(), "default");
    const std::string log = readFile(env.home().fakeLog());
    if (!c.loads) {
      EXPECT_EQ(p, nullptr);
      EXPECT_EQ(log.find("wine"), std::string::npos) << log;
      continue;
    }
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(effectOf(p)->pluginType, EFFECT_PLUGIN_DLL);
    EXPECT_STREQ(p->clientName, "SimGain");
    EXPECT_STREQ(p->vendor, "Kelvo Lab");
    EXPECT_STREQ(p->category, "Dynamics");
    EXPECT_EQ(p->takesMidi, 1);
    EXPECT_EQ(p->factoryProgramCount, 2);
    EXPECT_NE(log.find("C:\\Program Files\\Kelvo\\WinFxRunner.exe"), std::string::npos) << log;
    // The pid in the renice line is compared with the pedal's own client, so raising the priority
    // of some other process would fail here.
    EXPECT_NE(log.find("renice -15 " + std::to_string(pidOf(p))), std::string::npos) << log;
    pedalDestroy(p);
  }
}

// The plain file name is used while it is free, and numbering then starts at 2. The last argument
// chooses where the number goes: false puts it in front as "2_", true puts it at the end as "_2".
// An empty ordinary file is enough to make a name count as taken.
TEST(EffectSocketPath, NumbersCountUpWhileTaken) {
  TempHome home;
  const std::string dir = home.path("sockets");
  fs::create_directories(dir);
  EXPECT_EQ(effectSocketPath(dir, "a b.dll", false), dir + "/a b.dll");
  home.writeFile(dir + "/a b.dll", "");
  EXPECT_EQ(effectSocketPath(dir, "a b.dll", false), dir + "/2_a b.dll");
  EXPECT_EQ(effectSocketPath(dir, "a b.dll", true), dir + "/a b.dll_2");
  home.writeFile(dir + "/2_a b.dll", "");
  home.writeFile(dir + "/a b.dll_2", "");
  EXPECT_EQ(effectSocketPath(dir, "a b.dll", false), dir + "/3_a b.dll");
  EXPECT_EQ(effectSocketPath(dir, "a b.dll", true), dir + "/a b.dll_3");
}

// The arguments are compared as a list with no quoting added, so a quote, a semicolon, a space or
// "$HOME" in a path must come through unchanged as part of one element.
TEST(EffectCommandLine, EveryPathIsOneArgument) {
  const std::string plugin = "/x/it's; rm -rf \"$HOME\".dll";
  using V = std::vector<std::string>;
  const std::string w = "C:\\Program Files\\Kelvo\\WinFxRunner.exe";
  EXPECT_EQ(effectCommandLine(EFFECT_PLUGIN_DLL, "/s k", plugin, false, false), (V{"wine", w, "-s", "/s k", plugin}));
  EXPECT_EQ(effectCommandLine(EFFECT_PLUGIN_DLL, "/s", plugin, false, true), (V{"wine", w, "-d", "-s", "/s", plugin}));
  // With both switches set, "-j" is given and "-d" is left out; the two do not appear together.
  EXPECT_EQ(effectCommandLine(EFFECT_PLUGIN_DLL, "/s", plugin, true, true), (V{"wine", w, "-j", "-s", "/s", plugin}));
}

// The result is the difference of the two counters divided by the seconds between them: (160 -
// 100) / 3.0 = 20. It is capped at 99, as 1000 / 3.0 would be 333, and an interval of zero gives 0
// instead of a division by zero.
TEST(EffectCpu, PercentOfOneProcessor) {
  EXPECT_EQ(effectCpuPercent(100, 160, 3.0), 20);
  EXPECT_EQ(effectCpuPercent(0, 1000, 3.0), 99);
  EXPECT_EQ(effectCpuPercent(5, 5, 3.0), 0);
  EXPECT_EQ(effectCpuPercent(0, 10, 0.0), 0);
}

// The first pedal stays loaded during the second load, so its socket still holds the plain name.
// Loading a path twice this way starts a second client instead of cloning the first.
TEST_F(EffectTest, SecondLoadOfTheSameFileUsesANumberedSocket) {
  const std::string path = writeSim("Twice.dll", kSimGain);
  Pedal* first = effectLoad(path.c_str(), "default");
  ASSERT_NE(first, nullptr);
  Pedal* second = effectLoad(path.c_str(), "default");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(std::string(second->socketPath), env.home().socketDir() + "/2_Twice.dll");
  pedalDestroy(second);
  pedalDestroy(first);
}

// A board starts its clients side by side: two files of one name in
// different folders still get sockets of their own.
TEST_F(EffectTest, BoardOfTwoFilesOfOneNameStartsTwoClients) {
  const std::string a = writeSim("a/Same.dll", kSimGain);
  const std::string b = writeSim("b/Same.dll", kSimGain);
  // The board has one record for each slot of the chain. Those after the first two keep their
  // default contents.
  std::vector<BoardSlotRecord> slots(static_cast<std::size_t>(chain->numSlots));
  slots[0].effect = a;
  slots[1].effect = b;
  chainLoadBoard(chain, slots);
  ASSERT_NE(slot(0), nullptr);
  ASSERT_NE(slot(1), nullptr);
  // These are pointers, not counts. Clones share one counter, so different addresses mean two
  // separate loads.
  EXPECT_NE(slot(0)->instanceCount, slot(1)->instanceCount);  // not clones
  // The sockets are compared as a set because either client may get the plain name when both start
  // together; which slot has which is not fixed.
  const std::set<std::string> sockets = {slot(0)->socketPath, slot(1)->socketPath};
  EXPECT_EQ(sockets, (std::set<std::string>{env.home().socketDir() + "/Same.dll",
                                            env.home().socketDir() + "/2_Same.dll"}));
  EXPECT_NE(pidOf(slot(0)), pidOf(slot(1)));
}

TEST_F(EffectTest, LateJackNameIsAwaited) {
  std::string slow = kSimGain;
  // Index 1 is just behind the opening brace, so the delay becomes the first member of the
  // description.
  slow.insert(1, "\"setup_delay_ms\": 2000,");
  const Clock::time_point start = Clock::now();
  Pedal* p = effectLoad(writeSim("Slow.dll", slow).c_str(), "default");
  ASSERT_NE(p, nullptr);
  // The limit is 100 ms below the 2000 ms delay, to leave some room in the timing. A load that
  // returned without waiting for the name would be far below it.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1900));
  EXPECT_STREQ(p->clientName, "SimGain");
  pedalDestroy(p);
}

TEST_F(EffectTest, ClientThatNeverRegistersFailsAfterTheLimit) {
  std::string never = kSimGain;
  never.insert(1, "\"faults\": { \"never_registers\": true },");
  // The limit is shortened so that the failure comes quickly. The 8 seconds allowed below cover
  // starting and ending the client on top of these 1.5 seconds.
  effectSetClientNameLimit(std::chrono::milliseconds(1500));
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(effectLoad(writeSim("Never.dll", never).c_str(), "default"), nullptr);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(8));
}

// Clones share one client and one counter but keep separate parameter arrays. Switching a clone on
// therefore has to send its own values, since the plug-in still holds those of the other slot. The
// first slot uses -12 dB and the second -6 dB, so the measured gain tells whose values are in
// force.
TEST_F(EffectTest, CloneStartsOffAndBringsItsOwnSettings) {
  ASSERT_EQ(chainLoadPedal(chain, kGain, 0), 0);
  Pedal* first = slot(0);
  ASSERT_NE(first, nullptr);
  ASSERT_NO_FATAL_FAILURE(measure(first->clientName));
  pedalSetParam(first, 0, static_cast<float>(gainParameter(-12.0)), 40);
  pedalSetActive(first, 1);
  EXPECT_NEAR(gainDb(), -12.0, kTolerance);

  Pedal* second = pedalClone(first);
  ASSERT_NE(second, nullptr);
  chainSetSlotPedal(ChainLock(chain), 1, second);
  EXPECT_EQ(*first->instanceCount, 2);
  EXPECT_EQ(second->instanceCount, first->instanceCount);
  EXPECT_EQ(second->active, 0);
  EXPECT_NEAR(gainDb(), 0.0, kTolerance);  // the shared plug-in went off
  EXPECT_NE(second->params, first->params);

  // Writing into the record changes nothing in the plug-in yet. The new value becomes audible
  // through the switch-on below.
  second->params[0].value = static_cast<float>(gainParameter(-6.0));
  second->edited = 1;
  pedalSetActive(second, 1);  // method 10 with 1, then its own values
  EXPECT_NEAR(gainDb(), -6.0, kTolerance);

  // Unloading the clone that is on switches the shared plug-in off; the
  // client stays for the other slot.
  const pid_t pid = pidOf(first);
  chainSetSlotPedal(ChainLock(chain), 1, nullptr);
  pedalDestroy(second);
  // The counter falls from 2 to 1, and the client process must outlive the clone because the first
  // slot still uses it.
  EXPECT_EQ(*first->instanceCount, 1);
  EXPECT_NEAR(gainDb(), 0.0, kTolerance);
  EXPECT_FALSE(processGone(pid));
}

// Counts a client reports are bounded, and a client that ends while its
// answers are read stops the loop: the plug-in is refused either way,
// instead of the host running out of memory or asking for hours, and the
// load says which plug-in and why, for the screen.
TEST_F(EffectTest, ImpossibleCountsOrAClientThatEndsRefuseThePlugin) {
  // Each case pairs the fault given to the simulated client with the text expected on standard
  // output and the exact reason handed back to the caller.
  struct Case {
    const char* what;
    const char* faults;
    const char* printed;
    const char* reason;
  };
  // The count of 4000 is below the limit of 4096, so it is accepted and reading begins. The client
  // then ends after 40 calls, which tests the reading loop and not the check of the count.
  const Case cases[] = {
      {"ten million parameters", R"("garbage_methods": [14], "garbage_text": "{ \"result\": 9999999 }")",
       "reports 9999999 parameters", "9999999 parameters, at most 4096"},
      {"ten million programs", R"("garbage_methods": [19], "garbage_text": "{ \"result\": 9999999 }")",
       "reports 9999999 programs", "9999999 programs, at most 1024"},
      {"4000 parameters, then the client dies",
       R"("garbage_methods": [14], "garbage_text": "{ \"result\": 4000 }", "die_after_calls": 40)",
       "ended while it was being read", "its client ended while it was being read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string description =
        std::string(R"({ "name": "Liar", "jack_name": "Liar", "parameters": [ { "name": "A" } ], "faults": { )") +
        c.faults + " } }";
    // Capturing must be ended by GetCapturedStdout before the next round starts it again. The load
    // between the two uses a check that does not leave the test.
    testing::internal::CaptureStdout();
    const Clock::time_point start = Clock::now();
    // The text starts out filled, so the exact comparison below shows that a failed load replaces
    // it and does not append to it.
    std::string whyNot = "left from before";
    EXPECT_EQ(effectLoad(writeSim("Liar.dll", description).c_str(), "default", &whyNot), nullptr);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    EXPECT_EQ(whyNot, c.reason);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(60));  // against a hang only
  }
  std::string whyNot;
  EXPECT_EQ(effectLoad(writeSim("Gain.txt", "{}").c_str(), "default", &whyNot), nullptr);
  EXPECT_EQ(whyNot, "it is not a plug-in file");
}

// A client that answers badly still loads whole, and every call after the
// bad answer gets its own: a lone "{" (once, or for every value), an
// answer that never comes for one name or one value. Only the call that got
// the bad answer falls back to its default. The load time is printed.
TEST_F(EffectTest, BadAnswersCostTheLoadOnlyTheirOwnCalls) {
  struct Case {
    const char* what;
    const char* faults;
    int lostName;    // the parameter whose name falls back, -1: none
    int lostValue;   // the parameter whose value reads 0, -1: none; 99: all
  };
  // Method 15 is the question for a parameter's name and 13 the one for its value. Parameters
  // count from 0 but fallback names from 1, so losing the name of parameter 10 gives "Param 11".
  const Case cases[] = {
      {"a lone brace for the vendor", R"("garbage_methods": [3], "garbage_text": "{")", -1, -1},
      {"a lone brace for every value", R"("garbage_methods": [13], "garbage_text": "{")", -1, 99},
      {"no answer for one name", R"("unanswered": [ { "method": 15, "param": 10 } ])", 10, -1},
      {"no answer for one value", R"("unanswered": [ { "method": 13, "param": 20 } ])", -1, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string params;
    // The defaults run from 1/64 = 0.015625 to 32/64 = 0.5. None is 0, so a value that fell back
    // to 0 stands out, and each differs from its neighbours, so an answer given to the wrong call
    // would show. Sixty-fourths fit exactly into the six decimals std::to_string writes.
    for (int i = 0; i < 32; ++i)
      params += std::string(i == 0 ? "" : ", ") + "{ \"name\": \"P" + std::to_string(i) + "\", \"default\": " +
                std::to_string((i + 1) / 64.0) + " }";
    const std::string description = "{ \"name\": \"Many\", \"jack_name\": \"Many\", \"parameters\": [ " + params +
                                    " ], \"faults\": { " + c.faults + " } }";
    const Clock::time_point start = Clock::now();
    Pedal* p = effectLoad(writeSim("Many.dll", description).c_str(), "default");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    ASSERT_NE(p, nullptr);
    std::printf("load of 32 parameters with %s: %lld ms\n", c.what, static_cast<long long>(took.count()));
    chainSetSlotPedal(ChainLock(chain), 0, p);  // unloaded by the next load or the fixture
    ASSERT_EQ(p->paramCount, 32);
    for (int i = 0; i < 32; ++i) {
      EXPECT_EQ(std::string(p->params[i].name), i == c.lostName ? "Param 11" : "P" + std::to_string(i)) << i;
      // Indexes end at 31, so 99 can never match a parameter and is free to mean all of them.
      const bool lost = c.lostValue == 99 || i == c.lostValue;
      EXPECT_NEAR(p->params[i].value, lost ? 0.0 : (i + 1) / 64.0, 1e-5) << i;
    }
    // One more call on the last parameter checks that the link still pairs questions with answers
    // after the load.
    char display[PEDAL_TEXT_SIZE];
    pedalGetParamDisplay(p, 31, display);
    EXPECT_NE(std::string(display), "");
    // The pedals leave their slots under the lock, then the readers are waited for, and the pedals
    // are destroyed last. Destroying them earlier could free a pedal that a reader had picked up
    // before its slot was emptied.
    std::vector<Pedal*> taken = chainTakeAllSlotPedals(ChainLock(chain));
    chainWaitForSlotReaders(chain);
    chainDestroyPedals(taken);
  }
}

// The server's notification thread reads every effect's clone count when
// any client leaves, while loads and unloads make and destroy clones.
TEST_F(EffectTest, CloneCountChangesWhileClientsLeave) {
  ASSERT_EQ(chainLoadPedal(chain, kGain, 0), 0);
  std::atomic<bool> done{false};
  // Each turn registers a JACK client and closes it at the end of the scope, so clients keep
  // leaving the server for as long as the main thread makes and destroys clones.
  std::thread leaving([&] {
    while (!done.load()) {
      TestClient passing("passing");
      if (passing.get() != nullptr) jackClientActivate(passing.get());
    }
  });
  for (int round = 0; round < 40; ++round) {
    Pedal* clone = pedalClone(slot(0));
    ASSERT_NE(clone, nullptr);
    pedalDestroy(clone);
  }
  // The flag has to be set before the join, because the thread's loop has no other way to end.
  done = true;
  leaving.join();
  // Each of the 40 rounds adds one clone and removes it again, so a count other than 1 means an
  // update was lost.
  EXPECT_EQ(pedalInstanceCount(slot(0)), 1);
}

// Answers for one plug-in path, as the effects database would.
class OneEntryDatabase : public EffectDatabase {
 public:
  OneEntryDatabase(std::string path, std::string flags) : path_(std::move(path)), flags_(std::move(flags)) {}
  std::optional<std::string> name(const std::string& p) const override { return hit(p, "Database Gain"); }
  std::optional<std::string> vendor(const std::string& p) const override { return hit(p, "DB Vendor"); }
  std::optional<std::string> category(const std::string& p) const override { return hit(p, "DB Category"); }
  std::optional<std::string> compatibilityFlags(const std::string& p) const override { return hit(p, flags_); }

 private:
  // The path must match exactly. For a different one the answer is nullopt, the same as having no
  // entry.
  std::optional<std::string> hit(const std::string& p, const std::string& answer) const {
    return p == path_ ? std::optional<std::string>(answer) : std::nullopt;
  }
  std::string path_;
  std::string flags_;
};

// The environment the client process was started with, from /proc.
std::string environmentOf(pid_t pid) {
  std::string text = readFile("/proc/" + std::to_string(pid) + "/environ");
  // The kernel separates the entries with zero bytes. Turning them into newlines lets a search
  // with a newline on both sides match a whole entry and not part of a longer one.
  std::replace(text.begin(), text.end(), '\0', '\n');
  return text;
}

TEST_F(EffectTest, DatabaseNamesAndCompatibilityFlagsReachTheClient) {
  const std::string path = writeSim("Flagged.dll", kSimGain);
  OneEntryDatabase database(path, "DOWNMIX_TO_STEREO L_ENABLE_PIPE_SYNC_FOR_APP");
  // The host is given a pointer to a local object, so it has to be taken back with nullptr before
  // the test returns.
  effectSetDatabase(&database);
  unlink(env.home().fakeLog().c_str());
  Pedal* p = effectLoad(path.c_str(), "default");
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->title, "Database Gain");
  EXPECT_STREQ(p->clientName, "SimGain");
  EXPECT_STREQ(p->vendor, "DB Vendor");
  EXPECT_STREQ(p->category, "DB Category");
  EXPECT_NE(readFile(env.home().fakeLog()).find("WinFxRunner.exe -d -s"), std::string::npos)
      << readFile(env.home().fakeLog());
  // The second flag becomes an environment variable of the same name with the runner's file name
  // as its value, while the first shows up as the "-d" option above.
  EXPECT_NE(environmentOf(pidOf(p)).find("\nL_ENABLE_PIPE_SYNC_FOR_APP=WinFxRunner.exe\n"), std::string::npos);
  pedalDestroy(p);

  // The probe gives "-j" and the variable, never "-d".
  unlink(env.home().fakeLog().c_str());
  Pedal* probe = effectLoadForInstall(path.c_str());
  const std::string log = readFile(env.home().fakeLog());
  effectSetDatabase(nullptr);
  EXPECT_NE(log.find("WinFxRunner.exe -j -s"), std::string::npos) << log;
  EXPECT_EQ(log.find(" -d "), std::string::npos) << log;
  // The probe may or may not give a record here; this part checks the command line alone.
  if (probe != nullptr) pedalDestroy(probe);
}

// A probe result of 4096 gives a record and status 0, while 2 and 255 give no record and come back
// as the status themselves.
TEST_F(EffectTest, ProbeGivesARecordOrTheUnusableStatus) {
  struct Case {
    const char* file;
    long long probe;
    bool record;
    int status;
  };
  for (const Case& c : {Case{"Usable.dll", 4096, true, 0}, Case{"Broken.dll", 2, false, 2},
                        Case{"Edge.dll", 255, false, 255}}) {
    SCOPED_TRACE(c.file);
    std::string description = kSimGain;
    description.insert(1, "\"probe\": " + std::to_string(c.probe) + ",");
    const std::string path = writeSim(c.file, description);
    env.home().writeFile(env.home().socketDir() + "/" + c.file, "");  // a stale socket file
    // Starting from -1 shows that a successful probe really writes the 0.
    int status = -1;
    Pedal* p = effectLoadForInstall(path.c_str(), &status);
    EXPECT_EQ(status, c.status);
    ASSERT_EQ(p != nullptr, c.record);
    if (p == nullptr) continue;
    // The leftover file holds the plain name, so the probe moves on to the next one, with the
    // number at the end: "Usable.dll_2".
    EXPECT_EQ(std::string(p->socketPath), env.home().socketDir() + "/" + c.file + "_2");
    EXPECT_STREQ(p->title, "Sim Gain");
    EXPECT_STREQ(p->vendor, "Kelvo Lab");
    // A probe record counts as on from the start and has no handler for switching, unlike a pedal
    // loaded for a slot, which starts off.
    EXPECT_EQ(p->active, 1);
    EXPECT_EQ(effectOf(p)->probe, 1);
    EXPECT_EQ(p->ops.setActive, nullptr);
    EXPECT_EQ(p->numOutputs, 2);
    const pid_t pid = pidOf(p);
    pedalDestroy(p);
    EXPECT_TRUE(processGone(pid));
  }
}

TEST_F(EffectTest, ClientThatEndsBeforeListeningFailsTheLoadAtOnce) {
  const std::string notJson = writeSim("NotJson.dll", "this is no description");
  // Both elements are spelled as std::string because the type of a braced list in a range loop is
  // deduced only when its elements agree.
  for (const std::string& path : {std::string("/nonexistent/missing.so"), notJson}) {
    SCOPED_TRACE(path);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(effectLoad(path.c_str(), "default"), nullptr);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));  // not the 20 s connect limit
  }
}

TEST_F(EffectTest, WidgetCreationStartsTheMonitorAndUnloadingStopsIt) {
  ASSERT_EQ(chainLoadPedal(chain, kGain, 0), 0);
  Pedal* p = slot(0);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(effectOf(p)->monitorThread.joinable());
  EXPECT_EQ(effectOf(p)->monitorRunning.load(), 1);
  pedalSetDownmixAttenuationFactor(p, 2);  // answered by the client, nothing breaks
  // The monitor thread has to be joined before the effect is freed, as destroying a joinable
  // std::thread ends the process. The limit of 3 seconds makes sure that the join does not wait
  // long for the thread to notice.
  const Clock::time_point start = Clock::now();
  chainSetSlotPedal(ChainLock(chain), 0, nullptr);
  pedalDestroy(p);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
}

TEST_F(EffectTest, ClientIgnoringQuitIsKilled) {
  std::string stubborn = kSimGain;
  stubborn.insert(1, "\"faults\": { \"ignore_quit\": true },");
  Pedal* p = effectLoad(writeSim("Stubborn.dll", stubborn).c_str(), "default");
  ASSERT_NE(p, nullptr);
  const pid_t pid = pidOf(p);
  ASSERT_GT(pid, 0);
  const Clock::time_point start = Clock::now();
  pedalDestroy(p);
  const auto took = Clock::now() - start;
  EXPECT_TRUE(processGone(pid));
  // The lower limit shows that the client is given time to quit by itself before it is killed; the
  // upper one shows that the wait ends.
  EXPECT_GE(took, std::chrono::seconds(9));
  EXPECT_LT(took, std::chrono::seconds(30));
}

TEST_F(EffectTest, DeadClientRaisesThePipeFlag) {
  ASSERT_EQ(chainLoadPedal(chain, writeSim("Dies.dll", kSimGain).c_str(), 0), 0);
  Pedal* p = slot(0);
  ASSERT_NE(p, nullptr);
  const pid_t pid = pidOf(p);
  ASSERT_GT(pid, 0);
  // The flag must be clear beforehand, or the wait below would succeed without the client's death
  // having been noticed.
  EXPECT_EQ(PIPE_SIGNAL.load(), 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);  // our own child, by pid
  EXPECT_TRUE(eventually([&] { return PIPE_SIGNAL.load() == 1; }, 10000));
  EXPECT_TRUE(eventually([&] { return pidOf(p) == 0; }));
  // The pid reads 0 once the end of the client has been noticed, and by then its status must have
  // changed from -1.
  EXPECT_NE(effectOf(p)->client->clientStatus.load(), -1);
  // Still usable until removed: calls on the dead link give neutral values.
  pedalSetActive(p, 1);
  // The buffer starts with "x", so the empty string below proves that the failed call cleared it
  // and did not just leave it alone.
  char text[PEDAL_TEXT_SIZE] = "x";
  pedalGetParamDisplay(p, 0, text);
  EXPECT_STREQ(text, "");
}

}  // namespace
}  // namespace kelvo::test
