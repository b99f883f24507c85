// A plug-in client that dies while a board plays, with "restart crashed
// plug-ins" on: the tick sees it, a worker starts a new client in the same
// slot with what the host knew (the program, every parameter value set
// by the knob and the parameter table, on/off, level), the pedal is heard
// again and the other pedals never go silent (the master output recorded
// and looked at period by period); the musician sees a message that goes
// by itself and the LEDs as before. A plug-in that keeps dying is removed
// as without the setting; a board change or the host ending during a
// restart wins over it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/audio/board_loading.h"
#include "host/audio/controller_assignments.h"
#include "host/effects/effect_restart.h"
#include "host/effects/rpc_methods.h"
#include "host/ui/screen_handlers.h"
#include "host/ui/screens/effect_editing.h"
#include "host/ui/screens/popups.h"
#include "tests/audio/chain_fixture.h"
#include "tests/platform/jack_signal.h"
#include "tests/ui/chain_screens_fixture.h"
#include "tests/support/bounds.h"

namespace kelvo::test {
namespace {

const bool registered = registerUiDisplay();

constexpr const char* kLeft = "/usr/lib/ladspa/amp.so";          // "Mono Amplifier", 1 x gain
constexpr const char* kMiddle = "/usr/lib/ladspa/dj_eq_1901.so";  // "DJ EQ (mono)": Lo, Mid, Hi gain
constexpr const char* kRight = "/usr/lib/ladspa/amp_1181.so";     // "Amps gain (dB)", 0 dB
constexpr int kRate = 48000;
constexpr std::size_t kPeriod = 128;
// Whole cycles in a period, so each period's own transform finds them.
constexpr int kGuitarBin = 1;  // 375 Hz, into the pedals at both ends
constexpr int kMicBin = 3;     // 1125 Hz, into the middle one, in its Mid band
constexpr float kTone = 0.1f;
constexpr const char* kRestarted = " message Plugin terminated unexpectedly!\\nIt was restarted.\n";
constexpr const char* kRemoved = " message Plugin terminated unexpectedly!\\nIt will be removed from the effect chain.\n";

double binFrequency(int bin) { return static_cast<double>(bin) * kRate / kPeriod; }

// The amplitude of the sine at `bin` in each whole period of `x`.
std::vector<double> amplitudes(const std::vector<float>& x, int bin) {
  std::vector<double> out;
  for (std::size_t start = 0; start + kPeriod <= x.size(); start += kPeriod) {
    std::complex<double> sum;
    for (std::size_t n = 0; n < kPeriod; ++n)
      sum += static_cast<double>(x[start + n]) * std::polar(1.0, -2.0 * M_PI * bin * static_cast<double>(n) / kPeriod);
    out.push_back(2.0 * std::abs(sum) / kPeriod);
  }
  return out;
}

double meanOf(const std::vector<double>& v, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to && i < v.size(); ++i) sum += v[i];
  return to > from ? sum / static_cast<double>(std::min(to, v.size()) - from) : 0.0;
}

double decibels(double ratio) { return 20.0 * std::log10(ratio); }

double largestStep(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double largest = 0;
  for (std::size_t n = std::max<std::size_t>(from, 1); n < to && n < x.size(); ++n)
    largest = std::max(largest, std::fabs(static_cast<double>(x[n]) - x[n - 1]));
  return largest;
}

pid_t pidOf(Pedal* pedal) { return pedal != nullptr ? effectOf(pedal)->client->clientPid.load() : 0; }

class PluginRestartTest : public ChainScreensTest {
 protected:
  void SetUp() override {
    ChainScreensTest::SetUp();
    globalSettings.restartCrashedPlugins = 1;
    effectRestartForgetDeaths();
  }

  std::string uiTrace() const { return readText(home().path("ui.trace")); }

  // Ticks the timer, as the main loop would every 40 ms, until `condition`
  // (looked at under the GDK lock) holds.
  static bool tickUntil(const std::function<bool()>& condition, int timeoutMs = 30000) {
    const auto deadline = std::chrono::steady_clock::now() + bound(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      ticks(1);
      pump();
      {
        GdkLock gdk;
        if (condition()) return true;
      }
      sleepMs(5);
    }
    return false;
  }

  // The slot holds a record whose client runs and is not `old`'s.
  bool restartedIn(int slot, pid_t old) {
    Pedal* pedal = pedalAt(slot);
    return pedal != nullptr && pidOf(pedal) != 0 && pidOf(pedal) != old && chainPedalIsOnServer(chain, pedal);
  }

  void setSource(int slot, int type) {
    ChainLock lock(chain);
    chain->sourceType[static_cast<std::size_t>(slot)] = type;
  }

