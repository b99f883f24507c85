// Audio wiring on a real server: the empty board in each output mode, and
// boards of stand-in pedals (test clients with the pedal's ports).
#include <atomic>
#include <map>
#include <set>

#include "tests/audio/chain_fixture.h"

namespace kelvo::test {
namespace {

using Edges = std::set<std::string>;  // "from>to"

// Keyed by pedal address and holding the last factor reported for each. Looking up a pedal that
// was never given one yields 0, so an expected factor of 1 or 2 also fails when the wiring pass
// skipped the call.
std::map<const Pedal*, int> downmixFactor;

void recordDownmix(Pedal* pedal, int factor) { downmixFactor[pedal] = factor; }

// A pedal in a slot: its record and a client carrying its ports.
struct StandIn {
  StandIn(const std::string& name, int inputs, int outputs = 2) : record(name), client(name) {
    record.pedal.numInputs = inputs;
    record.pedal.numOutputs = outputs;
    // The wiring code's choice of factor lands in the map above, where the test can read it,
    // instead of changing any sound.
    record.pedal.ops.setDownmixAttenuationFactor = recordDownmix;
    for (int k = 1; k <= inputs; ++k)
      client.addPort(("in" + std::to_string(k)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
    for (int k = 1; k <= outputs; ++k)
      client.addPort(("out" + std::to_string(k)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    // JACK connects only the ports of active clients, so this has to happen before the chain is
    // asked to wire the board.
    jackClientActivate(client.get());
  }
  // Declared ahead of the client and therefore destroyed after it: the record still exists while
  // the JACK client closes.
  FakePedal record;
  TestClient client;
};

// Counts the connections made and removed on the server. Its own marker
// connection, made and heard back, shows that every earlier change has
// been heard too (the server reports them in order).
class ConnectionWatch {
 public:
  // JACK accepts the connect callback only on an inactive client, so it is set before activation.
  // Notifications may start as soon as the client is active; by then both counters are
  // initialised, because members are set up before this body runs. The callback keeps the address
  // of this object, so the watch must stay where it was built.
  ConnectionWatch() : client_("watch") {
    jack_set_port_connect_callback(client_.get(), &ConnectionWatch::changed, this);
    client_.addPort("mark_out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    client_.addPort("mark_in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
    jackClientActivate(client_.get());
  }
  // The changes heard since the last call, the marker's own left out.
  int changesSinceLastCall() {
    // The parity of marks_ tells whether the marker is connected. The first call sees 0, connects
    // and waits for 1; the second sees 1, disconnects and waits for 2. Each call therefore makes a
    // real change that the server has to report, and nothing else may touch the marker ports.
    const int before = marks_.load();
    const std::string from = client_.name() + ":mark_out", to = client_.name() + ":mark_in";
    if (before % 2 == 0)
      jack_connect(client_.get(), from.c_str(), to.c_str());
    else
      jack_disconnect(client_.get(), from.c_str(), to.c_str());
    // The wait is what makes the count complete, since callbacks arrive on another thread some
    // time after the change. A timeout fails the test but does not end it, and the count gathered
    // so far is still returned.
    const bool heard = eventually([&] { return marks_.load() > before; }, 20000);
    EXPECT_TRUE(heard) << "the server did not report the marker";
    // Reading and zeroing are one atomic step, so a change reported at this moment falls into this
    // count or the next and is not lost between them.
    return changes_.exchange(0);
  }

 private:
  // Notification thread.
  static void changed(jack_port_id_t a, jack_port_id_t b, int, void* self) {
    // JACK calls a plain function, so the object travels through the user argument.
    auto* watch = static_cast<ConnectionWatch*>(self);
    jack_port_t* port = jack_port_by_id(watch->client_.get(), a);
    jack_port_t* other = jack_port_by_id(watch->client_.get(), b);
    // The marker ports are the only ones this client owns, so one owned end is enough to recognise
    // the marker. The lookup gives null for a port that has already gone, hence the tests before
    // asking who owns it; if neither end can be found, the event counts as a board change.
    // Connections and disconnections count alike.
    if ((port != nullptr && jack_port_is_mine(watch->client_.get(), port)) ||
        (other != nullptr && jack_port_is_mine(watch->client_.get(), other)))
      watch->marks_.fetch_add(1);
    else
      watch->changes_.fetch_add(1);
  }
  TestClient client_;
  // Both counters are atomic because the notification thread adds to them while the test thread
  // reads them.
  std::atomic<int> marks_{0};
  std::atomic<int> changes_{0};
};

class Routing : public ChainTest {
 protected:
  void SetUp() override {
    // A fatal failure inside createChain only leaves that function. The macro makes it end SetUp
    // too, so no probe is opened when there is no chain.
    ASSERT_NO_FATAL_FAILURE(createChain());
    probe = std::make_unique<TestClient>("probe");
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the probe client closes before the base fixture takes down what it
    // was opened against.
    probe.reset();
    ChainTest::TearDown();
  }

  // Every connection leaving a capture port or a pedal output.
  Edges edges(const std::vector<std::string>& pedalNames) const {
    // The capture ports are looked at on every board, so a guitar or microphone connection that
    // should have been removed shows up even when no pedal is present.
    std::vector<std::string> outputs = {"system:capture_1", "system:capture_2"};
    for (const std::string& p : pedalNames) {
      outputs.push_back(p + ":out1");
      outputs.push_back(p + ":out2");
    }
    Edges result;
    for (const std::string& out : outputs)
      for (const std::string& to : probe->connections(out)) result.insert(out + ">" + to);
    // As a set, the result compares without regard to order, and a surplus connection fails a case
    // just as a missing one does.
    return result;
  }

  std::unique_ptr<TestClient> probe;
};

TEST_F(Routing, EmptyBoardInEachOutputMode) {
  const Edges both = {"system:capture_1>master:in1", "system:capture_1>master:in2", "system:capture_2>master:in1",
                      "system:capture_2>master:in2"};
  // Split mode leaves the guitar capture unconnected here. Going from stereo to split, three of
  // the four edges have to disappear: both from capture_1, and capture_2 to master:in2.
  const Edges micLeft = {"system:capture_2>master:in1"};
  struct Case {
    int mode;
    Edges expected;
  };
  // Switching back and forth also shows each pass removes the last one's wiring.
  const Case cases[] = {{kOutputStereo, both}, {kOutputSplit, micLeft}, {kOutputMono, both},
                        {kOutputSplit, micLeft}, {kOutputStereo, both}};
  for (const Case& c : cases) {
    // No separate reconnect call follows, so this also checks that changing the mode rewires the
    // board by itself.
    chainSetAudioOutput(chain, c.mode);
    EXPECT_EQ(edges({}), c.expected) << "mode " << c.mode;
    EXPECT_EQ(chain->audioOutputMode.load(), c.mode);
  }
  // The master outputs keep their playback connections throughout.
  EXPECT_EQ(probe->connections("master:out1"), std::vector<std::string>{"system:playback_1"});
  EXPECT_EQ(probe->connections("master:out2"), std::vector<std::string>{"system:playback_2"});
}

struct BoardCase {
  const char* what;
  int mode;
  bool muteGuitar;
  // The number of entries is the number of slots filled. Zero inputs makes a generator, which has
  // nothing to be fed.
  std::vector<std::pair<int, int>> slots;  // (inputs, source type) per pedal in slots 0, 1, ...
  std::vector<int> cloneOf;                // per slot: index of the pedal it clones, or -1
  Edges expected;
  // Only as many slots are checked as there are labels, so an empty list checks none.
  std::vector<std::string> labels;
  // A slot left out is not checked. Two outputs meeting in one input give factor 2; an input fed
  // by a single port gives 1.
  std::map<int, int> downmix;  // slot -> factor
  // The default lets most rows leave the field out. A 0 here makes the pedal a listener.
  std::vector<int> outputs = {};  // per slot; 2 when not given
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BoardCase. A failing case then prints its description instead of its raw bytes.
void PrintTo(const BoardCase& c, std::ostream* os) { *os << c.what; }

class Boards : public Routing, public ::testing::WithParamInterface<BoardCase> {};

TEST_P(Boards, WireAsTheSlotsSay) {
  const BoardCase& c = GetParam();
  // Mode and mute are stored straight into the chain, which connects nothing yet; the wiring is
  // left to the explicit reconnect below, once the slots are filled.
  chain->audioOutputMode = c.mode;
  chain->muteGuitarInput = c.muteGuitar ? 1 : 0;
  // One name per slot, so a case can use at most four slots. A clone leaves its own name unused.
  const char* names[] = {"fxA", "fxB", "fxC", "fxD"};
  // Indexed by slot. A clone adds a null entry, so later indexes still match their slots.
  std::vector<std::unique_ptr<StandIn>> pedals;
  // Empties the slots before the stand-ins go: their clients' departure reads the slots.
  struct SlotsCleared {
    Chain* chain;
    ~SlotsCleared() {
      for (int slot = 0; slot < chain->numSlots; ++slot) chainSetSlotPedal(ChainLock(chain), slot, nullptr);
    }
  } cleared{chain};
  std::vector<std::string> pedalNames;
  for (std::size_t i = 0; i < c.slots.size(); ++i) {
    chain->sourceType[i] = c.slots[i].second;
    const int original = i < c.cloneOf.size() ? c.cloneOf[i] : -1;
    if (original >= 0) {
      // A clone has no client or ports of its own: the same record sits in a second slot, and its
      // instance count is raised before it is placed there. With cloneOf {-1, 0}, slot 1 points to
      // the pedal of slot 0.
      ++pedals[original]->record.instanceCount;
      chainSetSlotPedal(ChainLock(chain), static_cast<int>(i), &pedals[original]->record.pedal);
      pedals.push_back(nullptr);
      continue;
    }
    pedals.push_back(std::make_unique<StandIn>(names[i], c.slots[i].first, i < c.outputs.size() ? c.outputs[i] : 2));
    pedalNames.push_back(names[i]);
    chainSetSlotPedal(ChainLock(chain), static_cast<int>(i), &pedals.back()->record.pedal);
  }
  // Drops whatever was recorded before the pass under test. Entries from an earlier case matter
  // too, because a new pedal may be given the address of a destroyed one.
  downmixFactor.clear();
  // Created once the board is filled, so that it counts from just before the wiring pass.
  ConnectionWatch watch;
  chainReconnectAudio(chain);
  if (!pedalNames.empty()) {
    // Without this, a watch that heard nothing would make the later check for zero changes pass
    // for the wrong reason.
    EXPECT_GT(watch.changesSinceLastCall(), 0) << "the watch hears the wiring";
  }
  EXPECT_EQ(edges(pedalNames), c.expected);
  for (std::size_t i = 0; i < c.labels.size(); ++i) EXPECT_EQ(chain->sourceLabel[i], c.labels[i]) << "slot " << i;
  for (const auto& [slot, factor] : c.downmix) EXPECT_EQ(downmixFactor[chain->pedals[slot]], factor) << "slot " << slot;

  // Wiring again gives the same connections: nothing is left over or
  // doubled, and nothing was cut and made again on the way.
  watch.changesSinceLastCall();
  // The call just above discards its result on purpose: it waits until the first pass has been
  // fully reported and zeroes the count, so the next count belongs to this second pass alone.
  chainReconnectAudio(chain);
  // Comparing edges alone would miss a pass that cuts everything and makes it again. For the first
  // case in the table, with six connections, that would count twelve changes and still end with
  // the same edges.
  EXPECT_EQ(watch.changesSinceLastCall(), 0) << "a pass that changes nothing changed connections";
  EXPECT_EQ(edges(pedalNames), c.expected);
}

// To work out a row, follow each slot's source, then send the end of each branch to the master.
// Stereo pairs out1 with in1 and out2 with in2; a single input takes both outputs, and a single
// output feeds both inputs. In split mode a guitar branch puts both outputs on in1 of the master
// or master pedal, while a microphone branch puts both on master:in2 but keeps its stereo pairing
// into a master pedal. Tests are named by index because the descriptions contain spaces and
// punctuation that GoogleTest does not allow in names.
INSTANTIATE_TEST_SUITE_P(
    Slots, Boards,
    ::testing::Values(
        BoardCase{"guitar then previous",
                  kOutputStereo,
                  false,
                  {{2, kSourceGuitar}, {2, kSourcePrevious}},
                  {},
                  {"system:capture_1>fxA:in1", "system:capture_1>fxA:in2", "fxA:out1>fxB:in1", "fxA:out2>fxB:in2",
                   "fxB:out1>master:in1", "fxB:out2>master:in2"},
                  {"GUITAR", "PREVIOUS"},
                  {{0, 1}, {1, 1}}},
        BoardCase{"a first pedal set to previous takes the guitar",
                  kOutputStereo,
                  false,
                  {{2, kSourcePrevious}},
                  {},
                  {"system:capture_1>fxA:in1", "system:capture_1>fxA:in2", "fxA:out1>master:in1",
                   "fxA:out2>master:in2"},
                  {"GUITAR"},
                  {}},
        BoardCase{"guitar, mic, master: branches summed into the master pedal",
                  kOutputStereo,
                  false,
                  {{2, kSourceGuitar}, {2, kSourceMic}, {2, kSourceMaster}},
                  {},
                  {"system:capture_1>fxA:in1", "system:capture_1>fxA:in2", "fxA:out1>fxC:in1", "fxA:out2>fxC:in2",
                   "system:capture_2>fxB:in1", "system:capture_2>fxB:in2", "fxB:out1>fxC:in1", "fxB:out2>fxC:in2",
                   "fxC:out1>master:in1", "fxC:out2>master:in2"},
                  {"GUITAR", "MIC", "MASTER"},
                  {}},
        BoardCase{"the same board split: the guitar branch goes left",
                  kOutputSplit,
                  false,
                  {{2, kSourceGuitar}, {2, kSourceMic}, {2, kSourceMaster}},
                  {},
                  {"system:capture_1>fxA:in1", "system:capture_1>fxA:in2", "fxA:out1>fxC:in1", "fxA:out2>fxC:in1",
                   "system:capture_2>fxB:in1", "system:capture_2>fxB:in2", "fxB:out1>fxC:in1", "fxB:out2>fxC:in2",
                   "fxC:out1>master:in1", "fxC:out2>master:in2"},
                  {"GUITAR", "MIC", "MASTER"},
                  {}},
        BoardCase{"one input after a stereo pedal is downmixed",
                  kOutputStereo,
                  false,
                  {{2, kSourceGuitar}, {1, kSourcePrevious}},
                  {},
                  {"system:capture_1>fxA:in1", "system:capture_1>fxA:in2", "fxA:out1>fxB:in1", "fxA:out2>fxB:in1",
                   "fxB:out1>master:in1", "fxB:out2>master:in2"},
                  {"GUITAR", "PREVIOUS"},
                  {{1, 2}}},
        BoardCase{"one input after a mono pedal keeps its level",
                  kOutputStereo,
                  false,
                  {{1, kSourceGuitar}, {1, kSourcePrevious}},
                  {},
                  {"system:capture_1>fxA:in1", "fxA:out1>fxB:in1", "fxB:out1>master:in1", "fxB:out1>master:in2"},
                  {"GUITAR", "PREVIOUS"},
                  {{0, 1}, {1, 1}},
                  {1, 1}},
        BoardCase{"a muted guitar input cuts the mic branch off",
                  kOutputStereo,
                  true,
                  {{2, kSourceMic}, {2, kSourceGuitar}},
                  {},
                  {"system:capture_2>fxA:in1", "system:capture_2>fxA:in2", "fxB:out1>master:in1",
                   "fxB:out2>master:in2"},
                  {"MIC", "GUITAR"},
                  {}},
        BoardCase{"a muted guitar input on an empty board leaves only the mic",
                  kOutputStereo,
                  true,
                  {},
                  {},
                  {"system:capture_2>master:in1", "system:capture_2>master:in2"},
                  {},
                  {}},
        BoardCase{"a generator starts its own branch",
                  kOutputStereo,
                  false,
                  {{2, kSourceGuitar}, {0, kSourceNone}},
                  {},
                  {"system:capture_1>fxA:in1", "system:capture_1>fxA:in2", "fxA:out1>master:in1",
                   "fxA:out2>master:in2", "fxB:out1>master:in1", "fxB:out2>master:in2"},
                  {"GUITAR", "NONE"},
                  {}},
        BoardCase{"split: a guitar pedal goes left only",
                  kOutputSplit,
                  false,
                  {{2, kSourceGuitar}},
                  {},
                  {"system:capture_1>fxA:in1", "system:capture_1>fxA:in2", "fxA:out1>master:in1",
                   "fxA:out2>master:in1"},
                  {"GUITAR"},
                  {}},
        BoardCase{"split: a microphone pedal goes right, the guitar branch before it left",
                  kOutputSplit,
                  false,
                  {{2, kSourceGuitar}, {2, kSourceMic}},
                  {},
                  {"system:capture_1>fxA:in1", "system:capture_1>fxA:in2", "fxA:out1>master:in1",
                   "fxA:out2>master:in1", "system:capture_2>fxB:in1", "system:capture_2>fxB:in2",
                   "fxB:out1>master:in2", "fxB:out2>master:in2"},
                  {"GUITAR", "MIC"},
                  {}},
        BoardCase{"mono wires like stereo; the master sums",
                  kOutputMono,
                  false,
                  {{2, kSourceMic}, {1, kSourcePrevious}},
                  {},
                  {"system:capture_2>fxA:in1", "system:capture_2>fxA:in2", "fxA:out1>fxB:in1", "fxA:out2>fxB:in1",
                   "fxB:out1>master:in1", "fxB:out2>master:in2"},
                  {"MIC", "PREVIOUS"},
                  {{1, 2}}},
        // A pedal that only listens (a tuner): fed as its slot says, the
        // sound going on past it as if it were not there.
        BoardCase{"a listener after the last effect: the effect still reaches the master",
                  kOutputStereo,
                  false,
                  {{2, kSourceGuitar}, {1, kSourcePrevious}},
                  {},
                  {"system:capture_1>fxA:in1", "system:capture_1>fxA:in2", "fxA:out1>fxB:in1", "fxA:out2>fxB:in1",
                   "fxA:out1>master:in1", "fxA:out2>master:in2"},
                  {"GUITAR", "PREVIOUS"},
                  {{1, 2}},
                  {2, 0}},
        BoardCase{"a listener between two effects: the second takes the first's sound",
                  kOutputStereo,
                  false,
                  {{2, kSourceGuitar}, {1, kSourcePrevious}, {2, kSourcePrevious}},
                  {},
                  {"system:capture_1>fxA:in1", "system:capture_1>fxA:in2", "fxA:out1>fxB:in1", "fxA:out2>fxB:in1",
                   "fxA:out1>fxC:in1", "fxA:out2>fxC:in2", "fxC:out1>master:in1", "fxC:out2>master:in2"},
                  {"GUITAR", "PREVIOUS", "PREVIOUS"},
                  {},
                  {2, 0, 2}},
        BoardCase{"a listener first on the board: it and the next pedal take the guitar",
                  kOutputStereo,
                  false,
                  {{1, kSourcePrevious}, {2, kSourcePrevious}},
                  {},
                  {"system:capture_1>fxA:in1", "system:capture_1>fxB:in1", "system:capture_1>fxB:in2",
                   "fxB:out1>master:in1", "fxB:out2>master:in2"},
                  {"GUITAR", "GUITAR"},
                  {},
                  {0, 2}},
        BoardCase{"a listener on the microphone leaves the guitar branch running",
                  kOutputStereo,
                  false,
                  {{2, kSourceGuitar}, {2, kSourceMic}, {2, kSourcePrevious}},
                  {},
                  {"system:capture_1>fxA:in1", "system:capture_1>fxA:in2", "system:capture_2>fxB:in1",
                   "system:capture_2>fxB:in2", "fxA:out1>fxC:in1", "fxA:out2>fxC:in2", "fxC:out1>master:in1",
                   "fxC:out2>master:in2"},
                  {"GUITAR", "MIC", "PREVIOUS"},
                  {},
                  {2, 0, 2}},
        BoardCase{"a listener of the master mix hears the branches, which still reach the master",
                  kOutputStereo,
                  false,
                  {{2, kSourceGuitar}, {2, kSourceMic}, {1, kSourceMaster}},
                  {},
                  {"system:capture_1>fxA:in1", "system:capture_1>fxA:in2", "fxA:out1>master:in1",
                   "fxA:out2>master:in2", "fxA:out1>fxC:in1", "fxA:out2>fxC:in1", "system:capture_2>fxB:in1",
                   "system:capture_2>fxB:in2", "fxB:out1>fxC:in1", "fxB:out2>fxC:in1", "fxB:out1>master:in1",
                   "fxB:out2>master:in2"},
                  {"GUITAR", "MIC", "MASTER"},
                  {},
                  {2, 2, 0}},
        BoardCase{"split: a listener of the master mix hears the guitar branch on its left",
                  kOutputSplit,
                  false,
                  {{2, kSourceGuitar}, {2, kSourceMic}, {2, kSourceMaster}},
                  {},
                  {"system:capture_1>fxA:in1", "system:capture_1>fxA:in2", "fxA:out1>master:in1",
                   "fxA:out2>master:in1", "fxA:out1>fxC:in1", "fxA:out2>fxC:in1", "system:capture_2>fxB:in1",
                   "system:capture_2>fxB:in2", "fxB:out1>fxC:in1", "fxB:out2>fxC:in2", "fxB:out1>master:in2",
                   "fxB:out2>master:in2"},
                  {"GUITAR", "MIC", "MASTER"},
                  {},
                  {2, 2, 0}},
        BoardCase{"a muted guitar input still reaches a listener, and only the mic is heard",
                  kOutputStereo,
                  true,
                  {{1, kSourceGuitar}},
                  {},
                  {"system:capture_1>fxA:in1", "system:capture_2>master:in1", "system:capture_2>master:in2"},
                  {"GUITAR"},
                  {},
                  {0}},
        BoardCase{"a clone next to its original is wired once",
                  kOutputStereo,
                  false,
                  {{2, kSourceGuitar}, {2, kSourcePrevious}},
                  {-1, 0},
                  {"system:capture_1>fxA:in1", "system:capture_1>fxA:in2", "fxA:out1>master:in1",
                   "fxA:out2>master:in2"},
                  {"GUITAR", "-"},
                  {}}),
    [](const auto& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace kelvo::test
