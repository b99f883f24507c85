// The tap tempo loaded into a real chain on a private server: taps on its
// footswitch (at times the test chooses) set the transport's tempo and
// start it, the set tempo starts and stops it, MIDI Machine Control and
// real-time messages played into its "midi-in" through a real JACK port do
// the same, and the beat flashes on its picture.
#include <libxml/tree.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "extras/dezivuro/tikka.h"
#include "tests/extras/midi_clients.h"
#include "tests/extras/module_fixture.h"

namespace kelvo::test {
namespace {

const std::string kTikka = "extra:Tikka/Tikka.ex";
constexpr double kFramesPerBeatAt120 = 48000 * 0.5;

// The taps' clock, in the test's hands.
std::atomic<double> tapClockMs{0.0};
double tapClock() { return tapClockMs.load(); }

class TikkaTest : public ModuleTest {
 protected:
  static tikka::TapTempo& state(Pedal* p) { return tikka::tikkaOf(p); }

  Pedal* loadTikka(int at = 0) {
    Pedal* p = load(kTikka, at);
    if (p != nullptr) state(p).clock = tapClock;
    return p;
  }
  static int footswitch(Pedal* p, int released) {
    GdkLock gdk;
    return pedalMainButtonHandler(p, released);
  }
  // A press and a release at `ms` on the taps' clock; the press's result.
  static int tapAt(Pedal* p, double ms) {
    tapClockMs = ms;
    const int pressed = footswitch(p, 0);
    footswitch(p, 1);
    return pressed;
  }
  jack_transport_state_t transport(jack_position_t& position) const {
    return jack_transport_query(chain->client.get(), &position);
  }
  bool rolling() const {
    jack_position_t position;
    return transport(position) == JackTransportRolling;
  }
  bool transportStopped() const {
    jack_position_t position;
    return transport(position) == JackTransportStopped;
  }
  // The settings a board keeps for the pedal, as a board load gives them.
  static void loadSettings(Pedal* p, int tempoInput, int bpm, int blink = 0) {
    xmlNode* element = xmlNewNode(nullptr, reinterpret_cast<const xmlChar*>("UserProgram"));
    for (const auto& [name, value] : {std::pair{"tempo_input", tempoInput}, {"bpm", bpm}, {"blink_led", blink}})
      xmlNewProp(element, reinterpret_cast<const xmlChar*>(name),
                 reinterpret_cast<const xmlChar*>(std::to_string(value).c_str()));
    GdkLock gdk;
    pedalLoadDefaultProgramFromXML(p, element);
    xmlFreeNode(element);
  }
  static bool barAndBeatFollowTheFrameAt120(const jack_position_t& position) {
    const auto beats = static_cast<long>(std::floor(position.frame / kFramesPerBeatAt120));
    const double intoBeat = position.frame - beats * kFramesPerBeatAt120;
    if (intoBeat < 256 || intoBeat > kFramesPerBeatAt120 - 256) return true;  // a beat's edge: either reads true
    return position.bar == 1 + beats / 4 && position.beat == 1 + beats % 4;
  }
};

TEST_F(TikkaTest, TheFifthTapOfABarSetsTheTempoAndStartsTheTransportAtBarOne) {
  Pedal* p = loadTikka();
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->clientName, "extra_DezIvuro");
  EXPECT_STREQ(p->title, "Tikka");
  ASSERT_NE(reinterpret_cast<ExtraPedal*>(p)->jackClient, nullptr);
  EXPECT_EQ(pedalList(p), std::vector<std::string>{"120 bpm"});
  ASSERT_TRUE(transportStopped());

