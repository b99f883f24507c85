// KelvoHost as a program: started against the virtual board, a private
// JACK server (through the jackd stub) and its own X display; stopped by a
// termination signal.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "host/effects/rpc_methods.h"
#include "tests/support/link_trace.h"
#include "tests/ui/host_fixture.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

TEST_F(HostProgramTest, StartsItsAudioChainAndStopsCleanlyOnTerm) {
  home.writeFile(home.socketDir() + "/stale.sock", "left by an earlier run");
  ChildProcess host = startHost();
  ASSERT_TRUE(host.waitForOutput("Kelvo Host Version 1.1.34\n", 10000));
  ASSERT_TRUE(JackServer::waitUntilUp(serverName, 30000)) << host.output() << host.errors();

  jack_client_t* observer = openClient();
  ASSERT_NE(observer, nullptr);
  for (const char* port : {"master:in1", "master:in2", "master:out1", "master:out2", "master:clock"}) {
    bool found = false;
    for (int tries = 0; tries < 200 && !found; ++tries) {
      found = jack_port_by_name(observer, port) != nullptr;
      if (!found) usleep(50 * 1000);
    }
    EXPECT_TRUE(found) << port;
  }
  ASSERT_TRUE(host.waitForOutput("Chain: Connecting Master Output 2 to system:playback_2\n", 10000)) << host.output();
  EXPECT_TRUE(jack_port_connected_to(jack_port_by_name(observer, "master:out1"), "system:playback_1"));
  EXPECT_TRUE(jack_port_connected_to(jack_port_by_name(observer, "master:out2"), "system:playback_2"));
  jackClientClose(observer);
  EXPECT_TRUE(fs::is_empty(home.socketDir()));
  EXPECT_TRUE(board.waitFor("LED 0x9F", 5000));

  // The appliance's own command lines, as the stubs received them.
  std::string commands = readText(home.fakeLog());
  EXPECT_NE(commands.find("sudo renice -20 "), std::string::npos) << commands;
  EXPECT_NE(commands.find("killall -SIGKILL WinFxRunner.exe\n"), std::string::npos) << commands;
  EXPECT_NE(commands.find("pkill -SIGKILL jackd\n"), std::string::npos) << commands;
  EXPECT_NE(commands.find("jackd -s --silent -R -P89 -dalsa -r44100 -p128 -n2 -D -Xseq -Chw:0,0 -Phw:0\n"),
            std::string::npos)
      << commands;

  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(20000), 0) << host.output() << host.errors();
  EXPECT_NE(host.output().find("KelvoHost: received TERM signal!"), std::string::npos);
  EXPECT_FALSE(JackServer::waitUntilUp(serverName, 300));  // the server went with the host
  EXPECT_TRUE(board.waitFor("LED 0x90", 5000));
  EXPECT_TRUE(fs::exists(home.appPrefix() + "/global.xml"));
}

TEST_F(HostProgramTest, TheVirtualBoardPlaysTheHost) {
  const std::string trace = home.path("ui.trace");
  ChildProcess host = startHost(true, {{"KELVO_UI_TRACE", trace}});
  ASSERT_TRUE(board.waitFor("READY\nLED 0x9F\n", 20000)) << board.output() << host.errors();
  // Start-up ends on the board view, whose LED byte (no pedal lit) the
  // tick sends.
  EXPECT_TRUE(waitForFileText(trace, " state State_ProgramMode\n", 30000)) << readText(trace) << host.output();
  EXPECT_NE(readText(trace).find(" state State_Wait_Boot\n"), std::string::npos) << readText(trace);
  EXPECT_TRUE(board.waitFor("LED 0x90", 5000)) << board.output();
  board.command("press 1");
  board.command("release 1");
  board.command("dial +1");
  board.command("pedal 0 27");
  board.command("jack B 1");
  board.command("bogus 3");
  EXPECT_TRUE(board.waitFor("ERROR unknown command: bogus", 2000));
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(20000), 0);
  EXPECT_NE(host.errors().find("Closing control board..."), std::string::npos);
  EXPECT_NE(readText(trace).find(" state State_Wait\n"), std::string::npos) << readText(trace);  // "Bye..."
}

