// The host driven as a person would: run as a program under its own X
// server with the virtual board, its screens looked at in screenshots kept
// under build/artefacts/ui (the wait page, the board view of a loaded board,
// a plug-in's death message, the boot menu's list).
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/paths.h"
#include "tests/support/screenshot.h"
#include "tests/ui/host_fixture.h"
#include "tests/ui/screen_shot.h"

namespace kelvo::test {
namespace {

std::string artefact(const std::string& name) { return std::string(kArtefactDir) + "/ui/" + name + ".png"; }

bool orange(const Pixel& p) { return p.r > 200 && p.g > 110 && p.g < 200 && p.b < 100; }
bool light(const Pixel& p) { return p.r > 190 && p.g > 190 && p.b > 190; }

bool screenshotShowing(const std::string& display, const std::string& name,
                       const std::function<bool(const Shot&)>& seen, const std::function<bool()>& stillPossible,
                       int timeoutMs = 20000) {
  return screenshotShowingAt(display, artefact(name), seen, stillPossible, timeoutMs);
}

// The title of the pedal in visible slot `slot`, white on the pedal.
bool pedalTitleShown(const Shot& s, int slot) { return s.count(20 + 256 * slot, 398, 236 + 256 * slot, 428, light) > 100; }


class HostScreensTest : public HostProgramTest {
 protected:
  std::string trace() const { return home.path("ui.trace"); }
  bool traced(const std::string& text) const { return readText(trace()).find(text) != std::string::npos; }
};

TEST_F(HostScreensTest, WaitPageBoardViewAndAPluginsDeath) {
  home.writeFile(home.appPrefix() + "/global.xml",
                 "<?xml version=\"1.0\"?>\n<Global><Board name=\"GIG\" edited=\"0\">"
                 "<Slot index=\"0\" effect=\"/usr/lib/ladspa/amp.so\" source=\"1\" active=\"1\"/>"
                 "<Slot index=\"1\" effect=\"/usr/lib/ladspa/amp_1181.so\" source=\"0\" active=\"0\"/>"
                 "</Board><Settings/></Global>\n");
  ChildProcess host = startHost(true, {{"KELVO_UI_TRACE", trace()}, {"LADSPA_PATH", "/usr/lib/ladspa"}});
  ASSERT_TRUE(waitForFileText(trace(), " state State_Wait_Boot\n", 20000)) << host.output();

  // The wait page: its message in the skin's list colour beside the spinner.
  EXPECT_TRUE(screenshotShowing(
      display.display(), "host_wait_page", [](const Shot& s) { return s.count(300, 250, 800, 310, orange) > 200; },
      [&] { return !traced("State_ProgramMode"); }))
      << "the wait page was not seen before the board view came";

  // The board view: the two pedals of the loaded board, slot 0 lit.
  ASSERT_TRUE(waitForFileText(trace(), " state State_ProgramMode\n", 30000)) << host.output();
  EXPECT_TRUE(screenshotShowing(
      display.display(), "host_board_view",
      [](const Shot& s) { return pedalTitleShown(s, 0) && pedalTitleShown(s, 1); },
      [] { return true; }))
      << "no pedal widgets on the board page";
  EXPECT_TRUE(board.waitFor("LED 0x91", 5000)) << board.output();  // slot 0 is on

  // The first pedal's client dies: the message shows over the board view
  // and the slot is emptied.
  jack_client_t* observer = openClient();
  ASSERT_NE(observer, nullptr);
  const pid_t pid = childRunning(host.pid(), "/usr/lib/ladspa/amp.so");
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(waitForFileText(trace(), " message Plugin terminated unexpectedly!\\nIt will be removed from the effect chain.\n",
                              10000))
      << readText(trace());
  EXPECT_TRUE(waitForFileText(trace(), " state State_Message\n", 5000));
  EXPECT_TRUE(screenshotShowing(
      display.display(), "host_dead_plugin_message",
      [](const Shot& s) { return !pedalTitleShown(s, 0) && pedalTitleShown(s, 1) && s.count(270, 275, 760, 325, light) > 300; },
      [] { return true; }))
      << "the message over a board without its first pedal";
  EXPECT_TRUE(board.waitFor("LED 0x98", 5000)) << board.output();  // only BACK lit
  for (int tries = 0; tries < 200 && jack_port_by_name(observer, "Mono Amplifier:out1") != nullptr; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(jack_port_by_name(observer, "Simple amplifier:out1"), nullptr);
  jackClientClose(observer);

  // Any button answers it: back to the board view.
  board.command("press 2");
  board.command("release 2");
  EXPECT_TRUE(waitForFileText(trace(), " state State_Message\n", 1000));
  for (int tries = 0; tries < 200 && readText(trace()).rfind("State_ProgramMode") < readText(trace()).rfind("State_Message");
       ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GT(readText(trace()).rfind("state State_ProgramMode"), readText(trace()).rfind("state State_Message"));
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(30000), 0) << host.output();
}

TEST_F(HostScreensTest, TheBootMenusList) {
  ChildProcess host = startHost(true, {{"KELVO_UI_TRACE", trace()}});
  ASSERT_TRUE(board.waitFor("READY\nLED 0x9F\n", 20000)) << board.output() << host.errors();
  board.command("press 0");
  board.command("press 3");
  ASSERT_TRUE(waitForFileText(trace(), " state State_Boot_Menu\n", 10000)) << readText(trace());
  EXPECT_TRUE(screenshotShowing(
      display.display(), "host_boot_menu",
      [](const Shot& s) { return s.count(200, 262, 820, 296, orange) > 5000; }, [] { return true; }))
      << "the boot menu's list with its first entry highlighted";
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(20000), 0) << host.output();
}

}  // namespace
}  // namespace kelvo::test
