// Loading boards into the chain on a real server. Effects come from a
// stand-in loader: each has a JACK client with the ports of a plug-in
// client and records what the board load asks of it.
#include "host/audio/board_loading.h"

#include <jack/midiport.h>
#include <jack/transport.h>
#include <libxml/tree.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/audio/controller_assignments.h"
#include "host/pedals/pedal.h"
#include "tests/audio/chain_fixture.h"

namespace kelvo::test {
namespace {

// --- stand-in effects ---------------------------------------------------------

struct StandInEffect {
  std::string path, client;
  int instances = 0;
  int wired = 0;
  int userProgramCount = 3;
  jack_port_t* outputs[2] = {nullptr, nullptr};
  std::unique_ptr<TestClient> jack;  // last: closed before the rest goes
};

// Real-time. A plug-in client runs every period (the server runs nothing
// after a client in its graph that does not): this one sends silence.
int sendSilence(jack_nframes_t frames, void* arg) {
  for (jack_port_t* port : static_cast<StandInEffect*>(arg)->outputs)
    std::fill_n(static_cast<float*>(jack_port_get_buffer(port, frames)), frames, 0.0f);
  return 0;
}

// The board load starts effects side by side and ends them side by side:
// the stand-ins keep their books under one lock.
std::recursive_mutex effectsMutex;
using Books = std::lock_guard<std::recursive_mutex>;
// While loaded; a board loads beside the one before it, so one path may
// be loaded twice for a while.
std::map<StandInEffect*, std::unique_ptr<StandInEffect>> effects;
std::map<Pedal*, std::unique_ptr<Pedal>> records;
std::map<Pedal*, StandInEffect*> effectOfRecord;
std::vector<std::string> events;
int loads = 0;

void event(Pedal* p, const std::string& what) {
  Books books(effectsMutex);
  events.push_back(std::string(p->clientName) + "#" + std::to_string(p->instanceNumber) + " " + what);
}

Pedal* newRecord(StandInEffect& fx) {
  Books books(effectsMutex);
  auto record = std::make_unique<Pedal>();
  Pedal* p = record.get();
  p->kind = PEDAL_KIND_EFFECT;
  p->path = fx.path.data();
  p->clientName = fx.client.data();
  p->title = fx.client.data();
  p->numInputs = 2;
  p->numOutputs = 2;
  p->takesMidi = 1;
  p->volume = 100;
  p->instanceCount = &fx.instances;
  p->wired = &fx.wired;
  p->userProgramCount = &fx.userProgramCount;
  p->instanceNumber = fx.instances++;
  p->ops.setActive = [](Pedal* q, int on) {
    q->active = on;
    event(q, "active " + std::to_string(on));
  };
  p->ops.setVolume = [](Pedal* q, int volume) {
    q->volume = volume;
    event(q, "volume " + std::to_string(volume));
    return 0;
  };
  p->ops.setProgramFromListIndex = [](Pedal* q, int index) {
    q->programListIndex = index;
    event(q, "program " + std::to_string(index));
    return 0;
  };
  p->ops.setDefaultProgram = [](Pedal* q) {
    event(q, "edited program");
    return 0;
  };
  p->ops.loadDefaultProgramFromXML = [](Pedal* q, xmlNode* node) {
    event(q, std::string("values from ") + reinterpret_cast<const char*>(node->name));
    return 0;
  };
  p->ops.createWidget = [](Pedal* q) {
    event(q, "widget");
    return 0;
  };
  p->ops.clone = [](Pedal* q) {
    Books books(effectsMutex);
    StandInEffect& shared = *effectOfRecord.at(q);
    Pedal* copy = newRecord(shared);
    event(copy, "cloned");
    return copy;
  };
  p->ops.destroy = [](Pedal* q) {
    Books books(effectsMutex);
    event(q, "destroyed");
    StandInEffect* shared = effectOfRecord.at(q);
    effectOfRecord.erase(q);
    records.erase(q);
    if (--shared->instances == 0) effects.erase(shared);
  };
  records[p] = std::move(record);
  effectOfRecord[p] = &fx;
  return p;
}

// "/fx/Echo.dll" loads as client "Echo"; paths with "broken" fail, those
// with "throws" throw.
Pedal* loadStandIn(const char* path, const char*, std::string*) {
  Books books(effectsMutex);
  ++loads;
  const std::string name(path);
  if (name.find("broken") != std::string::npos) return nullptr;
  if (name.find("throws") != std::string::npos) throw std::runtime_error("the loader gave up");
  auto fx = std::make_unique<StandInEffect>();
  fx->path = name;
  const std::size_t slash = name.find_last_of('/'), dot = name.find_last_of('.');
  fx->jack = std::make_unique<TestClient>(name.substr(slash + 1, dot - slash - 1));
  fx->client = fx->jack->name();  // "Echo-01" while another Echo is still there
  for (const char* port : {"in1", "in2"}) fx->jack->addPort(port, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
  fx->outputs[0] = fx->jack->addPort("out1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
  fx->outputs[1] = fx->jack->addPort("out2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
  fx->jack->addPort("midi-in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
  jackClientSetProcess(fx->jack->get(), sendSilence, fx.get());
  jackClientActivate(fx->jack->get());
  StandInEffect& stored = *fx;
  effects[fx.get()] = std::move(fx);
  return newRecord(stored);
}

// A MIDI source that runs every period, sending nothing.
class MidiKeys : public TestClient {
 public:
  MidiKeys() : TestClient("keys") {
    port_ = addPort("midi-out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
    jackClientSetProcess(get(), sendNothing, this);
    jackClientActivate(get());
  }

 private:
  static int sendNothing(jack_nframes_t frames, void* self) {  // real-time
    jack_midi_clear_buffer(jack_port_get_buffer(static_cast<MidiKeys*>(self)->port_, frames));
    return 0;
  }
  jack_port_t* port_ = nullptr;
};

std::vector<std::string> messages;
void recordMessage(const char* text) { messages.emplace_back(text); }

// --- board records --------------------------------------------------------------

struct Slot {
  BoardSlotRecord record;
  explicit Slot(const char* effect = nullptr) {
    if (effect != nullptr) record.effect = effect;
  }
  Slot& source(int type) { return set(record.source, type); }
  Slot& active(int on) { return set(record.active, on); }
  Slot& program(int type, int index) {
    set(record.progType, type);
    return set(record.progIndex, index);
  }
  Slot& volume(int v) { return set(record.volume, v); }
  Slot& midi(const char* name) {
    record.midiSource = name;
    return *this;
  }
  Slot& edited(xmlNode* values) {
    record.edited = "1";
    record.userProgram = values;
    return *this;
  }
  Slot& set(std::optional<std::string>& field, int value) {
    field = std::to_string(value);
    return *this;
  }
};

std::vector<BoardSlotRecord> board(std::initializer_list<Slot> slots) {
  std::vector<BoardSlotRecord> result;
  for (const Slot& s : slots) result.push_back(s.record);
  return result;
}

using Names = std::vector<std::string>;

class BoardLoad : public ChainTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(createChain());
    probe = std::make_unique<TestClient>("probe");
    pedalSetEffectLoader(loadStandIn);
    chainSetBoardLoadMessageHandler(recordMessage);
    events.clear();
    messages.clear();
    loads = 0;
  }
  void TearDown() override {
    if (chain != nullptr) chainLoadBoard(chain, {});  // unloads every stand-in
    EXPECT_TRUE(effects.empty());
    EXPECT_TRUE(records.empty());
    pedalSetEffectLoader(nullptr);
    chainSetBoardLoadMessageHandler(nullptr);
    probe.reset();
    ChainTest::TearDown();
  }
  Pedal* slot(int i) const { return chainSlotPedal(chain, i); }
  bool has(const std::string& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }

  std::unique_ptr<TestClient> probe;
};

TEST_F(BoardLoad, EachSlotGetsItsPedalProgramStateVolumeAndSources) {
  MidiKeys keys;
  xmlNode* values = xmlNewNode(nullptr, reinterpret_cast<const xmlChar*>("UserProgram"));

  chainLoadBoard(chain, board({Slot("/fx/Echo.dll").source(kSourceGuitar).program(0, 2).active(1).volume(90).midi("keys"),
                               Slot().source(kSourceMic),
                               Slot("/fx/broken.dll").source(kSourceMic),
                               Slot("/fx/Verb.dll").source(kSourcePrevious).program(1, 42).active(0).edited(values),
                               Slot("/fx/Amp.dll").source(9)}));
  xmlFreeNode(values);

  EXPECT_EQ(loads, 4);
  ASSERT_NE(slot(0), nullptr);
  EXPECT_EQ(slot(1), nullptr);
  EXPECT_EQ(slot(2), nullptr);  // a pedal that fails to load leaves its slot empty
  ASSERT_NE(slot(3), nullptr);
  ASSERT_NE(slot(4), nullptr);
  EXPECT_EQ(chain->busy.load(), 0);

  // A factory program counts after the user programs; a user program is
  // remembered by its identifier.
  EXPECT_EQ(slot(0)->programType, 0);
  EXPECT_EQ(slot(0)->programListIndex, 2 + 3);
  EXPECT_EQ(slot(0)->userProgramId, -1);
  EXPECT_EQ(slot(3)->programType, 1);
  EXPECT_EQ(slot(3)->userProgramId, 42);
  EXPECT_EQ(slot(3)->edited, 1);
  EXPECT_TRUE(has("Echo#0 program 5"));
  EXPECT_TRUE(has("Echo#0 volume 90"));
  EXPECT_TRUE(has("Echo#0 active 1"));
  EXPECT_TRUE(has("Verb#0 values from UserProgram"));
  EXPECT_TRUE(has("Verb#0 edited program"));
  EXPECT_TRUE(has("Verb#0 active 0"));
  for (const char* widget : {"Echo#0 widget", "Verb#0 widget", "Amp#0 widget"}) EXPECT_TRUE(has(widget)) << widget;
  // Attributes a hand-written board lacks count as 0; an absent volume is not applied.
  EXPECT_EQ(slot(4)->active, 0);
  EXPECT_TRUE(has("Amp#0 program 3"));
  EXPECT_FALSE(has("Amp#0 volume 0"));
  // A source type outside the table counts as previous.
  EXPECT_EQ(chain->sourceType, (std::vector<int>{1, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  // Wired once for the whole board: Echo's branch ends where the empty
  // microphone slot does not start one; Verb and Amp follow in series.
  EXPECT_EQ(probe->connections("Echo:in1"), Names{"system:capture_1"});
  EXPECT_EQ(probe->connections("Verb:in1"), Names{"Echo:out1"});
  EXPECT_EQ(probe->connections("Amp:in2"), Names{"Verb:out2"});
  EXPECT_EQ(probe->connections("Amp:out1"), Names{"master:in1"});
  EXPECT_EQ(probe->connections("Echo:midi-in"), Names{"keys:midi-out"});
  EXPECT_EQ(chain->midiSourcePort[0], "keys");
  EXPECT_EQ(chain->midiSourcePort[3], "-");
  EXPECT_TRUE(probe->connections("Verb:midi-in").empty());

  EXPECT_EQ(messages, (Names{"Loading pedal Echo.dll...", "Loading pedal broken.dll...", "Loading pedal Verb.dll...",
                             "Loading pedal Amp.dll...", "Creating effect chain..."}));
}

TEST_F(BoardLoad, ASecondCopyOfAPathIsACloneAndOnlyTheActiveOneIsOn) {
  chainLoadBoard(chain, board({Slot("/fx/Echo.dll").source(kSourceGuitar).active(0),
                               Slot("/fx/Echo.dll").source(kSourcePrevious).active(1)}));
  EXPECT_EQ(loads, 1);
  ASSERT_NE(slot(0), nullptr);
  ASSERT_NE(slot(1), nullptr);
  EXPECT_NE(slot(0), slot(1));
  EXPECT_EQ(slot(0)->instanceCount, slot(1)->instanceCount);
  EXPECT_EQ(*slot(0)->instanceCount, 2);
  EXPECT_TRUE(has("Echo#1 cloned"));
  EXPECT_EQ(slot(0)->active, 0);
  EXPECT_EQ(slot(1)->active, 1);
  EXPECT_TRUE(has("Echo#1 active 1"));
  // One client, wired once.
  EXPECT_EQ(chain->sourceLabel[1], "-");
  EXPECT_EQ(probe->connections("Echo:out1"), Names{"master:in1"});
}

TEST_F(BoardLoad, TheOldBoardIsUnloadedAndItsSlotsReset) {
  MidiKeys keys;
  chainLoadBoard(chain, board({Slot("/fx/Echo.dll").source(kSourceMic).midi("keys"), Slot("/fx/Verb.dll")}));
  Pedal* verb = slot(1);
  ASSERT_NE(verb, nullptr);
  PedalParam assigned{};
  assigned.controller = 1;
  verb->params = &assigned;
  verb->paramCount = 1;
  chainUpdateControllerAssignmentsFromPedals(chain);
  ASSERT_NE(chainControllerAssignments(chain)->head(1), nullptr);
  ASSERT_EQ(chain->midiSourceIndex[0], 2);

  // The next board names a source that has gone meanwhile.
  keys.close();
  chainLoadBoard(chain, board({Slot(), Slot("/fx/Amp.dll").midi("keys")}));
  EXPECT_TRUE(has("Echo#0 destroyed"));
  EXPECT_TRUE(has("Verb#0 destroyed"));
  EXPECT_EQ(slot(0), nullptr);
  EXPECT_EQ(chain->sourceType[0], kSourcePrevious);
  EXPECT_EQ(chain->midiSourcePort[0], "-");
  EXPECT_EQ(chain->midiSourceIndex[0], 0);
  // Their clients are gone from the server.
  EXPECT_TRUE(eventually([&] { return jack_port_by_name(probe->get(), "Echo:in1") == nullptr; }));
  // The vanished source: the slot keeps its name but nothing is connected.
  EXPECT_EQ(chain->midiSourcePort[1], "keys");
  EXPECT_EQ(chain->midiSourceIndex[1], 0);
  EXPECT_TRUE(probe->connections("Amp:midi-in").empty());
  EXPECT_EQ(chainGetMIDISourceIndexFromPortName(chain, "keys"), 0);
  // The caller rebuilds the assignments; until then there are none.
  for (int n = 0; n < kNumControllers; ++n) EXPECT_EQ(chainControllerAssignments(chain)->head(n), nullptr);
}

TEST_F(BoardLoad, TheTransportStopsAtBarOneBeatOne) {
  jack_client_t* client = probe->get();
  ASSERT_EQ(jackClientActivate(client), 0);
  jack_transport_start(client);
  jack_position_t pos{};
  ASSERT_TRUE(eventually([&] { return jack_transport_query(client, &pos) == JackTransportRolling && pos.frame > 48000; }));
  ASSERT_TRUE(eventually([&] {
    jack_transport_query(client, &pos);
    return pos.bar > 1 || pos.beat > 1;
  }));

  chainLoadBoard(chain, board({Slot("/fx/Echo.dll")}));
  ASSERT_TRUE(eventually([&] { return jack_transport_query(client, &pos) == JackTransportStopped && pos.frame == 0; }));
  sleepMs(50);  // a few periods: the stop holds and the position stays put
  EXPECT_EQ(jack_transport_query(client, &pos), JackTransportStopped);
  EXPECT_EQ(pos.frame, 0u);
  ASSERT_TRUE(pos.valid & JackPositionBBT);
  EXPECT_EQ(pos.bar, 1);
  EXPECT_EQ(pos.beat, 1);
  EXPECT_EQ(pos.tick, 0);
  EXPECT_FLOAT_EQ(pos.beats_per_bar, 4.0f);
  EXPECT_DOUBLE_EQ(pos.beats_per_minute, 120.0);
}

// Nothing is heard while a board changes; a load that fails part of the
// way lets the master outputs be heard again all the same.
TEST_F(BoardLoad, ALoadThatFailsPartOfTheWayFadesTheMasterBackIn) {
  struct Case {
    const char* what;
    const char* effect;
    bool throws;
  };
  const Case cases[] = {{"a pedal that fails to load", "/fx/broken.dll", false},
                        {"a loader that throws", "/fx/throws.dll", true}};
  for (const Case& c : cases) {
    const std::vector<BoardSlotRecord> slots = board({Slot(c.effect), Slot("/fx/Echo.dll")});
    if (c.throws)
      EXPECT_THROW(chainLoadBoard(chain, slots), std::runtime_error) << c.what;
    else
      chainLoadBoard(chain, slots);
    EXPECT_EQ(chain->silenceHolds.load(), 0) << c.what;
    EXPECT_EQ(chain->busy.load(), 0) << c.what;
    EXPECT_TRUE(eventually([&] { return chain->fadeLevel.load() == 1.0f; })) << c.what;
  }
}

}  // namespace
}  // namespace kelvo::test