// Footswitches 0 and 3 held while the system boots ask for the boot menu,
// which is shown instead of the start: its list on the chooser page.
TEST_F(HostProgramTest, BootKeysOpenTheBootMenu) {
  const std::string trace = home.path("ui.trace");
  ChildProcess host = startHost(true, {{"KELVO_UI_TRACE", trace}});
  ASSERT_TRUE(board.waitFor("READY\nLED 0x9F\n", 20000)) << board.output() << host.errors();
  board.command("press 0");
  board.command("press 3");
  EXPECT_TRUE(host.waitForOutput("bootkeys\n", 5000)) << host.output();
  EXPECT_TRUE(waitForFileText(trace, " state State_Boot_Menu\n", 10000)) << readText(trace);
  EXPECT_TRUE(waitForFileText(trace, " title BOOT MENU\n", 10000)) << readText(trace);
  EXPECT_EQ(readText(trace).find("State_Wait_Boot"), std::string::npos) << readText(trace);
  EXPECT_EQ(readText(home.fakeLog()).find("jackd"), std::string::npos);  // the start waits for the menu
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(20000), 0) << host.output();
}

// The working copy of the board in global.xml is loaded at start: its
// modules get their clients and are wired in slot order to the master.
TEST_F(HostProgramTest, TheWorkingBoardComesBackAtStart) {
  for (const char* module : {"TestGenerator", "TestStereo"}) {
    const std::string folder = home.hostPrefix() + "/extras/" + module;
    fs::create_directories(folder);
    fs::copy_file(std::string(KELVO_TEST_MODULE_DIR) + "/" + module + ".ex", folder + "/" + module + ".ex");
  }
  home.writeFile(home.appPrefix() + "/global.xml",
                 "<?xml version=\"1.0\"?>\n<Global><Board name=\"GIG\" edited=\"0\">"
                 "<Slot index=\"0\" effect=\"extra:TestGenerator/TestGenerator.ex\" source=\"4\" active=\"1\"/>"
                 "<Slot index=\"1\" effect=\"extra:TestStereo/TestStereo.ex\" source=\"0\" active=\"1\"/>"
                 "</Board><Settings/></Global>\n");
  ChildProcess host = startHost();
  ASSERT_TRUE(JackServer::waitUntilUp(serverName, 30000)) << host.output();
  jack_client_t* observer = openClient();
  ASSERT_NE(observer, nullptr);
  auto connected = [&](const char* from, const char* to) {
    for (int tries = 0; tries < 400; ++tries) {
      jack_port_t* port = jack_port_by_name(observer, from);
      if (port != nullptr && jack_port_connected_to(port, to)) return true;
      usleep(50 * 1000);
    }
    return false;
  };
  EXPECT_TRUE(connected("TestGenerator:out1", "TestStereo:in1")) << host.output();
  EXPECT_TRUE(connected("TestGenerator:out2", "TestStereo:in2"));
  EXPECT_TRUE(connected("TestStereo:out1", "master:in1"));
  EXPECT_TRUE(connected("TestStereo:out2", "master:in2"));
  jackClientClose(observer);
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(20000), 0) << host.output();
  EXPECT_NE(readText(home.appPrefix() + "/global.xml").find("extra:TestStereo/TestStereo.ex"), std::string::npos);
}

// A termination signal at any moment of the start ends the host with 0 and
// leaves no audio server behind.
TEST_F(HostProgramTest, TerminationDuringStartExitsCleanly) {
  for (int delayMs : {150, 700, 1500, 2500}) {
    board.stop();
    serverName = JackServer::uniqueName();
    ChildProcess host = startHost();
    ASSERT_TRUE(host.waitForOutput("Kelvo Host Version", 10000));
    usleep(delayMs * 1000);
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait(30000), 0) << delayMs << " ms\n" << host.output() << host.errors();
    EXPECT_FALSE(JackServer::waitUntilUp(serverName, 200)) << delayMs << " ms";
  }
}

