// The file player loaded into a real chain: its modes through the
// footswitch, loops and the transport, taps, crossfades, MIDI, the volume,
// the browser and the board's copy of its settings, heard at its outputs.
#include <libxml/tree.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <map>

#include "extras/player/tempo.h"
#include "host/audio/board_loading.h"
#include "host/core/globals.h"
#include "tests/extras/spinlo_fixture.h"

namespace kelvo::test {
namespace {

namespace al = kelvo::audio_layer;
namespace fs = std::filesystem;
using player::kLink;
using player::kLoop;
using player::kLoopTap;
using player::kSelNext;
using player::kSingle;

// Loads the player into a chain, works it by footswitch, edit buttons, MIDI and the transport, and
// judges it by the samples caught at its outputs, by the widget's list and by its own state. Files
// of one constant level show in the captured samples which file sounded, for how long and with
// what gap. As a rule a test waits until the chosen file is open before it taps, then for playing
// to become 1 before it waits for 0, since 0 is also the value before the start. The tempo
// arithmetic is tested by itself.
double clockMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Entry 0 of the stick's list is "..", so a, b and c are entries 1 to 3. Names are sorted, so a
// file added by a test, such as long.wav or other.wav, comes after them, from entry 4 on.
class SpinloModes : public SpinloTest {
 protected:
  // The stick holds a, b and c, a second each at 0.1, 0.2, 0.3 (time
  // enough, on a loaded machine too, to open each next file ahead).
  void SetUp() override {
    SpinloTest::SetUp();
    ASSERT_TRUE(writeLevel("a.wav", 0.1f, 1.0));
    ASSERT_TRUE(writeLevel("b.wav", 0.2f, 1.0));
    ASSERT_TRUE(writeLevel("c.wav", 0.3f, 1.0));
  }
  bool loaded(Pedal* p, const std::string& name) {
    return within([&] {
      std::lock_guard<std::mutex> guard(state(p).control);
      // Compares the path itself: when the cursor moves on from an open file, a path that is
      // merely not empty would still be the old one's.
      return state(p).loadedPath == onStick(name);
    });
  }
  // What played after the ears restarted: the runs that are not silence.
  std::vector<LevelRun> heardRuns() const {
    std::vector<LevelRun> runs;
    // A run is a stretch of one value. Silent runs are dropped, so a gap between two files leaves
    // no run of its own and has to be found from the starts and lengths.
    for (const LevelRun& r : runsOf(ears, 0, ears.filled()))
      if (r.value != 0.0f) runs.push_back(r);
    return runs;
  }
  // A player with list entry `entry` (the file `name`) chosen and opened,
  // and `keys` playing into its MIDI input.
  Pedal* chosen(int entry, const std::string& name, Keys& keys) {
    Pedal* p = loadSpinlo();
    if (p == nullptr || !keys.open(std::string(p->clientName) + ":midi-in")) return nullptr;
    chooseOnStick(p, entry);
    return loaded(p, name) ? p : nullptr;
  }
  static int widgetCursor(Pedal* p) {
    GdkLock gdk;
    return stompa_get_cur_program(GTK_STOMPA(p->widget));
  }
};

TEST_F(SpinloModes, EachModePlaysItsSequenceOfFiles) {
  struct Case {
    const char* name;
    int mode;
    std::vector<float> heard;  // the files, in the order they sound
    int cursorAfter;           // the list entry the pedal shows then
  };
  // SINGLE stays on a. LINK goes on through b and c and stops at the end of the list. SELNEXT
  // plays a alone but leaves the cursor on b for the next release.
  const Case cases[] = {
      {"SINGLE", kSingle, {0.1f}, 1},
      {"LINK", kLink, {0.1f, 0.2f, 0.3f}, 3},
      {"SELNEXT", kSelNext, {0.1f}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pedal* p = loadSpinlo();
    ASSERT_NE(p, nullptr);
    setMode(p, c.mode);
    chooseOnStick(p, 1);  // "..", then a
    ASSERT_TRUE(loaded(p, "a.wav"));
    ears.restart();
    tapFootswitch(p);
    ASSERT_TRUE(within([&] { return playing(p) == 1; }));
    ASSERT_TRUE(within([&] { return playing(p) == 0; }));
    ASSERT_TRUE(hear(2048));
    const std::vector<LevelRun> runs = heardRuns();
    ASSERT_EQ(runs.size(), c.heard.size());
    // Periods the server skipped for the ears are not heard; none, as a rule.
    const std::size_t unheard = static_cast<std::size_t>(ears.xruns()) * 2 * 128;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_FLOAT_EQ(runs[i].value, c.heard[i]) << i;
      EXPECT_LE(runs[i].length, static_cast<std::size_t>(kRate)) << "file " << i << " once";
      // A whole file is 48000 frames. An xrun of the ears excuses two periods of 128, so with one
      // xrun 47744 frames still pass, while a file played on too long fails the check above.
      EXPECT_GE(runs[i].length + unheard, static_cast<std::size_t>(kRate)) << "every frame of file " << i;
      if (i > 0) {
        EXPECT_EQ(runs[i].start, runs[i - 1].start + runs[i - 1].length) << "no gap before file " << i;
      }
    }
    EXPECT_EQ(ears.right(runs[0].start), c.heard[0]);
    ASSERT_TRUE(within([&] { return widgetCursor(p) == c.cursorAfter; }));
    EXPECT_EQ(p->ledState, 0);
    if (c.mode == kSelNext) {
      // The next release plays the entry the cursor moved to.
      ears.restart();
      tapFootswitch(p);
      ASSERT_TRUE(within([&] { return playing(p) == 1; }));
      ASSERT_TRUE(within([&] { return playing(p) == 0; }));
      ASSERT_TRUE(hear(1024));
      const std::vector<LevelRun> again = heardRuns();
      ASSERT_EQ(again.size(), 1u);
      EXPECT_FLOAT_EQ(again[0].value, 0.2f);
      EXPECT_EQ(widgetCursor(p), 3);
    }
    // Null empties the slot, so the next case starts with a new player in it. The call returns the
    // slot's number, 0 here and 1 for slot 1 in the audio layer test.
    ASSERT_EQ(chainLoadPedal(chain, nullptr, 0), 0);
  }
}

TEST_F(SpinloModes, AReleaseWhilePlayingStopsAndOneWithNothingChosenDoesNothing) {
  Pedal* p = loadSpinlo();
  ASSERT_NE(p, nullptr);
  tapFootswitch(p);  // no file chosen yet
  during(100);
  EXPECT_EQ(playing(p), 0);
  EXPECT_EQ(p->ledState, 0);
  ASSERT_TRUE(writeLevel("long.wav", 0.25f, 5.0));
  chooseOnStick(p, 4);  // "..", a, b, c, long
  ASSERT_TRUE(loaded(p, "long.wav"));
  tapFootswitch(p);
  ASSERT_TRUE(within([&] { return playing(p) == 1 && p->ledState == 1; }));
  EXPECT_FLOAT_EQ(heardAfter(4800), 0.25f);
  tapFootswitch(p);
  ASSERT_TRUE(within([&] { return playing(p) == 0 && p->ledState == 0; }));
  EXPECT_EQ(heardAfter(1024), 0.0f);
}

// The editor's mode applies from the next start: a file playing when the
// mode changes goes on as it started.
TEST_F(SpinloModes, AModeChosenWhileAFilePlaysAppliesFromTheNextStart) {
  Pedal* p = loadSpinlo();
  ASSERT_NE(p, nullptr);
  setMode(p, kSingle);
  chooseOnStick(p, 1);  // "..", then a
  ASSERT_TRUE(loaded(p, "a.wav"));
  ears.restart();
  tapFootswitch(p);
  ASSERT_TRUE(within([&] { return playing(p) == 1; }));
  setMode(p, kLink);
  ASSERT_TRUE(within([&] { return playing(p) == 0; }));
  ASSERT_TRUE(hear(2048));
  std::vector<float> heard;
  for (const LevelRun& r : heardRuns()) heard.push_back(r.value);
  EXPECT_EQ(heard, std::vector<float>{0.1f}) << "a alone: it started as SINGLE";

  ears.restart();
  tapFootswitch(p);
  ASSERT_TRUE(within([&] { return playing(p) == 1; }));
  ASSERT_TRUE(within([&] { return playing(p) == 0; }));
  ASSERT_TRUE(hear(2048));
  heard.clear();
  for (const LevelRun& r : heardRuns()) heard.push_back(r.value);
  EXPECT_EQ(heard, (std::vector<float>{0.1f, 0.2f, 0.3f})) << "the next start links";
}

TEST_F(SpinloModes, MidiStartPlaysAndStopStops) {
  ASSERT_TRUE(writeLevel("long.wav", 0.25f, 5.0));
  Keys keys;
  Pedal* p = chosen(4, "long.wav", keys);
  ASSERT_NE(p, nullptr);
  // In MIDI 0xFA is Start, 0xFB is Continue and 0xFC is Stop. With the file stopped, both of the
  // first two set it playing.
  for (unsigned char start : {0xFA, 0xFB}) {
    SCOPED_TRACE(static_cast<int>(start));
    keys.send({start});
    ASSERT_TRUE(within([&] { return playing(p) == 1; }));
    EXPECT_FLOAT_EQ(heardAfter(2400), 0.25f);
    keys.send({0xFC});
    EXPECT_TRUE(eventually([&] { return playing(p) == 0; })) << "Stop acts without the main loop";
    EXPECT_EQ(heardAfter(1024), 0.0f);
  }
}

TEST_F(SpinloModes, ControllerSevenSetsTheVolumeHeardAtTheOutput) {
  ASSERT_TRUE(writeLevel("long.wav", 0.1f, 10.0));
  Keys keys;
  Pedal* p = chosen(4, "long.wav", keys);
  ASSERT_NE(p, nullptr);
  tapFootswitch(p);
  ASSERT_TRUE(within([&] { return playing(p) == 1; }));
  struct Case {
    unsigned char value;
    int decibels;
  };
  // The values 0 to 127 are spread over the 31 dB from -21 to 10: 64 gives 64 * 31 / 127 = 15.6
  // above -21, that is -5.4, taken as -5; 32 gives 7.8 and so -13. The lowest step is mute.
  for (const Case& c : {Case{0, -21}, Case{64, -5}, Case{127, 10}, Case{32, -13}}) {
    SCOPED_TRACE(static_cast<int>(c.value));
    keys.send({0xB3, 7, c.value});  // any channel
    ASSERT_TRUE(within([&] { return p->volume == c.decibels; }));
    ASSERT_TRUE(hear(1024));
    const float heard = std::fabs(ears.left(ears.filled() - 1));
    // Mute is checked apart, as a level of 0 has no logarithm. For the others the file's level of
    // 0.1 divides out, which leaves the gain: 10 dB is heard as 0.316.
    if (c.decibels == -21)
      EXPECT_EQ(heard, 0.0f) << "mute";
    else
      EXPECT_NEAR(20.0 * std::log10(heard / 0.1), c.decibels, 0.01);
  }
}

TEST_F(SpinloModes, ACrossfadeRaisesTheNewFileOverOneAndAHalfSeconds) {
  ASSERT_TRUE(writeLevel("long.wav", 0.1f, 6.0));
  ASSERT_TRUE(writeLevel("other.wav", 0.2f, 6.0));
  Pedal* p = loadSpinlo();
  ASSERT_NE(p, nullptr);
  setMode(p, kSingle, 1);
  chooseOnStick(p, 4);
  ASSERT_TRUE(loaded(p, "long.wav"));
  tapFootswitch(p);
  ASSERT_TRUE(within([&] { return playing(p) == 1; }));
  // With the crossfade on and a file playing, moving the cursor just opens the next file; the
  // select button below starts the fade.
  clickEdit(p, 1);  // to "other", opened ahead
  ASSERT_TRUE(loaded(p, "other.wav"));
  ears.restart();
  clickEdit(p, 4);
  ASSERT_TRUE(hear(kRate / 2));
  {
    // The editor holds the player for a while mid-fade (some 37 periods
    // the JACK thread cannot step it): the fade still lasts its time.
    std::lock_guard<std::mutex> guard(state(p).control);
    sleepMs(100);
  }
  ASSERT_TRUE(hear(2 * kRate));
  // From the old level to the new one, rising all the way.
  std::size_t began = 0, reached = 0;
  for (std::size_t i = 1; i < ears.filled() && reached == 0; ++i) {
    const float v = ears.left(i);
    // The thresholds lie just inside the two levels, 0.1 and 0.2, so rounding is not taken for the
    // start of the fade and the end is found without an exact match.
    if (began == 0 && v > 0.1001f) began = i;
    if (began != 0 && v >= 0.1999f) reached = i;
    // From the start of the fade on, no sample may lie below the one before it, but for 1e-6 of
    // rounding; a jump back would show that the fade lost its place while the mutex was held.
    if (began != 0 && i > began) {
      ASSERT_GE(v, ears.left(i - 1) - 1e-6f) << i;
    }
  }
  ASSERT_NE(began, 0u);
  ASSERT_NE(reached, 0u);
  EXPECT_NEAR(static_cast<double>(reached - began), 1.5 * kRate, 2 * 128);
  std::lock_guard<std::mutex> guard(state(p).control);
  EXPECT_EQ(state(p).old, state(p).current) << "the old file was let go";
  EXPECT_EQ(state(p).crossfadePos, 0);
}

TEST_F(SpinloModes, WithoutAMasterClientThePagesWorkButNothingPlays) {
  // Has to come before the load, when the player takes its client from the context.
  hostContext.masterClient = nullptr;
  Pedal* p = loadSpinlo();  // the host opens a client for its outputs instead
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(state(p).client, nullptr) << "opened none of its own";
  chooseOnStick(p, 1);
  ASSERT_TRUE(loaded(p, "a.wav"));
  tapFootswitch(p);
  clickEdit(p, 4);
  during(100);
  EXPECT_EQ(playing(p), 0);
  {
    GdkLock gdk;
    EXPECT_EQ(GTK_STOMPA(p->widget)->program_count, 4);
  }
  ASSERT_TRUE(hear(kRate / 10));
  EXPECT_LT(levelDb(ears.at(0), static_cast<std::int64_t>(ears.filled())), -200.0 + 1.0) << "silence, not stale buffers";
}

TEST_F(SpinloModes, TheAudioLayerStaysForTheLastPlayer) {
  Pedal* first = loadSpinlo(0);
  ASSERT_NE(first, nullptr);
  Pedal* second = loadSpinlo(1);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first->instanceCount, second->instanceCount) << "a player of its own in each slot";
  // Counted per player: two loads make 2, and the layer is shut down when the last unload brings
  // it to 0, not at the first.
  EXPECT_EQ(hostContext.audioLibraryUsers, 2);
  ASSERT_EQ(chainLoadPedal(chain, nullptr, 0), 0);
  EXPECT_EQ(hostContext.audioLibraryUsers, 1);
  EXPECT_TRUE(al::started());
  // The one left plays on.
  chooseOnStick(second, 1);
  ASSERT_TRUE(loaded(second, "a.wav"));
  ears.restart();
  tapFootswitch(second);
  ASSERT_TRUE(within([&] { return playing(second) == 1; }));
  EXPECT_FLOAT_EQ(heardAfter(4800), 0.1f);
  ASSERT_EQ(chainLoadPedal(chain, nullptr, 1), 1);
  EXPECT_EQ(hostContext.audioLibraryUsers, 0);
  EXPECT_FALSE(al::started());
}

TEST_F(SpinloModes, ABoardLoadsThePlayerAndTheSwitchesByTheirModulePaths) {
  // The system database lists them where the installation puts them.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((HOST_PREFIX + "/main.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::map<std::string, std::string> listed;
  // Collects one row per call, name to path; returning 0 asks for the next. Should the query fail,
  // the map stays empty and the comparisons below fail, since listed[name] then gives an empty
  // string.
  sqlite3_exec(db, "SELECT Name, Bin FROM extras", [](void* out, int, char** row, char**) {
    (*static_cast<std::map<std::string, std::string>*>(out))[row[0]] = row[1];
    return 0;
  }, &listed, nullptr);
  sqlite3_close(db);
  std::map<std::string, std::string> ours = {{"Spinlo", kSpinlo}};
  for (int n = 1; n <= 4; ++n)
    ours["Flipso " + std::to_string(n)] = "extra:Flipso" + std::to_string(n) + "/Flipso" + std::to_string(n) + ".ex";
  for (const auto& [name, bin] : ours) {
    EXPECT_EQ(listed[name], bin) << name;
    // substr(6) drops the six characters of "extra:", so "extra:Flipso2/Flipso2.ex" is looked for
    // as extras/Flipso2/Flipso2.ex under the installation.
    EXPECT_TRUE(fs::exists(HOST_PREFIX + "/extras/" + bin.substr(6))) << bin;
  }

  // A board with the player, its settings kept, and a switch.
  xmlNode* program = xmlNewNode(nullptr, reinterpret_cast<const xmlChar*>("UserProgram"));
  xmlSetProp(program, reinterpret_cast<const xmlChar*>("cur_mode"), reinterpret_cast<const xmlChar*>("2"));
  xmlSetProp(program, reinterpret_cast<const xmlChar*>("loaded_file"),
             reinterpret_cast<const xmlChar*>(onStick("b.wav").c_str()));
  std::vector<BoardSlotRecord> slots(static_cast<std::size_t>(chain->numSlots));
  slots[0].effect = kSpinlo;
  slots[0].edited = "1";
  slots[0].userProgram = program;
  slots[1].effect = "extra:Flipso2/Flipso2.ex";
  chainLoadBoard(chain, slots);
  // The test frees the node itself after the load; the slot record still points to it and must not
  // be loaded again.
  xmlFreeNode(program);
  Pedal* p = chainSlotPedal(chain, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->shortName, "Spinlo");
  ASSERT_TRUE(loaded(p, "b.wav"));
  {
    std::lock_guard<std::mutex> guard(state(p).control);
    EXPECT_EQ(state(p).mode, kSelNext);
    EXPECT_EQ(state(p).cursor, 2);
  }
  ASSERT_NE(chainSlotPedal(chain, 1), nullptr);
  EXPECT_STREQ(chainSlotPedal(chain, 1)->shortName, "Flipso 2");
  chainLoadBoard(chain, {});
  EXPECT_EQ(chainSlotPedal(chain, 0), nullptr);
}

// A long server period (1 024 frames): the player fills every frame of it.
TEST(SpinloLongPeriod, PlaysEveryFrameAt1024FramesAPeriod) {
  // No fixture here, since this test needs a server with another period; home, server, master
  // client and context are set up by hand, in the order in which they need each other.
  TempHome home;
  home.applyToThisProcess();
  setHostPaths(home.home());
  JackServer server;
  ASSERT_TRUE(server.start(kRate, 1024));
  // JACK clients that name no server go to this one, and a client that cannot reach it fails
  // instead of starting a server of its own. Both must be set before the first client opens.
  setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
  setenv("JACK_NO_START_SERVER", "1", 1);
  ASSERT_TRUE(writeAudioFile(home.usbRoot() + "/long.wav", AudioFormat::kWavFloat, kRate, 2, kRate / 2,
                             [](std::int64_t, int) { return 0.25f; }));
  TestClient master("master");
  ASSERT_NE(master.get(), nullptr);
  extraFillHostContext(&hostContext, HostContextWidgets{}, nullptr);
  hostContext.masterClient = master.get();
  Pedal* p = extraLoad(kSpinlo.c_str(), "Kelvo Classic");
  ASSERT_NE(p, nullptr);
  Ears ears;
  ASSERT_TRUE(ears.open());
  ASSERT_TRUE(ears.listenTo(p->clientName));
  EXPECT_EQ(player::playerOf(p).interleave.size(), 2u * 1024u);
  // Chosen as a board would have it.
  xmlNode* program = xmlNewNode(nullptr, reinterpret_cast<const xmlChar*>("UserProgram"));
  xmlSetProp(program, reinterpret_cast<const xmlChar*>("loaded_file"),
             reinterpret_cast<const xmlChar*>((home.usbRoot() + "/long.wav").c_str()));
  pedalLoadDefaultProgramFromXML(p, program);
  xmlFreeNode(program);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> guard(player::playerOf(p).control);
    return !player::playerOf(p).loadedPath.empty();
  }));
  ears.restart();
  pedalMainButtonHandler(p, 1);
  ASSERT_TRUE(eventually([&] { return player::playerOf(p).playing.load() == 1; }));
  ASSERT_TRUE(eventually([&] { return player::playerOf(p).playing.load() == 0; }));
  ASSERT_TRUE(eventually([&] { return ears.filled() > static_cast<std::size_t>(kRate); }));
  std::size_t heard = 0;
  for (std::size_t i = 0; i < ears.filled(); ++i) {
    if (ears.left(i) == 0.0f) continue;
    ASSERT_EQ(ears.left(i), 0.25f) << i;
    ASSERT_EQ(ears.right(i), 0.25f) << i;
    ++heard;
  }
  EXPECT_LE(heard, static_cast<std::size_t>(kRate / 2));
  EXPECT_GE(heard + static_cast<std::size_t>(ears.xruns()) * 2 * 1024, static_cast<std::size_t>(kRate / 2));
  pedalDestroy(p);
  // The global context still points to the master client, which goes when the test returns, so it
  // is emptied here, after the player that used it is gone.
  hostContext = HostContext{};
}

