// An expression pedal from end to end: the virtual board's message through
// the control board link and the assignment lists to the parameter of a
// real LinFxRunner client, and on to the sound at the effect's output.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>

#include "host/audio/chain_slots.h"
#include "host/audio/controller_assignments.h"
#include "host/control/control_board.h"
#include "host/control/controllers.h"
#include "host/core/globals.h"
#include "host/effects/effect.h"
#include "host/pedals/pedal.h"
#include "host/ui/input.h"
#include "platform/board/virtual_board.h"
#include "tests/effects/effect_fixture.h"
#include "tests/platform/jack_signal.h"
#include "tests/support/link_trace.h"
#include "tests/support/published_chain.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

constexpr double kToleranceDb = 0.5;

// The board's pedal inputs 0..3 drive controllers 4..1.
int pedalInputOf(int controller) { return 4 - controller; }

class ExpressionPedalTest : public ChainTest {
 protected:
  PublishedChainSlot published;
  void SetUp() override {
    env.prepareEffectLoading();
    setenv("KELVO_LINK_TRACE", trace.path().c_str(), 1);  // the clients inherit it
    ASSERT_NO_FATAL_FAILURE(createChain());
    effectRegisterLoader();
    published.emplace(chain);

    HOST_RUNNING = 1;
    BOOTING = 0;
    board::Options options;
    options.image = board::readImage(HOST_PREFIX + "/firmware.bin");
    sim = std::make_unique<board::VirtualBoard>(options);
    ASSERT_TRUE(sim->start());
    setenv("KELVO_CONTROL_PORT", sim->portPath().c_str(), 1);
    BoardEvents events;  // this test only moves pedals
    events.exprPedalValueChanged = exprPedalValueChanged;
    events.switchPedalValueChanged = switchPedalValueChanged;
    ASSERT_EQ(controlInit(events), 0);
    ASSERT_TRUE(sim->waitReady(5000));
  }
  void TearDown() override {
    controlClose();
    unsetenv("KELVO_CONTROL_PORT");
    sim.reset();
    published.reset();
    for (int slot = 0; slot < chain->numSlots; ++slot) chainLoadPedal(chain, "", slot);
    pedalSetEffectLoader(nullptr);
    unsetenv("KELVO_LINK_TRACE");
    ChainTest::TearDown();
  }

  // The reading as the host sees it (0..127, the board's raw value inverted).
  void movePedal(int controller, int reading) { sim->pedal(pedalInputOf(controller), 127 - reading); }

  // The next set-parameter requests to reach the client, at least one.
  std::vector<TracedSetParam> nextSetParams() {
    std::vector<TracedSetParam> found;
    eventually([&] {
      found = trace.newSetParams();
      return !found.empty();
    });
    return found;
  }

  double gainDb() {
    sleepMs(150);
    return meter.measureDb(300) - sineLevelDb(kTone);
  }

  LinkTrace trace{env.home().path("link-trace")};
  std::unique_ptr<board::VirtualBoard> sim;
  SinePlayer tone;
  LevelMeter meter;
};

TEST_F(ExpressionPedalTest, PedalMovesReachTheClientMappedAndTheSoundFollows) {
  ASSERT_EQ(chainLoadPedal(chain, kGain, 0), 0);
  Pedal* p = chainSlotPedal(chain, 0);
  ASSERT_NE(p, nullptr);
  ASSERT_GE(pedalGetParamCount(p), 1);
  pedalSetActive(p, 1);
  ASSERT_TRUE(tone.start("tone", kTone, 997.0f));
  ASSERT_TRUE(meter.start("meter"));
  ASSERT_TRUE(tone.connectTo("out1", std::string(p->clientName) + ":in1"));
  ASSERT_TRUE(meter.connectFrom(std::string(p->clientName) + ":out1", "in1"));

  // Pedal 1 sweeps the gain from -24 dB to 0 dB over readings 20..100.
  PedalParam& gain = p->params[0];
  gain.controller = 1;
  gain.minValue = static_cast<float>(gainParameter(-24.0));
  gain.maxValue = static_cast<float>(gainParameter(0.0));
  gain.pedMin = 20;
  gain.pedMax = 100;
  chainUpdateControllerAssignmentsFromPedals(chain);
  trace.newLines();  // what the load sent

  struct Case {
    int reading;
    double decibels;
  };
  const Case cases[] = {{60, -12.0}, {40, -18.0}, {10, -24.0}, {120, 0.0}, {100, 0.0}, {20, -24.0}, {90, -3.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reading);
    movePedal(1, c.reading);
    std::vector<TracedSetParam> sent = nextSetParams();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].index, 0);
    EXPECT_NEAR(static_cast<double>(sent[0].value), std::round(gainParameter(c.decibels) * 1e6), 2.0);
    EXPECT_NEAR(gainDb(), c.decibels, kToleranceDb);
  }

  // A pedal the parameter is not assigned to reaches nothing: of the two
  // moves only pedal 1's arrives (the reader handles messages in order).
  movePedal(2, 100);
  movePedal(1, 60);
  std::vector<TracedSetParam> sent = nextSetParams();
  sleepMs(50);
  for (const TracedSetParam& s : trace.newSetParams()) sent.push_back(s);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NEAR(static_cast<double>(sent[0].value), std::round(gainParameter(-12.0) * 1e6), 2.0);
  EXPECT_NEAR(gainDb(), -12.0, kToleranceDb);

  // Reassigned to pedal 3 by a rebuild: pedal 1 no longer reaches it.
  gain.controller = 3;
  chainUpdateControllerAssignmentsFromPedals(chain);
  movePedal(1, 120);
  movePedal(3, 20);
  sent = nextSetParams();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NEAR(static_cast<double>(sent[0].value), std::round(gainParameter(-24.0) * 1e6), 2.0);
  EXPECT_NEAR(gainDb(), -24.0, kToleranceDb);
}

}  // namespace
}  // namespace kelvo::test