// An effect in the working board runs in its own client process, wired
// between the guitar input and the master.
TEST_F(HostProgramTest, AnEffectOfTheWorkingBoardRunsInItsOwnClient) {
  home.writeFile(home.appPrefix() + "/global.xml",
                 "<?xml version=\"1.0\"?>\n<Global><Board name=\"FX\" edited=\"0\">"
                 "<Slot index=\"0\" effect=\"/usr/lib/ladspa/amp.so\" source=\"1\" active=\"1\"/>"
                 "</Board><Settings/></Global>\n");
  ChildProcess host = startHost();
  ASSERT_TRUE(JackServer::waitUntilUp(serverName, 30000)) << host.output();
  jack_client_t* observer = openClient();
  ASSERT_NE(observer, nullptr);
  const std::string effectOutput = effectFeedingTheMaster(observer);
  ASSERT_FALSE(effectOutput.empty()) << host.output();
  const std::string effectClient = effectOutput.substr(0, effectOutput.find(':'));
  EXPECT_TRUE(jack_port_connected_to(jack_port_by_name(observer, "system:capture_1"),
                                     (effectClient + ":in1").c_str()))
      << effectClient;
  jackClientClose(observer);
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(30000), 0) << host.output();
  EXPECT_TRUE(fs::is_empty(home.socketDir()));  // the client removed its socket on quit
}

// Processes whose command line names this test's HOME: the host's plug-in
// clients (their sockets live there). Only looked at, never signalled.
std::vector<pid_t> processesNaming(const std::string& path) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string commandLine = readText(entry.path().string() + "/cmdline");
    if (commandLine.find(path) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

// The working board: one slot holding `effect`, from the guitar input.
class HostWithABoard : public HostProgramTest {
 protected:
  void SetUp() override {
    HostProgramTest::SetUp();
    writeWorkingBoardOf("/usr/lib/ladspa/amp.so");
  }
  void writeWorkingBoardOf(const std::string& effect) {
    home.writeFile(home.appPrefix() + "/global.xml",
                   "<?xml version=\"1.0\"?>\n<Global><Board name=\"FX\" edited=\"0\"><Slot index=\"0\" effect=\"" +
                       effect + "\" source=\"1\" active=\"1\"/></Board><Settings/></Global>\n");
  }
  // Until the host has wired the board's effect, whose client then runs.
  void waitForTheBoardsClient(ChildProcess& host) {
    ASSERT_TRUE(JackServer::waitUntilUp(serverName, 30000)) << host.output();
    jack_client_t* observer = openClient();
    ASSERT_NE(observer, nullptr);
    const bool wired = !effectFeedingTheMaster(observer).empty();
    jackClientClose(observer);
    ASSERT_TRUE(wired) << host.output();
    ASSERT_FALSE(processesNaming(home.socketDir()).empty());
  }
};

// The X server going away under a running host with a board of a real
// effect: the host shuts down as on a termination signal, with status 1.
TEST_F(HostWithABoard, LosingTheDisplayShutsDownLikeATermination) {
  ChildProcess host = startHost();
  ASSERT_NO_FATAL_FAILURE(waitForTheBoardsClient(host));

  display.kill();
  const auto lost = std::chrono::steady_clock::now();
  EXPECT_EQ(host.wait(20000), 1) << host.output() << host.errors();
  EXPECT_LT(std::chrono::steady_clock::now() - lost, std::chrono::seconds(5));
  EXPECT_NE(host.output().find("KelvoHost: lost the connection to the display; shutting down"), std::string::npos)
      << host.output();
  EXPECT_EQ(host.errors().find("terminate called"), std::string::npos) << host.errors();
  EXPECT_FALSE(JackServer::waitUntilUp(serverName, 300));
  EXPECT_TRUE(processesNaming(home.socketDir()).empty());
  EXPECT_TRUE(fs::is_empty(home.socketDir()));
  const std::string kept = readText(home.appPrefix() + "/global.xml");
  EXPECT_NE(kept.find("effect=\"/usr/lib/ladspa/amp.so\""), std::string::npos) << kept;
}

// A teardown that overruns its limit (here a client that ignores quit,
// against a limit shorter than the teardown's own second of rest) ends
// every process the host started and ends the host with status 1.
TEST_F(HostWithABoard, ATeardownThatOverrunsEndsWhatTheHostStarted) {
  const std::string sim = home.path("plugins/Stubborn.dll");
  home.writeFile(sim, R"({ "name": "Stubborn", "jack_name": "Stubborn", "inputs": 2, "outputs": 2,
                           "faults": { "ignore_quit": true } })");
  writeWorkingBoardOf(sim);
  ChildProcess host = startHost(true, {{"KELVO_TEARDOWN_LIMIT_MS", "800"}});
  ASSERT_NO_FATAL_FAILURE(waitForTheBoardsClient(host));

  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(20000), 1) << host.output();
  EXPECT_NE(host.output().find("KelvoHost: shutdown did not end within 800 ms"), std::string::npos) << host.output();
  EXPECT_FALSE(JackServer::waitUntilUp(serverName, 300));
  // Killed at the host's end, they go as soon as the kernel has taken them down.
  for (int tries = 0; tries < 100 && !processesNaming(home.socketDir()).empty(); ++tries) usleep(50 * 1000);
  EXPECT_TRUE(processesNaming(home.socketDir()).empty());
}

