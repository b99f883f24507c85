// The looper loaded into a real chain on a private server: what a voice
// plays in is what comes out of the loop, frame by frame, after the take,
// an overdub, an undo and a bank switch, at 64, 128 and 1 024 frames a
// period; the transport it starts; four instances on one client; a loop
// track at another rate; saving.
#include <sndfile.h>

#include <filesystem>

#include "host/core/fixed_paths.h"
#include "tests/extras/rundle_fixture.h"
#include "tests/support/audio_files.h"

namespace kelvo::test {
namespace {

using lo::kPlaying;
using lo::kRecording;
using lo::kStopped;

// What one pass of a loop holds, position by position, as heard.
struct Pass {
  std::vector<float> left;
  std::vector<bool> known;  // heard in a period the looper ran
};

// The looper's frames below are those of the periods it ran (the ears
// count them); a loop position is (t - seam) mod loop.
class RundleSampleExact : public RundleTest, public ::testing::WithParamInterface<jack_nframes_t> {
 protected:
  // Frame at which loop position q of pass k plays.
  std::int64_t at(std::int64_t k, std::int64_t q) const { return seam + k * loop + q; }
  // The first pass that begins after frame t.
  std::int64_t passAfter(std::int64_t t) const { return (t - seam) / loop + 1; }

  Pass hearPass(std::int64_t k) {
    EXPECT_TRUE(hearUntil(at(k + 1, 0)));
    return heardAt(at(k, 0));
  }
  // What was heard from frame t on, one loop's worth, by loop position.
  Pass heardAt(std::int64_t t) const {
    Pass pass{std::vector<float>(static_cast<std::size_t>(loop)), std::vector<bool>(static_cast<std::size_t>(loop))};
    for (std::int64_t i = 0; i < loop; ++i) {
      const auto q = static_cast<std::size_t>(lo::mod(t + i - seam, loop));
      pass.known[q] = ears.heard(t + i, period);
      pass.left[q] = ears.left(t + i);
    }
    return pass;
  }
  // While the looper took in [from, to) it passed it through over what the
  // loop played: what was heard then is what each of those positions holds
  // afterwards (the input was silent wherever it did not record).
  void takeIn(Pass& pass, std::int64_t from, std::int64_t to) const {
    for (std::int64_t t = from; t < to; ++t) {
      const auto q = static_cast<std::size_t>(lo::mod(t - seam, loop));
      pass.known[q] = pass.known[q] && ears.heard(t, period);
      pass.left[q] = ears.left(t);
    }
  }

  // Plays the ramp in for `frames`.
  void sing(std::int64_t frames) {
    voice.start();
    EXPECT_TRUE(within([&] { return voice.sung() >= frames; }));
    voice.stop();
    EXPECT_TRUE(hearMore(4 * period));  // passed on, and silence after it
  }

  // `pass` holds `expected` where both were heard.
  void expectSame(const Pass& pass, const Pass& expected, const char* what) {
    std::int64_t compared = 0;
    for (std::int64_t q = 0; q < loop; ++q) {
      const auto i = static_cast<std::size_t>(q);
      if (!pass.known[i] || !expected.known[i]) continue;
      ++compared;
      if (pass.left[i] != expected.left[i]) {
        ADD_FAILURE() << what << ": loop position " << q << " plays " << pass.left[i] << " (frame "
                      << frameOf(pass.left[i]) << " of the voice), not " << expected.left[i] << " (frame "
                      << frameOf(expected.left[i]) << ")";
        return;
      }
    }
    EXPECT_GT(compared, loop * 8 / 10) << what << ": too few frames heard to compare";
  }