// --- Loops and the transport ---------------------------------------------

class SpinloLoops : public SpinloTest {
 protected:
  void SetUp() override {
    SpinloTest::SetUp();
    probe = std::make_unique<TestClient>("watch");
    ASSERT_NE(probe->get(), nullptr);
  }
  void TearDown() override {
    probe.reset();
    SpinloTest::TearDown();
  }
  bool loaded(Pedal* p) {
    return within([&] {
      std::lock_guard<std::mutex> guard(state(p).control);
      return !state(p).loadedPath.empty();
    });
  }
  jack_transport_state_t watch(jack_position_t& position) const { return jack_transport_query(probe->get(), &position); }
  // Puts a stopped transport at bar 1 with `beats` a bar at `bpm`.
  void metre(int beats, double bpm = 120.0) {
    jack_position_t position = chainBarOnePosition(bpm);
    position.beats_per_bar = static_cast<float>(beats);
    // A reposition takes effect in a later JACK cycle, so the new metre is waited for; a player
    // loaded too early could still read the old one.
    jack_transport_reposition(probe->get(), &position);
    ASSERT_TRUE(eventually([&] {
      jack_position_t now{};
      watch(now);
      return static_cast<int>(now.beats_per_bar) == beats;
    }));
  }
  std::unique_ptr<TestClient> probe;
};