// The calls of `method` among `calls`.
std::vector<TracedCall> callsOf(const std::vector<TracedCall>& calls, int method) {
  std::vector<TracedCall> found;
  for (const TracedCall& c : calls)
    if (c.method == method) found.push_back(c);
  return found;
}

// The on/off calls among the next lines of a client's trace, waiting for
// up to `count` of them.
std::vector<long long> switchesIn(LinkTrace& trace, std::size_t count) {
  std::vector<long long> states;
  for (int tries = 0; tries < 1000 && states.size() < count; ++tries) {
    for (const TracedCall& c : callsOf(trace.newCalls(), RPC_SET_ACTIVE)) states.push_back(c.numbers.at(0));
    if (states.size() < count) usleep(10 * 1000);
  }
  return states;
}

// Presses and lets go footswitch `n`, whose pedal's client traces into
// `trace` and is to be switched to `state`; how long until its client had
// the call, in ms.
double pressAndMeasure(BoardSim& board, int n, LinkTrace& trace, long long state) {
  const long long pressed = monotonicNs();
  board.command("press " + std::to_string(n));
  board.command("release " + std::to_string(n));
  for (int tries = 0; tries < 1000; ++tries) {
    for (const TracedCall& c : callsOf(trace.newCalls(), RPC_SET_ACTIVE)) {
      EXPECT_EQ(c.numbers.at(0), state);
      return static_cast<double>(c.arrivedNs - pressed) / 1e6;
    }
    usleep(5 * 1000);
  }
  ADD_FAILURE() << "footswitch " << n << " never reached its client";
  return 0.0;
}

