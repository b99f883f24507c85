// The board's two-byte messages and what the reader makes of them.
#include <gtest/gtest.h>

#include <random>

#include "host/control/board_reader.h"
#include "host/core/globals.h"
#include "tests/support/recorded_events.h"

namespace kelvo::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Events = std::vector<Event>;

class BoardReaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { installGdkLockProbe(); }
  void SetUp() override {
    BOOTING = 0;
    SHOW_BOOT_MENU = 0;
    takeEvents();
  }
  Events feed(const Bytes& bytes) {
    for (std::uint8_t b : bytes) reader.feed(b);
    return takeEvents();
  }
  control::BoardReader reader{recordedBoardEvents()};
};

TEST_F(BoardReaderTest, MessageTable) {
  struct Case {
    Bytes bytes;
    Events expected;
  };
  const Case cases[] = {
      {{0x80, 0x01}, {{"dial", 1}}},
      {{0x80, 0x00}, {{"dial", -1}}},
      {{0x90, 0x7F}, {{"press", 0}}},
      {{0x92, 0x01}, {{"press", 2}}},
      {{0x92, 0x00}, {{"release", 2}}},
      {{0x93, 0x40, 0x93, 0x00}, {{"press", 3}, {"release", 3}}},
      {{0x94, 0x7F, 0x94, 0x00}, {{"press", 4}, {"release", 4}}},
      {{0xA0, 0x00}, {{"expr", 4, 127}}},
      {{0xA1, 0x7F}, {{"expr", 3, 0}}},
      {{0xA2, 27}, {{"expr", 2, 100}}},
      {{0xA3, 64}, {{"expr", 1, 63}}},
      // Ignored status bytes, and a lone data byte.
      {{0xA4, 10, 0xAF, 10, 0x81, 1, 0x95, 1, 0xC0, 5, 0xFF, 1}, {}},
      {{0x42}, {}},
      // A second data byte after a message is not a new message.
      {{0x92, 0x7F, 0x00}, {{"press", 2}}},
      // A status byte replaced by the next one.
      {{0x91, 0x93, 0x7F}, {{"press", 3}}},
  };
  for (const Case& c : cases) {
    control::BoardReader fresh(recordedBoardEvents());
    for (std::uint8_t b : c.bytes) fresh.feed(b);
    EXPECT_EQ(takeEvents(), c.expected) << "bytes starting " << std::hex << int(c.bytes[0]);
  }
}

TEST_F(BoardReaderTest, ButtonsAndDialUnderGdkLockPedalsAndSwitchesWithout) {
  for (const Event& e : feed({0x90, 1, 0x80, 1, 0x94, 0})) EXPECT_TRUE(e.underGdkLock) << e;
  for (const Event& e : feed({0xA0, 1, 0xB0, 1})) EXPECT_FALSE(e.underGdkLock) << e;
}

TEST_F(BoardReaderTest, ExternalSwitchReportsOneContactPerMessageTipFirst) {
  // Jack A: tip controller 6, ring 8; jack B: tip 5, ring 7. Ring values are 0 or 2.
  EXPECT_EQ(feed({0xB0, 3}), (Events{{"switch", 6, 1}}));
  EXPECT_EQ(feed({0xB0, 3}), (Events{{"switch", 8, 2}}));
  EXPECT_EQ(feed({0xB0, 3}), Events{});
  EXPECT_EQ(feed({0xB0, 2}), (Events{{"switch", 6, 0}}));
  EXPECT_EQ(feed({0xB0, 0}), (Events{{"switch", 8, 0}}));
  EXPECT_EQ(feed({0xB1, 2}), (Events{{"switch", 7, 2}}));
  EXPECT_EQ(feed({0xB1, 1}), (Events{{"switch", 5, 1}}));
  EXPECT_EQ(feed({0xB1, 1}), (Events{{"switch", 7, 0}}));
  // The jacks keep separate memories.
  EXPECT_EQ(feed({0xB0, 1}), (Events{{"switch", 6, 1}}));
}