TEST_F(SpinloLoops, ALoopOnAStoppedTransportSetsItsTempoAndTheTransportFollowsIt) {
  ASSERT_TRUE(writeLevel("loop.wav", 0.4f, 2.0));
  Pedal* p = loadSpinlo();
  ASSERT_NE(p, nullptr);
  setMode(p, kLoop, 0, player::kFirstBar, player::kNextBarStop);
  chooseOnStick(p, 1);
  ASSERT_TRUE(loaded(p));
  tapFootswitch(p);
  jack_position_t position{};
  ASSERT_TRUE(eventually([&] { return watch(position) == JackTransportRolling; }));
  EXPECT_DOUBLE_EQ(position.beats_per_minute, 120.0) << "2.0 s in 4/4 is 4 beats at 120 bpm";
  EXPECT_DOUBLE_EQ(position.ticks_per_beat, 500000.0);
  EXPECT_EQ(chainLoopLength(chain), 96000u) << "the file's length in frames";
  EXPECT_EQ(std::atomic_ref<int>(p->usesTransport).load(), 1);

  // Three passes: the transport wraps at the loop's end and the loop plays on.
  int wraps = 0;
  jack_nframes_t last = 0;
  ASSERT_TRUE(eventually([&] {
    jack_position_t now{};
    watch(now);
    // Two periods of leeway past the loop's end, as the transport can be seen there before it has
    // jumped back.
    EXPECT_LT(now.frame, 96000u + 2 * 128u);
    // A frame lower than the one seen last means the transport has jumped back; two such jumps put
    // the loop in its third pass.
    if (now.frame < last) ++wraps;
    last = now.frame;
    pump();
    return wraps >= 2;
  }, 15000));
  EXPECT_EQ(playing(p), 1);
  EXPECT_FLOAT_EQ(heardAfter(4800), 0.4f);

  // Stop at the next bar: the LED blinks meanwhile, then the transport stops.
  ears.restart();
  tapFootswitch(p);
  std::vector<int> leds;
  ASSERT_TRUE(within([&] {
    if (leds.empty() || leds.back() != p->ledState) leds.push_back(p->ledState);
    return playing(p) == 0;
  }, 5000));
  EXPECT_GE(leds.size(), 2u) << "blinked while waiting for the bar";
  ASSERT_TRUE(eventually([&] { return watch(position) == JackTransportStopped; }));
  EXPECT_EQ(chainLoopLength(chain), kNoLoopLength);
  EXPECT_EQ(std::atomic_ref<int>(p->usesTransport).load(), 0);
}

