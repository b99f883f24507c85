// The chain's pieces that need no audio server: the server's command line,
// running programs, and the slot queries.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "host/audio/audio_server.h"
#include "host/audio/chain.h"
#include "tests/audio/chain_fixture.h"

namespace kelvo::test {
namespace {

// The launcher's pieces without a server.
TEST(AudioServer, CommandLineFollowsTheHdmiConnector) {
  struct Case {
    const char* status;  // nullptr: no status file
    bool connected;
  };
  const Case cases[] = {{"connected\n", true},
                        {"connected", true},
                        {"disconnected\n", false},
                        {"connecte\n", false},
                        {"", false},
                        {nullptr, false}};
  TempHome home(false);
  for (const Case& c : cases) {
    const std::string path = home.path("status");
    std::remove(path.c_str());
    if (c.status != nullptr) home.writeFile(path, c.status);
    EXPECT_EQ(hdmiConnected(path), c.connected) << (c.status ? c.status : "(none)");
  }
  EXPECT_EQ(audioServerArguments(48000, true).back(), "-Phw:0,3");
  EXPECT_EQ(audioServerArguments(48000, false).back(), "-Phw:0");
}

TEST(AudioServer, ProgramsRunFromAnArgumentVectorWithoutAShell) {
  TempHome home(false);
  const std::string marker = home.path("marker");
  // A shell would expand the ';' and the '$(...)'; an argument vector passes them as text.
  EXPECT_EQ(runProgramAndWait({"touch", "--", marker + ";x", marker + "$(echo y)"}), 0);
  EXPECT_TRUE(std::ifstream(marker + ";x").good());
  EXPECT_TRUE(std::ifstream(marker + "$(echo y)").good());
  EXPECT_FALSE(std::ifstream(marker).good());
  EXPECT_EQ(runProgramAndWait({"false"}), 1);
  EXPECT_EQ(runProgramAndWait({"/nonexistent/program"}), -1);
}

TEST(Chain, ControllerContinuity) {
  for (int n = 0; n < kNumControllers; ++n) EXPECT_EQ(chainControllerIsContinuous(n), (n >= 1 && n <= 4) ? 1 : 0) << n;
}

// Slots: 0 A (alone), 1 B, 2 B's clone, 3 empty, 4 C sharing B's title
// through another instance of two.
TEST(ChainSlots, FirstOccurrenceAndActiveState) {
  Chain chain;
  chain.numSlots = 5;
  chain.pedals.assign(5, nullptr);
  FakePedal a("A");
  FakePedal b("B", PEDAL_KIND_EFFECT, 2);
  FakePedal c("C", PEDAL_KIND_EFFECT, 2);
  c.pedal.title = b.pedal.title;
  a.pedal.active = 1;
  chain.pedals = {&a.pedal, &b.pedal, &b.pedal, nullptr, &c.pedal};

  const int first[] = {1, 1, 0, 0, 0};
  const int active[] = {1, 0, 0, -1, 0};
  for (int slot = 0; slot < 5; ++slot) {
    EXPECT_EQ(chainIsPedalFirstOccurrence(&chain, slot), first[slot]) << slot;
    EXPECT_EQ(chainGetPedalActive(&chain, slot), active[slot]) << slot;
  }
  // A pedal alone counts as first even when a lower slot shares its title.
  c.instanceCount = 1;
  EXPECT_EQ(chainIsPedalFirstOccurrence(&chain, 4), 1);
}

// Waiting for slot readers waits for those that began before it, and only
// those: readers that keep coming cannot hold an unload up.
TEST(ChainSlots, WaitingForReadersWaitsOnlyForEarlierOnes) {
  Chain chain;
  auto early = std::make_unique<ChainSlotReader>(&chain);
  const unsigned epoch = chain.slotEpoch.load();
  std::atomic<bool> waited{false};
  std::thread waiter([&] {
    chainWaitForSlotReaders(&chain);
    waited = true;
  });
  ASSERT_TRUE(eventually([&] { return chain.slotEpoch.load() != epoch; }));
  ChainSlotReader late(&chain);  // begins while the waiter waits
  sleepMs(20);
  EXPECT_FALSE(waited.load());
  early.reset();
  EXPECT_TRUE(eventually([&] { return waited.load(); }));
  waiter.join();
}

}  // namespace
}  // namespace kelvo::test
