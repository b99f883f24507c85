// The looper's JACK thread allocates nothing and makes no call that can
// block it through a take that grows its banks, the transport's start, an
// overdub, an undo, learned MIDI presses and a stop; and it never waits
// for the GUI lock: held by another thread, neither the audio nor a take's
// growth stalls. This binary replaces the allocator and the blocking calls
// with counting ones.
#include <jack/jack.h>

#include "tests/extras/midi_keys.h"
#include "tests/extras/rundle_fixture.h"
#include "tests/support/allocation_counter.h"

namespace kelvo::test {
namespace {

class RundleRealtime : public RundleTest {
 protected:
  // The voice at a level until `frames` more have been taken in.
  void singFor(float level, std::int64_t frames) {
    voice.start(level);
    ASSERT_TRUE(within([&] { return voice.sung() >= frames; }));
    voice.stop();
  }
};

TEST_F(RundleRealtime, TheJackThreadNeitherAllocatesNorBlocks) {
  Pedal* p = loadRundle();
  ASSERT_NE(p, nullptr);
  ASSERT_NO_FATAL_FAILURE(wire(p));
  Keys keys;
  ASSERT_TRUE(keys.open(std::string(p->clientName) + ":midi-in"));
  lo::Looper& lp = looper(p);
  jack_client_t* client = reinterpret_cast<ExtraPedal*>(p)->jackClient;
  ASSERT_NE(client, nullptr);
  watchAllocations(jack_client_thread_id(client));

  // A take of 3 s: its banks grow four times while the JACK thread writes.
  tap(p);
  singFor(0.1f, 3 * 48000);
  EXPECT_GE(lp.banks[lo::kBankA].chunks.load(), 5);
  later(1500);
  tap(p);  // ends it: the loop plays on at once and the transport starts
  ASSERT_TRUE(within([&] { return lp.loopLength.load() > 0; }));
  TestClient watch("watch");
  ASSERT_TRUE(within([&] { return jack_transport_query(watch.get(), nullptr) == JackTransportRolling; }));
  // An overdub, ended, and one undone by a double press.
  later(2000);
  tap(p);
  singFor(0.05f, 24000);
  later(1500);
  tap(p);
  later(2000);
  tap(p);
  ASSERT_TRUE(hearMore(4800));
  later(300);
  tap(p);
  ASSERT_EQ(state(p), lo::kStopped);
  // Learned MIDI: a Control Change for Rec/Play/Over starts the loop
  // again, one for Stop/Clear stops it.
  lp.learnTarget = 3;
  keys.send({0xB0, 20, 127});
  ASSERT_TRUE(within([&] { return lp.learnTarget.load() == -1; }));
  lp.learnTarget = 4;
  keys.send({0x90, 60, 100});
  ASSERT_TRUE(within([&] { return lp.learnTarget.load() == -1; }));
  keys.send({0xB0, 20, 127});
  ASSERT_TRUE(within([&] { return state(p) == lo::kPlaying; }));
  keys.send({0x90, 60, 100});
  keys.send({0x90, 60, 0});
  ASSERT_TRUE(within([&] { return state(p) == lo::kStopped; }));
  ASSERT_TRUE(hearMore(4800));
  stopWatchingAllocations();

  EXPECT_EQ(allocationsSeen(), 0);
  EXPECT_EQ(blockingCallsSeen(), 0) << blockingCallsNamed();
}

TEST_F(RundleRealtime, HoldingTheGuiLockWhileTheLooperRecordsStallsNeitherTheAudioNorTheTakesGrowth) {
  Pedal* p = loadRundle();
  ASSERT_NE(p, nullptr);
  ASSERT_NO_FATAL_FAILURE(wire(p));
  lo::Looper& lp = looper(p);
  tap(p);
  voice.start(0.1f);
  {
    // The GUI lock is taken from here on: the looper's timers and the
    // screens wait, the JACK thread and the worker must not.
    GdkLock gdk;
    const std::int64_t heard = ears.heardUpTo();
    EXPECT_TRUE(eventually([&] { return lp.recorded.load() > 5 * lo::kChunkFrames; }, 60000));
    EXPECT_GE(ears.heardUpTo() - heard, 4 * lo::kChunkFrames) << "the audio went on while the lock was held";
    EXPECT_FALSE(lp.takeFull.load()) << "the banks grew ahead of the take";
  }
  voice.stop();
  later(3000);
  tap(p);
  ASSERT_TRUE(within([&] { return lp.loopLength.load() > 5 * lo::kChunkFrames; }));
  // The level was taken in across every chunk (but for a period the
  // looper may have been left out of on a busy machine, kept as silence).
  const lo::Bank& bank = lp.banks[lo::kBankA];
  std::int64_t taken = 0;
  for (std::int64_t q = lo::kChunkFrames; q < 5 * lo::kChunkFrames; ++q) taken += *bank.at(0, q) == 0.1f ? 1 : 0;
  EXPECT_GT(taken, 4 * lo::kChunkFrames * 95 / 100);
}

}  // namespace
}  // namespace kelvo::test
