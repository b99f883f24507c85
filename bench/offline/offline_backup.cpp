// Backup and restore of a data folder of about 200 MB by KelvoOffline,
// beside plain tar doing the same work on the same folder in the same run.
// KelvoOffline pauses on purpose (3 s before a backup, 3 s after each
// operation so the last message can be read); those pauses are printed
// apart from the work.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/temp_home.h"
#include "tests/support/xvfb.h"

namespace fs = std::filesystem;
using kelvo::test::ChildProcess;
using kelvo::test::TempHome;
using Clock = std::chrono::steady_clock;

namespace {

// Times KelvoOffline and tar as child processes, each round doing a backup and then a restore from
// the archive it has just made. fillDataFolder builds the data once in a temporary home, and run
// starts each command, waits for it and returns its wall time, ending the whole program on
// failure. The fixed pauses are taken off KelvoOffline's times before the medians and ratios are
// formed. Within a round the order matters, since both restores read that round's archives.
constexpr double kBackupPauses = 6.0;
constexpr double kRestorePauses = 3.0;

struct Folder {
  std::size_t bytes = 0;
  std::size_t files = 0;
};

// A wine drive's worth of small files, some plug-ins and samples that do
// not compress, and a few that compress well.
Folder fillDataFolder(const TempHome& home) {
  // A fixed seed gives the same file contents on each run, so results can be compared between
  // runs.
  std::mt19937 random(2024);
  Folder made;
  auto add = [&](const std::string& relative, std::size_t size, bool noise) {
    std::string contents(size, '\0');
    if (noise) {
      for (char& c : contents) c = static_cast<char>(random());
    } else {
      // Repeats a 35-character line, leaving out the string's terminator, so the contents compress
      // well.
      for (std::size_t i = 0; i < size; ++i) contents[i] = "<Param name=\"Gain\" value=\"0.500\"/>\n"[i % 35];
    }
    home.writeFile(home.appPrefix() + "/" + relative, contents);
    made.bytes += size;
    ++made.files;
  };
  // Odd files are noise and even ones text. With the groups below, the total is 4270 files and
  // 211845120 bytes, printed as 211.8 MB.
  for (int i = 0; i < 4000; ++i) add("wine/drive_c/windows/system32/f" + std::to_string(i) + ".dll", 8192, i % 2);
  for (int i = 0; i < 60; ++i) add("wine/drive_c/VstPlugins/Plug" + std::to_string(i) + ".dll", 2 << 20, true);
  for (int i = 0; i < 10; ++i) add("user/Prog" + std::to_string(i) + ".prg", 5 << 20, false);
  for (int i = 0; i < 200; ++i) add("boards/Board" + std::to_string(i) + ".brd", 4096, false);
  return made;
}

double run(std::vector<std::string> argv, const kelvo::test::Environment& environment, const std::string& output) {
  // Copied first, because argv is moved into the options and the failure message still needs the
  // name.
  std::string name = argv.empty() ? "" : argv[0];
  ChildProcess::Options options;
  options.argv = std::move(argv);
  options.environment = environment;
  options.outputPath = output;
  auto start = Clock::now();
  ChildProcess child(std::move(options));
  // Waits up to 300000 ms. A child with no exit status by then counts as -1, a failure like any
  // nonzero status.
  std::optional<int> status = child.wait(300000);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (status.value_or(-1) != 0) {
    std::fprintf(stderr, "%s failed (status %d):\n%s\n", name.c_str(), status.value_or(-1),
                 kelvo::test::readText(output).c_str());
    std::exit(1);
  }
  return seconds;
}

// Needs at least one value, which main ensures by running at least one round. For an even count it
// takes the upper middle: index 2 of 4.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // A missing argument means 3 rounds; zero, negative or non-numeric text becomes 1, which keeps
  // the medians from reading an empty list.
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  TempHome home;
  kelvo::test::Xvfb x;
  if (!x.start()) {
    std::fprintf(stderr, "no X server (Xvfb)\n");
    return 1;
  }
  kelvo::test::Environment environment = home.environment();
  // Gives the child processes the private X server's display.
  environment["DISPLAY"] = x.display();
  Folder folder = fillDataFolder(home);
  // A restore puts the installed plug-in client into the restored wine drive.
  home.writeFile(home.hostPrefix() + "/WinFxRunner.exe", "client");
  std::string offline = home.hostPrefix() + "/KelvoOffline";
  std::string archive = home.usbRoot() + "/KelvoBackup_bench.kpak";
  std::string plainArchive = home.path("plain.tgz");
  std::string plainTarget = home.path("plain-restore");

  std::vector<double> backup, plainBackup, restore, plainRestore, plainListAndRestore;
  for (int round = 0; round < rounds; ++round) {
    // Removed before the clock starts, so each backup writes a new archive and the deletion is not
    // timed.
    fs::remove(archive);
    backup.push_back(run({offline, "-b", archive}, environment, home.path("offline.out")) - kBackupPauses);
    fs::remove(plainArchive);
    plainBackup.push_back(
        run({"tar", "-zcf", plainArchive, "-C", home.hostPrefix(), "local"}, environment, home.path("tar.out")));

    restore.push_back(run({offline, "-r", archive}, environment, home.path("offline.out")) - kRestorePauses);
    // tar unpacks into an empty folder each time; clearing it falls outside the measurement.
    fs::remove_all(plainTarget);
    fs::create_directories(plainTarget);
    plainRestore.push_back(run({"tar", "-xf", plainArchive, "-C", plainTarget}, environment, home.path("tar.out")));
    fs::remove_all(plainTarget);
    fs::create_directories(plainTarget);
    // The two commands are timed separately and added, so this figure includes two process starts.
    plainListAndRestore.push_back(run({"tar", "-tvf", plainArchive}, environment, home.path("tar.out")) +
                                  run({"tar", "-xf", plainArchive, "-C", plainTarget}, environment,
                                      home.path("tar.out")));
  }
  // The archive from the last round still exists, since it is removed only at the start of a
  // round. MB here means 1000000 bytes.
  std::printf("data folder: %.1f MB in %zu files; archive %.1f MB; median of %d rounds\n",
              static_cast<double>(folder.bytes) / 1e6, folder.files,
              static_cast<double>(fs::file_size(archive)) / 1e6, rounds);
  // The pauses are added back to show the wall time: 10 s of work is printed as 16 s of wall time.
  std::printf("%-44s %8.2f s   (wall %.2f s, less %.0f s of pauses)\n", "backup   KelvoOffline -b", median(backup),
              median(backup) + kBackupPauses, kBackupPauses);
  // Ratios divide KelvoOffline's median by tar's, so 1.50 means it took half as long again.
  std::printf("%-44s %8.2f s   ratio %.2f\n", "         plain tar -zcf", median(plainBackup),
              median(backup) / median(plainBackup));
  std::printf("%-44s %8.2f s   (wall %.2f s, less %.0f s of pauses)\n", "restore  KelvoOffline -r", median(restore),
              median(restore) + kRestorePauses, kRestorePauses);
  std::printf("%-44s %8.2f s   ratio %.2f\n", "         plain tar -xf", median(plainRestore),
              median(restore) / median(plainRestore));
  std::printf("%-44s %8.2f s   ratio %.2f\n", "         plain tar -tvf, then tar -xf", median(plainListAndRestore),
              median(restore) / median(plainListAndRestore));
  return 0;
}
