// The harness itself: the PATH stubs never reach the machine, and the
// jackd stub turns the appliance's command line into a private dummy server.
#include <gtest/gtest.h>

#include <jack/jack.h>

#include "host/audio/jack_clients.h"
#include "tests/support/jack_server.h"
#include "tests/support/temp_home.h"
#include "tests/support/xvfb.h"

namespace kelvo::test {
namespace {

int runStub(const TempHome& home, std::vector<std::string> argv) {
  ChildProcess::Options options;
  options.argv = std::move(argv);
  options.environment = home.environment();
  options.outputPath = home.path("stub.out");
  ChildProcess child(std::move(options));
  return child.wait(10000).value_or(-1);
}

TEST(Fakes, StubsOnlyLogAndSudoRunsJustHarmlessCommands) {
  TempHome home(false);
  struct Case {
    std::vector<std::string> argv;
    int status;
    std::string logged;
  };
  const Case cases[] = {
      {{"sudo", "renice", "-20", "4242"}, 0, "sudo renice -20 4242\nrenice -20 4242\n"},
      {{"sudo", "reboot"}, 0, "sudo reboot\n"},
      {{"reboot"}, 0, "reboot\n"},
      {{"killall", "-SIGKILL", "WinFxRunner.exe"}, 1, "killall -SIGKILL WinFxRunner.exe\n"},
      {{"pkill", "-SIGKILL", "jackd"}, 1, "pkill -SIGKILL jackd\n"},
  };
  for (const Case& c : cases) {
    home.writeFile(home.fakeLog(), "");
    EXPECT_EQ(runStub(home, c.argv), c.status) << c.argv[0];
    EXPECT_EQ(readText(home.fakeLog()), c.logged) << c.argv[0];
  }
}

TEST(Fakes, JackdStubStartsTheDummyDriverUnderTheTestsName) {
  TempHome home(false);
  std::string name = JackServer::uniqueName();
  Environment env = home.environment();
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
  EXPECT_EQ(jack_get_sample_rate(client), 44100u);
  EXPECT_EQ(jack_get_buffer_size(client), 256u);
  jackClientClose(client);

  EXPECT_EQ(readText(home.fakeLog()),
            "jackd -s --silent -R -P89 -dalsa -r44100 -p256 -n2 -D -Xseq -Chw:0,0 -Phw:0,3\n");
  EXPECT_EQ(server.stop(5000), 0);
}

TEST(Fixtures, PrivateServerAndDisplay) {
  JackServer server;
  ASSERT_TRUE(server.start());
  EXPECT_TRUE(JackServer::waitUntilUp(server.name(), 1000));
  Xvfb x;
  ASSERT_TRUE(x.start());
  EXPECT_EQ(x.display()[0], ':');
}

}  // namespace
}  // namespace kelvo::test
