// The tuner's process callback never allocates. This binary replaces the
// allocator (allocation_counter.cpp) and counts the calls made on the tuner client's process thread
// while notes and silence play into it.
#include "tests/extras/tuner_fixture.h"
#include "tests/support/allocation_counter.h"

namespace kelvo::test {
namespace {

TEST_F(TunerTest, ProcessCallbackNeverAllocates) {
  ASSERT_NO_FATAL_FAILURE(loadTuner());
  jack_client_t* client = reinterpret_cast<ExtraPedal*>(tuner)->jackClient;
  ASSERT_NE(client, nullptr);
  watchAllocations(jack_client_thread_id(client));
  for (double f : {82.41, 0.0, 440.0, 1318.5}) {
    player.play(f);
    const unsigned long from = reading().sequence;
    ASSERT_TRUE(waitForReading(from + 8, [](const TunerReading&) { return true; }));
  }
  stopWatchingAllocations();
  EXPECT_EQ(allocationsSeen(), 0);
}

}  // namespace
}  // namespace kelvo::test
