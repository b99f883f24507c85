// KelvoOffline run for real: a temporary HOME, real tar, the PATH stubs
// (so "sudo reboot" is only logged) and a private X server. The host it
// restarts is a stand-in script that logs its arguments.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "tests/support/temp_home.h"
#include "tests/support/xvfb.h"

namespace fs = std::filesystem;

namespace kelvo::test {
namespace {

constexpr int kRunTimeoutMs = 60000;

class OfflineTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.start("1024x600x24"));
    fs::create_directories(data());
    write(data() + "/boards/Live.brd", "<Board/>");
    write(data() + "/user/Amp.prg", "<Programs/>");
    std::string host = home_.hostPrefix() + "/KelvoHost";
    fs::remove(host);
    write(host, "#!/bin/sh\nprintf 'KelvoHost %s\\n' \"$*\" >> \"$HOME/../host.log\"\n");
    fs::permissions(host, fs::perms::owner_all);
  }

  std::string data() const { return home_.appPrefix(); }
  std::string usb(const std::string& name) const { return home_.usbRoot() + "/" + name; }
  void write(const std::string& path, const std::string& contents) const { home_.writeFile(path, contents); }

  // The prefix goes before the program on the command line, so that a wrapper such as prlimit can
  // start it under a limit. DISPLAY is set last and replaces any value home_ supplies.
  ChildProcess start(std::vector<std::string> arguments, std::vector<std::string> prefix = {}) {
    ChildProcess::Options options;
    options.argv = std::move(prefix);
    options.argv.push_back(home_.hostPrefix() + "/KelvoOffline");
    for (std::string& a : arguments) options.argv.push_back(std::move(a));
    options.environment = home_.environment();
    options.environment["DISPLAY"] = x_.display();
    options.outputPath = home_.path("offline.out");
    options.workingDirectory = home_.root();
    return ChildProcess(std::move(options));
  }

  // Runs to the end; the exit status.
  int run(std::vector<std::string> arguments) {
    ChildProcess offline = start(std::move(arguments));
    std::optional<int> status = offline.wait(kRunTimeoutMs);
    output_ = offline.output();
    return status.value_or(-1);
  }

  // The operation must stop in its error window: still running, the text
  // logged, a 600 x 250 window mapped and no reboot asked for.
  void expectErrorWindowStays(ChildProcess& offline, const std::string& text) {
    ASSERT_TRUE(offline.waitForOutput(text, kRunTimeoutMs)) << offline.output();
    // A wrong exit or reboot shortly after the text would show within this pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(offline.running());
    // Centred on the 1024 x 600 screen: (1024 - 600) / 2 = 212 and (600 - 250) / 2 = 175. The
    // blanks around the geometry keep longer numbers from matching.
    EXPECT_NE(mappedWindows().find(" 600x250+212+175 "), std::string::npos) << mappedWindows();
    // The log covers the whole test, so a test that rebooted earlier must empty it first, as the
    // update test does.
    EXPECT_EQ(fakeLog().find("reboot"), std::string::npos);
    output_ = offline.output();
    offline.stop(2000);
  }

  std::string mappedWindows() const {
    ChildProcess::Options options;
    options.argv = {"xwininfo", "-root", "-tree", "-display", x_.display()};
    options.outputPath = home_.path("xwininfo.out");
    ChildProcess(std::move(options)).wait(10000);
    return readText(home_.path("xwininfo.out"));
  }

  std::string fakeLog() const { return readText(home_.fakeLog()); }
  std::string hostLog() const { return readText(home_.path("host.log")); }

  // A backup as the appliance writes it, of a "local" folder made here.
  std::string makeBackup(const std::string& name, const std::function<void(const std::string&)>& fill) {
    // The folder is emptied first so that nothing of an earlier backup gets in, and it stays
    // afterwards: the foreign archive is made from it.
    std::string source = home_.path("source");
    fs::remove_all(source);
    fs::create_directories(source + "/local");
    fill(source + "/local");
    std::string archive = usb(name);
    EXPECT_EQ(tar({"-zcf", archive, "-C", source, "local"}), 0);
    return archive;
  }

  // Returns tar's exit status, or -1 without one. Its output goes to tar.out, which the next call
  // uses again, so a listing is read right after its call.
  int tar(std::vector<std::string> arguments) const {
    ChildProcess::Options options;
    options.argv = {"tar"};
    for (std::string& a : arguments) options.argv.push_back(std::move(a));
    options.outputPath = home_.path("tar.out");
    return ChildProcess(std::move(options)).wait(30000).value_or(-1);
  }

  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(home_.hostPrefix())) {
      std::string name = entry.path().filename().string();
      if (name.rfind(".local", 0) == 0) names.push_back(name);
    }
    return names;
  }

  TempHome home_;
  Xvfb x_;
  std::string output_;
};