  // The tones stand in for the two inputs of the appliance.
  void feedInputs() {
    ASSERT_TRUE(guitar.start("guitar", kTone, static_cast<float>(binFrequency(kGuitarBin))));
    ASSERT_TRUE(mic.start("mic", kTone, static_cast<float>(binFrequency(kMicBin))));
    ChainLock lock(chain);
    chain->captureSource[0] = jack_port_by_name(chain->client.get(), (guitar.name() + ":out1").c_str());
    chain->captureSource[1] = jack_port_by_name(chain->client.get(), (mic.name() + ":out1").c_str());
    ASSERT_NE(chain->captureSource[0], nullptr);
    ASSERT_NE(chain->captureSource[1], nullptr);
  }

  // The board: an amplifier on the guitar, the EQ on the microphone (a
  // branch of its own), an amplifier on the guitar again; all switched on.
  void loadBoard() {
    ASSERT_NO_FATAL_FAILURE(feedInputs());
    setSource(0, kSourceGuitar);
    setSource(1, kSourceMic);
    setSource(2, kSourceGuitar);
    for (auto [slot, path] : {std::pair{0, kLeft}, {1, kMiddle}, {2, kRight}}) ASSERT_NE(loadPedal(path, slot), nullptr);
    GdkLock gdk;
    for (int slot = 0; slot < 3; ++slot) chainSetPedalActive(chain, slot, 1);
  }

  // In the parameter table of `slot`: `steps` dial steps on the value of
  // `row`, or on its assignment (NONE 0 ... VALUE 13).
  void tableDial(int slot, int row, int column, int steps) {
    openEditing(slot);
    ASSERT_EQ(currentState(), &State_Edit_Effect_Params);
    const int cell = row * kParamColumns + column;  // the table opens where it was left
    while (underGdkLock([&] { return State_Edit_Effect_Params.cursor < cell; })()) tap(1);
    while (underGdkLock([&] { return State_Edit_Effect_Params.cursor > cell; })()) tap(0);
    for (int i = 0; i < std::abs(steps); ++i) dial(steps < 0 ? -1 : 1);
    tap(3);  // BACK records the edits
    ASSERT_EQ(currentState(), &State_ProgramMode_Edit);
    tap(3);
    ASSERT_EQ(currentState(), &State_ProgramMode);
  }
  void openEditing(int slot) {
    select(slot);
    GdkLock gdk;
    State_Edit_Effect_GUI.nextState = &State_ProgramMode_Edit;
    State_Edit_Effect_Params.nextState = &State_ProgramMode_Edit;
    switchState(&State_Edit_Effect_GUI);  // a LADSPA plug-in has no editor: the table
  }
  // The knob in the board view.
  void turnKnob(int steps) {
    switchTo(&State_ProgramMode);
    for (int i = 0; i < std::abs(steps); ++i) dial(steps < 0 ? -1 : 1);
  }

  std::vector<float> valuesThroughTheLink(Pedal* pedal) {
    std::vector<float> values;
    for (int i = 0; i < pedalGetParamCount(pedal); ++i) values.push_back(pedalGetParam(pedal, i));
    return values;
  }

