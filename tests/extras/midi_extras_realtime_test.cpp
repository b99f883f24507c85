// The tap tempo's and the splitter's JACK threads allocate nothing and make
// no call that can block them, through everything they do with MIDI: this
// binary replaces the allocator and the blocking calls with counting ones.
#include <jack/jack.h>
#include <jack/thread.h>
#include <libxml/tree.h>

#include "extras/splitter/zonara.h"
#include "tests/extras/midi_clients.h"
#include "tests/extras/module_fixture.h"
#include "tests/support/allocation_counter.h"

namespace kelvo::test {
namespace {

class MidiRealtime : public ModuleTest {
 protected:
  void TearDown() override {
    keys.close();
    ModuleTest::TearDown();
  }
  // `name` in slot 0, switched on, with "keys" playing into it; its
  // thread watched from here on.
  Pedal* loadWatched(const std::string& name) {
    Pedal* p = load(name);
    if (p == nullptr || !keys.open("keys") || !keys.connect(std::string(p->clientName) + ":midi-in")) return nullptr;
    {
      GdkLock gdk;
      chainSetPedalActive(chain, 0, 1);
    }
    jack_client_t* client = reinterpret_cast<ExtraPedal*>(p)->jackClient;
    if (client == nullptr) return nullptr;
    watchAllocations(jack_client_thread_id(client));
    return p;
  }
  static void expectNothingSeen() {
    stopWatchingAllocations();
    EXPECT_EQ(allocationsSeen(), 0);
    EXPECT_EQ(blockingCallsSeen(), 0) << blockingCallsNamed();
  }
  MidiSender keys;
};

TEST_F(MidiRealtime, TheSplittersThreadNeitherAllocatesNorBlocks) {
  Pedal* p = loadWatched("extra:Zonara/Zonara.ex");
  ASSERT_NE(p, nullptr);
  std::vector<TimedMidi> chord;
  for (unsigned char n : {60, 64, 67, 72}) chord.push_back({n, {0x90, n, 100}});
  chord.push_back({100, {0xE0, 0, 0x40}});
  chord.push_back({101, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}});
  std::vector<TimedMidi> off;
  for (unsigned char n : {60, 64, 67, 72}) off.push_back({n, {0x80, n, 0}});
  ASSERT_NE(keys.send(chord), 0u);
  ASSERT_NE(keys.send({{0, {0xB0, 64, 127}}}), 0u);
  ASSERT_NE(keys.send(off), 0u);
  ASSERT_NE(keys.send({{0, {0xB0, 64, 0}}}), 0u);
  // Zones changed while it plays: a new set handed over.
  xmlNode* element = xmlNewNode(nullptr, reinterpret_cast<const xmlChar*>("UserProgram"));
  xmlNode* zone = xmlNewChild(element, nullptr, reinterpret_cast<const xmlChar*>("Zone"), nullptr);
  xmlNewProp(zone, reinterpret_cast<const xmlChar*>("index"), reinterpret_cast<const xmlChar*>("0"));
  xmlNewProp(zone, reinterpret_cast<const xmlChar*>("transpose"), reinterpret_cast<const xmlChar*>("36"));
  pedalLoadDefaultProgramFromXML(p, element);
  xmlFreeNode(element);
  ASSERT_NE(keys.send(chord), 0u);
  ASSERT_NE(keys.send(off), 0u);
  // A note learnt, and the notes silenced when it goes off.
  zonara::splitterOf(p).learningCell = 1;
  ASSERT_NE(keys.send({{5, {0x90, 70, 1}}}), 0u);
  zonara::splitterOf(p).learningCell = zonara::kNoLearning;
  {
    GdkLock gdk;
    pedalSetActive(p, 0);
  }
  ASSERT_NE(keys.send(chord), 0u);
  ASSERT_NE(keys.send({}), 0u);
  expectNothingSeen();
}

TEST_F(MidiRealtime, TheTapTemposThreadNeitherAllocatesNorBlocks) {
  ASSERT_NE(loadWatched("extra:Tikka/Tikka.ex"), nullptr);
  for (const std::vector<unsigned char>& message :
       {std::vector<unsigned char>{0xF0, 0x7F, 0x7F, 0x06, 0x02, 0xF7}, {0xFC}, {0xFA}, {0xF8},
        {0xF0, 0x7F, 0x7F, 0x06, 0x01, 0xF7}, {0xFB}, {0xFC}}) {
    ASSERT_NE(keys.send({{7, message}}), 0u);
    ASSERT_NE(keys.send({}), 0u);
  }
  expectNothingSeen();
}

}  // namespace
}  // namespace kelvo::test