TEST_F(SpinloLoops, ASecondReleaseStopsAtOnce) {
  ASSERT_TRUE(writeLevel("loop.wav", 0.4f, 2.0));
  Pedal* p = loadSpinlo();
  ASSERT_NE(p, nullptr);
  setMode(p, kLoop, 0, player::kFirstBar, player::kNextBarStop);
  chooseOnStick(p, 1);
  ASSERT_TRUE(loaded(p));
  tapFootswitch(p);
  ASSERT_TRUE(within([&] { return playing(p) == 1; }));
  // A bar is 2.0 s here, so the stop is asked for long before its end and the player is still
  // waiting when the second release comes.
  during(300);
  tapFootswitch(p);
  EXPECT_EQ(playing(p), 1) << "waits for the bar";
  tapFootswitch(p);
  EXPECT_EQ(playing(p), 0) << "the second release does not wait";
}

TEST_F(SpinloLoops, JoiningARunningTransportFitsTheFileToItsTempo) {
  ASSERT_TRUE(writeRamp(onStick("long.wav"), kRate, 360000));  // 7.5 s
  jack_transport_start(probe->get());
  jack_position_t position{};
  ASSERT_TRUE(eventually([&] { return watch(position) == JackTransportRolling; }));
  ASSERT_DOUBLE_EQ(position.beats_per_minute, 120.0);
  Pedal* p = loadSpinlo();
  ASSERT_NE(p, nullptr);
  setMode(p, kLoop, 0, player::kNextBarStart, player::kImmediate);
  chooseOnStick(p, 1);
  ASSERT_TRUE(loaded(p));
  tapFootswitch(p);
  {
    std::lock_guard<std::mutex> guard(state(p).control);
    // The speed is 120 / 128 = 0.9375, which stretches the file's 360000 frames to 360000 / 0.9375
    // = 384000.
    EXPECT_EQ(state(p).loopLength, 384000) << "16 beats at 128 bpm played at 120: 8 s";
    EXPECT_DOUBLE_EQ(al::rate(state(p).current), kRate * 0.9375);
  }
  // Waits for the bar, then plays at 120/128 of the file's speed.
  ASSERT_TRUE(within([&] { return ears.left(ears.filled() - 1) != 0.0f; }));
  const std::size_t from = ears.filled();
  ASSERT_TRUE(hear(kRate));
  // Mean rise per frame heard over about a second. The ramp rises by 1/1048576 a file frame, so
  // multiplied by 1048576 this gives file frames per output frame, the speed.
  const double step = (ears.left(ears.filled() - 1) - ears.left(from)) / static_cast<double>(ears.filled() - 1 - from);
  EXPECT_NEAR(step * 1048576.0, 0.9375, 0.001);
  tapFootswitch(p);
  EXPECT_EQ(playing(p), 0) << "an immediate stop";
}