TEST_F(OfflineTest, BackupArchivesTheDataFolderAndReboots) {
  std::string archive = usb("KelvoBackup_2025-3-14_15-9-26.kpak");
  EXPECT_EQ(run({"-b", archive}), 0) << output_;
  EXPECT_NE(output_.find("KelvoOffline version 1.0\n"), std::string::npos);
  EXPECT_NE(output_.find("Backup in progress..."), std::string::npos);
  EXPECT_NE(output_.find("Backup completed...rebooting..."), std::string::npos);
  // The whole log is compared: exactly one reboot and nothing else.
  EXPECT_EQ(fakeLog(), "sudo reboot\n");
  EXPECT_FALSE(fs::exists(archive + ".part"));

  ASSERT_EQ(tar({"-tzf", archive}), 0);
  std::string listing = readText(home_.path("tar.out"));
  EXPECT_NE(listing.find("local/boards/Live.brd\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("local/user/Amp.prg\n"), std::string::npos) << listing;
  std::istringstream lines(listing);
  // rfind with position 0 tests the prefix only. Every entry must lie below "local/", as a restore
  // refuses an archive that holds nothing there.
  for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind("local/", 0), 0u) << line;
}

TEST_F(OfflineTest, BackupOntoAFullOrMissingTargetShowsTheErrorAndDoesNotReboot) {
  // Data that does not compress, so that a small file size limit (a full
  // stick) stops the archive half way.
  std::mt19937 random(7);
  // 1 MiB against a limit of 64 KiB: the random bytes keep gzip from shrinking the archive below
  // it. The fixed seed makes each run write the same data.
  std::string noise(1 << 20, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  write(data() + "/wine/drive_c/big.bin", noise);

  struct Case {
    std::string target;
    std::vector<std::string> prefix;
  };
  const Case cases[] = {
      {usb("KelvoBackup_full.kpak"), {"prlimit", "--fsize=65536", "--"}},
      {usb("not-mounted/KelvoBackup_1.kpak"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    ChildProcess offline = start({"-b", c.target}, c.prefix);
    expectErrorWindowStays(offline, "Error code: ");
    // The code shown is a wait status, with the exit status in its high byte: tar ends with 2 on a
    // fatal error, and 2 * 256 = 512.
    EXPECT_NE(output_.find("An error occurred during backup,\ncould not complete operation!\n"
                           "Please turn off device manually.\nError code: 512"),
              std::string::npos)
        << output_;
    // Neither the finished name nor the partial one may remain, or a cut-off archive could be
    // taken for a backup.
    EXPECT_FALSE(fs::exists(c.target));
    EXPECT_FALSE(fs::exists(c.target + ".part"));
    EXPECT_TRUE(fs::exists(data() + "/boards/Live.brd"));
  }
}

TEST_F(OfflineTest, RestoreReplacesTheDataInstallsTheClientAndReboots) {
  // The backup brings its own, older WinFxRunner.exe; after the restore the one from the
  // installation folder must stand in its place.
  write(home_.hostPrefix() + "/WinFxRunner.exe", "installed client");
  std::string archive = makeBackup("Saved.kpak", [this](const std::string& local) {
    write(local + "/boards/Restored.brd", "<Board/>");
    write(local + "/wine/drive_c/Program Files/Kelvo/WinFxRunner.exe", "old client");
    write(local + "/wine/drive_c/VstPlugins/Amp.dll", "MZ");
  });
  EXPECT_EQ(run({"-r", archive}), 0) << output_;
  EXPECT_NE(output_.find("Restore completed...rebooting..."), std::string::npos) << output_;
  // The data is replaced, not merged: Live.brd and the user folder from SetUp are absent from the
  // backup and so must be gone.
  EXPECT_TRUE(fs::exists(data() + "/boards/Restored.brd"));
  EXPECT_FALSE(fs::exists(data() + "/boards/Live.brd"));
  EXPECT_FALSE(fs::exists(data() + "/user"));
  EXPECT_TRUE(fs::exists(data() + "/wine/drive_c/VstPlugins/Amp.dll"));
  EXPECT_EQ(readText(data() + "/wine/drive_c/Program Files/Kelvo/WinFxRunner.exe"), "installed client");
  EXPECT_EQ(fakeLog(), "sudo reboot\n");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(OfflineTest, FailedRestoresLeaveTheDataAsItWas) {
  write(home_.hostPrefix() + "/WinFxRunner.exe", "installed client");
  write(usb("NotAnArchive.kpak"), "these are not the bytes of a tar archive\n");

  // Lists fine, but "local/x" is a file when "local/x/y" is extracted.
  std::string clash = home_.path("clash");
  write(clash + "/a/local/x", "file");
  write(clash + "/b/local/x/y", "below a file");
  // Stored uncompressed, with x as a file first and x/y after it. Listing succeeds, so the failure
  // comes only once unpacking has begun.
  ASSERT_EQ(tar({"-cf", usb("Clash.kpak"), "-C", clash + "/a", "local/x", "-C", clash + "/b", "local/x/y"}), 0);

  // makeBackup leaves its source folder, which is renamed and packed again under the same archive
  // name, so that the archive is readable but its top folder is "other".
  std::string foreign = makeBackup("Foreign.kpak", [](const std::string&) {});
  fs::rename(home_.path("source/local"), home_.path("source/other"));
  ASSERT_EQ(tar({"-zcf", foreign, "-C", home_.path("source"), "other"}), 0);

  struct Case {
    std::string archive;
    std::string text;
  };
  // Three archives fail at the check, before unpacking; Clash.kpak passes it and fails while
  // unpacking, which is why its text differs. Both expected codes are tar's exit status 2 times
  // 256.
  const Case cases[] = {
      {usb("NotAnArchive.kpak"), "Couldn't verify backup integrity,\noperation not completed!\n"
                                 "Please turn off device manually.\nError code: 512"},
      {usb("Clash.kpak"), "An error occurred during restore,\ncould not complete operation!\n"
                          "Please turn off device manually.\nError code: 512"},
      {usb("Foreign.kpak"), "Couldn't verify backup integrity,"},  // nothing of it lies in "local"
      {usb("Missing.kpak"), "Couldn't verify backup integrity,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    ChildProcess offline = start({"-r", c.archive});
    expectErrorWindowStays(offline, "Error code: ");
    EXPECT_NE(output_.find(c.text), std::string::npos) << output_;
    // Holds for Clash.kpak too, so a restore may not touch the old data before the whole archive
    // is out.
    EXPECT_EQ(readText(data() + "/boards/Live.brd"), "<Board/>");
    EXPECT_EQ(readText(data() + "/user/Amp.prg"), "<Programs/>");
    EXPECT_TRUE(leftovers().empty());
  }
}

// A backup holding a link out of the data folder (where the wine prefix's
// own links do not stand) would make every later save of the host write
// outside it: refused before anything is unpacked.
TEST_F(OfflineTest, RestoreRefusesLinksThatLeaveTheDataFolder) {
  const std::string outside = home_.path("outside");
  fs::create_directories(outside);
  struct Case {
    const char* what;
    std::function<void(const std::string& local)> fill;
  };
  // An absolute link to a folder, one to a single file, and a relative one that climbs out.
  // create_directory_symlink stores the target as given, so the climbing link need not lead
  // anywhere.
  const Case cases[] = {
      {"boards folder", [&](const std::string& local) { fs::create_directory_symlink(outside, local + "/boards"); }},
      {"program file",
       [&](const std::string& local) {
         fs::create_directories(local + "/user");
         fs::create_symlink(outside + "/Amp.prg", local + "/user/Amp.prg");
       }},
      {"relative climb",
       [&](const std::string& local) { fs::create_directory_symlink("../../../outside", local + "/boards"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string archive = makeBackup(std::string("Linked ") + c.what + ".kpak", c.fill);
    ChildProcess offline = start({"-r", archive});
    expectErrorWindowStays(offline, "Error code: ");
    EXPECT_NE(output_.find("is a symbolic link to"), std::string::npos) << output_;
    EXPECT_NE(output_.find("Couldn't verify backup integrity,"), std::string::npos) << output_;
    EXPECT_EQ(readText(data() + "/boards/Live.brd"), "<Board/>");
    EXPECT_FALSE(fs::is_symlink(data() + "/boards"));
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(leftovers().empty());
  }

  // The data folder itself a link.
  std::string source = home_.path("linked-source");
  fs::create_directories(source);
  fs::create_directory_symlink(outside, source + "/local");
  ASSERT_EQ(tar({"-zcf", usb("LinkedData.kpak"), "-C", source, "local"}), 0);
  ChildProcess offline = start({"-r", usb("LinkedData.kpak")});
  expectErrorWindowStays(offline, "Error code: ");
  EXPECT_FALSE(fs::is_symlink(data()));

  // The wine prefix's own links are restored.
  std::string wine = makeBackup("Wine.kpak", [](const std::string& local) {
    fs::create_directories(local + "/wine/dosdevices");
    // z: points at the root and so leaves the data folder, yet it is accepted under
    // wine/dosdevices, while an absolute link in place of the boards folder is refused above.
    fs::create_directory_symlink("/", local + "/wine/dosdevices/z:");
    fs::create_directory_symlink("../drive_c", local + "/wine/dosdevices/c:");
  });
  EXPECT_EQ(run({"-r", wine}), 0) << output_;
  EXPECT_TRUE(fs::is_symlink(data() + "/wine/dosdevices/z:"));
}

TEST_F(OfflineTest, UpdateRunsItsScriptAndChecksItsStatus) {
  struct Case {
    std::string name;
    std::string script;
    std::string text;  // empty: completes and reboots
  };
  // The script decides the outcome: exit status 3 appears as 3 * 256 = 768. An empty script stands
  // for an archive that is no tar at all, which must be turned down at the check.
  const Case cases[] = {
      {"Kelvo_1.2.upg", "echo updated > \"$HOME/updated\"\n", ""},
      {"Kelvo_bad.upg", "exit 3\n",
       "An error occurred during update,\ncould not complete operation!\nPlease turn off device manually.\n"
       "Error code: 768"},
      {"Kelvo_garbage.upg", "", "Couldn't verify update file,\noperation not completed!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one home. Without this the first case's reboot would still be logged and
    // fail the later ones' check for none.
    write(home_.fakeLog(), "");
    std::string archive = usb(c.name);
    if (c.script.empty()) {
      write(archive, "not an update");
    } else {
      std::string source = home_.path("update-" + c.name);
      write(source + "/install_update.sh", c.script);
      write(source + "/skins/New/skin_rc", "# new skin\n");
      ASSERT_EQ(tar({"-cf", archive, "-C", source, "install_update.sh", "skins"}), 0);
    }
    if (c.text.empty()) {
      EXPECT_EQ(run({"-u", archive}), 0) << output_;
      EXPECT_NE(output_.find("Update completed...rebooting..."), std::string::npos) << output_;
      EXPECT_EQ(readText(home_.home() + "/updated"), "updated\n");
      // The rest of the archive lands in the installation folder and is still there after the
      // script has run.
      EXPECT_TRUE(fs::exists(home_.hostPrefix() + "/skins/New/skin_rc"));
      EXPECT_EQ(fakeLog(), "sudo reboot\n");
    } else {
      ChildProcess offline = start({"-u", archive});
      expectErrorWindowStays(offline, "Error code: ");
      EXPECT_NE(output_.find(c.text), std::string::npos) << output_;
      EXPECT_EQ(output_.find("Update completed"), std::string::npos);
    }
  }
}

TEST_F(OfflineTest, CleanRemovesTheUsersDataButKeepsInstallationAndSystemDatabase) {
  write(data() + "/effects.db", "fx");
  write(data() + "/global.xml", "<Global/>");
  write(data() + "/main.db", "system");
  write(data() + "/wine/drive_c/VstPlugins/Amp.dll", "MZ");
  write(home_.home() + "/.local/share/Trash/files/old.brd", "x");
  write(home_.home() + "/.local/share/applications/wine/Programs/x.desktop", "x");
  write(home_.home() + "/.local/share/applications/kept.desktop", "x");
  // The wine drive links to folders outside it; those are not emptied.
  write(home_.path("outside/keep.txt"), "kept");
  fs::create_directories(data() + "/wine/dosdevices");
  // Removing the wine folder has to delete this link itself and not follow it, or keep.txt would
  // be lost.
  fs::create_directory_symlink(home_.path("outside"), data() + "/wine/dosdevices/z:");

  EXPECT_EQ(run({"-c"}), 0) << output_;
  EXPECT_NE(output_.find("Cleaning in progress..."), std::string::npos);
  EXPECT_NE(output_.find("Clean completed...rebooting..."), std::string::npos);
  // main.db in the same folder is checked below to stay, so the data folder cannot simply be
  // removed whole.
  for (const char* gone : {"/boards", "/user", "/wine", "/effects.db", "/global.xml"})
    EXPECT_FALSE(fs::exists(data() + gone)) << gone;
  EXPECT_FALSE(fs::exists(home_.home() + "/.local/share/Trash"));
  EXPECT_FALSE(fs::exists(home_.home() + "/.local/share/applications/wine"));
  EXPECT_TRUE(fs::exists(home_.home() + "/.local/share/applications/kept.desktop"));
  EXPECT_EQ(readText(data() + "/main.db"), "system");
  EXPECT_EQ(readText(home_.path("outside/keep.txt")), "kept");
  EXPECT_TRUE(fs::exists(home_.hostPrefix() + "/KelvoOffline"));
  EXPECT_TRUE(fs::exists(home_.hostPrefix() + "/firmware.bin"));
  EXPECT_EQ(fakeLog(), "sudo reboot\n");
}

TEST_F(OfflineTest, RestartsStartTheHostAtOnce) {
  struct Case {
    const char* operation;
    const char* hostLine;
  };
  // -brightsun hands the host one argument. -restart hands it none, so the line ends in the blank
  // after the name.
  const Case cases[] = {{"-brightsun", "KelvoHost ZodozoViv\n"}, {"-restart", "KelvoHost \n"}};
  for (const Case& c : cases) {
    write(home_.path("host.log"), "");
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(run({c.operation}), 0) << output_;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10)) << c.operation;
    EXPECT_EQ(hostLog(), c.hostLine) << c.operation;
    EXPECT_EQ(output_.find("Invalid command!"), std::string::npos);
  }
  EXPECT_EQ(fakeLog(), "");
}

TEST_F(OfflineTest, InvalidCommandsShowTheTextThenStartTheHost) {
  const std::vector<std::vector<std::string>> commands = {{"-x"}, {"-b"}};  // "-b" without its archive
  for (const auto& command : commands) {
    write(home_.path("host.log"), "");
    auto begin = std::chrono::steady_clock::now();
    ChildProcess offline = start(command);
    ASSERT_TRUE(offline.waitForOutput("Invalid command!", 20000)) << offline.output();
    EXPECT_EQ(offline.wait(20000), 0);
    // The text has to stay for about five seconds before the host starts. The clock began before
    // the program did, so its start-up counts towards the 4.9.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(4900));
    EXPECT_EQ(hostLog(), "KelvoHost \n") << command[0];
  }
  EXPECT_EQ(fakeLog(), "");
}

TEST_F(OfflineTest, ArchivePathsWithShellSyntaxRunNothing) {
  // Quotes, command substitution in both forms, a semicolon and a variable. Pasted into a shell
  // command, bare or in double quotes, the name would run at least one of the touch commands.
  const std::string name = "KelvoBackup \"$(touch pwned1)\" `touch pwned2` 'q' ;touch pwned3 $HOME.kpak";
  std::string archive = usb(name);
  EXPECT_EQ(run({"-b", archive}), 0) << output_;
  ASSERT_TRUE(fs::exists(archive)) << output_;

  // Without this change a restore that did nothing would pass the comparison below.
  write(data() + "/boards/Live.brd", "changed after the backup");
  EXPECT_EQ(run({"-r", archive}), 0) << output_;
  EXPECT_EQ(readText(data() + "/boards/Live.brd"), "<Board/>");
  EXPECT_EQ(fakeLog(), "sudo reboot\nsudo reboot\n");
  // touch with a bare name writes to the current folder: start() sets that to home_.root(), and
  // the others are looked at in case the program changes it.
  for (const std::string& folder : {home_.root(), home_.home(), home_.usbRoot(), home_.hostPrefix()}) {
    for (const char* marker : {"/pwned1", "/pwned2", "/pwned3"}) EXPECT_FALSE(fs::exists(folder + marker)) << folder;
  }
}

}  // namespace
}  // namespace kelvo::test
