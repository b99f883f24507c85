// The outside-program worker and the per-slot arrays of the screens.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "host/core/workers.h"
#include "host/ui/ui_globals.h"
#include "tests/support/temp_home.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

// Names from outside stay one argument each: no shell sees them.
TEST(Workers, TheLauncherRunsAnArgumentVector) {
  TempHome home(false);
  home.applyToThisProcess();
  const std::string folder = home.path("launched");
  fs::create_directories(folder);
  const std::string name = folder + "/a b;touch c $(touch d)'e'";
  threadLauncher({"touch", "--", name});
  EXPECT_TRUE(fs::exists(name));
  int files = 0;
  for (const auto& entry : fs::directory_iterator(folder)) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1) << "only the one file of that whole name";
  threadLauncher({});  // nothing to run
  testing::internal::CaptureStdout();
  threadLauncher({folder + "/missing-program"});
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Cannot run"), std::string::npos);
}

TEST(Workers, PerSlotArrays) {
  ASSERT_TRUE(uiAllocateSlotArrays(12));
  EXPECT_EQ(effParamSelected.size(), 12u);
  EXPECT_EQ(effParamSelected[11], 1);
  EXPECT_EQ(lastSelectedProgram[0], -1);
  EXPECT_EQ(effProgChanged[5], 0);
  EXPECT_EQ(slotEntry(effProgChanged, 12), nullptr);
  EXPECT_EQ(slotEntry(effProgChanged, -1), nullptr);
  EXPECT_NE(slotEntry(effProgChanged, 11), nullptr);
  // Arrays that cannot be had: "Memory error!", and none are left half made.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(uiAllocateSlotArrays(SIZE_MAX / 2));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Memory error!"), std::string::npos);
  EXPECT_TRUE(effParamSelected.empty());
  EXPECT_TRUE(lastSelectedProgram.empty());
}

}  // namespace
}  // namespace kelvo::test
