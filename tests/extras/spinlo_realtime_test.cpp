// The file player's JACK thread allocates nothing and makes no call that
// can block it, through playing, a crossfade, MIDI, files following each
// other, loops that wrap and are put back in step, and stops. This binary
// replaces the allocator and the blocking calls with counting ones.
#include <jack/jack.h>
#include <jack/thread.h>

#include "tests/extras/spinlo_fixture.h"
#include "tests/support/allocation_counter.h"

namespace kelvo::test {
namespace {

class SpinloRealtime : public SpinloTest {
 protected:
  bool loaded(Pedal* p, const std::string& name) {
    return within([&] {
      std::lock_guard<std::mutex> guard(state(p).control);
      return state(p).loadedPath == onStick(name);
    });
  }
  // Down the list to `name`, opened ahead.
  bool moveTo(Pedal* p, const std::string& name) {
    clickEdit(p, 1);
    return loaded(p, name);
  }
};

TEST_F(SpinloRealtime, TheWatchSeesIntoTheModulesLibraries) {
  // What the audio layer does on this thread is counted like the test's own.
  std::intptr_t users = 0;
  watchAllocations(pthread_self());
  kelvo::audio_layer::acquire(&users);  // locks the layer's mutex
  const kelvo::audio_layer::Handle mixer = kelvo::audio_layer::mixerCreate(kRate);  // allocates
  stopWatchingAllocations();
  EXPECT_GT(allocationsSeen(), 0);
  EXPECT_GT(blockingCallsSeen(), 0);
  EXPECT_NE(blockingCallsNamed().find("pthread_mutex_lock"), std::string::npos);
  kelvo::audio_layer::mixerFree(mixer);
  kelvo::audio_layer::release(&users);
}

TEST_F(SpinloRealtime, TheJackThreadNeitherAllocatesNorBlocks) {
  ASSERT_TRUE(writeLevel("a.wav", 0.1f, 6.0));
  ASSERT_TRUE(writeLevel("b.wav", 0.2f, 6.0));
  for (const char* name : {"l1.wav", "l2.wav", "l3.wav"}) ASSERT_TRUE(writeLevel(name, 0.3f, 0.15));
  ASSERT_TRUE(writeLevel("loop.wav", 0.4f, 1.0));
  Pedal* p = loadSpinlo();
  ASSERT_NE(p, nullptr);
  Keys keys;
  ASSERT_TRUE(keys.open(std::string(p->clientName) + ":midi-in"));
  chooseOnStick(p, 1);
  ASSERT_TRUE(loaded(p, "a.wav"));
  jack_client_t* client = reinterpret_cast<ExtraPedal*>(p)->jackClient;
  ASSERT_NE(client, nullptr);
  watchAllocations(jack_client_thread_id(client));

  // Playing, then a crossfade to the next file, whose end frees the first.
  setMode(p, player::kSingle, 1);
  tapFootswitch(p);
  ASSERT_TRUE(within([&] { return playing(p) == 1; }));
  ASSERT_TRUE(hear(kRate / 4));
  ASSERT_TRUE(moveTo(p, "b.wav"));
  clickEdit(p, 4);
  ASSERT_TRUE(hear(2 * kRate));
  // The volume by MIDI, a stop and a start by MIDI.
  keys.send({0xB0, 7, 64});
  ASSERT_TRUE(hear(kRate / 10));
  keys.send({0xFC});
  ASSERT_TRUE(eventually([&] { return playing(p) == 0; }));
  keys.send({0xFA});
  ASSERT_TRUE(within([&] { return playing(p) == 1; }));
  ASSERT_TRUE(hear(kRate / 10));
  keys.send({0xFC});
  ASSERT_TRUE(eventually([&] { return playing(p) == 0; }));

  // Files that follow each other, the next started at the last one's end.
  ASSERT_TRUE(moveTo(p, "l1.wav"));
  setMode(p, player::kLink);
  tapFootswitch(p);
  ASSERT_TRUE(within([&] { return playing(p) == 1; }));
  ASSERT_TRUE(within([&] { return playing(p) == 0; }));

  // A loop that wraps with the transport and is put back in step, then stops.
  clickEdit(p, 1);  // the cursor stood on l3: one down is the loop
  ASSERT_TRUE(loaded(p, "loop.wav"));
  setMode(p, player::kLoop, 0, player::kFirstBar, player::kImmediate);
  tapFootswitch(p);
  ASSERT_TRUE(within([&] { return playing(p) == 1; }));
  ASSERT_TRUE(hear(kRate * 5 / 2));
  tapFootswitch(p);
  ASSERT_TRUE(within([&] { return playing(p) == 0; }));
  ASSERT_TRUE(hear(kRate / 10));
  stopWatchingAllocations();

  EXPECT_EQ(allocationsSeen(), 0);
  EXPECT_EQ(blockingCallsSeen(), 0) << blockingCallsNamed();
}

}  // namespace
}  // namespace kelvo::test