  SinePlayer guitar, mic;
};

TEST_F(PluginRestartTest, TheMiddlePedalComesBackWithItsValuesAndTheOthersPlayOn) {
  ConnectedBoard board;
  ASSERT_TRUE(board.connect());
  ASSERT_NO_FATAL_FAILURE(loadBoard());
  Pedal* middle = pedalAt(1);
  const std::vector<float> defaults = valuesThroughTheLink(middle);
  {
    GdkLock gdk;
    pedalSaveUserProgram(middle, 0, "STAGE");  // on a user program
    updateBoardPedalsDisplacement();
  }
  ASSERT_EQ(pedalProgramState(middle).programType, 1);
  // The knob on Lo, then on Hi instead; Mid from the parameter table.
  ASSERT_NO_FATAL_FAILURE(tableDial(1, 0, 2, 13));
  turnKnob(-6);
  ASSERT_NO_FATAL_FAILURE(tableDial(1, 0, 2, -13));
  ASSERT_NO_FATAL_FAILURE(tableDial(1, 2, 2, 13));
  turnKnob(-4);
  ASSERT_NO_FATAL_FAILURE(tableDial(1, 1, 1, -8));
  // Its output level from the edit view's dial.
  holdFootswitch(1);
  ASSERT_EQ(currentState(), &State_ProgramMode_Edit);
  for (int i = 0; i < 3; ++i) dial(-1);
  tap(3);
  ASSERT_EQ(currentState(), &State_ProgramMode);
  ASSERT_EQ(middle->volume, -3);
  const std::vector<float> before = valuesThroughTheLink(middle);
  ASSERT_EQ(before.size(), 3u);
  const PedalProgramState program = pedalProgramState(middle);
  EXPECT_EQ(program.edited, 1);
  const std::string changed = display(middle, 1);
  for (std::size_t i = 0; i < before.size(); ++i) ASSERT_LT(before[i], defaults[i]) << "parameter " << i << " turned down";
  ASSERT_TRUE(tickUntil([&] { return !board->leds().empty() && board->leds().back() == 0x97; }))
      << "slots 0 to 2 lit";

  keepScreenshot("plugin_before_restart");

  SignalRecorder recorder;
  ASSERT_TRUE(recorder.start("recorder", 60.0));
  ASSERT_TRUE(recorder.connectFrom("master:out1", "in1"));
  recorder.record();
  ASSERT_TRUE(recorder.awaitPeriods(60));
  const pid_t doomed = pidOf(middle);
  ASSERT_GT(doomed, 0);  // kill(0) would end the test's whole group
  const std::size_t killedAt = recorder.recorded();
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(doomed, SIGKILL), 0);
  ASSERT_TRUE(tickUntil([&] { return restartedIn(1, doomed) && uiTrace().find(kRestarted) != std::string::npos; }))
      << uiTrace();
  const double restartMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - killed).count();
  ASSERT_TRUE(recorder.awaitPeriods(60));
  recorder.stop();

  // A new client in the same slot, with the values before the kill.
  Pedal* back = pedalAt(1);
  EXPECT_EQ(std::string(back->path), kMiddle);
  const std::vector<float> after = valuesThroughTheLink(back);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_NEAR(after[i], before[i], 2e-6f) << "parameter " << i;
  EXPECT_EQ(display(back, 1), changed);
  const PedalProgramState restored = pedalProgramState(back);
  EXPECT_EQ(restored.programType, program.programType);
  EXPECT_EQ(restored.programListIndex, program.programListIndex);
  EXPECT_EQ(restored.userProgramId, program.userProgramId);
  EXPECT_EQ(restored.edited, 1) << "the changed mark stays";
  EXPECT_EQ(active(1), 1);
  EXPECT_EQ(underGdkLock([&] { return back->volume == -3; })(), true);
  {
    ControllerListsPtr lists = chainControllerAssignments(chain);
    ASSERT_NE(lists->head(13), nullptr) << "the knob drives Hi again";
    EXPECT_EQ(lists->head(13)->param, &back->params[2]);
  }

  // The musician saw a message that went by itself; the screen stayed, and
  // so did the LEDs.
  EXPECT_EQ(currentState(), &State_ProgramMode);
  EXPECT_EQ(uiTrace().find(" state State_Message\n"), std::string::npos);
  EXPECT_EQ(board->leds().back(), 0x97);
  keepScreenshot("plugin_restarted");
  ticks(kNoticeShowTicks);
  EXPECT_EQ(underGdkLock([] { return popupWindow == nullptr; })(), true) << "the message went by itself";
  EXPECT_EQ(currentState(), &State_ProgramMode);
  keepScreenshot("plugin_restarted_later");  // the pedal as before: lit, "*STAGE"

  // The master output, period by period: the guitar through the two
  // amplifiers never went silent, and the microphone through the EQ is
  // heard again as before.
  const std::vector<float> x = recorder.samples();
  const std::vector<double> guitarLevel = amplitudes(x, kGuitarBin);
  const std::vector<double> micLevel = amplitudes(x, kMicBin);
  const std::size_t killPeriod = killedAt / kPeriod;
  ASSERT_GT(guitarLevel.size(), killPeriod + 60);
  const double guitarSteady = meanOf(guitarLevel, 0, killPeriod);
  const double micSteady = meanOf(micLevel, 0, killPeriod);
  ASSERT_GT(guitarSteady, 0.1) << "both amplifiers pass the guitar";
  ASSERT_GT(micSteady, 0.01) << "the EQ passes the microphone";
  std::size_t quietest = 0;
  for (std::size_t p = 0; p < guitarLevel.size(); ++p)
    if (guitarLevel[p] < guitarLevel[quietest]) quietest = p;
  EXPECT_GT(guitarLevel[quietest], 0.9 * guitarSteady)
      << "the other pedals went quiet in period " << quietest << " (the kill in period " << killPeriod << ")";
  std::size_t heardAgain = killPeriod;
  while (heardAgain < micLevel.size() && micLevel[heardAgain] > 0.5 * micSteady) ++heardAgain;  // still the old
  while (heardAgain < micLevel.size() && micLevel[heardAgain] < 0.5 * micSteady) ++heardAgain;  // the gap
  ASSERT_LT(heardAgain, micLevel.size()) << "the EQ was not heard again";
  // It comes back unheard and is brought up to its level: the output never
  // steps further from one sample to the next than the two tones can on
  // their own (the crash itself, cut off at once, is not the host's).
  std::size_t gapStart = killPeriod;
  while (gapStart < heardAgain && micLevel[gapStart] > 0.5 * micSteady) ++gapStart;
  const double ownStep = 2.0 * M_PI / kRate * (guitarSteady * binFrequency(kGuitarBin) + micSteady * binFrequency(kMicBin));
  const double comebackStep = largestStep(x, (gapStart + 2) * kPeriod, x.size());
  EXPECT_LE(comebackStep, ownStep * 1.05 + 1e-5) << "a click as the EQ came back";
  const double micAfter = meanOf(micLevel, micLevel.size() - 40, micLevel.size());
  EXPECT_NEAR(decibels(micAfter / micSteady), 0.0, 0.5) << "the EQ's settings are heard as before";
  RecordProperty("kill_to_restarted_ms", std::to_string(restartMs));
  RecordProperty("kill_to_heard_ms", std::to_string((heardAgain - killPeriod) * kPeriod * 1000.0 / kRate));
  RecordProperty("recorder_gaps", std::to_string(recorder.gaps()));
  std::printf("killed in period %zu, heard again in period %zu (%.1f ms), restarted after %.1f ms; guitar at least "
              "%.3f of %.3f; largest step %.5f coming back, %.5f the tones' own; %u gaps\n",
              killPeriod, heardAgain, (heardAgain - killPeriod) * kPeriod * 1000.0 / kRate, restartMs,
              guitarLevel[quietest], guitarSteady, comebackStep, ownStep, recorder.gaps());
}

