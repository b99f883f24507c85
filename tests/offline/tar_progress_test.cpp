// How tar's terminal output becomes the popup's progress text.
#include <gtest/gtest.h>

#include "offline/operations.h"
#include "offline/tar_progress.h"

namespace offline {
namespace {

// Each case feeds its blocks to one parser in order. "local/boards/Li" is held until "ve.brd\r\n"
// completes it, and the base name is then "Live.brd". A tar complaint goes to the messages and
// leaves the latest name alone, and empty lines change nothing.
TEST(TarProgress, LinesSplitAcrossBlocksGiveBaseNames) {
  struct Case {
    std::vector<std::string> blocks;
    std::string latest;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {{"local/\r\n", "local/boards/\r\nlocal/boards/Li", "ve.brd\r\n"}, "Live.brd", {}},
      {{"local/boards/\r\n"}, "boards", {}},
      {{"local/user/Amp.prg\r\nlocal/user/Fu"}, "Amp.prg", {}},  // a half line waits for its end
      {{"tar: local/x/y: Cannot open: Not a directory\r\n", "local/x\r\n"},
       "x",
       {"tar: local/x/y: Cannot open: Not a directory"}},
      {{"\r\n\r\n"}, "", {}},
  };
  for (const Case& c : cases) {
    TarProgress progress;
    for (const std::string& block : c.blocks) progress.feed(block.data(), block.size());
    EXPECT_EQ(progress.latestName(), c.latest) << c.blocks[0];
    EXPECT_EQ(progress.takeMessages(), c.messages) << c.blocks[0];
  }
}

// 512 is the raw wait status of exit code 2 (2 * 256), and it is printed undecoded. A lone "/" has
// no base name, so it comes back unchanged.
TEST(TarProgress, ErrorTextsCarryTheWaitStatus) {
  EXPECT_EQ(withErrorCode("Error code: %d", 512), "Error code: 512");
  EXPECT_EQ(progressName("/"), "/");
  EXPECT_EQ(progressName("name with spaces"), "name with spaces");
}

}  // namespace
}  // namespace offline