TEST_F(BoardReaderTest, BootKeysWhileBooting) {
  BOOTING = 1;
  testing::internal::CaptureStdout();
  // Footswitches give no button events while booting; the rest goes on.
  EXPECT_EQ(feed({0x91, 1, 0x92, 0, 0x80, 1, 0x94, 1}), (Events{{"dial", 1}, {"press", 4}}));
  EXPECT_EQ(feed({0x90, 0x7F}), Events{});
  EXPECT_EQ(SHOW_BOOT_MENU, 0);
  EXPECT_EQ(feed({0x93, 0x7F}), Events{});
  EXPECT_EQ(SHOW_BOOT_MENU, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "bootkeys\n");

  // Both keys are forgotten once reported; one key alone shows nothing.
  SHOW_BOOT_MENU = 0;
  feed({0x93, 0});
  EXPECT_EQ(SHOW_BOOT_MENU, 0);

  BOOTING = 0;
  EXPECT_EQ(feed({0x90, 0x7F}), (Events{{"press", 0}}));
}

// Random streams built from known pieces: the reader reports exactly the
// well-formed messages among them, whatever noise stands in between.
TEST_F(BoardReaderTest, RandomStreamsGiveEventsOnlyForWellFormedPairs) {
  std::mt19937 random(20261218);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  for (int round = 0; round < 200; ++round) {
    control::BoardReader fresh(recordedBoardEvents());
    Bytes stream;
    Events expected;
    for (int piece = 0; piece < 200; ++piece) {
      int data = pick(0, 127);
      switch (pick(0, 5)) {
        case 0:  // footswitch or select
        {
          int n = pick(0, 4);
          stream.insert(stream.end(), {static_cast<std::uint8_t>(0x90 + n), static_cast<std::uint8_t>(data)});
          expected.push_back({data ? "press" : "release", n, 0});
          break;
        }
        case 1:
          stream.insert(stream.end(), {0x80, static_cast<std::uint8_t>(data)});
          expected.push_back({"dial", data ? 1 : -1, 0});
          break;
        case 2: {
          int input = pick(0, 3);
          stream.insert(stream.end(), {static_cast<std::uint8_t>(0xA0 + input), static_cast<std::uint8_t>(data)});
          expected.push_back({"expr", 4 - input, 127 - data});
          break;
        }
        case 3:  // stray data bytes after a complete message
          for (int k = pick(1, 3); k > 0; --k) stream.push_back(static_cast<std::uint8_t>(pick(0, 127)));
          break;
        case 4: {  // a status byte the board never sends, with its data
          static const int ignored[] = {0x81, 0x8F, 0x95, 0x9F, 0xA4, 0xAF, 0xB2, 0xC0, 0xE0, 0xFF};
          stream.insert(stream.end(), {static_cast<std::uint8_t>(ignored[pick(0, 9)]), static_cast<std::uint8_t>(data)});
          break;
        }
        case 5:  // a status byte cut short by the next message's status
          stream.push_back(static_cast<std::uint8_t>(pick(0x80, 0xFF)));
          stream.insert(stream.end(), {0x80, 1});
          expected.push_back({"dial", 1, 0});
          break;
      }
    }
    for (std::uint8_t b : stream) fresh.feed(b);
    ASSERT_EQ(takeEvents(), expected) << "round " << round;
  }

  // Pure noise: no crash, and every event is in range.
  for (int round = 0; round < 200; ++round) {
    control::BoardReader fresh(recordedBoardEvents());
    for (int i = 0; i < 1000; ++i) fresh.feed(static_cast<std::uint8_t>(pick(0, 255)));
  }
  for (const Event& e : takeEvents()) {
    bool inRange = true;
    if (e.kind == "press" || e.kind == "release") inRange = e.a >= 0 && e.a <= 4;
    if (e.kind == "expr") inRange = e.a >= 1 && e.a <= 4 && e.b >= 0 && e.b <= 127;
    if (e.kind == "switch") inRange = e.a >= 5 && e.a <= 8 && e.b >= 0 && e.b <= 2;
    EXPECT_TRUE(inRange) << e;
  }
}

}  // namespace
}  // namespace kelvo::test
