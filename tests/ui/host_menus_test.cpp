// The menus of KelvoHost run as a program, played on the virtual board:
// footswitches 0 and 3 held while the host boots open the boot menu, whose
// choice starts the host normally or with an empty board (which leaves the
// saved board on disk as it was); the select button held on the board view
// opens the main menu, from which the tuner module listens to the
// instrument input, and backups and restarts hand the host over to the
// maintenance program (a recording stand-in here).
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/paths.h"
#include "tests/support/screenshot.h"
#include "tests/ui/host_fixture.h"
#include "tests/ui/screen_shot.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSavedBoard =
    "<?xml version=\"1.0\"?>\n<Global><Board name=\"GIG\" edited=\"0\">"
    "<Slot index=\"0\" effect=\"extra:TestStereo/TestStereo.ex\" source=\"1\" active=\"1\"/>"
    "</Board><Settings/></Global>\n";

bool orange(const Pixel& p) { return p.r > 200 && p.g > 110 && p.g < 200 && p.b < 100; }
bool light(const Pixel& p) { return p.r > 190 && p.g > 190 && p.b > 190; }
bool dark(const Pixel& p) { return p.r < 80 && p.g < 80 && p.b < 80; }

class HostMenusTest : public HostProgramTest {
 protected:
  void SetUp() override {
    HostProgramTest::SetUp();
    const std::string folder = home.hostPrefix() + "/extras/TestStereo";
    fs::create_directories(folder);
    fs::copy_file(std::string(KELVO_TEST_MODULE_DIR) + "/TestStereo.ex", folder + "/TestStereo.ex");
    home.writeFile(home.appPrefix() + "/global.xml", kSavedBoard);
    home.writeFile(home.appPrefix() + "/boards/GIG.brd", "<Board name=\"GIG\"/>\n");
  }
  std::string trace() const { return home.path("ui.trace"); }
  bool traced(const std::string& text, int ms) const { return waitForFileText(trace(), text, ms); }
  // Waits until `text` stands `times` times in the trace.
  bool tracedTimes(const std::string& text, std::size_t times, int ms) const {
    for (int waited = 0;; waited += 20) {
      const std::string all = readText(trace());
      std::size_t n = 0;
      for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
      if (n >= times) return true;
      if (waited >= ms) return false;
      usleep(20 * 1000);
    }
  }
  void tap(int n) {
    board.command("press " + std::to_string(n));
    board.command("release " + std::to_string(n));
  }
  // Started, the board loaded, the select button held on the board view
  // until the menu opens.
  ChildProcess startAndOpenTheMenu() {
    ChildProcess host = startHost(true, {{"KELVO_UI_TRACE", trace()}});
    EXPECT_TRUE(traced(" state State_ProgramMode\n", 30000)) << readText(trace()) << host.output();
    board.command("press 4");
    EXPECT_TRUE(traced(" state State_Menu\n", 10000)) << readText(trace());
    board.command("release 4");  // the long press is no select in the menu
    return host;
  }
  // Whether the board's module gets its client within `ms`.
  bool boardModuleRuns(int ms) {
    jack_client_t* observer = openClient();
    if (observer == nullptr) return false;
    bool found = false;
    for (int waited = 0; waited < ms && !found; waited += 50) {
      found = jack_port_by_name(observer, "TestStereo:in1") != nullptr;
      if (!found) usleep(50 * 1000);
    }
    jackClientClose(observer);
    return found;
  }
};

TEST_F(HostMenusTest, TheBootMenusChoiceStartsTheHost) {
  struct Case {
    int dialSteps;
    bool boardLoaded;
  };
  for (const Case& c : {Case{1, false}, Case{0, true}}) {
    SCOPED_TRACE(c.boardLoaded ? "START NORMALLY" : "START WITH EMPTY BOARD");
    fs::remove(trace());
    board.stop();
    serverName = JackServer::uniqueName();
    ChildProcess host = startHost(true, {{"KELVO_UI_TRACE", trace()}});
    ASSERT_TRUE(board.waitFor("READY\nLED 0x9F\n", 20000)) << board.output() << host.errors();
    board.command("press 0");  // held while the host boots
    board.command("press 3");
    ASSERT_TRUE(waitForFileText(trace(), " state State_Boot_Menu\n", 10000)) << readText(trace());
    board.command("release 0");  // pressed while booting: nothing happens
    board.command("release 3");
    for (int i = 0; i < c.dialSteps; ++i) board.command("dial +1");
    board.command("press 4");
    board.command("release 4");
    ASSERT_TRUE(waitForFileText(trace(), " title PLEASE WAIT...\n", 10000)) << readText(trace());
    ASSERT_TRUE(waitForFileText(trace(), " state State_ProgramMode\n", 30000)) << readText(trace()) << host.output();
    const std::string shown = readText(trace());
    EXPECT_LT(shown.find(" state State_Wait\n"), shown.find(" state State_ProgramMode\n"));
    EXPECT_EQ(shown.find("State_Wait_Boot"), std::string::npos);
    EXPECT_EQ(boardModuleRuns(c.boardLoaded ? 10000 : 1000), c.boardLoaded);
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait(30000), 0) << host.output();
    // The saved board stays as it was, whichever way the host started.
    EXPECT_EQ(readText(home.appPrefix() + "/boards/GIG.brd"), "<Board name=\"GIG\"/>\n");
    EXPECT_NE(readText(home.appPrefix() + "/global.xml").find("extra:TestStereo/TestStereo.ex"), std::string::npos)
        << readText(home.appPrefix() + "/global.xml");
  }
}

