// The small helpers: names, files, process statistics, disk usage, the
// wine version and the mixer controls.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <memory>

#include "host/core/cpu_usage.h"
#include "host/core/mixer.h"
#include "host/core/system_info.h"
#include "host/core/utils.h"
#include "tests/support/temp_home.h"

namespace kelvo::test {
namespace {

// Runs the small helpers against tables of inputs and expected results, and against real files,
// processes and programs where a table is not enough. Helpers with both a std::string and a char
// pointer form get the same rows through both. The parsers for process, machine and disk figures
// are fed fixed text, so their numbers can be worked out by hand, while the live calls are held
// only to bounds and growth. Some tests point PATH, KELVO_WINE or ALSA_CARD at something absent
// and do not set it back themselves, so these steps come last in their tests.
TEST(Names, GetFileNoExt) {
  struct Case {
    const char* name;
    const char* expected;
  };
  // Only the last dot counts: "take.one.wav" loses ".wav" and keeps "take.one". In ".brd" that dot
  // is the first character, so nothing is left.
  const Case cases[] = {
      {"Tuner/Tuner.ex", "Tuner/Tuner"},
      {"take.one.wav", "take.one"},
      {"NoDot", "NoDot"},
      {".brd", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(getFileNoExt(std::string(c.name)), c.expected) << c.name;
    // The pointer form returns memory that the caller must release with free, hence the deleter.
    // An empty result is still an allocated string, not null.
    std::unique_ptr<char, decltype(&std::free)> exported(getFileNoExt(c.name), &std::free);
    ASSERT_NE(exported, nullptr);
    EXPECT_STREQ(exported.get(), c.expected) << c.name;
  }
  // Null comes back as null, which callers can tell from the empty string.
  EXPECT_EQ(getFileNoExt(static_cast<const char*>(nullptr)), nullptr);
}

TEST(Names, GetLastSlashPos) {
  struct Case {
    const char* text;
    int expected;
  };
  // Positions count from 0: in "/media/usb/take.wav" the slashes are at 0, 6 and 10, and the last
  // one wins. As 0 is a real position, -1 stands for no slash, an empty text and null alike.
  const Case cases[] = {
      {"/media/usb/take.wav", 10}, {"folder/", 6}, {"/", 0}, {"name", -1}, {"", -1}, {nullptr, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(getLastSlashPos(c.text), c.expected) << (c.text ? c.text : "(none)");
}

TEST(Names, TrimRightSpaces) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // A cut needs an alphanumeric somewhere after the first character. Without one the text stays
  // whole, so four spaces remain four spaces instead of becoming empty.
  const Case cases[] = {
      {"MY BOARD  ", "MY BOARD"},  // two words and padding
      {"A         ", "A         "},  // its only letter is the first character
      {"AB", "AB"},
      {"Live 2 -- ", "Live 2"},  // every trailing non-alphanumeric goes
      {"    ", "    "},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    trimRightSpaces(text);
    EXPECT_EQ(text, c.expected) << '"' << c.text << '"';
    std::string buffer = c.text;
    // The pointer form shortens the text in place and cannot change the size the std::string
    // keeps, so the result is compared as a C string.
    trimRightSpaces(buffer.data());
    EXPECT_STREQ(buffer.c_str(), c.expected) << '"' << c.text << '"';
  }
  trimRightSpaces(static_cast<char*>(nullptr));
}

TEST(Files, ReadFileAndFileExists) {
  TempHome home(false);
  // The length is given because the literal holds a zero byte; without it the string would end
  // after "a" and the test would lose its binary content.
  std::string binary("a\0b\r\n\xff", 6);
  home.writeFile(home.path("binary"), binary);
  home.writeFile(home.path("empty"), "");
  struct Case {
    std::string path;
    std::size_t size;
    std::string contents;
    bool exists;
  };
  const Case cases[] = {
      {home.path("binary"), 6, binary, true},
      {home.path("empty"), 0, "", true},
      {home.path("missing"), 0, "", false},
      {home.root(), 0, "", true},  // a folder exists but has no contents
  };
  for (const Case& c : cases) {
    // The leftover byte shows that readFile replaces the old contents even when the file is empty
    // or missing.
    std::vector<unsigned char> buffer{'x'};
    EXPECT_EQ(readFile(c.path, buffer), c.size) << c.path;
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), c.contents) << c.path;
    EXPECT_EQ(fileExists(c.path.c_str()), c.exists ? 1 : 0) << c.path;
  }
  EXPECT_EQ(fileExists(nullptr), 0);
}

// Holds this process's address space to what it uses now and `extra`
// bytes more.
void limitAddressSpace(std::size_t extra) {
  std::size_t pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    // The first number in statm is the total size in pages. With 50000 pages of 4096 bytes,
    // 204800000 bytes are in use and `extra` is added to that.
    if (std::fscanf(statm, "%zu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  const rlim_t limit = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + extra;
  // The hard limit is lowered too, and an unprivileged process cannot raise it again, so call this
  // only in a process that is about to end.
  const struct rlimit held = {limit, limit};
  setrlimit(RLIMIT_AS, &held);
}

// A file bigger than the memory left: "Memory error!" and a failure, not an
// exception through the caller. In a child whose address space is held.
TEST(Files, ReadFileOutOfMemorySaysSoAndFails) {
  TempHome home(false);
  const std::string big = home.path("big");
  const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t{1} << 32), 0);  // 4 GiB, sparse: nothing is written
  ::close(fd);
  // The block runs in a child process, so the limit ends with it. Exit code 0 reports that
  // readFile returned 0 and emptied the buffer; the message is matched against the child's
  // standard error.
  EXPECT_EXIT(
      {
        limitAddressSpace(std::size_t{64} << 20);
        std::vector<unsigned char> buffer{'x'};
        const std::size_t size = readFile(big, buffer);
        std::_Exit(size == 0 && buffer.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "Memory error!");
}

TEST(CpuUsage, LiveProcessGrowsAndVanishedProcessFails) {
  CpuStats before;
  ASSERT_EQ(getCpuUsage(getpid(), &before), 0);
  EXPECT_GT(before.vsize, 0u);
  EXPECT_GT(before.rss, 0u);
  // rss is in bytes although the kernel counts pages, so it must be a whole multiple of the page
  // size.
  EXPECT_EQ(before.rss % static_cast<std::uint32_t>(sysconf(_SC_PAGESIZE)), 0u);
  EXPECT_GT(before.cpuTotal, 0u);

  // Burn 200 ms of processor time (not wall time, which a loaded machine
  // may stretch): the process's ticks must grow.
  volatile double sink = 0;
  for (std::clock_t start = std::clock(); std::clock() - start < CLOCKS_PER_SEC / 5;) {
    for (int i = 0; i < 10000; ++i) sink = sink + i * 0.5;
  }
  CpuStats after;
  ASSERT_EQ(getCpuUsage(getpid(), &after), 0);
  EXPECT_GT(after.utime + after.stime, before.utime + before.stime);
  EXPECT_GE(after.cpuTotal, before.cpuTotal);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  // Until it is waited for, an exited child keeps its entry in /proc, and the call below could
  // still find it.
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  CpuStats gone;
  // A marker: a failed call must leave the caller's figures untouched.
  gone.utime = 77;
  testing::internal::CaptureStdout();
  EXPECT_EQ(getCpuUsage(child, &gone), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("FOPEN ERROR "), std::string::npos);
  EXPECT_EQ(gone.utime, 77u);
}

TEST(CpuUsage, CommandNamesWithSpacesAndParentheses) {
  // Fields 14-17 are 11 12 13 14; vsize 4096000, rss 10 pages.
  std::string stat =
      "4242 (odd ) name) S 1 4242 4242 0 -1 4194560 100 0 0 0 11 12 13 14 20 0 1 0 100 4096000 10 "
      "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0";
  CpuStats stats;
  // The name itself contains ")", so the fields have to be counted from the last parenthesis. The
  // 10 resident pages become 10 * 4096 = 40960 bytes.
  ASSERT_TRUE(parseProcessStat(stat, 4096, stats));
  EXPECT_EQ(stats.utime, 11u);
  EXPECT_EQ(stats.stime, 12u);
  EXPECT_EQ(stats.cutime, 13u);
  EXPECT_EQ(stats.cstime, 14u);
  EXPECT_EQ(stats.vsize, 4096000u);
  EXPECT_EQ(stats.rss, 40960u);
  EXPECT_FALSE(parseProcessStat("4242 (short) S 1 2 3", 4096, stats));

  std::uint32_t total = 0;
  // 1 to 10 add up to 55; the eleventh number and the cpu0 line must not be added.
  ASSERT_TRUE(parseMachineStat("cpu  1 2 3 4 5 6 7 8 9 10 99\ncpu0 1 1 1 1 1 1 1 1 1 1\n", total));
  EXPECT_EQ(total, 55u);  // only the ten counters
  EXPECT_FALSE(parseMachineStat("intr 1 2 3\n", total));
}

TEST(DiskInfo, ParsesTheFirstDataLine) {
  struct Case {
    const char* output;
    bool parsed;
    int percent;
    float usedGb;
    float totalGb;
  };
  // Sizes are in blocks of 1024 bytes, and 1048576 of them make one GB here: 20971520 gives 20.0,
  // and 996148 gives 0.95.
  const Case cases[] = {
      {"Filesystem     1024-blocks     Used Available Capacity Mounted on\n"
       "/dev/sda2         20971520 10485760  10485760      50% /\n"
       "tmpfs              1048576        0   1048576       0% /tmp\n",
       true, 50, 10.0f, 20.0f},
      {"Filesystem 1024-blocks Used Available Capacity Mounted on\n"
       "overlay 1048576 996148 52428 96% /\n",
       true, 96, 0.95f, 1.0f},
      {"Filesystem 1024-blocks Used Available Capacity Mounted on\n", false, 0, 0, 0},
      {"df: /nowhere: No such file or directory\n", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::optional<DiskInfo> info = parseDfOutput(c.output);
    ASSERT_EQ(info.has_value(), c.parsed) << c.output;
    if (!info) continue;
    EXPECT_EQ(info->percent, c.percent);
    EXPECT_NEAR(info->usedGb, c.usedGb, 0.001f);
    EXPECT_NEAR(info->totalGb, c.totalGb, 0.001f);
  }
}

TEST(DiskInfo, ReadsTheDataFolderDiskAndSkipsNullValues) {
  TempHome home;
  home.applyToThisProcess();
  int percent = -1;
  float used = -1;
  float total = -1;
  getDiskInfo(&percent, &used, &total);
  EXPECT_GE(percent, 0);
  EXPECT_LE(percent, 100);
  EXPECT_GT(total, 0.0f);
  EXPECT_GE(used, 0.0f);
  EXPECT_LE(used, total);
  int onlyPercent = -1;
  getDiskInfo(&onlyPercent, nullptr, nullptr);
  EXPECT_GE(onlyPercent, 0);

  // A failing df leaves the values as they were.
  setenv("PATH", home.path("no-tools").c_str(), 1);
  // -7 can never be a real percentage, so any write by the failing call would show.
  percent = -7;
  getDiskInfo(&percent, nullptr, nullptr);
  EXPECT_EQ(percent, -7);
}

TEST(WineVersion, ReadsThePrefixedVersionFromATerminal) {
  TempHome home(false);
  home.applyToThisProcess();  // KELVO_WINE: the wine stub
  std::optional<std::string> version = getWineVersion();
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(*version, "9.0");
  EXPECT_EQ(readText(home.fakeLog()), "wine --version\n");

  setenv("KELVO_WINE", home.path("no-wine").c_str(), 1);
  EXPECT_FALSE(getWineVersion().has_value());
}

TEST(Mixer, VolumeScaleAndNoSoundCard) {
  struct Case {
    int volume;
    long maximum;
    long value;
  };
  // Fractions are dropped: 50 percent of 31 is 15.5 and gives 15. Volumes outside 0 to 100 are
  // held to the nearer end.
  const Case cases[] = {{0, 31, 0}, {100, 31, 31}, {50, 31, 15}, {150, 31, 31}, {-5, 31, 0}, {100, 65536, 65536}};
  for (const Case& c : cases) EXPECT_EQ(alsaPlaybackValue(c.volume, c.maximum), c.value) << c.volume;

  // A card that is not there: both controls return without effect.
  setenv("ALSA_CARD", "KelvoNoSuchCard", 1);
  setAlsaHeadphonesVolume(0);
  setAlsaHeadphonesVolume(100);
  setAlsaAuxInputVolume(50);
}

}  // namespace
}  // namespace kelvo::test
