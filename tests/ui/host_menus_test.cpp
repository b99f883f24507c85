// The boot menu of KelvoHost run as a program: footswitches 0 and 3 held
// on the virtual board while the host boots open it, and its choice starts
// the host normally or with an empty board, which leaves the saved board
// on disk as it was.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "tests/ui/host_fixture.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSavedBoard =
    "<?xml version=\"1.0\"?>\n<Global><Board name=\"GIG\" edited=\"0\">"
    "<Slot index=\"0\" effect=\"extra:TestStereo/TestStereo.ex\" source=\"1\" active=\"1\"/>"
    "</Board><Settings/></Global>\n";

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

}  // namespace
}  // namespace kelvo::test