// Two slots sharing one client, the second switched on with its own value:
// both come back on one new client, as a board load makes them, the
// second still the one on, its value in the plug-in.
TEST_F(PluginRestartTest, ClonesFollowTheirOriginal) {
  ASSERT_NE(loadPedal(kRight, 0), nullptr);
  ASSERT_NE(loadPedal(kRight, 1), nullptr);
  ASSERT_EQ(pedalInstanceCount(pedalAt(0)), 2) << "slot 1 holds a clone";
  {
    GdkLock gdk;
    chainSetPedalActive(chain, 1, 1);
  }
  ASSERT_NO_FATAL_FAILURE(tableDial(1, 0, 1, -6));
  const float value = pedalGetParam(pedalAt(1), 0);
  ASSERT_LT(value, 0.49f);
  const pid_t doomed = pidOf(pedalAt(0));
  ASSERT_GT(doomed, 0);
  ASSERT_EQ(::kill(doomed, SIGKILL), 0);
  ASSERT_TRUE(tickUntil([&] {
    return restartedIn(0, doomed) && restartedIn(1, doomed) && uiTrace().find(kRestarted) != std::string::npos;
  }));
  ASSERT_EQ(effectOf(pedalAt(0))->client, effectOf(pedalAt(1))->client) << "one client serves both";
  EXPECT_EQ(pedalInstanceCount(pedalAt(0)), 2);
  EXPECT_EQ(active(0), 0);
  EXPECT_EQ(active(1), 1);
  EXPECT_NEAR(pedalGetParam(pedalAt(1), 0), value, 2e-6f);
  EXPECT_NEAR(pedalAt(1)->params[0].value, value, 2e-6f);
}