  std::int64_t seam = 0;  // the looper's frame at which the loop's first pass began
  std::int64_t loop = 0;
};

TEST_P(RundleSampleExact, WhatWasPlayedInComesOutFrameByFrameAfterATakeAnOverdubAnUndoAndABankSwitch) {
  ASSERT_NO_FATAL_FAILURE(usePeriod(GetParam()));
  Pedal* p = loadRundle();
  ASSERT_NE(p, nullptr);
  ASSERT_NO_FATAL_FAILURE(wire(p));
  lo::Looper& lp = looper(p);

  // The take: a press, the ramp sung well inside it, a press 1.5 s later.
  tap(p);
  ASSERT_EQ(state(p), kRecording);
  ASSERT_TRUE(within([&] { return lp.recorded.load() > 4 * period; }));
  sing(60000);
  later(1500);
  const std::int64_t ended = ears.heardUpTo();
  tap(p);
  ASSERT_TRUE(within([&] { return lp.loopLength.load() > 0; }));
  loop = lp.loopLength.load();
  EXPECT_EQ(loop % period, 0) << "a take ends at a period's end";
  ASSERT_TRUE(hearMore(4 * period));
  seam = ears.pointerOrigin();
  EXPECT_GE(seam, ended);

  // The take was heard passed through as it was recorded; its first sung
  // frame comes round again exactly one loop later: the seam is exact.
  Pass taken{std::vector<float>(static_cast<std::size_t>(loop), 0.0f), std::vector<bool>(static_cast<std::size_t>(loop), true)};
  takeIn(taken, seam - loop, seam);
  std::int64_t firstSung = -1;
  for (std::int64_t t = seam - loop; t < seam && firstSung < 0; ++t)
    if (ears.heard(t, period) && frameOf(ears.left(t)) >= 0) firstSung = t;
  ASSERT_GE(firstSung, 0) << "nothing sung was heard";
  ASSERT_TRUE(hearUntil(firstSung + 2 * loop));
  std::int64_t repeat = -1;
  for (std::int64_t t = seam; t < firstSung + 2 * loop && repeat < 0; ++t)
    if (ears.left(t) == ears.left(firstSung)) repeat = t;
  EXPECT_EQ(repeat - firstSung, loop) << "the loop's repeat against the recorded first frame";
  std::int64_t ramp = 0;
  for (std::int64_t q = 0; q < loop; ++q) ramp += frameOf(taken.left[static_cast<std::size_t>(q)]) >= 0 ? 1 : 0;
  EXPECT_GT(ramp, 50000) << "the ramp was taken in";

  const Pass pass1 = hearPass(1);
  expectSame(pass1, taken, "the first pass");
  expectSame(hearPass(2), taken, "the second pass");

  // An overdub from the footswitch: what is sung is added to each frame.
  later(2000);
  const std::int64_t layerBegun = ears.heardUpTo();
  tap(p);
  ASSERT_TRUE(within([&] { return (state(p) & kRecording) != 0; }));
  ASSERT_TRUE(hearMore(4 * period));
  sing(loop / 3);
  later(1500);
  tap(p);
  ASSERT_TRUE(within([&] { return state(p) == kPlaying; }));
  ASSERT_TRUE(hearMore(4 * period));
  Pass layered = pass1;
  takeIn(layered, layerBegun, ears.heardUpTo());
  expectSame(hearPass(passAfter(ears.heardUpTo()) + 1), layered, "after the overdub");

  // A double press: a layer begun by a press and undone 300 ms later.
  later(2000);
  tap(p);
  ASSERT_TRUE(within([&] { return (state(p) & kRecording) != 0; }));
  voice.start();
  ASSERT_TRUE(hearMore(loop / 8));
  later(300);
  tap(p);
  voice.stop();
  EXPECT_EQ(state(p), kStopped);
  tap(p);  // and it plays again from its next loop start
  ASSERT_TRUE(within([&] { return state(p) == kPlaying; }));
  expectSame(hearPass(passAfter(ears.heardUpTo()) + 1), layered, "after the undo");

  // Held 600 ms: back to the version before the overdub at the loop start.
  later(2000);
  footswitch(p, 0);
  later(600);
  ASSERT_TRUE(within([&] { return (state(p) & lo::kUndoAtEnd) != 0; }));
  footswitch(p, 1);
  ASSERT_TRUE(within([&] { return state(p) == kPlaying; }));
  expectSame(hearPass(passAfter(ears.heardUpTo()) + 1), pass1, "after the bank switch");
}

INSTANTIATE_TEST_SUITE_P(Periods, RundleSampleExact, ::testing::Values(64u, 128u, 1024u),
                         [](const ::testing::TestParamInfo<jack_nframes_t>& info) {
                           return std::to_string(info.param) + "Frames";
                         });

// ---------------------------------------------------------------------------

class RundleOnChain : public RundleTest {
 protected:
  // A take from the footswitch with the voice at `level` for `frames` in
  // its middle; the loop's length.
  std::int64_t recordFromFootswitch(Pedal* p, float level, std::int64_t frames) {
    tap(p);
    EXPECT_TRUE(within([&] { return looper(p).recorded.load() > 4 * period; }));
    voice.start(level);
    EXPECT_TRUE(within([&] { return voice.sung() >= frames; }));
    voice.stop();
    EXPECT_TRUE(hearMore(4 * period));
    later(1500);
    tap(p);
    EXPECT_TRUE(within([&] { return looper(p).loopLength.load() > 0; }));
    return looper(p).loopLength.load();
  }
};

TEST_F(RundleOnChain, TheFirstLoopStartsTheTransportAtItsTempoAndTheTransportStaysInStepWithIt) {
  Pedal* p = loadRundle();
  ASSERT_NE(p, nullptr);
  ASSERT_NO_FATAL_FAILURE(wire(p));
  TestClient watch("watch");
  jack_position_t position;
  ASSERT_EQ(jack_transport_query(watch.get(), &position), JackTransportStopped);
  const std::int64_t loop = recordFromFootswitch(p, 0.05f, 48000);
  ASSERT_TRUE(hearMore(4 * period));
  const std::int64_t seam = ears.pointerOrigin();
  ASSERT_TRUE(within([&] { return jack_transport_query(watch.get(), &position) == JackTransportRolling; }));
  // In 4/4 the loop is 1, 2, 4 ... beats, between 70 and 150 bpm.
  const double bpm = position.beats_per_minute;
  const double beats = bpm * static_cast<double>(loop) / (60.0 * 48000.0);
  EXPECT_GE(bpm, 70.0);
  EXPECT_LE(bpm, 150.0);
  EXPECT_NEAR(beats, std::exp2(std::round(std::log2(beats))), 1e-9) << "a whole number of beats, doubled";
  EXPECT_NEAR(position.ticks_per_beat, 60000000.0 / bpm, 1e-6);
  EXPECT_EQ(std::atomic_ref<int>(p->usesTransport).load(), 1);
  // Started a few periods after the loop, the transport's first pass is cut
  // short to meet the loop's start; from then on every pass is the loop's
  // and the transport's frame is the loop position, period by period.
  ASSERT_TRUE(hearUntil(seam + 3 * loop));
  EXPECT_EQ(chainLoopLength(chain), static_cast<std::uint32_t>(loop));
  std::int64_t compared = 0;
  for (std::int64_t t = seam + loop + period; t < seam + 3 * loop; t += period) {
    const std::int64_t frame = ears.transportFrame(t, period);
    if (frame < 0 || !ears.heard(t, period)) continue;
    ++compared;
    ASSERT_EQ(frame, lo::mod(t - seam, loop)) << "the looper's frame " << t;
  }
  EXPECT_GT(compared, loop / period);
  jack_transport_query(watch.get(), &position);
  EXPECT_EQ(position.bar, 1 + static_cast<int>(position.frame / (48000.0 * 60.0 / bpm) / 4));
}

TEST_F(RundleOnChain, FourLoopersShareOneClientEachWithItsOwnLoopAndAFifthIsRefused) {
  Pedal* loopers[4] = {};
  for (int slot = 0; slot < 4; ++slot) {
    loopers[slot] = loadRundle(slot);
    ASSERT_NE(loopers[slot], nullptr) << slot;
  }
  EXPECT_EQ(chainLoadPedal(chain, kRundle.c_str(), 4), -1) << "a fifth looper";
  EXPECT_EQ(chainSlotPedal(chain, 4), nullptr);
  TestClient watch("watch");
  const char** ports = jack_get_ports(watch.get(), "^Rundle", nullptr, 0);
  ASSERT_NE(ports, nullptr);
  int count = 0;
  while (ports[count] != nullptr) ++count;
  jack_free(ports);
  EXPECT_EQ(count, 5) << "one client: midi-in, in1, in2, out1, out2";
  const char* names[4] = {"Rundle", "Rundle-2", "Rundle-3", "Rundle-4"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(loopers[i]->instanceNumber, i);
    EXPECT_STREQ(loopers[i]->fileName, names[i]);
    EXPECT_STREQ(loopers[i]->clientName, "Rundle");
  }
  EXPECT_EQ(pedalInstanceCount(loopers[0]), 4);
  ASSERT_NO_FATAL_FAILURE(wire(loopers[0]));

  // The first records from its footswitch; the others, the transport
  // rolling, each exactly that loop, from the switch controller, in step.
  const float levels[4] = {1.0f / 64, 1.0f / 32, 1.0f / 16, 1.0f / 8};
  const std::int64_t loop = recordFromFootswitch(loopers[0], levels[0], 24000);
  ASSERT_TRUE(hearMore(4 * period));
  const std::int64_t seam = ears.pointerOrigin();
  std::vector<float> heard(static_cast<std::size_t>(loop), 0.0f);
  std::vector<bool> known(static_cast<std::size_t>(loop), true);
  auto takeIn = [&](std::int64_t from, std::int64_t to) {
    for (std::int64_t t = from; t < to; ++t) {
      const auto q = static_cast<std::size_t>(lo::mod(t - seam, loop));
      known[q] = known[q] && ears.heard(t, period);
      heard[q] = ears.left(t);
    }
  };
  takeIn(seam - loop, seam);
  const std::vector<float> first = heard;
  for (int i = 1; i < 4; ++i) {
    ASSERT_TRUE(within([&] { return hearMore(loop / 4); }));
    later(2000);
    const std::int64_t from = ears.heardUpTo();
    controlPress(loopers[i], lo::kRecPlayOver, 1);
    ASSERT_EQ(state(loopers[i]), kPlaying | kRecording) << i;
    EXPECT_EQ(looper(loopers[i]).loopLength.load(), loop);
    ASSERT_TRUE(hearMore(4 * period));  // past the layer's first period, which fades in
    voice.start(levels[i]);
    ASSERT_TRUE(within([&] { return voice.sung() >= loop / 3; }));
    voice.stop();
    ASSERT_TRUE(hearMore(4 * period));
    later(1500);
    controlPress(loopers[i], lo::kRecPlayOver, 1);
    ASSERT_TRUE(within([&] { return state(loopers[i]) == kPlaying; }));
    ASSERT_TRUE(hearMore(4 * period));
    takeIn(from, ears.heardUpTo());
  }
  // All four play at once, each its own loop, summed.
  auto expectPass = [&](const std::vector<float>& expected, const char* what) {
    const std::int64_t start = seam + ((ears.heardUpTo() - seam) / loop + 1) * loop;
    ASSERT_TRUE(hearUntil(start + loop));
    std::int64_t compared = 0;
    for (std::int64_t q = 0; q < loop; ++q) {
      if (!known[static_cast<std::size_t>(q)] || !ears.heard(start + q, period)) continue;
      ++compared;
      ASSERT_EQ(ears.left(start + q), expected[static_cast<std::size_t>(q)]) << what << ", loop position " << q;
    }
    EXPECT_GT(compared, loop * 8 / 10) << what;
  };
  expectPass(heard, "four loops");
  for (int level = 1; level < 4; ++level)
    EXPECT_NE(std::find(heard.begin(), heard.end(), levels[0] + levels[level]), heard.end()) << "loops overlap";

  // The first instance goes: the clones' loops play on as they were.
  ASSERT_EQ(chainLoadPedal(chain, nullptr, 0), 0);
  std::vector<float> without = heard;
  for (std::size_t q = 0; q < without.size(); ++q) without[q] -= first[q];
  expectPass(without, "the three left");
  for (int i = 1; i < 4; ++i) EXPECT_EQ(state(loopers[i]), kPlaying);
}

TEST_F(RundleOnChain, ALoopTrackIsLoadedWholeAtTheServersRateAndOneThatCannotBeReadLeavesTheLooperEmpty) {
  namespace fs = std::filesystem;
  const std::string stick = env.home().usbRoot();
  // 1 s at 44.1 kHz: 0.25, with its last 441 frames at 0.5.
  ASSERT_TRUE(writeAudioFile(stick + "/slow.wav", AudioFormat::kWavFloat, 44100, 2, 44100,
                             [](std::int64_t i, int) { return i >= 44100 - 441 ? 0.5f : 0.25f; }));
  ASSERT_TRUE(writeAudioFile(stick + "/mono.wav", AudioFormat::kWav16, 48000, 1, 24000,
                             [](std::int64_t, int) { return 0.25f; }));
  {
    std::FILE* bad = std::fopen((stick + "/bad.wav").c_str(), "w");
    ASSERT_NE(bad, nullptr);
    std::fputs("not a wave file at all", bad);
    std::fclose(bad);
  }
  struct Case {
    const char* file;
    std::int64_t frames;  // -1: not loaded
  };
  for (const Case c : {Case{"slow.wav", 48000}, Case{"mono.wav", 24000}, Case{"bad.wav", -1}}) {
    SCOPED_TRACE(c.file);
    Pedal* p = loadRundle();
    ASSERT_NE(p, nullptr);
    xmlNode* program = xmlNewNode(nullptr, reinterpret_cast<const xmlChar*>("UserProgram"));
    xmlSetProp(program, reinterpret_cast<const xmlChar*>("stop_mode"), reinterpret_cast<const xmlChar*>("1"));
    xmlSetProp(program, reinterpret_cast<const xmlChar*>("track_name"),
               reinterpret_cast<const xmlChar*>((stick + "/" + c.file).c_str()));
    lo::Looper& lp = looper(p);
    const std::uint32_t tried = lp.loadsTried.load();
    pedalLoadDefaultProgramFromXML(p, program);
    xmlFreeNode(program);
    EXPECT_EQ(lp.stopMode, lo::kStopLoopEnd);
    ASSERT_TRUE(within([&] { return lp.loadsTried.load() > tried; }));
    if (c.frames < 0) {
      EXPECT_EQ(state(p), lo::kEmpty);
      EXPECT_EQ(lp.loopLength.load(), -1);
    } else {
      EXPECT_EQ(state(p), kStopped);
      EXPECT_NEAR(static_cast<double>(lp.loopLength.load()), static_cast<double>(c.frames), 1.0);
      const lo::Bank& bank = lp.banks[lo::kBankA];
      const std::int64_t end = lp.loopLength.load();
      EXPECT_NEAR(*bank.at(0, end / 2), 0.25f, 1e-3);
      EXPECT_NEAR(*bank.at(1, end / 2), 0.25f, 1e-3) << "both channels";
      if (c.frames == 48000) {
        EXPECT_NEAR(*bank.at(0, end - 200), 0.5f, 1e-3) << "its end is in the loop";
      }
    }
    ASSERT_EQ(chainLoadPedal(chain, nullptr, 0), 0);
  }
}

class RundleSaves : public RundleOnChain {
 protected:
  HostContextWidgets widgets() override {
    HostContextWidgets w;
    w.lbDialFunc = gtk_label_new("");
    g_object_ref_sink(w.lbDialFunc);
    for (GtkWidget*& button : w.butFunc) {
      button = gtk_button_new();
      g_object_ref_sink(button);
    }
    return w;
  }
  std::string dialLabel() {
    GdkLock gdk;
    return gtk_label_get_text(GTK_LABEL(hostContext.lbDialFunc));
  }
  std::string buttonLabel(int i) {
    GdkLock gdk;
    const char* label = gtk_button_get_label(GTK_BUTTON(hostContext.butFunc[i]));
    return label != nullptr ? label : "";
  }
  static int editButton(Pedal* p, int button, int released) {
    GdkLock gdk;
    return pedalEditButtonHandler(p, button, released);
  }
};

TEST_F(RundleSaves, SaveWritesTheLoopAndTheVersionBeforeAsPcm32WavesAndAFailureIsShown) {
  namespace fs = std::filesystem;
  Pedal* p = loadRundle();
  ASSERT_NE(p, nullptr);
  ASSERT_NO_FATAL_FAILURE(wire(p));
  const std::int64_t loop = recordFromFootswitch(p, 0.125f, 24000);
  // An overdub at another level: the version before goes to the undo bank.
  ASSERT_TRUE(hearMore(loop));
  later(2000);
  tap(p);
  ASSERT_TRUE(within([&] { return (state(p) & kRecording) != 0; }));
  voice.start(0.0625f);
  ASSERT_TRUE(within([&] { return voice.sung() >= 24000; }));
  voice.stop();
  later(1500);
  tap(p);
  ASSERT_TRUE(within([&] { return state(p) == kPlaying; }));
  later(2000);
  tap(p);  // a second layer: the undo bank holds the take
  ASSERT_TRUE(within([&] { return (state(p) & kRecording) != 0; }));
  later(1500);
  tap(p);
  ASSERT_TRUE(within([&] { return state(p) == kPlaying; }));

  {
    GdkLock gdk;
    pedalUpdatePedalWidgetForEditView(p, 1);
  }
  EXPECT_EQ(buttonLabel(0), "CLEAR");
  EXPECT_EQ(buttonLabel(1), "SAVE");
  const std::string stick = env.home().usbRoot();
  EXPECT_EQ(editButton(p, 1, 0), 1);
  EXPECT_EQ(editButton(p, 1, 1), 1);
  ASSERT_TRUE(within([&] { return dialLabel() == "SAVED"; }));
  std::vector<std::string> saved;
  for (const auto& entry : fs::directory_iterator(stick)) saved.push_back(entry.path().filename().string());
  std::sort(saved.begin(), saved.end());
  ASSERT_EQ(saved.size(), 2u);
  const lo::Looper& lp = looper(p);
  const lo::Bank* banks[2] = {&lp.banks[lp.playingBank.load()], &lp.banks[lo::kUndoBank]};
  for (std::size_t f = 0; f < 2; ++f) {
    SCOPED_TRACE(saved[f]);
    EXPECT_EQ(saved[f].find_first_of(": \n"), std::string::npos) << "no colon, blank or newline in the name";
    EXPECT_NE(saved[f].find(f == 0 ? "_partA.wav" : "_partB.wav"), std::string::npos);
    SF_INFO info{};
    SNDFILE* file = sf_open((stick + "/" + saved[f]).c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_32);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 48000);
    ASSERT_EQ(info.frames, loop);
    std::vector<float> frames(static_cast<std::size_t>(2 * loop));
    ASSERT_EQ(sf_readf_float(file, frames.data(), loop), loop);
    sf_close(file);
    for (std::int64_t q = 0; q < loop; q += 97)
      ASSERT_NEAR(frames[static_cast<std::size_t>(2 * q)], *banks[f]->at(0, q) * banks[f]->gain.load(), 1e-6) << q;
  }

  // No stick: the save fails, and says so where the musician looks.
  fs::rename(stick, stick + ".away");
  {
    GdkLock gdk;
    gtk_label_set_text(GTK_LABEL(hostContext.lbDialFunc), "");
  }
  editButton(p, 1, 0);
  editButton(p, 1, 1);
  ASSERT_TRUE(within([&] { return dialLabel() == "SAVE FAILED"; }));
  fs::rename(stick + ".away", stick);
  {
    GdkLock gdk;
    pedalUpdatePedalWidgetForEditView(p, 0);
  }
}

}  // namespace
}  // namespace kelvo::test
