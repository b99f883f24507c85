// The virtual board program and the host program, each as its own process:
// the board is played from standard input and the host answers it.
#include <gtest/gtest.h>

#include <csignal>

#include "tests/support/board_sim.h"
#include "tests/support/paths.h"
#include "tests/support/temp_home.h"

namespace kelvo::test {
namespace {

ChildProcess startHost(const TempHome& home, const Environment& extra) {
  ChildProcess::Options options;
  options.argv = {home.hostPrefix() + "/KelvoHost"};
  options.environment = home.environment();
  options.environment.insert(extra.begin(), extra.end());
  options.outputPath = home.path("host.out");
  options.errorPath = home.path("host.err");
  return ChildProcess(std::move(options));
}

// Commands go in only after the board reports READY and lit LEDs, so none is played during
// bring-up.
TEST(BoardProgram, HostBringsTheSimulatorUpAndFollowsItsControls) {
  TempHome home;
  BoardSim sim;
  ASSERT_TRUE(sim.start(home.path("sim.out")));
  ChildProcess host = startHost(home, sim.environment());

  ASSERT_TRUE(sim.waitFor("READY\nLED 0x9F\n", 10000)) << sim.output() << host.errors();
  sim.command("press 1");
  sim.command("release 1");
  sim.command("dial +1");
  sim.command("pedal 0 27");
  sim.command("jack B 1");
  sim.command("bogus 3");
  // The switch line comes from the last valid command, so once it appears the earlier lines can be
  // checked without waiting.
  EXPECT_TRUE(host.waitForOutput("switch controller 5 value 1\n", 5000)) << host.output();
  // Pedal input 0 is reported as controller 4 - 0 = 4, and position 27 as 127 - 27 = 100.
  EXPECT_NE(host.output().find("button 1 pressed\nbutton 1 released\ndial +1\ncontroller 4 value 100\n"),
            std::string::npos)
      << host.output();
  EXPECT_TRUE(sim.waitFor("ERROR unknown command: bogus", 2000));

  host.signal(SIGTERM);
  // Exit status 0 shows that the host handled SIGTERM and shut down itself; the signal's default
  // action would have killed it.
  EXPECT_EQ(host.wait(10000), 0);
  EXPECT_NE(host.errors().find("Closing control board..."), std::string::npos);
  EXPECT_TRUE(sim.waitFor("LED 0x90\n", 2000)) << sim.output();
}

// No simulator runs here, so the host has to give up by itself within the 20 seconds.
TEST(BoardProgram, HostWithoutBoardExitsWithOne) {
  TempHome home;
  ChildProcess host = startHost(home, {{"KELVO_CONTROL_PORT", ""}});
  EXPECT_EQ(host.wait(20000), 1);
  EXPECT_NE(host.errors().find("ftdi_open failed"), std::string::npos) << host.errors();
}

}  // namespace
}  // namespace kelvo::test
