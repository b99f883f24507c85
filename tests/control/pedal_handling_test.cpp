// What expression pedals, external switches and virtual switches do to the
// parameters assigned to them.
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "host/audio/chain.h"
#include "host/audio/controller_assignments.h"
#include "host/control/controllers.h"
#include "host/core/gdk_lock.h"
#include "tests/support/published_chain.h"

namespace kelvo::test {
namespace {

// One call that reached a pedal's ops. The client name is copied into a string, so an entry stays
// readable after its RecordingPedal is gone; a switch's integer value is stored as a float.
struct Call {
  std::string pedal;
  int index;
  float value;
};
// The ops lambdas capture nothing, so they can only record into globals. SetUp empties both lists,
// or calls from one test would count in the next.
std::vector<Call> setCalls;
std::vector<Call> switchCalls;

// An effect with two parameters, recording what reaches it.
struct RecordingPedal {
  // The Pedal points into this object's own name, instanceCount and params. A copied
  // RecordingPedal would still point into the one it was copied from, so build each in place and
  // keep it alive while the chain uses it.
  explicit RecordingPedal(const char* client, int instances = 1) : name(client), instanceCount(instances) {
    pedal.kind = PEDAL_KIND_EFFECT;
    pedal.clientName = name.data();
    pedal.path = name.data();
    pedal.title = name.data();
    pedal.instanceCount = &instanceCount;
    pedal.paramCount = 2;
    pedal.params = params;
    pedal.ops.getParam = [](Pedal* p, int i) { return p->params[i].value; };
    pedal.ops.setParam = [](Pedal* p, int i, float v, int) {
      p->params[i].value = v;
      setCalls.push_back({p->clientName, i, v});
    };
    // The result depends on the parameter index, so a caller can tell that the handler's own
    // answer came back: parameter 1 gives 41. It writes through state unchecked, so callers must
    // pass a real pointer.
    pedal.ops.switchButtonHandler = [](Pedal* p, int i, int v, int* state) {
      switchCalls.push_back({p->clientName, i, static_cast<float>(v)});
      *state = v;
      return 40 + i;
    };
    for (PedalParam& p : params) std::strcpy(p.name, "Gain");
  }
  // Changes only the parameter itself; the assignment lists follow at the next rebuild, so call it
  // before publish(). Either range may run downwards, with low above high or pedMin above pedMax.
  void assign(int param, int controller, float low, float high, int pedMin = 0, int pedMax = 127) {
    params[param].controller = controller;
    params[param].minValue = low;
    params[param].maxValue = high;
    params[param].pedMin = pedMin;
    params[param].pedMax = pedMax;
  }
  std::string name;
  int instanceCount;
  PedalParam params[2] = {};
  Pedal pedal{};
};

class PedalHandlingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chain.numSlots = 4;
    chain.pedals.assign(4, nullptr);
    setCalls.clear();
    switchCalls.clear();
  }
  void TearDown() override { published.reset(); }
  // The temporary ChainLock lives until the whole statement ends, so it spans the slot change.
  // Slots run from 0 to 3 here.
  void place(int slot, RecordingPedal& p) { chainSetSlotPedal(ChainLock(&chain), slot, &p.pedal); }
  // Pedals must be placed and assigned before this, since the lists are built from what the slots
  // hold now. Without the second step the controller functions find no chain and do nothing.
  void publish() {
    chainUpdateControllerAssignmentsFromPedals(&chain);
    published.emplace(&chain);
  }
  Chain chain;
  PublishedChainSlot published;
};

