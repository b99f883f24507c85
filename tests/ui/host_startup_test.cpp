// The start-up steps that read the installation and data folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "host/core/globals.h"
#include "host/core/startup.h"
#include "tests/support/temp_home.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

// Runs readSlotCount over one "slots" file per case, then over a path that exists but cannot be
// read. Missing, empty, non-numeric and negative contents give 12, while leading blanks and a
// trailing newline are accepted: " 4" gives 4.
TEST(Startup, SlotCount) {
  TempHome home(false);
  const std::string prefix = home.path("Kelvo");
  fs::create_directories(prefix);
  struct Case {
    const char* contents;  // none: no file
    int slots;
  };
  const Case cases[] = {
      {nullptr, 12}, {"16\n", 16}, {"120", 12}, {"8", 8}, {"", 12}, {"ab", 12}, {"2", 12}, {" 4", 4}, {"-4", 12},
  };
  for (const Case& c : cases) {
    fs::remove(prefix + "/slots");
    // Tests the pointer, not the text, so "" still writes an empty file and only nullptr leaves
    // none.
    if (c.contents) home.writeFile(prefix + "/slots", c.contents);
    // gtest allows one stdout capture at a time, so each pass must end its own before the next
    // begins.
    testing::internal::CaptureStdout();
    EXPECT_EQ(readSlotCount(prefix), c.slots) << (c.contents ? c.contents : "(no file)");
    testing::internal::GetCapturedStdout();
  }
  // A "slots" that cannot be read (a folder here).
  fs::remove(prefix + "/slots");
  // Reading a folder as a file fails even for root, which removing permission bits would not
  // ensure.
  fs::create_directories(prefix + "/slots");
  testing::internal::CaptureStdout();
  EXPECT_EQ(readSlotCount(prefix), 12);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("cannot be read"), std::string::npos);
}

// An argument wins over the remembered skin. A remembered name counts only if its folder exists
// under skins, so "Gone Skin" falls back to "Kelvo Classic".
TEST(Startup, SkinChoice) {
  TempHome home(false);
  const std::string prefix = home.path("Kelvo");
  const std::string data = prefix + "/local";
  fs::create_directories(prefix + "/skins/Kelvo Classic");
  fs::create_directories(prefix + "/skins/ZodozoViv");
  fs::create_directories(data);
  struct Case {
    const char* remembered;  // none: no current_skin file
    const char* argument;
    std::string skin;
  };
  const Case cases[] = {
      {nullptr, nullptr, "Kelvo Classic"},
      {"ZodozoViv", nullptr, "ZodozoViv"},
      {"ZodozoViv\n", nullptr, "ZodozoViv"},
      {"Gone Skin", nullptr, "Kelvo Classic"},
      {"", nullptr, "Kelvo Classic"},
      {"Gone Skin", "ZodozoViv", "ZodozoViv"},
      {nullptr, "Not Installed", "Not Installed"},  // the argument is used as given
  };
  for (const Case& c : cases) {
    fs::remove(data + "/current_skin");
    if (c.remembered) home.writeFile(data + "/current_skin", c.remembered);
    EXPECT_EQ(chooseSkin(prefix, data, c.argument), c.skin) << (c.remembered ? c.remembered : "(none)");
  }
}

TEST(Startup, FoldersAreEmptiedAndOwnerOnly) {
  TempHome home(false);
  home.applyToThisProcess();
  setHostPaths(home.home());
  // Without this file the emptiness check at the end would prove nothing.
  home.writeFile(home.socketDir() + "/left-over.sock", "x");
  prepareFolders();
  for (const std::string& folder : {home.socketDir(), USERPROGRAM_PATH, BOARDS_PATH}) {
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
    // The mask drops the file type bits: a folder's 040700 becomes 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  EXPECT_TRUE(fs::is_empty(home.socketDir()));
}

}  // namespace
}  // namespace kelvo::test
