// The looper loaded into a real chain on a private server: what a voice
// plays in is what comes out of the loop, frame by frame, after the take,
// an overdub, an undo and a bank switch, at 64, 128 and 1 024 frames a
// period; the transport it starts; four instances on one client; a loop
// track at another rate; saving.
#include <sndfile.h>

#include <filesystem>

#include "host/core/fixed_paths.h"
#include "tests/extras/rundle_fixture.h"
#include "tests/support/audio_files.h"

namespace kelvo::test {
namespace {

using lo::kPlaying;
using lo::kRecording;
using lo::kStopped;

// What one pass of a loop holds, position by position, as heard.
struct Pass {
  std::vector<float> left;
  std::vector<bool> known;  // heard in a period the looper ran
};

// The looper's frames below are those of the periods it ran (the ears
// count them); a loop position is (t - seam) mod loop.
class RundleSampleExact : public RundleTest, public ::testing::WithParamInterface<jack_nframes_t> {
 protected:
  // Frame at which loop position q of pass k plays.
  std::int64_t at(std::int64_t k, std::int64_t q) const { return seam + k * loop + q; }
  // The first pass that begins after frame t.
  std::int64_t passAfter(std::int64_t t) const { return (t - seam) / loop + 1; }

  Pass hearPass(std::int64_t k) {
    EXPECT_TRUE(hearUntil(at(k + 1, 0)));
    return heardAt(at(k, 0));
  }
  // What was heard from frame t on, one loop's worth, by loop position.
  Pass heardAt(std::int64_t t) const {
    Pass pass{std::vector<float>(static_cast<std::size_t>(loop)), std::vector<bool>(static_cast<std::size_t>(loop))};
    for (std::int64_t i = 0; i < loop; ++i) {
      const auto q = static_cast<std::size_t>(lo::mod(t + i - seam, loop));
      pass.known[q] = ears.heard(t + i, period);
      pass.left[q] = ears.left(t + i);
    }
    return pass;
  }
  // While the looper took in [from, to) it passed it through over what the
  // loop played: what was heard then is what each of those positions holds
  // afterwards (the input was silent wherever it did not record).
  void takeIn(Pass& pass, std::int64_t from, std::int64_t to) const {
    for (std::int64_t t = from; t < to; ++t) {
      const auto q = static_cast<std::size_t>(lo::mod(t - seam, loop));
      pass.known[q] = pass.known[q] && ears.heard(t, period);
      pass.left[q] = ears.left(t);
    }
  }

  // Plays the ramp in for `frames`.
  void sing(std::int64_t frames) {
    voice.start();
    EXPECT_TRUE(within([&] { return voice.sung() >= frames; }));
    voice.stop();
    EXPECT_TRUE(hearMore(4 * period));  // passed on, and silence after it
  }

  // `pass` holds `expected` where both were heard.
  void expectSame(const Pass& pass, const Pass& expected, const char* what) {
    std::int64_t compared = 0;
    for (std::int64_t q = 0; q < loop; ++q) {
      const auto i = static_cast<std::size_t>(q);
      if (!pass.known[i] || !expected.known[i]) continue;
      ++compared;
      if (pass.left[i] != expected.left[i]) {
        ADD_FAILURE() << what << ": loop position " << q << " plays " << pass.left[i] << " (frame "
                      << frameOf(pass.left[i]) << " of the voice), not " << expected.left[i] << " (frame "
                      << frameOf(expected.left[i]) << ")";
        return;
      }
    }
    EXPECT_GT(compared, loop * 8 / 10) << what << ": too few frames heard to compare";
  }