// Select on TUNER: the tuner module listens to the instrument input and the
// board no longer hears it; any footswitch goes back to the board view,
// which hears it again.
TEST_F(HostMenusTest, TheTunerFromTheMenu) {
  ChildProcess host = startAndOpenTheMenu();
  jack_client_t* observer = openClient();
  ASSERT_NE(observer, nullptr);
  auto connected = [&](const char* from, const char* to, bool expected) {
    for (int waited = 0; waited < 10000; waited += 50) {
      jack_port_t* port = jack_port_by_name(observer, from);
      if ((port != nullptr && jack_port_connected_to(port, to)) == expected) return true;
      usleep(50 * 1000);
    }
    return false;
  };
  ASSERT_TRUE(connected("system:capture_1", "TestStereo:in1", true));
  tap(4);
  ASSERT_TRUE(traced(" state State_Tuner\n", 20000)) << readText(trace()) << host.output();
  EXPECT_TRUE(connected("system:capture_1", "extra_Tuner:in1", true));
  EXPECT_TRUE(connected("system:capture_1", "TestStereo:in1", false));
  EXPECT_TRUE(board.waitFor("LED 0x9F", 5000));
  EXPECT_TRUE(saveScreenshot(display.display(), std::string(kArtefactDir) + "/ui/host_tuner.png"));
  tap(1);
  ASSERT_TRUE(tracedTimes(" state State_ProgramMode\n", 2, 10000)) << readText(trace());
  EXPECT_TRUE(connected("system:capture_1", "TestStereo:in1", true));
  for (int waited = 0; waited < 10000 && jack_port_by_name(observer, "extra_Tuner:in1") != nullptr; waited += 50)
    usleep(50 * 1000);
  EXPECT_EQ(jack_port_by_name(observer, "extra_Tuner:in1"), nullptr);
  jackClientClose(observer);
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(30000), 0) << host.output();
}

// The list chooser and the name input as a person meets them: the menu's
// LOAD BOARD and SAVE BOARD reached with the feet, each screen kept as a
// screenshot artefact.
TEST_F(HostMenusTest, TheBoardListAndTheNameInputAsShown) {
  ChildProcess host = startAndOpenTheMenu();
  const std::string shots = std::string(kArtefactDir) + "/ui/";
  tap(1);
  tap(4);  // LOAD BOARD
  ASSERT_TRUE(traced(" state State_Load_Board_List\n", 10000)) << readText(trace());
  ASSERT_TRUE(traced(" title LOAD BOARD\n", 5000)) << readText(trace());
  auto always = [] { return true; };
  // The board in use under the chooser's orange bar.
  EXPECT_TRUE(screenshotShowingAt(
      display.display(), shots + "host_list_chooser.png",
      [](const Shot& s) { return s.count(180, 262, 840, 296, orange) > 15000 && s.count(480, 265, 540, 292, dark) > 200; },
      always));
  tap(3);  // back to the menu, its cursor kept
  ASSERT_TRUE(tracedTimes(" state State_Menu\n", 2, 10000)) << readText(trace());
  tap(1);
  tap(4);  // SAVE BOARD
  ASSERT_TRUE(traced(" state State_Input_Name\n", 10000)) << readText(trace());
  // The board's name in the first three cells, the pointer on the fourth.
  EXPECT_TRUE(screenshotShowingAt(
      display.display(), shots + "host_name_input.png",
      [](const Shot& s) { return s.count(30, 158, 300, 234, light) > 1000 && s.count(322, 158, 402, 234, orange) > 6000; },
      always));
  tap(3);
  ASSERT_TRUE(tracedTimes(" state State_Menu\n", 3, 10000)) << readText(trace());
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(30000), 0) << host.output();
}

// From the board view to the maintenance program: a backup after YES, and
// a restart after a new sample rate; the host is replaced by the program
// with the operation's command line.
TEST_F(HostMenusTest, HandOversToTheMaintenanceProgram) {
  const std::string log = home.path("offline.args");
  home.writeFile(home.hostPrefix() + "/KelvoOffline",
                 "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > '" + log + "'\n");
  fs::permissions(home.hostPrefix() + "/KelvoOffline", fs::perms::owner_all);
  struct Case {
    const char* name;
    std::vector<std::string> controls;  // after the menu opened
    const char* question;              // the message asked on the way; empty: none
    std::string arguments;             // as far as they are known
  };
  const Case cases[] = {
      {"backup",
       {"dial -1", "tap 4", "dial +1", "dial +1", "dial +1", "tap 4", "tap 0"},
       "Do you want to backup your data?",
       "-b\n" + home.usbRoot() + "/KelvoBackup_"},
      {"restart",
       {"dial -1", "dial -1", "tap 4", "tap 1", "tap 1", "tap 1", "tap 1", "dial +1", "tap 4"},
       "",
       "-restart\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(trace());
    fs::remove(log);
    board.stop();
    serverName = JackServer::uniqueName();
    ChildProcess host = startAndOpenTheMenu();
    for (const std::string& control : c.controls) {
      if (control.rfind("tap ", 0) == 0)
        tap(std::stoi(control.substr(4)));
      else
        board.command(control);
    }
    if (*c.question != '\0') {
      EXPECT_TRUE(traced(std::string(" message ") + c.question, 1000)) << readText(trace());
    }
    EXPECT_EQ(host.wait(30000), 0) << readText(trace()) << host.output();
    EXPECT_TRUE(traced(" state State_Wait\n", 1000));
    EXPECT_EQ(readText(log).rfind(home.hostPrefix() + "/KelvoOffline\n" + c.arguments, 0), 0u) << readText(log);
    EXPECT_FALSE(JackServer::waitUntilUp(serverName, 300)) << "the server went with the host";
  }
  EXPECT_NE(readText(home.appPrefix() + "/global.xml").find("<SampleRate value=\"1\"/>"), std::string::npos);
}

}  // namespace
}  // namespace kelvo::test