TEST_F(PedalHandlingTest, ExpressionPedalMapsItsTravelOntoTheParameterRange) {
  struct Case {
    int pedMin, pedMax;
    float low, high;
    int reading;
    float expected;  // < 0: the parameter does not move
  };
  // In the first row, reading 60 is (60 - 20) / (100 - 20) = 0.5 of the travel, giving 0.2 + 0.5 *
  // 0.6 = 0.5. Readings 10 and 120 lie outside the travel and stop at the range ends.
  const Case cases[] = {
      {20, 100, 0.2f, 0.8f, 60, 0.5f}, {20, 100, 0.2f, 0.8f, 10, 0.2f}, {20, 100, 0.2f, 0.8f, 120, 0.8f},
      {100, 20, 0.2f, 0.8f, 100, 0.2f}, {100, 20, 0.2f, 0.8f, 20, 0.8f},  // reversed: works backwards
      {0, 127, 1.0f, 0.0f, 127, 0.0f},  {50, 50, 0.2f, 0.8f, 50, -1},       // equal ends: no move
  };
  for (const Case& c : cases) {
    RecordingPedal fx("Fx");
    fx.assign(0, 2, c.low, c.high, c.pedMin, c.pedMax);
    place(0, fx);
    publish();
    setCalls.clear();
    exprPedalValueChanged(2, c.reading);
    if (c.expected < 0) {
      EXPECT_TRUE(setCalls.empty()) << c.pedMin << "/" << c.pedMax;
    } else {
      ASSERT_EQ(setCalls.size(), 1u) << c.pedMin << "/" << c.pedMax << " at " << c.reading;
      EXPECT_NEAR(setCalls[0].value, c.expected, 1e-6) << c.pedMin << "/" << c.pedMax << " at " << c.reading;
    }
    exprPedalValueChanged(3, c.reading);  // another controller reaches nothing
    // The equal-ends row still has no call and the other rows have their one, so one is the upper
    // limit for both.
    EXPECT_LE(setCalls.size(), 1u);
  }
}

TEST_F(PedalHandlingTest, OnlyTheActiveCloneAndEveryAssignedParameterFollow) {
  RecordingPedal first("Chorus", 2);
  RecordingPedal second("Chorus", 2);
  second.pedal.params = first.params;  // clones share their parameters
  first.assign(0, 1, 0, 1);
  first.assign(1, 1, 1, 0);
  place(0, first);
  place(1, second);
  second.pedal.active = 1;
  publish();
  exprPedalValueChanged(1, 127);
  // Two parameters on one active clone give two calls; four would mean that the inactive clone was
  // driven too.
  ASSERT_EQ(setCalls.size(), 2u);
  // A call's place in the list must equal its parameter index, so parameter 0 is set before
  // parameter 1.
  for (const Call& call : setCalls) EXPECT_EQ(&call - setCalls.data(), call.index);
  EXPECT_FLOAT_EQ(setCalls[0].value, 1.0f);
  EXPECT_FLOAT_EQ(setCalls[1].value, 0.0f);
}

TEST_F(PedalHandlingTest, SwitchesGoToThePedalsAndVirtualSwitchesToTheRangeEnds) {
  RecordingPedal a("A");
  RecordingPedal b("B");
  a.assign(1, 6, 0.1f, 0.9f);
  b.assign(0, 9, 0.25f, 0.75f);
  b.assign(1, 9, 0.0f, 0.5f);
  // Slot 1 stays empty, so the walk has to get past a gap to reach the second pedal.
  place(0, a);
  place(2, b);
  publish();

  int state = -1;
  EXPECT_EQ(switchPedalValueChanged(6, 1, &state), 41);
  EXPECT_EQ(state, 1);
  ASSERT_EQ(switchCalls.size(), 1u);
  EXPECT_EQ(switchCalls[0].pedal, "A");
  EXPECT_EQ(switchPedalValueChanged(7, 2, &state), 0);  // nothing assigned

  // On sends each assigned parameter to its maxValue and off to its minValue, and the result is
  // the switch value passed in.
  EXPECT_EQ(flipsoPedalValueChanged(9, 1), 1);
  ASSERT_EQ(setCalls.size(), 2u);
  EXPECT_FLOAT_EQ(b.params[0].value, 0.75f);
  EXPECT_FLOAT_EQ(b.params[1].value, 0.5f);
  EXPECT_EQ(flipsoPedalValueChanged(9, 0), 0);
  EXPECT_FLOAT_EQ(b.params[0].value, 0.25f);
  EXPECT_FLOAT_EQ(b.params[1].value, 0.0f);
}

// The lists are built but publish() is left out, so a pedal on the right controller still gets no
// value, switch call or learned end.
TEST_F(PedalHandlingTest, NothingHappensBeforeTheChainExists) {
  RecordingPedal fx("Fx");
  fx.assign(0, 4, 0, 1);
  place(0, fx);
  chainUpdateControllerAssignmentsFromPedals(&chain);
  setExprPedalLearnTarget({&fx.pedal, 0, ExprPedalLearnColumn::kMin, [] { FAIL(); }});
  int state = 0;
  exprPedalValueChanged(4, 64);
  EXPECT_EQ(switchPedalValueChanged(4, 1, &state), 0);
  flipsoPedalValueChanged(4, 1);
  EXPECT_TRUE(setCalls.empty());
  EXPECT_TRUE(switchCalls.empty());
  EXPECT_EQ(fx.params[0].pedMin, 0);
  // The target points at the local fx, and the base fixture's TearDown does not clear it.
  clearExprPedalLearnTarget();
}