// A plug-in that keeps dying, killed after each restart or dying at once
// every time it starts again (a start that fails counts as a death): its
// third death empties the slot with the message of a removal; the host
// and the other pedal play on.
TEST_F(PluginRestartTest, APlugInThatKeepsDyingIsRemovedAtItsThirdDeath) {
  struct Case {
    const char* what;
    bool killedEachTime;
  };
  for (const Case& c : {Case{"killed three times", true}, Case{"dies at every start", false}}) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(loadPedal(kLeft, 0), nullptr);
    const std::string path = writePlugin(std::string(c.killedEachTime ? "Killed" : "Doomed") + ".dll",
                                         R"({"name": "Doomed", "jack_name": "Doomed", "parameters": [{"name": "P1"}]})");
    ASSERT_NE(loadPedal(path, 1), nullptr);
    switchTo(&State_ProgramMode);
    const pid_t survivor = pidOf(pedalAt(0));
    if (!c.killedEachTime)  // every client started from now on dies after its first answer
      writePlugin("Doomed.dll", R"({"name": "Doomed", "jack_name": "Doomed", "parameters": [{"name": "P1"}],
                                    "faults": {"die_after_calls": 1}})");
    testing::internal::CaptureStdout();
    for (int death = 1; death <= (c.killedEachTime ? kEffectRestartDeaths : 1); ++death) {
      const pid_t doomed = pidOf(pedalAt(1));
      ASSERT_GT(doomed, 0) << "death " << death;
      ASSERT_EQ(::kill(doomed, SIGKILL), 0);
      if (death < (c.killedEachTime ? kEffectRestartDeaths : 1)) {
        ASSERT_TRUE(tickUntil([&] { return restartedIn(1, doomed); })) << "death " << death;
      }
    }
    ASSERT_TRUE(tickUntil([&] { return pedalAt(1) == nullptr && curState == &State_Message; }));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("died 3 times within 60 s: its slot is emptied"), std::string::npos) << printed;
    EXPECT_NE(uiTrace().find(kRemoved), std::string::npos);
    EXPECT_EQ(State_Message.nextState, &State_ProgramMode);
    EXPECT_EQ(pidOf(pedalAt(0)), survivor) << "the other pedal plays on";
    EXPECT_TRUE(chainPedalIsOnServer(chain, pedalAt(0)));
    tap(3);  // answered
    EXPECT_EQ(currentState(), &State_ProgramMode);
    chainLoadPedal(chain, nullptr, 0);
  }
}

// A restart under way when the board changes, or when the host ends: the
// change wins and the restart is dropped. The client the restart started
// (slow to register: the dead plug-in's file now says so) goes too, and
// nothing of the old board comes back.
class RestartOverlap : public PluginRestartTest {
 protected:
  void SetUp() override {
    PluginRestartTest::SetUp();
    slowPath = writePlugin("Slow.dll", R"({"name": "Slow", "jack_name": "Slow", "parameters": [{"name": "P1"}]})");
    ASSERT_NE(loadPedal(slowPath, 0), nullptr);
    ASSERT_NE(loadPedal(kLeft, 1), nullptr);
    writePlugin("Slow.dll", R"({"name": "Slow", "jack_name": "Slow", "parameters": [{"name": "P1"}],
                                "setup_delay_ms": 4000})");
    switchTo(&State_ProgramMode);
    doomed = pidOf(pedalAt(0));
    ASSERT_GT(doomed, 0);
    ASSERT_EQ(::kill(doomed, SIGKILL), 0);
    // The restart is under way once its new client runs.
    ASSERT_TRUE(tickUntil([&] { return slowClients() > 0; })) << "the restart started no client";
  }
  // The Slow plug-in's client processes of this host.
  int slowClients() const {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string cmdline = readText(entry.path().string() + "/cmdline");
      if (cmdline.find(slowPath) != std::string::npos && std::atoi(entry.path().filename().c_str()) != doomed) ++count;
    }
    return count;
  }
  std::string slowPath;
  pid_t doomed = 0;
};

TEST_F(RestartOverlap, ABoardChangeWins) {
  testing::internal::CaptureStdout();
  std::vector<BoardSlotRecord> next(static_cast<std::size_t>(chain->numSlots));
  next[0].effect = kRight;
  next[1].effect = kMiddle;
  chainLoadBoard(chain, next);
  ASSERT_TRUE(tickUntil([&] { return slowClients() == 0; }, 60000)) << "the restart's client is left";
  uiWaitForWorkers();  // the restart has ended
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("the restart of " + slowPath + " in slot 0 is dropped: its slot has changed"),
            std::string::npos) << printed;
  ticks(3);
  EXPECT_EQ(std::string(pedalAt(0)->path), kRight);
  EXPECT_EQ(std::string(pedalAt(1)->path), kMiddle);
  for (int slot = 2; slot < chain->numSlots; ++slot) EXPECT_EQ(pedalAt(slot), nullptr) << slot;
  EXPECT_EQ(jack_port_by_name(chain->client.get(), "Slow:out1"), nullptr);
  EXPECT_EQ(uiTrace().find(kRestarted), std::string::npos);
}

TEST_F(RestartOverlap, TheHostEndingWins) {
  testing::internal::CaptureStdout();
  HOST_RUNNING = 0;
  uiWaitForWorkers();  // as the teardown does, before the chain goes
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("is dropped: the host is ending"), std::string::npos) << printed;
  EXPECT_EQ(slowClients(), 0) << "the restart's client is left";
  EXPECT_EQ(pidOf(pedalAt(0)), 0) << "the dead record stays until the chain goes";
  HOST_RUNNING = 1;
}

}  // namespace
}  // namespace kelvo::test
