// The audio server killed under a running board, on the host's own screens
// and chain in this process: the loss is noticed, the wait page says so,
// the server and the same board come back (pedals, edited values, on/off
// states, sources) and sound at the master output as before; a server that
// cannot be started again is said, with the restart offered and another
// try on NO.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/audio/chain.h"
#include "host/audio/chain_slots.h"
#include "host/audio/jack_clients.h"
#include "host/core/workers.h"
#include "host/effects/effect.h"
#include "host/pedals/pedal.h"
#include "host/storage/board_files.h"
#include "host/storage/global_settings.h"
#include "host/ui/board_page.h"
#include "host/ui/function_buttons.h"
#include "host/ui/main_window.h"
#include "host/ui/screens/maintenance.h"
#include "host/ui/ui_globals.h"
#include "tests/audio/chain_fixture.h"
#include "tests/platform/jack_signal.h"
#include "tests/support/jack_server.h"
#include "tests/support/process.h"
#include "tests/support/published_chain.h"
#include "tests/ui/ui_fixture.h"

namespace kelvo::test {
namespace {

const bool registered = registerUiDisplay();

constexpr const char* kAmp = "/usr/lib/ladspa/amp_1181.so";   // "Amps gain (dB)"
constexpr const char* kMono = "/usr/lib/ladspa/amp.so";       // "Gain", a factor
constexpr const char* kPlayer = "extra:Spinlo/Spinlo.ex";
constexpr float kTone = 0.25f;
constexpr double kHeardDb = -30.0;  // relative to the tone: above it, the board sounds
constexpr const char* kWaitText = "The audio server stopped! Bringing the board back...";

// Slot 0 cut by 6 dB and on; slot 1 would add 12 dB but is off; slot 2
// empty. Heard at the master: the tone 6 dB down. (Values cross to the
// plug-in as parameters from 0 to 1: -70..70 dB, and a gain of 0.01..10 on
// a logarithmic scale.)
const char* kBoard =
    "<Board name=\"GIG\">"
    "<Slot index=\"0\" effect=\"/usr/lib/ladspa/amp_1181.so\" prog_type=\"0\" prog_index=\"0\" active=\"1\""
    " edited=\"1\" source=\"1\" midi_source=\"-\" volume=\"0\"><UserProgram><Param index=\"0\" value=\"0.457\"/>"
    "</UserProgram></Slot>"
    "<Slot index=\"1\" effect=\"/usr/lib/ladspa/amp.so\" prog_type=\"0\" prog_index=\"0\" active=\"0\""
    " edited=\"1\" source=\"0\" midi_source=\"-\" volume=\"0\"><UserProgram><Param index=\"0\" value=\"0.867\"/>"
    "</UserProgram></Slot>"
    "</Board>";

std::vector<std::pair<HandOver, std::string>> handOvers;
void recordHandOver(HandOver what, const std::string& argument) { handOvers.emplace_back(what, argument); }

// What the board is, slot by slot, as the musician set it.
struct SlotState {
  std::string path;
  int active = 0;
  int edited = 0;
  float firstValue = 0;
  pid_t client = 0;
};

class AudioServerLossTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const TempHome& home = UiDisplay::instance->home();
    serverName = JackServer::uniqueName();
    setenv("JACK_DEFAULT_SERVER", serverName.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    home.writeFile(home.path("alsa.conf"), "");
    setenv("ALSA_CONFIG_PATH", home.path("alsa.conf").c_str(), 1);
    setenv("LADSPA_PATH", "/usr/lib/ladspa", 1);
    // The server program fails while the flag file exists.
    noServer = home.path("no-server");
    const std::string server = home.path("jackd-or-not");
    home.writeFile(server, "#!/bin/sh\n[ -e '" + noServer + "' ] && { echo 'jackd: no sound card' >&2; exit 1; }\n"
                           "exec /usr/bin/jackd \"$@\"\n");
    std::filesystem::permissions(server, std::filesystem::perms::owner_all);
    setenv("KELVO_REAL_JACKD", server.c_str(), 1);
    std::signal(SIGPIPE, SIG_IGN);
    std::filesystem::create_directories(home.socketDir());
    std::filesystem::create_directories(home.appPrefix());
    uiSetHandOverStarter(recordHandOver);
    chain = chainCreate(kOutputStereo, 48000, 1);
    ASSERT_NE(chain, nullptr);
    published.emplace(chain);
    effectRegisterLoader();
    loadConfig();
    PIPE_SIGNAL = 0;
    XmlDocument board(xmlReadMemory(kBoard, static_cast<int>(strlen(kBoard)), "board.xml", nullptr, 0));
    ASSERT_TRUE(board);
    loadBoard(xmlDocGetRootElement(board.get()));
    ASSERT_NE(chainSlotPedal(chain, 0), nullptr);
    ASSERT_NE(chainSlotPedal(chain, 1), nullptr);
    GdkLock gdk;
    updateBoardPedalsDisplacement();
    switchState(&State_ProgramMode);
  }
  void TearDown() override {
    tone.reset();
    meter.reset();
    published.reset();
    uiWaitForWorkers();
    if (chain != nullptr) chainDestroy(chain);
    uiSetHandOverStarter(nullptr);
  }