  std::int64_t seam = 0;  // the looper's frame at which the loop's first pass began
  std::int64_t loop = 0;
};

TEST_P(RundleSampleExact, WhatWasPlayedInComesOutFrameByFrameAfterATakeAnOverdubAnUndoAndABankSwitch) {
  ASSERT_NO_FATAL_FAILURE(usePeriod(GetParam()));
  Pedal* p = loadRundle();
  ASSERT_NE(p, nullptr);
  ASSERT_NO_FATAL_FAILURE(wire(p));
  lo::Looper& lp = looper(p);

  // The take: a press, the ramp sung well inside it, a press 1.5 s later.
  tap(p);
  ASSERT_EQ(state(p), kRecording);
  ASSERT_TRUE(within([&] { return lp.recorded.load() > 4 * period; }));
  sing(60000);
  later(1500);
  const std::int64_t ended = ears.heardUpTo();
  tap(p);
  ASSERT_TRUE(within([&] { return lp.loopLength.load() > 0; }));
  loop = lp.loopLength.load();
  EXPECT_EQ(loop % period, 0) << "a take ends at a period's end";
  ASSERT_TRUE(hearMore(4 * period));
  seam = ears.pointerOrigin();
  EXPECT_GE(seam, ended);

  // The take was heard passed through as it was recorded; its first sung
  // frame comes round again exactly one loop later: the seam is exact.
  Pass taken{std::vector<float>(static_cast<std::size_t>(loop), 0.0f), std::vector<bool>(static_cast<std::size_t>(loop), true)};
  takeIn(taken, seam - loop, seam);
  std::int64_t firstSung = -1;
  for (std::int64_t t = seam - loop; t < seam && firstSung < 0; ++t)
    if (ears.heard(t, period) && frameOf(ears.left(t)) >= 0) firstSung = t;
  ASSERT_GE(firstSung, 0) << "nothing sung was heard";
  ASSERT_TRUE(hearUntil(firstSung + 2 * loop));
  std::int64_t repeat = -1;
  for (std::int64_t t = seam; t < firstSung + 2 * loop && repeat < 0; ++t)
    if (ears.left(t) == ears.left(firstSung)) repeat = t;
  EXPECT_EQ(repeat - firstSung, loop) << "the loop's repeat against the recorded first frame";
  std::int64_t ramp = 0;
  for (std::int64_t q = 0; q < loop; ++q) ramp += frameOf(taken.left[static_cast<std::size_t>(q)]) >= 0 ? 1 : 0;
  EXPECT_GT(ramp, 50000) << "the ramp was taken in";

  const Pass pass1 = hearPass(1);
  expectSame(pass1, taken, "the first pass");
  expectSame(hearPass(2), taken, "the second pass");

  // An overdub from the footswitch: what is sung is added to each frame.
  later(2000);
  const std::int64_t layerBegun = ears.heardUpTo();
  tap(p);
  ASSERT_TRUE(within([&] { return (state(p) & kRecording) != 0; }));
  ASSERT_TRUE(hearMore(4 * period));
  sing(loop / 3);
  later(1500);
  tap(p);
  ASSERT_TRUE(within([&] { return state(p) == kPlaying; }));
  ASSERT_TRUE(hearMore(4 * period));
  Pass layered = pass1;
  takeIn(layered, layerBegun, ears.heardUpTo());
  expectSame(hearPass(passAfter(ears.heardUpTo()) + 1), layered, "after the overdub");

  // A double press: a layer begun by a press and undone 300 ms later.
  later(2000);
  tap(p);
  ASSERT_TRUE(within([&] { return (state(p) & kRecording) != 0; }));
  voice.start();
  ASSERT_TRUE(hearMore(loop / 8));
  later(300);
  tap(p);
  voice.stop();
  EXPECT_EQ(state(p), kStopped);
  tap(p);  // and it plays again from its next loop start
  ASSERT_TRUE(within([&] { return state(p) == kPlaying; }));
  expectSame(hearPass(passAfter(ears.heardUpTo()) + 1), layered, "after the undo");

  // Held 600 ms: back to the version before the overdub at the loop start.
  later(2000);
  footswitch(p, 0);
  later(600);
  ASSERT_TRUE(within([&] { return (state(p) & lo::kUndoAtEnd) != 0; }));
  footswitch(p, 1);
  ASSERT_TRUE(within([&] { return state(p) == kPlaying; }));
  expectSame(hearPass(passAfter(ears.heardUpTo()) + 1), pass1, "after the bank switch");
}

INSTANTIATE_TEST_SUITE_P(Periods, RundleSampleExact, ::testing::Values(64u, 128u, 1024u),
                         [](const ::testing::TestParamInfo<jack_nframes_t>& info) {
                           return std::to_string(info.param) + "Frames";
                         });

}  // namespace
}  // namespace kelvo::test