// A board of two scripted plug-ins, one of which answers each on/off call
// 5 s late, with an expression pedal on the slow one's parameter. The
// footswitch of the slow pedal is pressed six times, the expression pedal
// swept, then the footswitch of the other pedal pressed: that one answers
// (its client gets the call, the tick lights its LED) while the slow client
// still sits on its first answer; the slow pedal is never waited for, and
// ends at the latest position and state with a call or two, not one per
// move.
TEST_F(HostProgramTest, ASlowPedalKeepsNoOtherControlWaiting) {
  LinkTrace slow(home.path("slow.trace"));
  LinkTrace fast(home.path("fast.trace"));
  const std::string slowSim = home.path("plugins/Slow.dll");
  const std::string fastSim = home.path("plugins/Fast.dll");
  home.writeFile(slowSim, R"({ "name": "Slow", "jack_name": "Slow", "parameters": [ { "name": "Drive" } ],
                              "link_trace": ")" + slow.path() + R"(",
                              "faults": { "answer_delay_ms": 5000, "delay_methods": [10] } })");
  home.writeFile(fastSim, R"({ "name": "Fast", "jack_name": "Fast", "link_trace": ")" + fast.path() + R"(" })");
  home.writeFile(home.appPrefix() + "/global.xml",
                 "<?xml version=\"1.0\"?>\n<Global><Board name=\"LIVE\" edited=\"0\">"
                 "<Slot index=\"0\" effect=\"" + slowSim + "\" source=\"1\" active=\"0\" edited=\"1\">"
                 "<UserProgram><Param index=\"0\" value=\"0.500\" assign=\"1\" min=\"0.000\" max=\"1.000\" "
                 "min_disp=\"\" max_disp=\"\" ped_min=\"0\" ped_max=\"127\"/></UserProgram></Slot>"
                 "<Slot index=\"1\" effect=\"" + fastSim + "\" source=\"0\" active=\"0\"/>"
                 "</Board><Settings/></Global>\n");
  const std::string trace = home.path("ui.trace");
  ChildProcess host = startHost(true, {{"KELVO_UI_TRACE", trace}});
  ASSERT_TRUE(waitForFileText(trace, " state State_ProgramMode\n", 60000)) << host.output();
  // The load switched both off; the slow client's answer to that comes first.
  std::vector<TracedCall> loaded;
  for (int tries = 0; tries < 600 && callsOf(loaded, RPC_SET_ACTIVE).empty(); ++tries) {
    for (TracedCall& c : slow.newCalls()) loaded.push_back(std::move(c));
    usleep(50 * 1000);
  }
  ASSERT_FALSE(callsOf(loaded, RPC_SET_ACTIVE).empty()) << host.output();
  fast.newCalls();
  ASSERT_TRUE(board.waitFor("LED 0x90", 10000)) << board.output();

  for (int i = 0; i < 6; ++i) {
    board.command("press 0");
    board.command("release 0");
  }
  int moves = 0;
  for (int raw = 100; raw >= 0; raw -= 5, ++moves) board.command("pedal 3 " + std::to_string(raw));  // to 127
  board.command("press 1");
  board.command("release 1");

  EXPECT_TRUE(board.waitFor("LED 0x92", 20000)) << board.output();
  ASSERT_EQ(switchesIn(fast, 1), (std::vector<long long>{1}));
  // The slow client has not answered the first press yet (what the load
  // left to send may have come meanwhile).
  std::vector<TracedCall> slowCalls = slow.newCalls();
  EXPECT_TRUE(callsOf(slowCalls, RPC_SET_ACTIVE).empty());

  // Its first answer out, it is busy with the next on/off for 5 s: the
  // other footswitch is timed then, and once the slow pedal is idle.
  const auto slowSwitches = [&] {
    for (TracedCall& c : slow.newCalls()) slowCalls.push_back(std::move(c));
    return callsOf(slowCalls, RPC_SET_ACTIVE).size();
  };
  for (int tries = 0; tries < 600 && slowSwitches() == 0; ++tries) usleep(20 * 1000);
  ASSERT_EQ(slowSwitches(), 1u);
  const double busyMs = pressAndMeasure(board, 1, fast, 0);
  EXPECT_EQ(slowSwitches(), 1u);

  // It gets the latest state and position once it has answered.
  for (int tries = 0; tries < 1200; ++tries) {
    slowSwitches();
    const std::vector<TracedCall> sets = callsOf(slowCalls, RPC_SET_PARAM);
    if (!sets.empty() && sets.back().numbers == std::vector<long long>{0, 1000000} && slowSwitches() >= 2) break;
    usleep(50 * 1000);
  }
  const std::vector<TracedCall> sets = callsOf(slowCalls, RPC_SET_PARAM);
  ASSERT_FALSE(sets.empty());
  EXPECT_EQ(sets.back().numbers, (std::vector<long long>{0, 1000000}));
  EXPECT_LE(sets.size(), 2u) << "of " << moves << " moves";
  const std::vector<TracedCall> switches = callsOf(slowCalls, RPC_SET_ACTIVE);
  ASSERT_GE(switches.size(), 2u);
  EXPECT_EQ(switches.front().numbers, std::vector<long long>{1});
  EXPECT_EQ(switches.back().numbers, std::vector<long long>{0});  // six presses: off again
  EXPECT_LE(switches.size(), 3u);

  const double idleMs = pressAndMeasure(board, 1, fast, 1);
  std::printf("the other pedal's footswitch reached its client %.1f ms after it was pressed with the slow pedal "
              "busy, %.1f ms with it idle\n", busyMs, idleMs);

  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(30000), 0) << host.output();
}

// The host's children that name this test's HOME: the plug-in clients it
// started (their sockets live there).
std::vector<pid_t> clientsOf(const ChildProcess& host, const std::string& home) {
  std::vector<pid_t> found;
  for (pid_t pid : processesNaming(home)) {
    const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos) continue;
    int parent = 0;
    if (std::sscanf(stat.c_str() + end + 1, " %*c %d", &parent) == 1 && parent == host.pid()) found.push_back(pid);
  }
  return found;
}