class LearnTest : public PedalHandlingTest {
 protected:
  // The host's GDK lock, so the redraw can tell it runs under it.
  static void SetUpTestSuite() { kelvoGdkThreadsInit(); }
  void TearDown() override {
    clearExprPedalLearnTarget();
    PedalHandlingTest::TearDown();
  }
};

TEST_F(LearnTest, PedalMovesTeachTheSelectedMinOrMaxCell) {
  using Column = ExprPedalLearnColumn;
  struct Case {
    const char* what;
    int assignedTo;       // the parameter's controller; pedal 2 moves
    Column column;
    bool inSlot;          // false: the pedal was unloaded under the editor
    int pedMin, pedMax;   // afterwards; from 10 and 100
  };
  const Case cases[] = {
      {"Min", 2, Column::kMin, true, 37, 100},
      {"Max", 2, Column::kMax, true, 10, 37},
      {"another pedal's parameter", 3, Column::kMin, true, 10, 100},
      {"a switch's parameter", 5, Column::kMax, true, 10, 100},
      {"value cell", 2, Column::kNone, true, 10, 100},
      {"pedal not in a slot", 2, Column::kMin, false, 10, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingPedal fx("Fx");
    fx.assign(1, c.assignedTo, 0.0f, 1.0f, 10, 100);
    place(0, fx);
    publish();
    // Done after publish(), so the lists were built with the pedal present and the learn target
    // names a pedal that no slot holds any more.
    if (!c.inSlot) chainSetSlotPedal(ChainLock(&chain), 0, nullptr);
    int redraws = 0;
    bool underGdkLock = true;
    setExprPedalLearnTarget({&fx.pedal, 1, c.column, [&] {
                               redraws++;
                               // Stays true when no redraw comes, so the check below also holds
                               // for rows that learn nothing.
                               underGdkLock = underGdkLock && gdkLockHeld();
                             }});
    setCalls.clear();
    exprPedalValueChanged(2, 37);
    EXPECT_EQ(fx.params[1].pedMin, c.pedMin);
    EXPECT_EQ(fx.params[1].pedMax, c.pedMax);
    const bool learned = c.pedMin != 10 || c.pedMax != 100;
    EXPECT_EQ(redraws, learned ? 1 : 0);
    EXPECT_TRUE(underGdkLock);
    EXPECT_EQ(fx.params[0].pedMin, 0);  // the other row stays as it was
    if (c.assignedTo == 2 && c.inSlot) {
      // The move reached the parameter with the travel it had before.
      ASSERT_EQ(setCalls.size(), 1u);
      // Reading 37 on the old travel of 10 to 100 is 27 / 90 = 0.3. Had the new end been applied
      // first, the Min row would give 0 and the Max row 1.
      EXPECT_NEAR(setCalls[0].value, 27.0f / 90.0f, 1e-6);
    }
    EXPECT_FALSE(gdkLockHeld());
  }
}

TEST_F(LearnTest, ClearedOrReplacedTargetsLearnNoMore) {
  RecordingPedal fx("Fx");
  fx.assign(0, 1, 0.0f, 1.0f, 0, 127);
  fx.assign(1, 1, 0.0f, 1.0f, 0, 127);
  place(0, fx);
  publish();
  int redraws = 0;
  setExprPedalLearnTarget({&fx.pedal, 0, ExprPedalLearnColumn::kMax, [&] { redraws++; }});
  exprPedalValueChanged(1, 90);
  // Setting a target replaces the previous one, so reading 20 changes only parameter 1's Min and
  // leaves the 90 just learned for parameter 0.
  setExprPedalLearnTarget({&fx.pedal, 1, ExprPedalLearnColumn::kMin, [&] { redraws++; }});  // the cursor moved on
  exprPedalValueChanged(1, 20);
  clearExprPedalLearnTarget();
  exprPedalValueChanged(1, 60);
  EXPECT_EQ(fx.params[0].pedMax, 90);
  EXPECT_EQ(fx.params[1].pedMin, 20);
  EXPECT_EQ(fx.params[0].pedMin, 0);
  EXPECT_EQ(fx.params[1].pedMax, 127);
  EXPECT_EQ(redraws, 2);
  EXPECT_EQ(setCalls.size(), 6u);  // every move still reached both parameters
}

}  // namespace
}  // namespace kelvo::test