  std::vector<SlotState> board() {
    std::vector<SlotState> slots;
    ChainSlotReader reading(chain);
    for (int slot = 0; slot < 4; ++slot) {
      SlotState s;
      if (Pedal* p = chainSlotPedal(chain, slot)) {
        s.path = p->path;
        s.active = pedalLoadActive(p);
        s.edited = pedalProgramState(p).edited;
        s.firstValue = p->paramCount > 0 ? p->params[0].value : 0;
        if (p->kind == PEDAL_KIND_EFFECT) s.client = effectOf(p)->client->clientPid.load();
      }
      slots.push_back(s);
    }
    return slots;
  }

  // The tone into whatever the guitar input feeds, the meter on the master's
  // first output: the level heard relative to the tone. Clients of their
  // own each time, as the old ones went with their server.
  double heardDb() {
    tone = std::make_unique<SinePlayer>();
    meter = std::make_unique<LevelMeter>();
    if (!tone->start("tone", kTone, 997.0f) || !meter->start("meter")) return NAN;
    jack_client_t* client = tone->client();
    const char** fed = jack_port_get_all_connections(client, jack_port_by_name(client, "system:capture_1"));
    for (int i = 0; fed != nullptr && fed[i] != nullptr; ++i) tone->connectTo("out1", fed[i]);
    jack_free(fed);
    meter->connectFrom("master:out1", "in1");
    // Once the connections are in the graph the tone is heard, and two
    // readings in a row agree.
    double last = NAN;
    for (int reading = 0; reading < 50; ++reading) {
      const double level = meter->measureDb(200) - sineLevelDb(kTone);
      if (level > kHeardDb && std::fabs(level - last) < 0.2) return level;
      last = level;
    }
    return last;
  }

  // Ticks until the screen is `s`.
  bool tickUntil(const State* s, int timeoutMs) {
    return pumpUntil(
        [s] {
          ticks(1);
          return currentState() == s;
        },
        timeoutMs);
  }

  // SIGKILL to the server the chain started. The test's own clients were on
  // it: they are closed before the host opens its clients on the next one,
  // as libjack keeps one view of its server per process (the host closes
  // all of its own first too).
  void killTheServer() {
    const pid_t server = chain->serverPid.load();
    ASSERT_GT(server, 0);
    ASSERT_EQ(::kill(server, SIGKILL), 0);
    ASSERT_TRUE(eventually([this] { return chain->serverLost.load(); }, 20000)) << "the host notes the loss";
    jackClientsLostTheirServer();
    tone.reset();
    meter.reset();
  }

