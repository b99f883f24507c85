// The file watcher on a real folder tree with real inotify events.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <filesystem>

#include "host/plugins/file_watcher.h"
#include "tests/support/temp_home.h"

namespace fs = std::filesystem;

namespace kelvo::test {
namespace {

using Names = std::vector<std::string>;

int threadCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}

class FileWatcherTest : public testing::Test {
 protected:
  void SetUp() override {
    drive_ = home_.path("drive_c");
    fs::create_directories(drive_ + "/Program Files/VST");
  }
  void TearDown() override { fileWatcherStop(); }

  void write(const std::string& relative) const { home_.writeFile(drive_ + relative, "MZ"); }
  Names found() const {
    fileWatcherDrain();
    Names names;
    int count = fileWatcherGetFoundElements(names);
    EXPECT_EQ(count, static_cast<int>(names.size()));
    return names;
  }

  TempHome home_{false};
  std::string drive_;
};

TEST_F(FileWatcherTest, FindsPluginFilesInNewFoldersAndMovedIn) {
  fileWatcherStart(drive_);
  // A setup program makes its folder and writes into it at once.
  fs::create_directories(drive_ + "/Program Files/NewVendor/Sub");
  write("/Program Files/NewVendor/Sub/Amp.dll");
  write("/Program Files/NewVendor/readme.txt");
  write("/Program Files/NewVendor/UNINSTALL.EXE");
  EXPECT_EQ(found(), (Names{"/Program Files/NewVendor/Sub/Amp.dll", "/Program Files/NewVendor/UNINSTALL.EXE"}));

  // A file moved in from outside, and a whole folder moved in.
  home_.writeFile(home_.path("Moved.DLL"), "MZ");
  fs::rename(home_.path("Moved.DLL"), drive_ + "/Program Files/NewVendor/Moved.DLL");
  home_.writeFile(home_.path("bundle/Inner.dll"), "MZ");
  fs::rename(home_.path("bundle"), drive_ + "/Program Files/Bundle");
  Names names = found();
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[2], "/Program Files/NewVendor/Moved.DLL");
  EXPECT_EQ(names[3], "/Program Files/Bundle/Inner.dll");

  // The moved-in folder is watched from then on.
  write("/Program Files/Bundle/Later.dll");
  EXPECT_EQ(found().back(), "/Program Files/Bundle/Later.dll");
}

TEST_F(FileWatcherTest, DeletionLeavesAnEmptyEntryAndResetEmpties) {
  fs::create_directories(drive_ + "/temp");
  fileWatcherStart(drive_);
  write("/temp/x.dll");
  write("/Program Files/VST/Amp.dll");
  write("/Program Files/VST/Amp.dll");  // written twice, found once
  fs::remove(drive_ + "/temp/x.dll");
  EXPECT_EQ(found(), (Names{"", "/Program Files/VST/Amp.dll"}));

  fileWatcherReset();
  EXPECT_TRUE(found().empty());
  write("/Program Files/VST/Two.dll");
  EXPECT_EQ(found(), Names{"/Program Files/VST/Two.dll"});
}

TEST_F(FileWatcherTest, SkipsHiddenAndWindowsFolders) {
  for (const char* folder : {"/windows/system32", "/WINDOWS/Fonts", "/.cache", "/Windows Plugins"})
    fs::create_directories(drive_ + folder);
  fileWatcherStart(drive_);
  write("/windows/system32/sys.dll");
  write("/WINDOWS/Fonts/font.dll");
  write("/.cache/c.dll");
  fs::create_directories(drive_ + "/.new/deeper");  // a hidden folder that appears later
  write("/.new/deeper/n.dll");
  fs::create_directories(drive_ + "/windows/newsys");
  write("/windows/newsys/w.dll");
  write("/Windows Plugins/Verb.dll");  // only the system folder itself is skipped
  EXPECT_EQ(found(), Names{"/Windows Plugins/Verb.dll"});
}

TEST_F(FileWatcherTest, StopsPromptlyAndLeavesNoThread) {
  int before = threadCount();
  fileWatcherStart(drive_);
  EXPECT_EQ(threadCount(), before + 1);
  write("/Program Files/VST/Amp.dll");
  auto start = std::chrono::steady_clock::now();
  fileWatcherStop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));  // woken, not left in its wait
  EXPECT_EQ(threadCount(), before);
  Names names{"stale"};
  EXPECT_EQ(fileWatcherGetFoundElements(names), 0);
  EXPECT_TRUE(names.empty());
  fileWatcherDrain();  // returns at once with nothing running
  fileWatcherStop();   // a second stop is harmless

  // It can be started again, and a start while running replaces the watch.
  fileWatcherStart(drive_);
  fileWatcherStart(drive_ + "/Program Files");
  EXPECT_EQ(threadCount(), before + 1);
  write("/Program Files/VST/Again.dll");
  EXPECT_EQ(found(), Names{"/VST/Again.dll"});
}

TEST_F(FileWatcherTest, MissingRootReportsNothing) {
  fileWatcherStart(drive_ + "/absent");
  write("/Program Files/VST/Amp.dll");
  EXPECT_TRUE(found().empty());
}

}  // namespace
}  // namespace kelvo::test
