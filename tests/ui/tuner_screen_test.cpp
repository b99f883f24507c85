// The tuner screen on a real chain (a private JACK server) and the real
// window: the tuner module loaded for the visit behind the wait page, fed
// from the instrument input, which the board no longer hears unless the
// tuner's flag keeps it open; leaving destroys the tuner and opens the
// input again. A tuner that stands on the board is shown as it is and
// switched off on leaving. The tuner is the installed module; a stand-in
// of the test, installed in its place, keeps the input open by its flag.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "extras/common/kelvo_tuner.h"
#include "host/audio/chain.h"
#include "host/audio/chain_slots.h"
#include "host/core/workers.h"
#include "host/pedals/extra.h"
#include "host/pedals/pedal.h"
#include "host/storage/global_settings.h"
#include "host/ui/board_page.h"
#include "host/ui/screens/extra_editor.h"
#include "host/ui/screens/menu_screens.h"
#include "host/ui/main_window.h"
#include "tests/audio/chain_fixture.h"
#include "tests/platform/jack_signal.h"
#include "tests/support/jack_server.h"
#include "tests/ui/ui_fixture.h"
#include "tests/support/published_chain.h"
#include "tests/widgets/gtk_display.h"
#include "widgets/pedal_widget.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

const bool registered = registerUiDisplay();

const TempHome& home() { return UiDisplay::instance->home(); }

void tap(int n) {
  press(n);
  release(n);
}

// The pedal client's period: it only has to take part in the graph, so
// that the server keeps running it.
int silentPedal(jack_nframes_t, void*) { return 0; }

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