  Chain* chain = nullptr;
  PublishedChainSlot published;
  std::string serverName, noServer;
  std::unique_ptr<SinePlayer> tone;
  std::unique_ptr<LevelMeter> meter;
};

TEST_F(AudioServerLossTest, TheSameBoardComesBackAndSounds) {
  const std::vector<SlotState> before = board();
  ASSERT_EQ(before[0].active, 1);
  ASSERT_EQ(before[1].active, 0);
  const double heardBefore = heardDb();
  ASSERT_NEAR(heardBefore, -6.0, 1.0) << "slot 0 cuts, slot 1 is off";
  ticks(1);
  const int ledsBefore = State_ProgramMode.leds;
  EXPECT_EQ(ledsBefore, 0x91);

  killTheServer();
  ASSERT_TRUE(tickUntil(&State_Wait, 20000)) << "the loss is noticed";
  EXPECT_EQ(labelText(lbWait), kWaitText);
  keepScreenshot("audio_server_lost_wait");
  ASSERT_TRUE(tickUntil(&State_ProgramMode, 60000)) << "the board comes back";
  ASSERT_TRUE(JackServer::waitUntilUp(serverName, 10000));

  const std::vector<SlotState> after = board();
  for (std::size_t slot = 0; slot < before.size(); ++slot) {
    EXPECT_EQ(after[slot].path, before[slot].path) << slot;
    EXPECT_EQ(after[slot].active, before[slot].active) << slot;
    EXPECT_EQ(after[slot].edited, before[slot].edited) << slot;
    EXPECT_FLOAT_EQ(after[slot].firstValue, before[slot].firstValue) << slot;
    if (!before[slot].path.empty()) {
      EXPECT_NE(after[slot].client, before[slot].client) << "a new client " << slot;
    }
  }
  EXPECT_NEAR(heardDb(), heardBefore, 0.5) << "heard as before";
  ticks(1);
  EXPECT_EQ(State_ProgramMode.leds, ledsBefore);
  {
    GdkLock gdk;
    Pedal* first = chainSlotPedal(chain, 0);
    ASSERT_NE(first->widget, nullptr);
    EXPECT_EQ(gtk_widget_get_parent(first->widget), pagePedal);
  }
  keepScreenshot("audio_server_back");
  EXPECT_TRUE(handOvers.empty());

  // It can go again, and come back again, with a module of the host's own
  // (its JACK client in this process) on the board as well.
  ASSERT_EQ(chainLoadPedal(chain, kPlayer, 3), 3);
  killTheServer();
  ASSERT_TRUE(tickUntil(&State_Wait, 20000));
  ASSERT_TRUE(tickUntil(&State_ProgramMode, 60000));
  const std::vector<SlotState> again = board();
  EXPECT_EQ(again[0].path, kAmp);
  EXPECT_EQ(again[1].path, kMono);
  EXPECT_EQ(again[3].path, kPlayer);
  EXPECT_EQ(again[1].active, 0);
}

TEST_F(AudioServerLossTest, AServerThatCannotStartAgainIsSaidAndTheRestartOffered) {
  const std::vector<SlotState> before = board();
  UiDisplay::instance->home().writeFile(noServer, "");
  killTheServer();
  ASSERT_TRUE(tickUntil(&State_Message, 60000)) << "the failed restart is said";
  EXPECT_NE(readText(UiDisplay::instance->home().path("ui.trace"))
                .find(" message The audio server could not be started again!\\nRestart Kelvo now? NO tries the "
                      "server again.\n"),
            std::string::npos);
  EXPECT_EQ(labelText(lbWait), "");
  {
    GdkLock gdk;
    EXPECT_FALSE(gtk_widget_get_visible(waitSpinner));
  }
  EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(butFunc[0])), std::string("YES"));
  EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(butFunc[3])), std::string("NO"));
  EXPECT_EQ(chainSlotPedal(chain, 0), nullptr);  // nothing plays: nothing pretends to
  keepScreenshot("audio_server_cannot_start");

  // NO: another try, which works now.
  std::filesystem::remove(noServer);
  press(3);
  release(3);
  ASSERT_TRUE(tickUntil(&State_ProgramMode, 60000));
  EXPECT_EQ(board()[0].path, before[0].path);
  EXPECT_EQ(board()[1].active, 0);
  EXPECT_NEAR(heardDb(), -6.0, 1.0);

  // YES: Kelvo restarts.
  UiDisplay::instance->home().writeFile(noServer, "");
  killTheServer();
  ASSERT_TRUE(tickUntil(&State_Message, 60000));
  press(0);
  release(0);
  EXPECT_EQ(currentState(), &State_Wait);
  EXPECT_EQ(labelText(lbWait), "Restarting application...");
  ASSERT_EQ(handOvers.size(), 1u);
  EXPECT_EQ(handOvers[0], std::make_pair(HandOver::kOfflineCommand, std::string("-restart")));
}

}  // namespace
}  // namespace kelvo::test