// A TERM while a client cannot end by itself — stopped, or ignoring quit —
// ends that client after a short grace and the host as any TERM does, with
// status 0, well inside a teardown watch of 10 s (waiting for the stopped
// client took 16 s).
TEST_F(HostWithABoard, ATerminationEndsAClientThatCannotEndAndTheHostInTime) {
  struct Case {
    const char* what;
    std::string effect;
    bool stop;
  };
  const std::string stubborn = home.path("plugins/Stubborn.dll");
  home.writeFile(stubborn, R"({ "name": "Stubborn", "jack_name": "Stubborn", "inputs": 2, "outputs": 2,
                                "faults": { "ignore_quit": true } })");
  const Case cases[] = {{"a stopped client", "/usr/lib/ladspa/amp.so", true},
                        {"a client that ignores quit", stubborn, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    board.stop();
    serverName = JackServer::uniqueName();
    writeWorkingBoardOf(c.effect);
    ChildProcess host = startHost(true, {{"KELVO_TEARDOWN_LIMIT_MS", "10000"}});
    ASSERT_NO_FATAL_FAILURE(waitForTheBoardsClient(host));
    const std::vector<pid_t> clients = clientsOf(host, home.socketDir());
    ASSERT_EQ(clients.size(), 1u);
    if (c.stop) {
      ASSERT_EQ(::kill(clients[0], SIGSTOP), 0);  // the host's own child, by pid
    }

    const auto asked = std::chrono::steady_clock::now();
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait(30000), 0) << host.output();
    std::printf("%s: the host ended %lld ms after TERM\n", c.what,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - asked)
                                           .count()));
    EXPECT_EQ(host.output().find("shutdown did not end within"), std::string::npos) << host.output();
    EXPECT_FALSE(JackServer::waitUntilUp(serverName, 300));
    EXPECT_TRUE(processesNaming(home.socketDir()).empty());
  }
}

// Missing parts of the installation are named, and the host runs on.
TEST_F(HostProgramTest, MissingSkinPartsAndCatalogueAreNamed) {
  const std::string skin = home.hostPrefix() + "/skins/Kelvo Classic";
  fs::remove(skin + "/Buttons/up.png");
  fs::remove(skin + "/Buttons/console.png");
  fs::remove_all(home.hostPrefix() + "/locales");
  ChildProcess host = startHost();
  EXPECT_TRUE(host.waitForOutput("Skin \"Kelvo Classic\" lacks the button images up, console", 20000)) << host.output();
  EXPECT_TRUE(host.waitForOutput("No message catalogue (default.mo) under " + home.hostPrefix() + "/locales", 20000));
  ASSERT_TRUE(host.waitForOutput("Chain: Connecting Master Output 2", 30000)) << host.output();
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(20000), 0);

  fs::remove_all(skin);
  ChildProcess again = startHost(false);
  EXPECT_TRUE(again.waitForOutput("Skin \"Kelvo Classic\" is missing", 20000)) << again.output();
  again.wait(20000);  // no board: it ends with status 1
}

TEST_F(HostProgramTest, SampleRateSettingStartsTheServerAt48k) {
  home.writeFile(home.appPrefix() + "/global.xml",
                 "<?xml version=\"1.0\"?>\n<Global><Board name=\"LIVE\"/><Settings><SampleRate value=\"1\"/>"
                 "</Settings></Global>\n");
  ChildProcess host = startHost();
  ASSERT_TRUE(JackServer::waitUntilUp(serverName, 30000)) << host.output();
  jack_client_t* observer = openClient();
  ASSERT_NE(observer, nullptr);
  EXPECT_EQ(jack_get_sample_rate(observer), 48000u);
  jackClientClose(observer);
  EXPECT_TRUE(host.waitForOutput("Chain: Connecting Master Output 2", 10000));
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(20000), 0);
}

TEST_F(HostProgramTest, FailuresBeforeTheWindowExitWithOne) {
  {
    ChildProcess host = startHost(false);
    EXPECT_EQ(host.wait(20000), 1);
    EXPECT_NE(host.errors().find("ftdi_open failed"), std::string::npos) << host.errors();
    EXPECT_EQ(readText(home.fakeLog()).find("jackd"), std::string::npos);  // no server was started
  }
  {
    ChildProcess host = startHost(true, {{"KELVO_REAL_JACKD", "/bin/false"}});
    EXPECT_EQ(host.wait(60000), 1) << host.output();
    EXPECT_NE(host.output().find("Chain: Cannot create jack client!"), std::string::npos) << host.output();
    EXPECT_NE(host.output().find("Fatal error: cannot create audio chain! Shutting down..."), std::string::npos);
  }
  {
    fs::remove(home.hostPrefix() + "/main.glade");
    board.stop();
    ChildProcess host = startHost();
    EXPECT_EQ(host.wait(20000), 1);
    EXPECT_NE(host.output().find("Cannot load the window description"), std::string::npos) << host.output();
  }
}

}  // namespace
}  // namespace kelvo::test
