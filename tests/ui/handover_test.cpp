// The hand-overs replace the host with the maintenance program and the
// argument vector each operation needs.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_home.h"

namespace kelvo::test {
namespace {

TEST(HandOver, EachOperationReplacesTheHostWithItsCommandLine) {
  TempHome home;
  const std::string log = home.path("offline.args");
  // A maintenance program that records how it was started, one argument a line.
  home.writeFile(home.hostPrefix() + "/KelvoOffline",
                 "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > '" + log + "'\n");
  std::filesystem::permissions(home.hostPrefix() + "/KelvoOffline", std::filesystem::perms::owner_all);
  const std::string backup = home.usbRoot() + "/KelvoBackup_2026-12-18_14-5-9.kpak";
  struct Case {
    std::vector<std::string> probe;
    std::string arguments;
  };
  const Case cases[] = {
      {{"backup", backup}, "-b\n" + backup + "\n"},
      {{"restore", home.usbRoot() + "/my set $(touch x).kpak"}, "-r\n" + home.usbRoot() + "/my set $(touch x).kpak\n"},
      {{"upgrade", home.usbRoot() + "/1.2.upg"}, "-u\n" + home.usbRoot() + "/1.2.upg\n"},
      {{"clean"}, "-c\n"},
      {{"command", "-restart"}, "-restart\n"},
      {{"command", "-brightsun"}, "-brightsun\n"},
  };
  // Called directly, and through the starter the screens use, which runs
  // each on a thread of its own.
  for (bool started : {false, true}) {
    for (const Case& c : cases) {
      std::filesystem::remove(log);
      ChildProcess::Options options;
      options.argv = {KELVO_HANDOVER_PROBE};
      if (started) options.argv.push_back("started");
      options.argv.insert(options.argv.end(), c.probe.begin(), c.probe.end());
      options.environment = home.environment();
      options.outputPath = home.path("probe.out");
      ChildProcess probe(std::move(options));
      EXPECT_EQ(probe.wait(20000), 0) << c.probe[0] << probe.output();
      EXPECT_EQ(readText(log), home.hostPrefix() + "/KelvoOffline\n" + c.arguments) << c.probe[0] << started;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(home.home() + "/x"));
}

}  // namespace
}  // namespace kelvo::test