class TunerScreenTest : public ::testing::Test {
 protected:
  PublishedChainSlot published;
  void SetUp() override {
    setenv("JACK_DEFAULT_SERVER", JackServer::uniqueName().c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    home().writeFile(home().path("alsa.conf"), "");
    setenv("ALSA_CONFIG_PATH", home().path("alsa.conf").c_str(), 1);
    ASSERT_TRUE(fs::exists(HOST_PREFIX + "/extras/Tuner/Tuner.ex")) << "the tuner module is installed";
    fs::create_directories(APP_PREFIX);
    chain = chainCreate(kOutputStereo, 48000, 1);
    ASSERT_NE(chain, nullptr);
    published.emplace(chain);
    {
      GdkLock gdk;
      loadConfig();
      extraInitHostContext(chain);
    }
    observer = std::make_unique<TestClient>("observer");
    ASSERT_NE(observer->get(), nullptr);
    State_Message.cursor = 0;
    switchTo(&State_Menu);
  }
  void TearDown() override {
    switchTo(&State_Menu);
    uiWaitForWorkers();  // the tuner going
    placed.reset();  // the test's own record leaves its slot first
    boardPedal.reset();
    observer.reset();
    board.reset();
    published.reset();
    if (chain != nullptr) chainDestroy(chain);
  }

  // The test's stand-in for the tuner, whose flag keeps the instrument
  // input open.
  void installATunerThatKeepsTheInput() {
    setenv("KELVO_TEST_TUNER_KEEPS_INPUT", "1", 1);
    fs::copy_file(std::string(KELVO_TEST_MODULE_DIR) + "/TestTuner.ex", HOST_PREFIX + "/extras/Tuner/Tuner.ex",
                  fs::copy_options::overwrite_existing);
  }

  // A client of the test standing in slot 0 as a pedal that takes the
  // instrument input.
  void putAPedalOnTheBoard() {
    board = std::make_unique<TestClient>("pedal");
    ASSERT_NE(board->get(), nullptr);
    for (const char* in : {"in1", "in2"}) board->addPort(in, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
    for (const char* out : {"out1", "out2"}) board->addPort(out, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    ASSERT_EQ(jackClientSetProcess(board->get(), silentPedal, nullptr), 0);
    ASSERT_EQ(jackClientActivate(board->get()), 0);
    boardPedal = std::make_unique<FakePedal>(board->name());
    placed = std::make_unique<PlacedPedal>(chain, 0, &boardPedal->pedal);
    {
      ChainLock lock(chain);
      chain->sourceType[0] = kSourceGuitar;
    }
    chainReconnectAudio(chain);
    ASSERT_TRUE(theBoardHearsTheInstrument(true));
  }

  std::string instrument() const { return chainCapturePortName(chain, 0); }
  bool feeds(const std::string& port) const {
    const std::vector<std::string> from = observer->connections(port);
    return std::find(from.begin(), from.end(), instrument()) != from.end();
  }
  // The server applies a rewiring a moment before our view of it shows it.
  bool theBoardHearsTheInstrument(bool hears) const {
    return eventually([&] { return feeds(board->name() + ":in1") == hears; });
  }
  bool tunerRuns(bool runs) const {
    return eventually([&] { return (jack_port_by_name(observer->get(), TUNER_INPUT_PORT) != nullptr) == runs; });
  }
  int tunerPages() const {
    GtkWidget* page = GTK_WIDGET(gtk_builder_get_object(builder, "topPageExtra"));
    GList* children = gtk_container_get_children(GTK_CONTAINER(page));
    const int n = static_cast<int>(g_list_length(children));
    g_list_free(children);
    return n;
  }
  // The page draws the latest reading.
  void redrawTunerPage() const {
    GdkLock gdk;
    gtk_widget_queue_draw(GTK_WIDGET(gtk_builder_get_object(builder, "topPageExtra")));
  }
  // Select on TUNER in the menu; true once the tuner page shows.
  bool openTuner() {
    {
      GdkLock gdk;
      State_Menu.cursor = 0;
    }
    tap(4);
    return pumpUntil([] { return currentState() == &State_Tuner || currentState() == &State_ProgramMode; }) &&
           currentState() == &State_Tuner;
  }

  Chain* chain = nullptr;
  std::unique_ptr<TestClient> observer;
  std::unique_ptr<TestClient> board;
  std::unique_ptr<FakePedal> boardPedal;
  std::unique_ptr<PlacedPedal> placed;
};

TEST_F(TunerScreenTest, TheTunerListensWhileTheBoardDoesNot) {
  ASSERT_NO_FATAL_FAILURE(putAPedalOnTheBoard());
  const int pagesBefore = tunerPages();
  const auto selected = std::chrono::steady_clock::now();
  ASSERT_TRUE(openTuner());
  const double openMs = msSince(selected);
  EXPECT_EQ(gtk_notebook_get_current_page(topPageBook), kPageExtra);
  EXPECT_EQ(labelText(lbPage), "TUNER");
  EXPECT_EQ(tunerPages(), pagesBefore + 1);  // its editor page
  EXPECT_FALSE(uiShownTunerIsTheBoards());
  ASSERT_TRUE(tunerRuns(true));
  EXPECT_TRUE(eventually([&] { return feeds(TUNER_INPUT_PORT); }));
  EXPECT_TRUE(theBoardHearsTheInstrument(false));
  EXPECT_EQ(chain->muteGuitarInput.load(), 1);
  EXPECT_EQ(dial(1), 0);  // the dial does nothing here

  // A string played into the tuner: once the reading has settled, its page
  // names the note.
  SinePlayer string;
  ASSERT_TRUE(string.start("string", 0.5f, 110.0f));
  ASSERT_TRUE(string.connectTo("out1", TUNER_INPUT_PORT));
  Pedal* tuner = uiShownTuner();
  auto read = reinterpret_cast<TunerGetReadingFunction>(
      dlsym(reinterpret_cast<ExtraPedal*>(tuner)->libraryHandle, "tunerGetReading"));
  ASSERT_NE(read, nullptr);
  EXPECT_TRUE(eventually(
      [&] {
        TunerReading reading{};
        read(tuner, &reading);
        return reading.hasNote && std::string(reading.note) == "A" && reading.octave == 2 &&
               std::fabs(reading.cents) <= 1.0;
      },
      10000));
  redrawTunerPage();
  keepScreenshot("tuner_page");

  const auto left = std::chrono::steady_clock::now();
  tap(2);  // any button leaves
  EXPECT_EQ(curState, &State_ProgramMode);
  EXPECT_EQ(tunerPages(), pagesBefore);
  ASSERT_TRUE(tunerRuns(false));
  ASSERT_TRUE(theBoardHearsTheInstrument(true));
  const double closeMs = msSince(left);
  EXPECT_EQ(chain->muteGuitarInput.load(), 0);
  EXPECT_EQ(uiShownTuner(), nullptr);

  // Straight back in and out again: the new tuner waits for the old one.
  std::vector<double> revisitMs;
  for (int visit = 0; visit < 3; ++visit) {
    switchTo(&State_Menu);
    const auto again = std::chrono::steady_clock::now();
    ASSERT_TRUE(openTuner()) << visit;
    revisitMs.push_back(msSince(again));
    EXPECT_TRUE(eventually([&] { return feeds(TUNER_INPUT_PORT); })) << visit;
    EXPECT_TRUE(theBoardHearsTheInstrument(false)) << visit;
    tap(4);
  }
  ASSERT_TRUE(tunerRuns(false));
  EXPECT_TRUE(theBoardHearsTheInstrument(true));
  EXPECT_EQ(jack_port_by_name(observer->get(), "extra_Tuner-01:in1"), nullptr);
  std::printf("tuner screen: select to tuner page %.1f ms (straight back in: %.1f, %.1f, %.1f ms), "
              "leaving to the input open again %.1f ms\n",
              openMs, revisitMs[0], revisitMs[1], revisitMs[2], closeMs);
}

TEST_F(TunerScreenTest, TheTunersFlagKeepsTheInstrumentInputOpen) {
  ASSERT_NO_FATAL_FAILURE(putAPedalOnTheBoard());
  installATunerThatKeepsTheInput();
  ASSERT_TRUE(openTuner());
  ASSERT_TRUE(tunerRuns(true));
  EXPECT_TRUE(eventually([&] { return feeds(TUNER_INPUT_PORT); }));
  EXPECT_TRUE(feeds(board->name() + ":in1"));
  EXPECT_EQ(chain->muteGuitarInput.load(), 0);
  tap(3);
  ASSERT_TRUE(tunerRuns(false));
  EXPECT_TRUE(theBoardHearsTheInstrument(true));
}

// A tuner on the board is the one shown: no second one is loaded, and
// leaving closes its page and switches it off, leaving it in its slot.
TEST_F(TunerScreenTest, TheBoardsOwnTuner) {
  ASSERT_EQ(chainLoadPedal(chain, TUNER_MODULE_NAME, 2), 2);
  Pedal* tuner = chainSlotPedal(chain, 2);
  ASSERT_NE(tuner, nullptr);
  {
    GdkLock gdk;
    pedalSetActive(tuner, 1);
  }
  const int pagesBefore = tunerPages();
  ASSERT_TRUE(openTuner());
  EXPECT_EQ(uiShownTuner(), tuner);
  EXPECT_TRUE(uiShownTunerIsTheBoards());
  EXPECT_EQ(tunerPages(), pagesBefore + 1);
  EXPECT_EQ(jack_port_by_name(observer->get(), "extra_Tuner-01:in1"), nullptr);
  EXPECT_EQ(chain->muteGuitarInput.load(), 0);
  tap(1);
  EXPECT_EQ(curState, &State_ProgramMode);
  EXPECT_EQ(tunerPages(), pagesBefore);
  EXPECT_EQ(tuner->active, 0);
  EXPECT_EQ(chainSlotPedal(chain, 2), tuner);
  EXPECT_EQ(uiShownTuner(), nullptr);
  EXPECT_FALSE(uiShownTunerIsTheBoards());
  EXPECT_NE(jack_port_by_name(observer->get(), TUNER_INPUT_PORT), nullptr);
  chainLoadPedal(chain, nullptr, 2);
}

// A tuner pedal on the board shows the note it hears on its face, as the
// board view shows it; its own editor page, opened from the edit view,
// says which button leaves it.
TEST_F(TunerScreenTest, ATunerPedalShowsItsNoteAndItsEditorSaysBack) {
  ASSERT_EQ(chainLoadPedal(chain, TUNER_MODULE_NAME, 1), 1);
  Pedal* tuner = chainSlotPedal(chain, 1);
  ASSERT_NE(tuner, nullptr);
  ASSERT_NE(tuner->widget, nullptr);
  {
    GdkLock gdk;
    updateBoardPedalsDisplacement();
  }
  switchTo(&State_ProgramMode);
  auto read = reinterpret_cast<TunerGetReadingFunction>(
      dlsym(reinterpret_cast<ExtraPedal*>(tuner)->libraryHandle, "tunerGetReading"));
  ASSERT_NE(read, nullptr);
  // The face as drawn now; empty before the module drew one.
  auto facePixels = [&] {
    GdkLock gdk;
    std::vector<std::uint32_t> pixels;
    cairo_surface_t* face = GTK_STOMPA(tuner->widget)->screenshot;
    if (face == nullptr) return pixels;
    for (int y = 0; y < cairo_image_surface_get_height(face); ++y)
      for (int x = 0; x < cairo_image_surface_get_width(face); ++x) {
        const Pixel p = pixelAt(face, x, y);
        pixels.push_back(static_cast<std::uint32_t>(p.r << 16 | p.g << 8 | p.b));
      }
    return pixels;
  };
  ASSERT_TRUE(pumpUntil([&] { return !facePixels().empty(); })) << "no face before a note";
  const std::vector<std::uint32_t> silent = facePixels();
  // Pixels no longer as the face without a note drew them: the note's
  // letter alone covers several hundred, whatever colour it is drawn in.
  auto changedSinceSilence = [&] {
    const std::vector<std::uint32_t> now = facePixels();
    if (now.size() != silent.size()) return 0;
    int changed = 0;
    for (std::size_t i = 0; i < now.size(); ++i) changed += now[i] != silent[i];
    return changed;
  };
  SinePlayer string;
  ASSERT_TRUE(string.start("string", 0.5f, 110.0f));
  ASSERT_TRUE(string.connectTo("out1", TUNER_INPUT_PORT));
  EXPECT_TRUE(pumpUntil(
      [&] {
        TunerReading reading{};
        read(tuner, &reading);
        return reading.hasNote && std::string(reading.note) == "A" && changedSinceSilence() > 400;
      },
      10000))
      << "the face shows no note: " << changedSinceSilence() << " pixels changed since silence";
  keepScreenshot("tuner_pedal_face");

  {
    GdkLock gdk;
    State_Slot_Select.cursor = 1;
    uiOpenExtraEditor(tuner, &State_ProgramMode_Edit);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(butFunc[3])), "BACK");
  }
  keepScreenshot("tuner_pedal_editor");
  tap(3);
  EXPECT_EQ(currentState(), &State_ProgramMode_Edit);
  switchTo(&State_ProgramMode);
  chainLoadPedal(chain, nullptr, 1);
}

TEST_F(TunerScreenTest, ATunerThatCannotBeLoadedReturnsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(putAPedalOnTheBoard());
  fs::remove(HOST_PREFIX + "/extras/Tuner/Tuner.ex");
  EXPECT_FALSE(openTuner());
  EXPECT_EQ(curState, &State_ProgramMode);
  EXPECT_EQ(jack_port_by_name(observer->get(), TUNER_INPUT_PORT), nullptr);
  EXPECT_TRUE(feeds(board->name() + ":in1"));
  EXPECT_EQ(chain->muteGuitarInput.load(), 0);
}

// The audio output row takes effect on the running chain at once.
TEST_F(TunerScreenTest, TheAudioOutputRowRewiresAtOnce) {
  switchTo(&State_Global_Settings);
  dial(1);
  EXPECT_EQ(chain->audioOutputMode.load(), kOutputMono);
  dial(1);
  EXPECT_EQ(chain->audioOutputMode.load(), kOutputSplit);
  dial(-1);
  dial(-1);
  EXPECT_EQ(chain->audioOutputMode.load(), kOutputStereo);
}

}  // namespace
}  // namespace kelvo::test
