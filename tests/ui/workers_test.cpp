// The workers on a real chain of LADSPA effects: a pedal loaded into the
// selected slot, unloads, and a plug-in client that dies while a board of
// two effects plays (on the next tick a worker empties its slot, the editor
// socket is cleared and the message shows; the other effect keeps passing
// audio).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <csignal>
#include <filesystem>
#include <string>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "host/audio/chain.h"
#include "host/audio/chain_slots.h"
#include "host/core/workers.h"
#include "host/effects/effect.h"
#include "host/pedals/pedal.h"
#include "host/storage/board_files.h"
#include "host/storage/global_settings.h"
#include "host/ui/screen_workers.h"
#include "host/ui/ui_globals.h"
#include "host/ui/board_page.h"
#include "host/ui/function_buttons.h"
#include "host/ui/main_window.h"
#include "tests/audio/chain_fixture.h"
#include "tests/platform/jack_signal.h"
#include "tests/support/jack_server.h"
#include "tests/support/process.h"
#include "tests/ui/ui_fixture.h"
#include "tests/support/published_chain.h"
#include "tests/support/board_mark.h"

namespace kelvo::test {
namespace {

const bool registered = registerUiDisplay();

constexpr const char* kDoomed = "/usr/lib/ladspa/amp.so";
constexpr const char* kSurvivor = "/usr/lib/ladspa/amp_1181.so";
constexpr float kTone = 0.25f;

class WorkersTest : public ::testing::Test {
 protected:
  PublishedChainSlot published;
  void SetUp() override {
    const TempHome& home = UiDisplay::instance->home();
    setenv("JACK_DEFAULT_SERVER", JackServer::uniqueName().c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    home.writeFile(home.path("alsa.conf"), "");
    setenv("ALSA_CONFIG_PATH", home.path("alsa.conf").c_str(), 1);
    setenv("LADSPA_PATH", "/usr/lib/ladspa", 1);
    std::signal(SIGPIPE, SIG_IGN);
    std::filesystem::create_directories(home.socketDir());
    std::filesystem::create_directories(home.appPrefix());  // as the host makes it at start
    chain = chainCreate(kOutputStereo, 48000, 1);
    ASSERT_NE(chain, nullptr);
    published.emplace(chain);
    effectRegisterLoader();
    loadConfig();  // the working copy of the board that workers record into
    PIPE_SIGNAL = 0;
  }
  void TearDown() override {
    published.reset();
    uiWaitForWorkers();
  }

  // The survivor's output level relative to the tone fed into it.
  double survivorGainDb(const std::string& client) {
    jack_connect(tone.client(), (tone.name() + ":out1").c_str(), (client + ":in1").c_str());
    jack_connect(meter.client(), (client + ":out1").c_str(), (meter.name() + ":in1").c_str());
    sleepMs(100);
    return meter.measureDb(300) - sineLevelDb(kTone);
  }

  ChainOwner chain;  // before the test's own JACK clients: it goes after them
  SinePlayer tone;
  LevelMeter meter;
};

// Without the setting that restarts crashed plug-ins (a settings file
// without it, as here).
TEST_F(WorkersTest, TheDeadEffectLeavesItsSlotAndTheOtherPlaysOn) {
  ASSERT_EQ(globalSettings.restartCrashedPlugins, 0);
  ASSERT_EQ(chainLoadPedal(chain, kDoomed, 0), 0);
  ASSERT_EQ(chainLoadPedal(chain, kSurvivor, 1), 1);
  Pedal* doomed = chainSlotPedal(chain, 0);
  Pedal* survivor = chainSlotPedal(chain, 1);
  ASSERT_NE(doomed, nullptr);
  ASSERT_NE(survivor, nullptr);
  const std::string survivorClient = survivor->clientName;
  const pid_t survivorPid = effectOf(survivor)->client->clientPid.load();
  ASSERT_TRUE(tone.start("tone", kTone, 997.0f));
  ASSERT_TRUE(meter.start("meter"));
  const double before = survivorGainDb(survivorClient);
  ASSERT_GT(before, -20.0) << "the survivor passes the tone";

  switchTo(&State_ProgramMode);
  {
    GdkLock gdk;
    updateBoardPedalsDisplacement();
  }
  GtkWidget* editorSocket = gtk_label_new("editor");
  effEditorSocket = editorSocket;
  ticks(3);
  EXPECT_EQ(curState, &State_ProgramMode);  // nothing has died yet

  ASSERT_EQ(::kill(effectOf(doomed)->client->clientPid.load(), SIGKILL), 0);
  ASSERT_TRUE(eventually([] { return PIPE_SIGNAL.load() == 1; }, 10000)) << "the server reports the client gone";
  ticks(1);
  EXPECT_EQ(curState, &State_Message);
  EXPECT_EQ(State_Message.nextState, &State_ProgramMode);
  EXPECT_EQ(effEditorSocket, nullptr);
  EXPECT_EQ(PIPE_SIGNAL.load(), 0);
  EXPECT_TRUE(eventually([&] { return chainSlotPedal(chain, 0) == nullptr; }, 20000)) << "the worker empties slot 0";
  EXPECT_EQ(chainSlotPedal(chain, 1), survivor);
  EXPECT_NE(readText(UiDisplay::instance->home().path("ui.trace"))
                .find(" message Plugin terminated unexpectedly!\\nIt will be removed from the effect chain.\n"),
            std::string::npos);
  keepScreenshot("dead_plugin_message");

  // A late second report of the same death raises nothing more.
  PIPE_SIGNAL = 1;
  ticks(1);
  EXPECT_EQ(curState, &State_Message);

  EXPECT_EQ(effectOf(survivor)->client->clientPid.load(), survivorPid);
  // At its default gain the survivor passes the tone unchanged; before, it
  // halved its one input fed by the two channels of the pedal in front.
  const double after = survivorGainDb(survivorClient);
  EXPECT_NEAR(after, 0.0, 0.5) << "the other effect keeps passing audio; before: " << before;
  RecordProperty("survivor_gain_db_before", std::to_string(before));
  RecordProperty("survivor_gain_db_after", std::to_string(after));

  press(0);
  release(0);
  EXPECT_EQ(curState, &State_ProgramMode);
  gtk_widget_destroy(editorSocket);
}

}  // namespace
}  // namespace kelvo::test

namespace kelvo::test {
namespace {

// The pedal-loading worker, as the plug-in chooser starts it: the slot the
// board view selects, the wait page's text, the selection following the
// slot the pedal ends in, the widget placed, and the chooser's next screen.
TEST_F(WorkersTest, LoadingAPedalIntoTheSelectedSlot) {
  State_Slot_Select.cursor = 2;
  pageOffset = 4;
  State_Load_Effect.nextState = &State_ProgramMode_Edit;
  State_Wait.nextState = &State_ProgramMode_Edit;
  switchTo(&State_Wait);
  ASSERT_TRUE(uiStartLoadPedal(kSurvivor));
  ASSERT_TRUE(pumpUntil([] { return currentState() != &State_Wait; }, 30000));
  EXPECT_EQ(curState, &State_ProgramMode_Edit);
  Pedal* loaded = chainSlotPedal(chain, 6);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(State_Slot_Select.cursor, 2);
  EXPECT_EQ(pageOffset, 4);
  {
    GdkLock gdk;
    ASSERT_NE(loaded->widget, nullptr);
    EXPECT_EQ(gtk_widget_get_parent(loaded->widget), pagePedal);
    int x = -1;
    gtk_container_child_get(GTK_CONTAINER(pagePedal), loaded->widget, "x", &x, nullptr);
    EXPECT_EQ(x, 6 * 256);
  }
  EXPECT_EQ(labelText(lbWait), "Loading pedal amp_1181.so...");
  EXPECT_NE(readText(UiDisplay::instance->home().appPrefix() + "/global.xml").find(kSurvivor), std::string::npos);

  // The chooser's "NO EFF": unloaded, recorded, the screen's next state.
  State_Load_Effect.nextState = &State_ProgramMode;
  switchTo(&State_Load_Effect);
  kelvo::test::setBoardMarkForTest(0);
  ASSERT_TRUE(uiStartWorker(threadUnloadEffectSaveAndChangeState, 6));
  ASSERT_TRUE(pumpUntil([] { return currentState() == &State_ProgramMode; }, 30000));
  EXPECT_EQ(chainSlotPedal(chain, 6), nullptr);
  EXPECT_EQ(boardChanged, 1);
  pageOffset = 0;
}

// The "effect" the working copy of the board records for `slot` ("" for an
// empty slot); "-" when it records nothing for it.
std::string recordedEffect(int slot) {
  const std::string path = UiDisplay::instance->home().appPrefix() + "/global.xml";
  XmlDocument doc(xmlReadFile(path.c_str(), nullptr, XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) return "-";
  xmlNodePtr board = xmlFirstElementChild(xmlDocGetRootElement(doc.get()));
  for (xmlNodePtr n = board != nullptr ? xmlFirstElementChild(board) : nullptr; n != nullptr; n = xmlNextElementSibling(n)) {
    if (xmlStrcmp(n->name, BAD_CAST "Slot") != 0) continue;
    auto text = [n](const char* name) {
      xmlChar* value = xmlGetProp(n, BAD_CAST name);
      std::string result = value != nullptr ? reinterpret_cast<const char*>(value) : "";
      xmlFree(value);
      return result;
    };
    if (text("index") == std::to_string(slot)) return text("effect");
  }
  return "-";
}

// The worker that unloads a slot and records the board (the uninstaller
// takes a removed plug-in out of the board with it): the slot emptied and
// recorded empty, the other slots and the screen left as they were.
TEST_F(WorkersTest, UnloadingASlotAndRecordingTheBoard) {
  ASSERT_EQ(chainLoadPedal(chain, kSurvivor, 3), 3);
  ASSERT_EQ(chainLoadPedal(chain, kDoomed, 5), 5);
  {
    GdkLock gdk;
    ASSERT_TRUE(saveBoardInGlobalXML(kSaveAllSlots));
  }
  ASSERT_EQ(recordedEffect(3), kSurvivor);
  ASSERT_EQ(recordedEffect(5), kDoomed);
  switchTo(&State_ProgramMode);
  setBoardMarkForTest(0);

  ASSERT_TRUE(uiStartWorker(threadUnloadEffectAndSave, 3));
  ASSERT_TRUE(pumpUntil([] { return recordedEffect(3).empty(); }, 30000)) << recordedEffect(3);
  EXPECT_EQ(chainSlotPedal(chain, 3), nullptr);
  EXPECT_NE(chainSlotPedal(chain, 5), nullptr);
  EXPECT_EQ(recordedEffect(5), kDoomed);
  EXPECT_EQ(curState, &State_ProgramMode);
  EXPECT_EQ(boardChanged, 0);
}

// A pedal that cannot be loaded leaves the error on the wait page under
// the title "ERROR" until a button returns to where the chooser goes: which
// pedal and why, the spinner gone and nothing for the dial.
TEST_F(WorkersTest, APedalThatCannotBeLoadedSaysWhy) {
  const TempHome& home = UiDisplay::instance->home();
  const std::string junk = home.path("plugins/junk.so"), runner = home.hostPrefix() + "/LinFxRunner";
  home.writeFile(junk, std::string(200, 'x'));
  struct Case {
    std::string path;
    std::string shown;
    bool withoutClientProgram = false;
  };
  const Case cases[] = {
      {"/usr/lib/ladspa/no_such_plugin.so",
       "no_such_plugin.so: its plug-in file /usr/lib/ladspa/no_such_plugin.so is missing"},
      {"no_such_plugin.so", "no_such_plugin.so: its plug-in file no_such_plugin.so is missing"},
      {home.path("plugins/readme.txt"), "readme.txt: it is not a plug-in file"},
      {junk, "junk.so: " + junk + ": invalid ELF header"},  // the client's own words
      {kSurvivor, "amp_1181.so: its client program could not be started", true},
      {"extra:Gone/Gone.ex", "Gone: its module file is missing"},
  };
  for (const Case& c : cases) {
    if (c.withoutClientProgram) std::filesystem::rename(runner, runner + ".away");
    State_Load_Effect.nextState = &State_ProgramMode;
    uiSetDialFunction("SCROLL");  // as the chooser leaves it
    switchTo(&State_Wait);
    ASSERT_TRUE(uiStartLoadPedal(c.path));
    ASSERT_TRUE(pumpUntil([] { return currentState() != &State_Wait; }, 30000)) << c.path;
    if (c.withoutClientProgram) std::filesystem::rename(runner + ".away", runner);
    EXPECT_EQ(curState, &State_Message);
    EXPECT_EQ(labelText(lbPage), "ERROR");
    EXPECT_EQ(labelText(lbWait), "Error loading effect!\n" + c.shown);
    EXPECT_EQ(gtk_notebook_get_current_page(topPageBook), kPageWait);
    EXPECT_EQ(labelText(lbDialFunc), "");
    {
      GdkLock gdk;
      EXPECT_FALSE(gtk_widget_get_visible(waitSpinner)) << c.path;
    }
    if (&c == &cases[3]) keepScreenshot("load_error_client_message");
    switchTo(&State_Menu);
    EXPECT_EQ(curState, &State_Message);  // waits for its answer
    press(4);
    release(4);
    EXPECT_EQ(curState, &State_ProgramMode);
    EXPECT_EQ(chainSlotPedal(chain, 0), nullptr);
  }
  // The wait page shows its spinner again for the next wait.
  switchTo(&State_Wait);
  GdkLock gdk;
  EXPECT_TRUE(gtk_widget_get_visible(waitSpinner));
}

}  // namespace
}  // namespace kelvo::test
