// MIDI wiring on a real server: the source list, each slot's MIDI input,
// and the clock destination.
#include <memory>

#include "tests/audio/chain_fixture.h"

namespace kelvo::test {
namespace {

class MidiRouting : public ChainTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(createChain());
    probe = std::make_unique<TestClient>("probe");
  }
  void TearDown() override {
    for (int slot = 0; slot < chain->numSlots; ++slot) chainSetSlotPedal(ChainLock(chain), slot, nullptr);
    pedals.clear();
    clients.clear();
    probe.reset();
    ChainTest::TearDown();
  }

  // A client of the test with the given MIDI ports, activated.
  TestClient& client(const std::string& name, const std::vector<std::string>& outputs,
                     const std::vector<std::string>& inputs = {}, unsigned long extraInputFlags = 0) {
    clients.push_back(std::make_unique<TestClient>(name));
    TestClient& c = *clients.back();
    for (const std::string& port : outputs) c.addPort(port.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
    for (const std::string& port : inputs)
      c.addPort(port.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput | extraInputFlags);
    jackClientActivate(c.get());
    return c;
  }
  // A pedal in `slot` whose client has a "midi-in" port.
  void pedalIn(int slot, const std::string& name) {
    client(name, {}, {"midi-in"});
    pedals.push_back(std::make_unique<FakePedal>(name));
    pedals.back()->pedal.takesMidi = 1;
    chainSetSlotPedal(ChainLock(chain), slot, &pedals.back()->pedal);
  }
  std::vector<std::string> sources() const {
    return std::vector<std::string>(chain->midiSourceNames.begin(), chain->midiSourceNames.end());
  }

  std::unique_ptr<TestClient> probe;
  std::vector<std::unique_ptr<TestClient>> clients;
  std::vector<std::unique_ptr<FakePedal>> pedals;
};

using Names = std::vector<std::string>;

TEST_F(MidiRouting, SourceListNamesEveryMidiOutputInServerOrder) {
  client("keys", {"midi-out"});
  client("pads", {"left", "right"});
  chainUpdateMIDIInputPorts(chain);
  // The master's own clock output is a source like any other.
  EXPECT_EQ(sources(), (Names{"-", "master:clock", "keys", "pads:left", "pads:right"}));
  EXPECT_EQ(chain->midiSourceCount, 5);
  EXPECT_EQ(chain->midiSourcePorts.size(), 4u);
  // The dummy server has no hardware MIDI: no default source.
  EXPECT_EQ(chain->defaultMidiSource, "");

  EXPECT_EQ(chainGetMIDISourceIndexFromPortName(chain, "keys"), 2);
  EXPECT_EQ(chainGetMIDISourceIndexFromPortName(chain, "pads:right"), 4);
  EXPECT_EQ(chainGetMIDISourceIndexFromPortName(chain, "-"), 0);
  EXPECT_EQ(chainGetMIDISourceIndexFromPortName(chain, "keys:midi-out"), 0);
  EXPECT_EQ(chainGetMIDISourceIndexFromPortName(chain, "nobody"), 0);
  EXPECT_EQ(chainGetMIDISourceIndexFromPortName(chain, nullptr), 0);

  // Rebuilt from the server each time: a client gone is gone from the list.
  clients.front()->close();
  chainUpdateMIDIInputPorts(chain);
  EXPECT_EQ(sources(), (Names{"-", "master:clock", "pads:left", "pads:right"}));
  EXPECT_EQ(chainGetMIDISourceIndexFromPortName(chain, "keys"), 0);
}

TEST_F(MidiRouting, EachSlotsSourceIsWiredIntoItsPedalsMidiInput) {
  client("keys", {"midi-out"});
  client("pads", {"left"});
  pedalIn(0, "fxA");
  pedalIn(3, "fxB");
  chain->midiSourcePort[0] = "keys";
  chain->midiSourcePort[3] = "pads:left";
  chain->midiSourceIndex[5] = 2;  // an empty slot is reset
  chainUpdateMIDIInputPorts(chain);
  // Connections made by someone else into a pedal's input do not survive.
  ASSERT_TRUE(probe->connect("pads:left", "fxA:midi-in"));

  chainReconnectMIDI(chain);
  EXPECT_EQ(probe->connections("fxA:midi-in"), Names{"keys:midi-out"});
  EXPECT_EQ(probe->connections("fxB:midi-in"), Names{"pads:left"});
  EXPECT_EQ(chain->midiSourceIndex[0], 2);
  EXPECT_EQ(chain->midiSourceIndex[3], 3);
  EXPECT_EQ(chain->midiSourceIndex[5], 0);

  // Changing a slot's source moves the wire; "-" and unknown names unwire.
  struct Case {
    const char* source;
    Names connected;
    int index;
  };
  const Case cases[] = {{"pads:left", {"pads:left"}, 3}, {"-", {}, 0}, {"nobody", {}, 0}, {"keys", {"keys:midi-out"}, 2}};
  for (const Case& c : cases) {
    chain->midiSourcePort[0] = c.source;
    chainReconnectMIDI(chain);
    EXPECT_EQ(probe->connections("fxA:midi-in"), c.connected) << c.source;
    EXPECT_EQ(chain->midiSourceIndex[0], c.index) << c.source;
    EXPECT_EQ(probe->connections("fxB:midi-in"), Names{"pads:left"}) << c.source;
  }
}

TEST_F(MidiRouting, NeighbouringClonesShareOneInputAndTheLaterSlotsSourceWins) {
  client("keys", {"midi-out"});
  client("pads", {"left"});
  pedalIn(2, "fxA");
  chainSetSlotPedal(ChainLock(chain), 3, chainSlotPedal(chain, 2));  // the clone's slot
  chain->midiSourcePort[2] = "keys";
  chain->midiSourcePort[3] = "pads:left";
  chainUpdateMIDIInputPorts(chain);
  chainReconnectMIDI(chain);
  EXPECT_EQ(probe->connections("fxA:midi-in"), Names{"pads:left"});
  EXPECT_EQ(chain->midiSourceIndex[2], 2);
  EXPECT_EQ(chain->midiSourceIndex[3], 3);

  chain->midiSourcePort[3] = "-";
  chainReconnectMIDI(chain);
  EXPECT_TRUE(probe->connections("fxA:midi-in").empty());
  chain->midiSourcePort[3] = "keys";
  chainReconnectMIDI(chain);
  EXPECT_EQ(probe->connections("fxA:midi-in"), Names{"keys:midi-out"});
}

TEST_F(MidiRouting, ASourceThatVanishedIsDroppedAtTheNextRebuild) {
  TestClient& keys = client("keys", {"midi-out"});
  pedalIn(1, "fxA");
  chain->midiSourcePort[1] = "keys";
  chainUpdateMIDIInputPorts(chain);
  chainReconnectMIDI(chain);
  ASSERT_EQ(probe->connections("fxA:midi-in"), Names{"keys:midi-out"});

  keys.close();
  chainUpdateMIDIInputPorts(chain);
  chainReconnectMIDI(chain);
  EXPECT_EQ(chain->midiSourceIndex[1], 0);
  EXPECT_TRUE(probe->connections("fxA:midi-in").empty());
  // The slot keeps the name it was given, so the board still records it.
  EXPECT_EQ(chain->midiSourcePort[1], "keys");

  // A new client of the same name is wired again at the next rebuild.
  client("keys", {"midi-out"});
  chainUpdateMIDIInputPorts(chain);
  chainReconnectMIDI(chain);
  EXPECT_EQ(probe->connections("fxA:midi-in"), Names{"keys:midi-out"});
}

TEST_F(MidiRouting, ClockGoesToTheChosenPhysicalDestination) {
  // Without destinations there is nothing to choose.
  chainUpdateMIDIOutputPorts(chain);
  ASSERT_EQ(chain->midiDestCount, 0);
  EXPECT_EQ(chainSetMIDIClockOutput(chain, "synth:in"), 1);
  EXPECT_EQ(chain->midiClockOutput.load(), 0);

  // Ports flagged physical stand in for the MIDI outputs of a sound card;
  // ordinary inputs are not destinations.
  client("synth", {}, {"in"}, JackPortIsPhysical);
  client("drums", {}, {"in"}, JackPortIsPhysical);
  client("soft", {}, {"in"});
  chainUpdateMIDIOutputPorts(chain);
  ASSERT_EQ(chain->midiDestNames, (Names{"-", "synth:in", "drums:in"}));
  ASSERT_EQ(chain->midiDestCount, 3);

  struct Case {
    const char* name;
    int result;
    int clockOutput;
    Names connected;
  };
  const Case cases[] = {
      {"drums:in", 2, 2, {"drums:in"}},
      {"synth:in", 1, 1, {"synth:in"}},
      {"soft:in", 3, 1, {}},  // unknown: unwired, the index is left alone
      {"drums:in", 2, 2, {"drums:in"}},
      {nullptr, -1, 2, {}},
      {"synth:in", 1, 1, {"synth:in"}},
      {"-", 0, 0, {}},  // "none" switches the clock off
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chainSetMIDIClockOutput(chain, c.name), c.result) << (c.name ? c.name : "(none)");
    EXPECT_EQ(chain->midiClockOutput.load(), c.clockOutput) << (c.name ? c.name : "(none)");
    EXPECT_EQ(probe->connections("master:clock"), c.connected) << (c.name ? c.name : "(none)");
  }
}

}  // namespace
}  // namespace kelvo::test