TEST_F(SpinloLoops, TapsSetTheTempoOfAStoppedTransport) {
  ASSERT_TRUE(writeLevel("loop.wav", 0.4f, 2.0));
  for (int beats : {4, 3, 1}) {
    SCOPED_TRACE(beats);
    // An ASSERT inside metre() leaves just metre(), so its failure has to be passed on here. The
    // metre is set while the transport stands still, before the player takes taps.
    ASSERT_NO_FATAL_FAILURE(metre(beats));
    Pedal* p = loadSpinlo();
    ASSERT_NE(p, nullptr);
    setMode(p, kLoopTap);
    chooseOnStick(p, 1);
    ASSERT_TRUE(loaded(p));
    // The bar's taps are timed; the one after them starts the loop.
    std::vector<double> before, after;
    // One tap more than the bar has beats: in 4/4 that is five, about 300 ms apart, where the
    // first four set the tempo, near 60000 / 300 = 200 bpm, and the fifth starts the loop.
    for (int tap = 0; tap <= beats; ++tap) {
      if (tap > 0) during(300);
      // The clock is read on both sides of the press, so the moment the player took for the tap
      // lies between before and after.
      before.push_back(clockMs());
      footswitch(p, 0);
      after.push_back(clockMs());
      footswitch(p, 1);
      if (tap < beats) {
        EXPECT_EQ(playing(p), 0) << "tap " << tap;
      }
    }
    jack_position_t position{};
    ASSERT_TRUE(eventually([&] { return watch(position) == JackTransportRolling; }));
    ASSERT_TRUE(within([&] { return playing(p) == 1; }));
    EXPECT_EQ(playing(p), 1) << "the release after the starting tap is passed over";
    const int timed = beats >= 2 ? beats : 2;  // one beat a bar: the interval up to the starting tap
    // Bounds on the mean interval the player can have measured. With taps at 0, 300, 600 and 900
    // ms it is 900 / 3 = 300; the shortest possible interval gives the highest tempo allowed and
    // the longest the lowest.
    const double shortest = (before[static_cast<std::size_t>(timed - 1)] - after[0]) / (timed - 1);
    const double longest = (after[static_cast<std::size_t>(timed - 1)] - before[0]) / (timed - 1);
    EXPECT_GE(position.beats_per_minute, 60000.0 / longest - 0.01);
    EXPECT_LE(position.beats_per_minute, 60000.0 / shortest + 0.01);
    EXPECT_GT(chainLoopLength(chain), 0u);
    EXPECT_NE(chainLoopLength(chain), kNoLoopLength);
    // Stopped again for the next case.
    tapFootswitch(p);
    ASSERT_EQ(chainLoadPedal(chain, nullptr, 0), 0);
    ASSERT_TRUE(eventually([&] { return watch(position) == JackTransportStopped; }));
  }
}

// The longest silence between the first and the last frame heard.
std::size_t longestGap(const Ears& ears) {
  const std::vector<LevelRun> runs = runsOf(ears, 0, ears.filled());
  std::size_t gap = 0;
  for (std::size_t i = 1; i + 1 < runs.size(); ++i)
    if (runs[i].value == 0.0f) gap = std::max(gap, runs[i].length);
  return gap;
}