  // 4/4: four timed taps, and the fifth sets the tempo; the counted ones
  // are taken by the pedal only once the transport rolls.
  for (double at : {0.0, 500.0, 1000.0, 1500.0}) EXPECT_EQ(tapAt(p, at), 0) << at;
  EXPECT_EQ(state(p).tapCount, 4);
  EXPECT_EQ(tapAt(p, 2000.0), 0);
  EXPECT_EQ(state(p).tapCount, 0);
  ASSERT_TRUE(eventually([&] { return rolling(); }));
  jack_position_t position;
  transport(position);
  ASSERT_NE(position.valid & JackPositionBBT, 0);
  EXPECT_DOUBLE_EQ(position.beats_per_minute, 120.0);
  EXPECT_DOUBLE_EQ(position.ticks_per_beat, 500000.0);
  EXPECT_TRUE(barAndBeatFollowTheFrameAt120(position))
      << "frame " << position.frame << ": bar " << position.bar << " beat " << position.beat;
  EXPECT_EQ(state(p).ticksPerBeat.load(), 500000);

  // Rolling: the counted taps are the pedal's (the host leaves the press
  // alone), and the fifth tap is beat 1 of the bar under way.
  ASSERT_TRUE(eventually([&] {
    jack_position_t now;
    transport(now);
    return now.bar >= 2;
  }));
  for (double at : {5000.0, 5600.0, 6200.0, 6800.0}) EXPECT_EQ(tapAt(p, at), 1) << at;
  transport(position);
  const int32_t barOfTheTap = position.bar;
  EXPECT_EQ(tapAt(p, 7400.0), 0);
  ASSERT_TRUE(eventually([&] {
    jack_position_t now;
    transport(now);
    return now.beats_per_minute == 100.0;
  }));
  transport(position);
  EXPECT_EQ(position.ticks_per_beat, 600000.0);
  EXPECT_GE(position.bar, barOfTheTap) << "the bar goes on; only the beat starts again";
  EXPECT_TRUE(eventually([&] { return rolling(); })) << "rolling on after the move";
}

TEST_F(TikkaTest, AGapOfOverASecondStartsTheTapsOver) {
  Pedal* p = loadTikka();
  ASSERT_NE(p, nullptr);
  tapAt(p, 0.0);
  tapAt(p, 500.0);
  EXPECT_EQ(state(p).tapCount, 2);
  // The timer counts the second down; the taps are forgotten when it ends.
  ASSERT_TRUE(within([&] { return state(p).tapCount == 0; }));
  // Counted from the last two taps on, the tempo would be 60000 / 700.
  for (double at : {1600.0, 2100.0, 2600.0, 3100.0, 3600.0}) tapAt(p, at);
  ASSERT_TRUE(eventually([&] { return rolling(); }));
  jack_position_t position;
  transport(position);
  EXPECT_DOUBLE_EQ(position.beats_per_minute, 120.0);
}

TEST_F(TikkaTest, ALoopBlocksTheTapsAndAHoldClearsItAndStops) {
  Pedal* p = loadTikka();
  ASSERT_NE(p, nullptr);
  // A looping pedal of the board holds the transport to its length.
  std::atomic_ref<int>(p->usesTransport).store(1);
  chainSetLoopLength(chain, 96000);
  jack_position_t start = chainBarOnePosition();
  jack_transport_reposition(chain->client.get(), &start);
  jack_transport_start(chain->client.get());
  ASSERT_TRUE(eventually([&] { return rolling(); }));

  EXPECT_EQ(footswitch(p, 0), 1) << "rolling: the host does not take the press";
  EXPECT_EQ(state(p).tapCount, 0) << "no tap counted while the loop sets the tempo";
  // Held: after 600 ms of the timer the loop is gone and the transport stops.
  ASSERT_TRUE(within([&] { return transportStopped(); }));
  EXPECT_EQ(chainLoopLength(chain), kNoLoopLength);
  EXPECT_EQ(state(p).hold, -1);
  EXPECT_EQ(footswitch(p, 1), 0);
}

TEST_F(TikkaTest, InBpmInputTheReleaseStartsAtTheSetTempoAndStops) {
  Pedal* p = loadTikka();
  ASSERT_NE(p, nullptr);
  loadSettings(p, tikka::kBpm, 90);
  EXPECT_EQ(pedalList(p), std::vector<std::string>{"90 bpm"});
  EXPECT_EQ(footswitch(p, 0), 0);
  EXPECT_EQ(footswitch(p, 1), 0);
  ASSERT_TRUE(eventually([&] { return rolling(); }));
  jack_position_t position;
  transport(position);
  EXPECT_DOUBLE_EQ(position.beats_per_minute, 90.0);
  EXPECT_DOUBLE_EQ(position.ticks_per_beat, 666666.0);
  footswitch(p, 0);
  footswitch(p, 1);
  ASSERT_TRUE(eventually([&] { return transportStopped(); }));

  // What the board keeps of it.
  xmlNode* slot = xmlNewNode(nullptr, reinterpret_cast<const xmlChar*>("Slot"));
  pedalSaveDefaultProgramToXML(p, slot);
  pedalSaveDefaultProgramToXML(p, slot);
  ASSERT_NE(slot->children, nullptr);
  EXPECT_EQ(slot->children->next, nullptr) << "one element, however often saved";
  xmlNode* saved = slot->children;
  for (const auto& [name, value] : {std::pair{"blink_led", "0"}, {"tempo_input", "1"}, {"bpm", "90"}}) {
    xmlChar* text = xmlGetProp(saved, reinterpret_cast<const xmlChar*>(name));
    EXPECT_STREQ(reinterpret_cast<const char*>(text), value) << name;
    xmlFree(text);
  }
  xmlFreeNode(slot);
}

TEST_F(TikkaTest, MachineControlAndRealTimeMessagesStartAndStopTheTransport) {
  Pedal* p = loadTikka();
  ASSERT_NE(p, nullptr);
  loadSettings(p, tikka::kTap, 150);
  MidiSender keys;
  ASSERT_TRUE(keys.open("keys"));
  ASSERT_TRUE(keys.connect(std::string(p->clientName) + ":midi-in"));

  struct Case {
    const char* what;
    std::vector<TimedMidi> period;
    bool rollingAfter;
  };
  const std::vector<unsigned char> noteOn = {0x90, 60, 100};
  const Case cases[] = {
      {"MMC play, all devices, mid-period", {{37, {0xF0, 0x7F, 0x7F, 0x06, 0x02, 0xF7}}}, true},
      {"Stop at the period's end", {{127, {0xFC}}}, false},
      {"Start after a note", {{0, noteOn}, {90, {0xFA}}}, true},
      {"MMC stop to device 16", {{64, {0xF0, 0x7F, 0x10, 0x06, 0x01, 0xF7}}}, false},
      {"Continue", {{5, {0xFB}}}, true},
      {"MMC deferred play is no stop", {{12, {0xF0, 0x7F, 0x7F, 0x06, 0x03, 0xF7}}}, true},
      {"a clock tick changes nothing", {{3, {0xF8}}}, true},
      {"MMC stop after other events", {{0, noteOn}, {1, {0xF8}}, {100, {0xF0, 0x7F, 0x7F, 0x06, 0x01, 0xF7}}}, false},
      {"a non-real-time universal message is no play", {{8, {0xF0, 0x7E, 0x7F, 0x06, 0x02, 0xF7}}}, false},
      {"MMC play", {{0, {0xF0, 0x7F, 0x01, 0x06, 0x02, 0xF7}}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(keys.send(c.period), 0u);
    // The transport takes a start or stop in at the next cycle: two empty
    // periods later it has.
    ASSERT_NE(keys.send({}), 0u);
    ASSERT_NE(keys.send({}), 0u);
    EXPECT_EQ(rolling(), c.rollingAfter);
    if (c.rollingAfter) {
      jack_position_t position;
      transport(position);
      EXPECT_DOUBLE_EQ(position.beats_per_minute, 150.0) << "the pedal's tempo";
      EXPECT_DOUBLE_EQ(position.ticks_per_beat, 400000.0);
    }
  }
}

// A loop on the board leads the transport: a start from the pedal or from
// MIDI neither restarts it under the loop nor puts the pedal's tempo on it.
TEST_F(TikkaTest, WhileALoopSetsTheLengthAStartKeepsTheLoopsTransport) {
  Pedal* p = loadTikka();
  ASSERT_NE(p, nullptr);
  loadSettings(p, tikka::kBpm, 150);
  MidiSender keys;
  ASSERT_TRUE(keys.open("keys"));
  ASSERT_TRUE(keys.connect(std::string(p->clientName) + ":midi-in"));
  // The looper's way: its loop of two 90 bpm bars is the transport's length.
  std::atomic_ref<int>(p->usesTransport).store(1);
  chainSetLoopLength(chain, 128000);
  jack_position_t start = chainBarOnePosition();
  start.beats_per_minute = 90.0;
  start.ticks_per_beat = 666666.0;
  jack_transport_reposition(chain->client.get(), &start);
  jack_transport_start(chain->client.get());
  ASSERT_TRUE(eventually([&] {
    jack_position_t now;
    return transport(now) == JackTransportRolling && now.frame > 48000;
  }));

  for (unsigned char status : {0xFA, 0xFB}) {
    SCOPED_TRACE(static_cast<int>(status));
    jack_position_t before;
    transport(before);
    ASSERT_NE(keys.send({{10, {status}}}), 0u);
    ASSERT_NE(keys.send({}), 0u);
    ASSERT_NE(keys.send({}), 0u);
    jack_position_t after;
    ASSERT_EQ(transport(after), JackTransportRolling);
    EXPECT_DOUBLE_EQ(after.beats_per_minute, 90.0);
    // Moving on from where it was, or wrapped at the loop's end: never back
    // to a bar 1 of its own in the middle of the loop.
    EXPECT_TRUE(after.frame > before.frame || before.frame + 4096 > 128000)
        << "frame " << before.frame << " then " << after.frame;
  }

  // The footswitch stops it and starts it again at the loop's tempo.
  footswitch(p, 0);
  footswitch(p, 1);
  ASSERT_TRUE(eventually([&] { return transportStopped(); }));
  footswitch(p, 0);
  footswitch(p, 1);
  ASSERT_TRUE(eventually([&] { return rolling(); }));
  jack_position_t position;
  transport(position);
  EXPECT_DOUBLE_EQ(position.beats_per_minute, 90.0);
  EXPECT_EQ(chainLoopLength(chain), 128000u);

  // The loop cleared: the pedal's own tempo again.
  chainSetLoopLength(chain, kNoLoopLength);
  footswitch(p, 0);
  footswitch(p, 1);
  ASSERT_TRUE(eventually([&] { return transportStopped(); }));
  ASSERT_NE(keys.send({{0, {0xFA}}}), 0u);
  ASSERT_TRUE(eventually([&] { return rolling(); }));
  transport(position);
  EXPECT_DOUBLE_EQ(position.beats_per_minute, 150.0);
}

// The board's MIDI clock follows the transport this pedal drives: Start,
// then a Timing Clock every 1/24 beat of the tempo it set.
TEST_F(TikkaTest, TheTempoItSetsClocksTheBoardsMidiOutput) {
  Pedal* p = loadTikka();
  ASSERT_NE(p, nullptr);
  MidiRecorder clock;
  ASSERT_TRUE(clock.open("clock", {"in"}));
  ASSERT_TRUE(clock.connect("master:clock", "in"));
  chain->midiClockOutput = 1;
  struct Case {
    const char* what;
    int bpm;
    jack_nframes_t framesPerTick;
  };
  for (const Case& c : {Case{"taps at 120 bpm", 120, 1000}, Case{"90 bpm set", 90, 1333}}) {
    SCOPED_TRACE(c.what);
    const std::size_t from = clock.mark();
    if (c.bpm == 120) {
      for (double at : {0.0, 500.0, 1000.0, 1500.0, 2000.0}) tapAt(p, at);
    } else {
      loadSettings(p, tikka::kBpm, c.bpm);
      footswitch(p, 0);
      footswitch(p, 1);
    }
    std::vector<std::uint64_t> ticks;
    bool started = false;
    ASSERT_TRUE(eventually([&] {
      ticks.clear();
      for (const HeardMidi& e : clock.since(from)) {
        if (e.bytes == std::vector<unsigned char>{0xFA}) started = true;
        if (started && e.bytes == std::vector<unsigned char>{0xF8}) ticks.push_back(e.frame);
      }
      return ticks.size() >= 12;
    }, 20000));
    // A period the recorder missed on a busy machine makes one gap look
    // wrong, never most of them.
    std::vector<std::uint64_t> gaps;
    for (std::size_t i = 1; i < ticks.size(); ++i) gaps.push_back(ticks[i] - ticks[i - 1]);
    std::sort(gaps.begin(), gaps.end());
    EXPECT_EQ(gaps[gaps.size() / 2], c.framesPerTick);
    footswitch(p, 0);
    footswitch(p, 1);
    if (c.bpm == 120) {  // in TAP input the release does not stop: a hold does
      jack_transport_stop(chain->client.get());
    }
    ASSERT_TRUE(eventually([&] { return transportStopped(); }));
  }
  clock.close();
}

TEST_F(TikkaTest, WithoutAMasterClientNothingDrivesATransportAndNothingBreaks) {
  hostContext.masterClient = nullptr;
  Pedal* p = loadTikka();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<ExtraPedal*>(p)->jackClient, nullptr) << "no MIDI either";
  EXPECT_EQ(state(p).transport, nullptr);
  EXPECT_EQ(pedalList(p), std::vector<std::string>{"120 bpm"});
  for (double at : {0.0, 400.0, 800.0, 1200.0, 1600.0}) EXPECT_EQ(tapAt(p, at), 0);
  EXPECT_DOUBLE_EQ(state(p).tempo.load(), 150.0) << "the taps still count";
  // A hold that would clear a loop, and a release that would start the
  // set tempo.
  footswitch(p, 0);
  ASSERT_TRUE(within([&] { return state(p).hold == -1; }));
  loadSettings(p, tikka::kBpm, 100);
  footswitch(p, 1);
  pump();
  EXPECT_TRUE(transportStopped()) << "the board's transport is not this pedal's to move";
}

class TikkaPages : public TikkaTest {
 protected:
  bool withWindow() const override { return true; }
  static std::vector<std::string> rowTexts(Pedal* p) {
    std::vector<std::string> texts;
    for (GtkWidget* b : state(p).table.buttons) texts.push_back(label(b));
    return texts;
  }
  static cairo_surface_t* shownPicture(Pedal* p) {
    GdkLock gdk;
    return GTK_STOMPA(p->widget)->screenshot;
  }
};

TEST_F(TikkaPages, TheEditorSetsTheInputTheTempoWithinItsRangeAndTheLed) {
  Pedal* p = loadTikka();
  ASSERT_NE(p, nullptr);
  openEditor(p);
  EXPECT_STREQ(gtk_label_get_text(lbPage), "Tikka");
  EXPECT_EQ(label(butFunc[3]), "BACK");
  for (int b = 0; b < 5; ++b) EXPECT_EQ(editorButtonAction(p, b), (std::vector<int>{1, 1, 1, 3, 2})[b]) << b;
  EXPECT_EQ(rowTexts(p), (std::vector<std::string>{"TAP", "120 bpm", "OFF"}));
  ASSERT_TRUE(keepWindow("tikka_editor"));

  struct Step {
    int button;  // pressed before the dial turns, or -1
    int dial;
    int result;
    std::vector<std::string> rows;
  };
  const Step steps[] = {
      {-1, 1, 1, {"BPM", "120 bpm", "OFF"}},
      {-1, 1, 0, {"BPM", "120 bpm", "OFF"}},  // refused: the row's number
      {1, 130, 1, {"BPM", "250 bpm", "OFF"}},
      {-1, 1, 1, {"BPM", "250 bpm", "OFF"}},  // refused: row 1
      {-1, -210, 1, {"BPM", "40 bpm", "OFF"}},
      {-1, -1, 1, {"BPM", "40 bpm", "OFF"}},
      {-1, 60, 1, {"BPM", "100 bpm", "OFF"}},
      {1, 1, 1, {"BPM", "100 bpm", "ON"}},
      {-1, 1, 2, {"BPM", "100 bpm", "ON"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "dial " << step.dial);
    if (step.button >= 0) {
      EXPECT_EQ(editorButton(p, step.button, 0), 1);
      EXPECT_EQ(editorButton(p, step.button, 1), 0);
    }
    EXPECT_EQ(editorDial(p, step.dial), step.result);
    EXPECT_EQ(rowTexts(p), step.rows);
  }
  EXPECT_EQ(p->edited, 1);
  EXPECT_EQ(editorButton(p, 1, 0), 1) << "past the last row the press is used";
  EXPECT_EQ(editorButton(p, 3, 0), 0) << "the host closes the page";
  EXPECT_EQ(editorButton(p, 4, 0), 0) << "the host saves";
  ASSERT_TRUE(keepWindow("tikka_editor_changed"));
  closeEditor(p);
  EXPECT_EQ(pedalList(p), std::vector<std::string>{"100 bpm"}) << "the set tempo, shown on the pedal";

  // The set tempo is the one the footswitch starts.
  footswitch(p, 0);
  footswitch(p, 1);
  ASSERT_TRUE(eventually([&] { return rolling(); }));
  jack_position_t position;
  transport(position);
  EXPECT_DOUBLE_EQ(position.beats_per_minute, 100.0);

  openEditor(p);
  editorDial(p, -1);  // back to taps
  closeEditor(p);
  EXPECT_TRUE(pedalList(p).empty()) << "taps show no set tempo";
}

TEST_F(TikkaPages, EveryBeatLightsThePictureAndWithBlinkTheLed) {
  Pedal* p = loadTikka();
  ASSERT_NE(p, nullptr);
  loadSettings(p, tikka::kBpm, 120, 1);
  cairo_surface_t* dark = shownPicture(p);
  ASSERT_NE(dark, nullptr) << "the dark lamp, from the module's folder";
  ASSERT_TRUE(keepPedal(p, "tikka_pedal_dark"));
  footswitch(p, 0);
  footswitch(p, 1);
  ASSERT_TRUE(eventually([&] { return rolling(); }));
  // Two beats: lit with the LED on, then dark again with it off.
  for (int beat = 0; beat < 2; ++beat) {
    SCOPED_TRACE(beat);
    ASSERT_TRUE(within([&] { return shownPicture(p) != dark; }));
    EXPECT_EQ(p->ledState, 1);
    if (beat == 0) {
      ASSERT_TRUE(keepPedal(p, "tikka_pedal_lit"));
      const Pixel lamp = pixelAt(shownPicture(p), 158, 58);
      EXPECT_GT(lamp.r, 200) << "a lit lamp";
    }
    ASSERT_TRUE(within([&] { return shownPicture(p) == dark; }));
    EXPECT_EQ(p->ledState, 0);
  }
  // Without blink the LED stays off on the beat.
  loadSettings(p, tikka::kBpm, 120, 0);
  ASSERT_TRUE(within([&] { return shownPicture(p) != dark; }));
  EXPECT_EQ(p->ledState, 0);
}

}  // namespace
}  // namespace kelvo::test
