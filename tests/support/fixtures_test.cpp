// The harness itself: the PATH stubs never reach the machine, and the
// jackd stub turns the appliance's command line into a private dummy server.
#include <gtest/gtest.h>

#include <jack/jack.h>
#include <sys/stat.h>

#include "host/audio/jack_clients.h"
#include "tests/support/jack_server.h"
#include "tests/support/temp_home.h"
#include "tests/support/xvfb.h"

namespace kelvo::test {
namespace {

// Runs argv to its end. A bare name such as "reboot" is looked up in the PATH the child gets from
// home.environment(), not in the test's own.
int runStub(const TempHome& home, std::vector<std::string> argv) {
  ChildProcess::Options options;
  options.argv = std::move(argv);
  options.environment = home.environment();
  options.outputPath = home.path("stub.out");
  ChildProcess child(std::move(options));
  // -1 stands for a failed start or no exit within ten seconds, and equals none of the expected
  // statuses.
  return child.wait(10000).value_or(-1);
}

TEST(Fakes, StubsOnlyLogAndSudoRunsJustHarmlessCommands) {
  TempHome home(false);
  struct Case {
    std::vector<std::string> argv;
    int status;
    std::string logged;
  };
  // The log shows what sudo passed on: renice logs a second line of its own, while reboot leaves
  // only sudo's line, so it was not run. Status 1 is what killall and pkill give when no process
  // matched.
  const Case cases[] = {
      {{"sudo", "renice", "-20", "4242"}, 0, "sudo renice -20 4242\nrenice -20 4242\n"},
      {{"sudo", "reboot"}, 0, "sudo reboot\n"},
      {{"reboot"}, 0, "reboot\n"},
      {{"killall", "-SIGKILL", "WinFxRunner.exe"}, 1, "killall -SIGKILL WinFxRunner.exe\n"},
      {{"pkill", "-SIGKILL", "jackd"}, 1, "pkill -SIGKILL jackd\n"},
  };
  for (const Case& c : cases) {
    // Emptied before each case, because the whole log is compared.
    home.writeFile(home.fakeLog(), "");
    EXPECT_EQ(runStub(home, c.argv), c.status) << c.argv[0];
    EXPECT_EQ(readText(home.fakeLog()), c.logged) << c.argv[0];
  }
}

TEST(Fakes, JackdStubStartsTheDummyDriverUnderTheTestsName) {
  TempHome home(false);
  std::string name = JackServer::uniqueName();
  Environment env = home.environment();
  // The command line below has no -n, so the stub can learn the server name only from here.
  env["JACK_DEFAULT_SERVER"] = name;
  ChildProcess::Options options;
  options.argv = {"jackd", "-s", "--silent", "-R", "-P89", "-dalsa", "-r44100", "-p256", "-n2",
                  "-D", "-Xseq", "-Chw:0,0", "-Phw:0,3"};
  options.environment = env;
  options.outputPath = home.path("jackd.out");
  ChildProcess server(std::move(options));
  ASSERT_TRUE(JackServer::waitUntilUp(name, 20000)) << server.output();

  jack_client_t* client = jackClientOpen("probe", JackNullOption, nullptr, nullptr, nullptr, name.c_str());
  ASSERT_NE(client, nullptr);
  // Both numbers come from -r44100 and -p256 of the ALSA command line, so the stub must have
  // carried them over to the dummy driver.
  EXPECT_EQ(jack_get_sample_rate(client), 44100u);
  EXPECT_EQ(jack_get_buffer_size(client), 256u);
  jackClientClose(client);

  // The log holds the arguments as the stub received them, before it turned them into the dummy
  // server's.
  EXPECT_EQ(readText(home.fakeLog()),
            "jackd -s --silent -R -P89 -dalsa -r44100 -p256 -n2 -D -Xseq -Chw:0,0 -Phw:0,3\n");
  // 0 means the server exited by itself after SIGTERM; one that had to be killed would give 137.
  EXPECT_EQ(server.stop(5000), 0);
}

// The demo's --sound: the host's own ALSA command line reaches the real
// server (here a recorder standing in for it), MIDI left out, with ALSA's
// configuration given back.
TEST(Fakes, JackdStubOnTheSoundCardKeepsTheHostsDriver) {
  TempHome home(false);
  const std::string recorder = home.path("real-jackd");
  // Writes its arguments and its ALSA_CONFIG_PATH beside itself. "unset" is printed only when the
  // variable is absent, not when it is empty.
  home.writeFile(recorder,
                 "#!/bin/sh\nprintf '%s\\n' \"$*\" > \"$0.args\"\n"
                 "printf 'ALSA_CONFIG_PATH %s\\n' \"${ALSA_CONFIG_PATH-unset}\" >> \"$0.args\"\n");
  ASSERT_EQ(chmod(recorder.c_str(), 0755), 0);
  struct Case {
    std::string device;
    std::string started;
  };
  // -Xseq, the MIDI part, is gone in both cases. Without a device the host's -C and -P stay; with
  // hw:1 a single -d hw:1 takes their place.
  const Case cases[] = {
      {"", "-n demo -s --silent -R -P89 -d alsa -r 44100 -p 256 -n2 -D -Chw:0,0 -Phw:0,3\n"},
      {"hw:1", "-n demo -s --silent -R -P89 -d alsa -r 44100 -p 256 -n2 -D -d hw:1\n"},
  };
  for (const Case& c : cases) {
    ChildProcess::Options options;
    options.argv = {"jackd", "-s", "--silent", "-R", "-P89", "-dalsa", "-r44100", "-p256", "-n2",
                    "-D", "-Xseq", "-Chw:0,0", "-Phw:0,3"};
    options.environment = home.environment();
    options.environment["JACK_DEFAULT_SERVER"] = "demo";
    options.environment["KELVO_REAL_JACKD"] = recorder;
    options.environment["KELVO_JACKD_DRIVER"] = "alsa";
    // In the first case the value is empty, which removes the variable from the child's
    // environment.
    options.environment["KELVO_JACKD_DEVICE"] = c.device;
    options.environment["ALSA_CONFIG_PATH"] = home.path("empty.conf");
    options.outputPath = home.path("jackd.out");
    ChildProcess stub(std::move(options));
    ASSERT_EQ(stub.wait(10000), 0) << c.device;
    // The stub was given empty.conf above, so "unset" proves that it dropped the variable before
    // starting the server.
    EXPECT_EQ(readText(recorder + ".args"), c.started + "ALSA_CONFIG_PATH unset\n") << c.device;
  }
}

TEST(Fixtures, PrivateServerAndDisplay) {
  JackServer server;
  ASSERT_TRUE(server.start());
  // start() has already waited for the server, so a second probe needs little time.
  EXPECT_TRUE(JackServer::waitUntilUp(server.name(), 1000));
  Xvfb x;
  ASSERT_TRUE(x.start());
  EXPECT_EQ(x.display()[0], ':');
}

}  // namespace
}  // namespace kelvo::test