// A loop file that ends before 90 % of its loop starts again at once; one
// that ends later is silent until the next pass. The 2 s file loops in a
// bar at 120 bpm; the transport is then wrapped after six beats (so the
// file ends two beats before the wrap), and the loop's length put on either
// side of the file's 90 %.
TEST_F(SpinloLoops, ALoopFileEndingBeforeNineTenthsOfItsLoopStartsAgainAtOnce) {
  ASSERT_TRUE(writeLevel("loop.wav", 0.4f, 2.0));
  struct Case {
    const char* what;
    std::int64_t loopLength;
    bool startsAgain;
  };
  const Case cases[] = {{"the file fills 87 % of its loop", 110000, true}, {"it fills 96 %", 100000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pedal* p = loadSpinlo();
    ASSERT_NE(p, nullptr);
    setMode(p, kLoop, 0, player::kFirstBar, player::kImmediate);
    chooseOnStick(p, 1);
    ASSERT_TRUE(loaded(p));
    tapFootswitch(p);
    ASSERT_TRUE(within([&] { return playing(p) == 1; }));
    ASSERT_EQ(chainLoopLength(chain), 96000u) << "a bar at 120 bpm";
    chainSetLoopLength(chain, 144000);
    {
      std::lock_guard<std::mutex> guard(state(p).control);
      state(p).loopLength = c.loopLength;
    }
    // From a wrap after the change, two passes.
    jack_position_t position{};
    jack_nframes_t last = 0;
    ASSERT_TRUE(within([&] {
      watch(position);
      const bool wrapped = position.frame < last;
      last = position.frame;
      return wrapped;
    }));
    ears.restart();
    ASSERT_TRUE(hear(144000 + 9600));  // a pass, and into the next
    if (c.startsAgain) {
      EXPECT_LT(longestGap(ears), 1024u) << "at most a period or two, the end handled in the next";
    } else {
      EXPECT_GE(longestGap(ears), 40000u) << "silent from its end (96000) to the wrap (144000)";
    }
    tapFootswitch(p);
    ASSERT_EQ(chainLoadPedal(chain, nullptr, 0), 0);
    ASSERT_TRUE(eventually([&] { return watch(position) == JackTransportStopped; }));
  }
}

// Taps further apart than a second start the count again: after one tap the
// player's timer counts its second down (5 ms a tick), the count goes, and
// only the fifth of the taps that follow starts the loop.
TEST_F(SpinloLoops, TapsFurtherApartThanASecondStartTheCountAgain) {
  ASSERT_TRUE(writeLevel("loop.wav", 0.4f, 2.0));
  ASSERT_NO_FATAL_FAILURE(metre(4));
  Pedal* p = loadSpinlo();
  ASSERT_NE(p, nullptr);
  setMode(p, kLoopTap);
  chooseOnStick(p, 1);
  ASSERT_TRUE(loaded(p));
  auto taps = [&] {
    std::lock_guard<std::mutex> guard(state(p).control);
    return std::make_pair(state(p).tapCount, state(p).tapCountdown);
  };
  tapFootswitch(p);
  EXPECT_EQ(taps(), std::make_pair(1, 1000));
  ASSERT_TRUE(within([&] { return taps().first == 0; }, 30000)) << "the count went";
  EXPECT_EQ(taps().second, 0) << "once the countdown ran out";
  for (int tap = 1; tap <= 4; ++tap) {
    during(100);
    tapFootswitch(p);
  }
  EXPECT_EQ(taps().first, 4);
  EXPECT_EQ(playing(p), 0) << "four taps are the bar's timed beats";
  during(100);
  tapFootswitch(p);
  jack_position_t position{};
  ASSERT_TRUE(eventually([&] { return watch(position) == JackTransportRolling; }));
  ASSERT_TRUE(within([&] { return playing(p) == 1; }));
}

// Per period, the transport's bar and beat and whether the player sounded:
// it listens to the player's output, so it runs after it in each period.
class BarWatch {
 public:
  struct Period {
    int bar = 0;
    int beat = 0;
    bool sounded = false;
  };
  ~BarWatch() {
    if (client_ != nullptr) jackClientClose(client_);
  }
  bool open(const std::string& player) {
    client_ = jackClientOpen("barwatch");
    if (client_ == nullptr) return false;
    in_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    return jackClientSetProcess(client_, &BarWatch::process, this) == 0 && jackClientActivate(client_) == 0 &&
           jack_connect(client_, (player + ":out1").c_str(), "barwatch:in") == 0;
  }
  // Forgets what it logged; returns once the next period has started the
  // log afresh.
  void restart() {
    restartAsked_ = true;
    eventually([&] { return !restartAsked_.load(); });
  }
  std::vector<Period> periods() const {
    return std::vector<Period>(log_.begin(), log_.begin() + static_cast<std::ptrdiff_t>(count_.load()));
  }

 private:
  static constexpr std::size_t kCapacity = 8192;
  // Real-time.
  static int process(jack_nframes_t n, void* self) {
    auto* w = static_cast<BarWatch*>(self);
    if (w->restartAsked_.load()) {
      w->count_ = 0;
      w->restartAsked_ = false;
    }
    const std::size_t at = w->count_.load();
    if (at >= kCapacity) return 0;
    jack_position_t pos;
    jack_transport_query(w->client_, &pos);
    const auto* in = static_cast<const float*>(jack_port_get_buffer(w->in_, n));
    w->log_[at] = {pos.bar, pos.beat, in[0] != 0.0f || in[n - 1] != 0.0f};
    w->count_.store(at + 1);
    return 0;
  }
  jack_client_t* client_ = nullptr;
  jack_port_t* in_ = nullptr;
  std::array<Period, kCapacity> log_{};
  std::atomic<std::size_t> count_{0};
  std::atomic<bool> restartAsked_{false};
};

// Joining a rolling loop of two bars in its first bar's first beat: with
// the start trigger FIRST BAR the file waits for the loop's next pass, with
// NEXT BAR for the next bar, and comes in on the bar's first beat, not in
// the beat under way. A pedal of the test keeps the transport's loop going.
TEST_F(SpinloLoops, AJoinWaitsForTheLoopsFirstBarOrTheNextBar) {
  ASSERT_TRUE(writeLevel("loop.wav", 0.4f, 2.0));
  FakePedal looper("looper", PEDAL_KIND_EXTRA);
  looper.pedal.usesTransport = 1;
  PlacedPedal placed(chain, 5, &looper.pedal);
  chainSetLoopLength(chain, 2 * 96000);  // two bars at 120 bpm
  jack_position_t bar1 = chainBarOnePosition(120.0);
  jack_transport_reposition(probe->get(), &bar1);
  jack_transport_start(probe->get());
  struct Case {
    const char* what;
    int trigger;
    bool waitsForTheFirstBar;
  };
  const Case cases[] = {{"FIRST BAR", player::kFirstBar, true}, {"NEXT BAR", player::kNextBarStart, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pedal* p = loadSpinlo(0);
    ASSERT_NE(p, nullptr);
    setMode(p, kLoop, 0, c.trigger, player::kImmediate);
    chooseOnStick(p, 1);
    ASSERT_TRUE(loaded(p));
    BarWatch bars;
    ASSERT_TRUE(bars.open(p->clientName));
    // In the loop's first bar.
    jack_position_t position{};
    ASSERT_TRUE(eventually([&] { return watch(position) == JackTransportRolling && position.bar == 2; }, 20000));
    ASSERT_TRUE(eventually([&] { return watch(position) == JackTransportRolling && position.bar == 1; }, 20000));
    bars.restart();
    tapFootswitch(p);  // the file is open already: it joins at once
    ASSERT_TRUE(within([&] {
      const std::vector<BarWatch::Period> log = bars.periods();
      return std::any_of(log.begin(), log.end(), [](const BarWatch::Period& e) { return e.sounded; });
    }, 20000));
    // The bar starts after the join, and where the file came in.
    const std::vector<BarWatch::Period> log = bars.periods();
    ASSERT_FALSE(log.empty());
    ASSERT_EQ(log.front().bar, 1) << "joined in the loop's last bar: the two triggers cannot be told apart";
    int barStarts = 0;
    int previousBar = log.front().bar;
    for (const BarWatch::Period& e : log) {
      if (e.bar != previousBar) ++barStarts;
      previousBar = e.bar;
      if (!e.sounded) continue;
      EXPECT_EQ(e.beat, 1) << "on a bar's first beat";
      EXPECT_GE(barStarts, 1) << "not in the bar under way";
      if (c.waitsForTheFirstBar) {
        EXPECT_EQ(e.bar, 1) << "the loop's next pass";
      } else {
        EXPECT_EQ(barStarts, 1) << "the first bar start after the join, bar " << e.bar;
      }
      break;
    }
    tapFootswitch(p);
    ASSERT_EQ(chainLoadPedal(chain, nullptr, 0), 0);
  }
  jack_transport_stop(probe->get());
}

TEST(SpinloTempo, TheFileTempoAndTheFitToARunningTempo) {
  EXPECT_DOUBLE_EQ(player::lengthToBpm(2.0, 4), 120.0);
  struct Search {
    double seconds;
    int beatsPerBar;
    double tempo;
  };
  // Other beat counts are tried when one bar does not fit: 4.0 s taken as 8 beats is 120 bpm, not
  // 60; 1.0 s as 2 beats is 120, not 240; 60 s as 16 beats is 16. A file with no length, or 33
  // beats a bar, gives 0.
  for (const Search& s : {Search{2.0, 4, 120.0}, Search{4.0, 4, 120.0}, Search{1.0, 4, 120.0}, Search{3.0, 3, 120.0},
                          Search{2.0, 3, 90.0}, Search{0.1, 4, 9600.0}, Search{60.0, 4, 16.0},
                          Search{2.0, 33, 0.0}, Search{0.0, 4, 0.0}})
    EXPECT_DOUBLE_EQ(player::searchTempo(s.seconds, s.beatsPerBar), s.tempo) << s.seconds << " s, " << s.beatsPerBar;

  // 4, 8 and 16 beats in 7.5 s are 32, 64 and 128 bpm; 128 is the first that reaches 90, three
  // quarters of the running 120.
  const player::LoopFit fit = player::fitLoop(7.5, 360000, 48000, 4, 120.0, 48000);
  EXPECT_EQ(fit.beats, 16);
  EXPECT_DOUBLE_EQ(fit.fileTempo, 128.0);
  EXPECT_DOUBLE_EQ(fit.speed, 0.9375);
  EXPECT_EQ(fit.loopFrames, 384000);
  const player::LoopFit odd = player::fitLoop(9.0, 396900, 44100, 3, 120.0, 48000);
  EXPECT_EQ(odd.beats, 24) << "3, 6, 12, 24 beats: 160 bpm is the first at three quarters of 120";
  EXPECT_DOUBLE_EQ(odd.fileTempo, 160.0);
  EXPECT_EQ(player::fitLoop(2.0, 96000, 48000, 4, 0.0, 48000).loopFrames, -1) << "no tempo";
}

// --- The browser -----------------------------------------------------------

class SpinloBrowser : public SpinloTest {
 protected:
  static std::vector<std::string> shown(Pedal* p) {
    GdkLock gdk;
    GtkStompa* w = GTK_STOMPA(p->widget);
    return std::vector<std::string>(w->program_texts, w->program_texts + w->program_count);
  }
  static std::string listTitle(Pedal* p) {
    GdkLock gdk;
    return GTK_STOMPA(p->widget)->list_title;
  }
};

TEST_F(SpinloBrowser, SourcesFoldersAndAudioFiles) {
  const std::string stick = env.home().usbRoot();
  fs::create_directories(stick + "/B");
  fs::create_directories(stick + "/B/inner");
  for (const char* name : {"x.WAV", "ab.mp3", "y.txt", ".mp3", "B/deep.ogg"}) env.home().writeFile(stick + "/" + name, "x");
  Pedal* p = loadSpinlo();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(shown(p), (std::vector<std::string>{"USB", "INTERNAL"}));
  EXPECT_EQ(listTitle(p), "SOURCE");
  EXPECT_EQ(editButton(p, 4, 0), 0) << "a select without a move opens the settings, as on every pedal";
  clickEdit(p, 1);
  clickEdit(p, 0);
  EXPECT_EQ(editButton(p, 4, 0), 1) << "the source moved to takes the select button";
  EXPECT_EQ(editButton(p, 4, 1), 1);
  EXPECT_EQ(shown(p), (std::vector<std::string>{"..", "<B>", "ab", "x"}));
  EXPECT_EQ(listTitle(p), "USB");
  {
    std::lock_guard<std::mutex> guard(state(p).control);
    EXPECT_EQ(state(p).entries, (std::vector<std::string>{"..", "<B>", "ab.mp3", "x.WAV"}));
    EXPECT_EQ(state(p).folderCount, 2);
    EXPECT_EQ(state(p).fileCount, 2);
  }
  // Into B and out again; ".." at the stick's root goes back to the sources.
  EXPECT_EQ(editButton(p, 1, 0), 0);
  EXPECT_EQ(editButton(p, 1, 1), 1);
  clickEdit(p, 4);
  EXPECT_EQ(shown(p), (std::vector<std::string>{"..", "<inner>", "deep"}));
  EXPECT_EQ(listTitle(p), "B");
  clickEdit(p, 4);  // ".."
  EXPECT_EQ(shown(p), (std::vector<std::string>{"..", "<B>", "ab", "x"}));
  clickEdit(p, 4);  // ".." at the root
  EXPECT_EQ(shown(p), (std::vector<std::string>{"USB", "INTERNAL"}));

  // The stick taken out: the next listing falls back to the sources.
  clickEdit(p, 4);
  fs::remove_all(stick + "/B");
  clickEdit(p, 1);
  clickEdit(p, 4);  // <B> is gone
  EXPECT_EQ(shown(p), (std::vector<std::string>{"USB", "INTERNAL"}));

  // A file started, the select button is the host's again; the internal
  // drive is the data folder's wine drive.
  openSource(p, 0);
  clickEdit(p, 1);
  clickEdit(p, 4);  // ab.mp3: chosen
  EXPECT_EQ(editButton(p, 4, 0), 0) << "a select after a file started opens the settings";
  clickEdit(p, 0);
  clickEdit(p, 4);  // ".." at the root
  fs::create_directories(APP_PREFIX + "/wine/dosdevices/c:/Loops");
  openSource(p, 1);
  EXPECT_EQ(shown(p), (std::vector<std::string>{"..", "<Loops>"}));
  EXPECT_EQ(listTitle(p), "INTERNAL") << "not the drive letter of the folder it is";
}

// The second source, INTERNAL, is the wine drive C: of the data folder:
// listed, entered and played from like the stick.
TEST_F(SpinloBrowser, TheWineDriveIsTheSecondSource) {
  const std::string drive = env.home().appPrefix() + "/wine/dosdevices/c:";
  fs::create_directories(drive + "/Music");
  ASSERT_TRUE(writeAudioFile(drive + "/Music/song.wav", AudioFormat::kWavFloat, kRate, 2, kRate / 2,
                             [](std::int64_t, int) { return 0.3f; }));
  Pedal* p = loadSpinlo();
  ASSERT_NE(p, nullptr);
  clickEdit(p, 1);  // down to "INTERNAL"
  clickEdit(p, 4);
  EXPECT_EQ(listTitle(p), "INTERNAL");
  EXPECT_EQ(shown(p), (std::vector<std::string>{"..", "<Music>"}));
  {
    std::lock_guard<std::mutex> guard(state(p).control);
    EXPECT_EQ(state(p).rootFolder, drive);
  }
  clickEdit(p, 1);
  clickEdit(p, 4);
  EXPECT_EQ(shown(p), (std::vector<std::string>{"..", "song"}));
  EXPECT_EQ(listTitle(p), "MUSIC");
  clickEdit(p, 1);
  clickEdit(p, 4);  // chosen: in SINGLE it plays
  EXPECT_FLOAT_EQ(heardAfter(4800), 0.3f);
  ASSERT_TRUE(within([&] { return playing(p) == 0; }));
  clickEdit(p, 0);
  clickEdit(p, 0);
  clickEdit(p, 4);  // ".." up to the drive's root
  clickEdit(p, 4);  // ".." at the root
  EXPECT_EQ(shown(p), (std::vector<std::string>{"USB", "INTERNAL"}));
}

TEST_F(SpinloBrowser, HoldingDownScrollsOnAfterAPause) {
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(writeLevel("f" + std::to_string(100 + i) + ".wav", 0.1f, 0.01));
  Pedal* p = loadSpinlo();
  ASSERT_NE(p, nullptr);
  openSource(p, 0);
  auto cursor = [&] {
    std::lock_guard<std::mutex> guard(state(p).control);
    return state(p).cursor;
  };
  const int start = cursor();
  editButton(p, 1, 0);  // held
  EXPECT_EQ(cursor(), start + 1) << "one step at once";
  // The next step waits for the pause (counted in the player's 5 ms ticks,
  // however late a busy machine runs them), then one every fourth tick.
  ASSERT_TRUE(within([&] { return cursor() >= start + 2; }, 30000));
  {
    std::lock_guard<std::mutex> guard(state(p).control);
    EXPECT_GE(std::abs(state(p).scrollRepeat), 120) << "a repeat before 600 ms of holding";
  }
  ASSERT_TRUE(within([&] { return cursor() >= start + 8; }, 30000));
  editButton(p, 1, 1);
  const int released = cursor();
  during(100);
  EXPECT_LE(cursor(), released + 1) << "scrolling goes on after the release";
}

TEST_F(SpinloBrowser, TheBoardKeepsTheModeTheTriggersAndTheFile) {
  ASSERT_TRUE(writeLevel("a.wav", 0.1f, 0.5));
  ASSERT_TRUE(writeLevel("b.wav", 0.2f, 0.5));
  Pedal* p = loadSpinlo();
  ASSERT_NE(p, nullptr);
  setMode(p, kLoopTap, 1, 1, 1);
  chooseOnStick(p, 2);
  ASSERT_TRUE(within([&] {
    std::lock_guard<std::mutex> guard(state(p).control);
    return state(p).loadedPath == onStick("b.wav");
  }));
  xmlNode* slot = xmlNewNode(nullptr, reinterpret_cast<const xmlChar*>("Slot"));
  pedalSaveDefaultProgramToXML(p, slot);
  pedalSaveDefaultProgramToXML(p, slot);
  xmlNode* program = xmlGetLastChild(slot);
  ASSERT_NE(program, nullptr);
  ASSERT_EQ(program, slot->children) << "one element, however often saved";
  auto attribute = [&](const char* name) {
    xmlChar* value = xmlGetProp(program, reinterpret_cast<const xmlChar*>(name));
    std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "(none)";
    xmlFree(value);
    return text;
  };
  EXPECT_EQ(attribute("cur_mode"), "4");
  EXPECT_EQ(attribute("xfade"), "1");
  EXPECT_EQ(attribute("start_mode"), "1");
  EXPECT_EQ(attribute("stop_mode"), "1");
  EXPECT_EQ(attribute("loaded_file"), onStick("b.wav"));
  // The saved node belongs to the test, so it outlives the player that wrote it and can be given
  // to a new one.
  ASSERT_EQ(chainLoadPedal(chain, nullptr, 0), 0);

  // A new player takes it back: the folder, the file at the cursor, nothing playing.
  Pedal* q = loadSpinlo();
  ASSERT_NE(q, nullptr);
  // The saved 1 is replaced by 7, which is no stop trigger; the new player must stay at 0 for that
  // field and still take the others.
  xmlSetProp(program, reinterpret_cast<const xmlChar*>("stop_mode"), reinterpret_cast<const xmlChar*>("7"));
  pedalLoadDefaultProgramFromXML(q, program);
  ASSERT_TRUE(within([&] { return GTK_STOMPA(q->widget)->program_count == 3; }));
  EXPECT_EQ(shown(q), (std::vector<std::string>{"..", "a", "b"}));
  {
    GdkLock gdk;
    EXPECT_EQ(stompa_get_cur_program(GTK_STOMPA(q->widget)), 2);
  }
  std::lock_guard<std::mutex> guard(state(q).control);
  EXPECT_EQ(state(q).mode, kLoopTap);
  EXPECT_EQ(state(q).crossfade, 1);
  EXPECT_EQ(state(q).startTrigger, 1);
  EXPECT_EQ(state(q).stopTrigger, 0) << "a choice that does not exist is not taken";
  EXPECT_EQ(state(q).cursor, 2);
  EXPECT_EQ(q->edited, 1);
  EXPECT_EQ(playing(q), 0);
  xmlFreeNode(slot);
}

}  // namespace
}  // namespace kelvo::test
