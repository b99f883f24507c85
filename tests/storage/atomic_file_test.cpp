// Atomic saves: never through a symbolic link, and their own leftovers
// cleared.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "host/storage/atomic_file.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/process.h"
#include "tests/support/temp_home.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

TEST(AtomicFile, WritesNeverFollowALink) {
  // The test keeps two folders apart: `data`, where saves go, and `outside`, which links in `data`
  // point at. A save that followed a link would change something in `outside`.
  TempHome home(false);
  const std::string outside = home.path("outside");
  fs::create_directories(outside);
  home.writeFile(outside + "/kept.xml", "outside");
  const std::string data = home.path("data");
  fs::create_directories(data);

  // A link at the file's name is replaced; what it pointed at stays.
  fs::create_symlink(outside + "/kept.xml", data + "/board.brd");
  EXPECT_TRUE(writeFileAtomically(data + "/board.brd", "new"));
  // Reading the text back would pass either way, because a read follows links. This check tells a
  // replaced link from one that was written through.
  EXPECT_FALSE(fs::is_symlink(data + "/board.brd"));
  EXPECT_EQ(readText(data + "/board.brd"), "new");
  EXPECT_EQ(readText(outside + "/kept.xml"), "outside");

  // A folder that is a link is refused.
  fs::create_directory_symlink(outside, data + "/boards");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(writeFileAtomically(data + "/boards/kept.xml", "through the link"));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("its folder is a symbolic link"), std::string::npos);
  EXPECT_EQ(readText(outside + "/kept.xml"), "outside");
  // One entry in `outside` means that the refused save left no temporary file behind the link
  // either.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

// A failed save stays in force until that same file saves again; no room
// counts before any other failure.
TEST(AtomicFile, FailedSavesStayInForceUntilTheFileSavesAgain) {
  TempHome home(false);
  const std::string data = home.path("data"), elsewhere = home.path("elsewhere"), linked = home.path("linked");
  fs::create_directories(data);
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, linked);
  EXPECT_EQ(saveFailureInForce(), SaveFailure::kNone);
  // The folder is a link, so this save is refused, and the refusal is recorded as kUnwritable for
  // this path.
  EXPECT_FALSE(writeFileAtomically(linked + "/global.xml", "x"));
  EXPECT_EQ(saveFailureInForce(), SaveFailure::kUnwritable);
  EXPECT_TRUE(writeFileAtomically(data + "/board.brd", "x"));  // another file: still in force
  EXPECT_EQ(saveFailureInForce(), SaveFailure::kUnwritable);
  {
    // Sixteen characters do not fit a limit of four, so the save fails for lack of room. The block
    // ends the limit before the same save is tried again.
    FileSizeLimit noRoom(4);
    EXPECT_FALSE(writeFileAtomically(data + "/board.brd", "longer than four"));
    // Two failures are in force here, global.xml's and board.brd's, and kFull is the one reported.
    EXPECT_EQ(saveFailureInForce(), SaveFailure::kFull);
    EXPECT_EQ(readText(data + "/board.brd"), "x");
  }
  EXPECT_TRUE(writeFileAtomically(data + "/board.brd", "longer than four"));
  // Saving board.brd cleared its own failure, so the older one of global.xml shows again.
  EXPECT_EQ(saveFailureInForce(), SaveFailure::kUnwritable);
  // This removes the link itself, not the folder behind it. A real folder then takes the same
  // path, so global.xml can be saved under the very name that failed.
  fs::remove(linked);
  fs::create_directories(linked);
  EXPECT_TRUE(writeFileAtomically(linked + "/global.xml", "x"));
  EXPECT_EQ(saveFailureInForce(), SaveFailure::kNone);
}

TEST(AtomicFile, StaleSavesOfOursAreRemovedAndNothingElse) {
  TempHome home(false);
  const std::string data = home.path("data");
  fs::create_directories(data);
  const std::set<std::string> ours = {".global.xml.kelvo-save-a1B2c3", ".Jazz.brd.kelvo-save-zzzzzz"};
  // Near misses, each differing from a leftover in one respect: no marker, nothing before the
  // marker, no leading dot, or three characters at the end instead of six.
  const std::set<std::string> others = {"global.xml", "Jazz.brd", "global.xml.a1B2c3", ".kelvo-save-abcdef",
                                        "notes.kelvo-save-abcdef", ".x.kelvo-save-abc"};
  for (const std::string& name : ours) home.writeFile(data + "/" + name, "cut short");
  for (const std::string& name : others) home.writeFile(data + "/" + name, "kept");
  EXPECT_EQ(removeStaleSaves(data), static_cast<int>(ours.size()));
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(data)) left.insert(entry.path().filename());
  EXPECT_EQ(left, others);
}

}  // namespace
}  // namespace kelvo::test
