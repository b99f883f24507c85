// Moving pedals between slots and switching clones, on a chain record
// without an audio server (neither operation talks to JACK).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/audio/chain.h"
#include "host/audio/chain_slots.h"
#include "host/pedals/pedal.h"

namespace {

// The record's path, clientName and title all point into the path string of the same object, and
// the chain stores the address of pedal. An instance must therefore stay where it was built and
// outlive its use in a slot.
struct RecordedPedal {
  explicit RecordedPedal(const std::string& name, int* instances, int kind = PEDAL_KIND_EFFECT) : path(name) {
    pedal.kind = kind;
    pedal.path = path.data();
    pedal.clientName = path.data();
    pedal.title = path.data();
    pedal.instanceCount = instances;
    pedal.numInputs = 2;
    pedal.numOutputs = 2;
    // The operations are plain function pointers, so these lambdas capture nothing and leave their
    // traces in record fields that the tests do not need otherwise.
    pedal.ops.setActive = [](Pedal* p, int on) {
      p->active = on;
      p->ledState = on;
      ++p->programListIndex;  // counts the calls
    };
    pedal.ops.setVolume = [](Pedal* p, int volume) {
      p->userProgramId = volume;  // records the re-applied volume
      return 0;
    };
  }
  std::string path;
  Pedal pedal{};
};

// The chain is filled by hand with six empty slots and holds bare pointers to pedals that belong
// to each test body.
class ChainSlots : public ::testing::Test {
 protected:
  // Also called by hand between table cases, because it puts every per-slot array back to its
  // empty state.
  void SetUp() override {
    chain.numSlots = 6;
    chain.pedals.assign(6, nullptr);
    chain.sourceType.assign(6, kSourcePrevious);
    chain.sourceLabel.assign(6, "");
    chain.midiSourceIndex.assign(6, 0);
    chain.midiSourcePort.assign(6, "-");
  }
  void place(int slot, RecordedPedal& p, int sourceType, int midiIndex, const std::string& midiPort) {
    chain.pedals[slot] = &p.pedal;
    chain.sourceType[slot] = sourceType;
    chain.midiSourceIndex[slot] = midiIndex;
    chain.midiSourcePort[slot] = midiPort;
  }
  Chain chain;
  // Used as instance counters. Records given the address of the same counter with the value 2
  // stand for clones of one plug-in.
  int one = 1;
  int two = 2;
};

// The MIDI source always travels with its pedal, but the audio source type does so only if the
// target is empty or neither pedal follows the previous one. Guitar in slot 1 and mic in slot 4
// become mic and guitar, while previous and mic stay where they were.
TEST_F(ChainSlots, MoveExchangesOrKeepsSourceTypes) {
  struct Case {
    const char* what;
    bool targetOccupied;
    int fromType;
    int toType;
    int fromTypeAfter;
    int toTypeAfter;
  };
  const Case cases[] = {
      {"both sources their own", true, kSourceGuitar, kSourceMic, kSourceMic, kSourceGuitar},
      {"moving pedal follows the previous", true, kSourcePrevious, kSourceMic, kSourcePrevious, kSourceMic},
      {"target follows the previous", true, kSourceGuitar, kSourcePrevious, kSourceGuitar, kSourcePrevious},
      {"empty target", false, kSourcePrevious, kSourceMic, kSourceMic, kSourcePrevious},
      {"empty target, own source", false, kSourceGuitar, kSourceNone, kSourceNone, kSourceGuitar},
  };
  for (const Case& c : cases) {
    // The pedals of the last case are gone by now, so their addresses must leave the slots before
    // the next case.
    SetUp();
    RecordedPedal a("A", &one);
    RecordedPedal b("B", &one);
    place(1, a, c.fromType, 2, "midi A");
    if (c.targetOccupied)
      place(4, b, c.toType, 3, "midi B");
    else
      chain.sourceType[4] = c.toType;
    EXPECT_EQ(chainMovePedal(&chain, 1, 4), 4) << c.what;
    EXPECT_EQ(chain.pedals[4], &a.pedal) << c.what;
    EXPECT_EQ(chain.pedals[1], c.targetOccupied ? &b.pedal : nullptr) << c.what;
    EXPECT_EQ(chain.midiSourceIndex[4], 2) << c.what;
    EXPECT_EQ(chain.midiSourcePort[4], "midi A") << c.what;
    // After a move to an empty slot, the old slot takes over the defaults 0 and "-" that the
    // target had.
    EXPECT_EQ(chain.midiSourceIndex[1], c.targetOccupied ? 3 : 0) << c.what;
    EXPECT_EQ(chain.midiSourcePort[1], c.targetOccupied ? "midi B" : "-") << c.what;
    EXPECT_EQ(chain.sourceType[1], c.fromTypeAfter) << c.what;
    EXPECT_EQ(chain.sourceType[4], c.toTypeAfter) << c.what;
  }
}

// Clones are two records for one plug-in, so at most one may be shown as on. Slot 4 holds a
// different pedal and must keep its state.
TEST_F(ChainSlots, SwitchingOnOneCloneSwitchesTheOtherOff) {
  RecordedPedal first("Delay.so", &two);
  RecordedPedal second("Delay.so", &two);
  RecordedPedal other("Chorus.so", &one);
  first.pedal.active = 1;
  first.pedal.ledState = 1;
  other.pedal.active = 1;
  second.pedal.volume = -6;
  place(2, first, kSourceGuitar, 0, "-");
  place(3, second, kSourcePrevious, 0, "-");
  place(4, other, kSourcePrevious, 0, "-");

  // Slot 3 goes on through its setActive operation and then gets its volume of -6 again. Slot 2
  // only has its active and LED fields cleared.
  chainSetPedalActive(&chain, 3, 1);
  EXPECT_EQ(first.pedal.active, 0);
  EXPECT_EQ(first.pedal.ledState, 0);
  // A count of 0 proves that setActive was not called on the first record. Such a call would reach
  // the plug-in that the second record has just switched on.
  EXPECT_EQ(first.pedal.programListIndex, 0) << "the shared plug-in is not switched off through the other record";
  EXPECT_EQ(second.pedal.active, 1);
  EXPECT_EQ(second.pedal.userProgramId, -6) << "volume re-applied";
  EXPECT_EQ(other.pedal.active, 1);

  // Switching off touches only the slot itself.
  first.pedal.active = 1;
  chainSetPedalActive(&chain, 3, 0);
  EXPECT_EQ(first.pedal.active, 1);
  EXPECT_EQ(second.pedal.active, 0);
}

// Two conditions must hold before a twin is switched off: the pedals are effects and their counter
// says they are shared. The first pair fails on the counter (1), the second on the kind, although
// its counter is 2.
TEST_F(ChainSlots, SwitchingLeavesUnclonedAndExtraPedalsAlone) {
  RecordedPedal effect("Delay.so", &one);
  RecordedPedal twin("Delay.so", &one);  // same plug-in loaded twice, not shared
  RecordedPedal extraA("extra:Rundle/Rundle.ex", &two, PEDAL_KIND_EXTRA);
  RecordedPedal extraB("extra:Rundle/Rundle.ex", &two, PEDAL_KIND_EXTRA);
  twin.pedal.active = 1;
  extraA.pedal.active = 1;
  place(0, effect, kSourceGuitar, 0, "-");
  place(1, twin, kSourceGuitar, 0, "-");
  place(2, extraA, kSourceGuitar, 0, "-");
  place(3, extraB, kSourcePrevious, 0, "-");
  chainSetPedalActive(&chain, 0, 1);
  chainSetPedalActive(&chain, 3, 1);
  chainSetPedalActive(&chain, 5, 1);  // empty slot: nothing
  EXPECT_EQ(effect.pedal.active, 1);
  EXPECT_EQ(twin.pedal.active, 1);
  EXPECT_EQ(extraA.pedal.active, 1);
  EXPECT_EQ(extraB.pedal.active, 1);
}

}  // namespace

namespace {

TEST(ChainSlotRange, SlotsOutsideTheChainAreRefused) {
  Chain chain;
  chain.numSlots = 2;
  chain.pedals.assign(2, nullptr);
  chain.sourceType.assign(2, kSourcePrevious);
  chain.midiSourceIndex.assign(2, 0);
  chain.midiSourcePort.assign(2, "-");
  // The values are one below the first slot, one past the last, and far outside. A move must check
  // both ends, so the bad slot is tried as target and as source.
  for (int slot : {-1, 2, 1000}) {
    EXPECT_EQ(chainLoadPedal(&chain, "extra:X/X.ex", slot), -1) << slot;
    EXPECT_EQ(chainMovePedal(&chain, 0, slot), -1) << slot;
    EXPECT_EQ(chainMovePedal(&chain, slot, 1), -1) << slot;
    // There is no result to compare; the call just has to return without indexing the arrays.
    chainSetPedalActive(&chain, slot, 1);
  }
}

}  // namespace
