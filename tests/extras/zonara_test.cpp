// The MIDI splitter loaded into a real chain on a private server: MIDI
// played into "midi-in" through a real JACK port, everything its six
// outputs send recorded by another client in the same period, at the
// frame it was sent at; its programs in their file, its zones in the
// board, and a server that will not have it.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>

#include "extras/splitter/zonara.h"
#include "host/storage/user_programs.h"
#include "tests/extras/midi_clients.h"
#include "tests/extras/module_fixture.h"

namespace kelvo::test {
namespace {

// The name the host loads modules by: the prefix "extra:", then the module's folder below the
// extras folder and the library file inside it.
const std::string kZonara = "extra:Zonara/Zonara.ex";
// The order counts: the recorder numbers its inputs as kHeard lists them, and play() uses that
// number as an index into this table, so both lists must begin with the same six names in the same
// order.
const std::vector<std::string> kOutputs = {"1", "2", "3", "4", "ALL", "BASS"};
// The recorder hears the outputs and, last, what was played in.
const std::vector<std::string> kHeard = {"1", "2", "3", "4", "ALL", "BASS", "sent"};
// The place of "sent" in kHeard, after the six outputs. It is no valid index into kOutputs, so
// events with this input have to be sorted out before a name is looked up.
const int kSent = 6;

// An event as the tables write it: "<offset>:<bytes in hex>".
std::string shown(jack_nframes_t offset, const std::vector<unsigned char>& bytes) {
  // Offset 17 with the bytes 0x91, 60, 100 becomes "17:91 3C 64", so a failed comparison can be
  // read as MIDI.
  std::string text = std::to_string(offset) + ":";
  // Room for the longest piece, a space and two digits such as " 3C", and the closing zero.
  char hex[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : " %02X", bytes[i]);
    text += hex;
  }
  return text;
}
using Heard = std::map<std::string, std::vector<std::string>>;

// libxml2 takes its strings as unsigned char. This casts and copies nothing, so the text has to
// live until the call that uses it returns.
const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// One zone with the numbers the module's XML uses. The channel counts from 0, so 1 is MIDI channel
// 2, and a lower note above the upper one, such as 127 to 0, makes a zone that takes no note.
struct ZoneRow {
  int channel, lower, upper, transpose;
};

// A board slot's "UserProgram" with these zones, as a board load gives it.
xmlNode* zonesElement(const std::vector<ZoneRow>& rows) {
  // The element belongs to no document, so freeing a document will not release it: whoever calls
  // this must free the node.
  xmlNode* element = xmlNewNode(nullptr, X("UserProgram"));
  // Stays 4 however many rows are given. A program in the module's file that lacks this attribute
  // is not taken, as a test below shows.
  xmlNewProp(element, X("num_zones"), X("4"));
  for (std::size_t z = 0; z < rows.size(); ++z) {
    xmlNode* zone = xmlNewChild(element, nullptr, X("Zone"), X(""));
    const ZoneRow& r = rows[z];
    // The first pair spells out its type and the braces after it take theirs from that. The cast
    // keeps the value an int like the others; with a std::size_t there the int members would not
    // fit the list.
    for (const auto& [name, value] : {std::pair{"index", static_cast<int>(z)}, {"out_channel", r.channel},
                                      {"split_lower", r.lower}, {"split_upper", r.upper}, {"transpose", r.transpose},
                                      {"program_change", 0}})
      xmlNewProp(zone, X(name), X(std::to_string(value).c_str()));
  }
  return element;
}

// One period played in, and what the outputs watched send in it.
struct Step {
  // Names the step in the trace of a failed check. Steps run on one pedal without a reset, so
  // notes held in one step still count in the next.
  const char* what;
  std::vector<TimedMidi> in;
  Heard out;
};

// The fixture for tests that play the module: loadWired() puts it between the two clients, then
// play() sends one period and collects the answer. Tests that only need programs or a failed load
// call load() and leave the clients closed.
class ZonaraTest : public ModuleTest {
 protected:
  // The members' destructors run only after TearDown has returned, which would be too late for the
  // clients, so they are closed here by hand.
  void TearDown() override {
    keys.close();  // before the server goes
    ears.close();
    ModuleTest::TearDown();
  }
  // Reaches past the host's record into the module's own state. The result is a reference and
  // follows later changes, so a test that wants a snapshot has to copy from it.
  static zonara::Splitter& state(Pedal* p) { return zonara::splitterOf(p); }

  // The splitter in slot 0, switched on, played by "keys" and heard by "ears".
  Pedal* loadWired() {
    Pedal* p = load(kZonara);
    // The order matters, as each step needs the one before: a client must be open before it can be
    // connected, and "ears:sent" exists only once the recorder is open. Linking "keys" to it as
    // well lets the recorder see what was played beside what came out.
    if (p == nullptr || !keys.open("keys") || !keys.connect(std::string(p->clientName) + ":midi-in") ||
        !ears.open("ears", kHeard) || !keys.connect("ears:sent"))
      return nullptr;
    {
      // The lock is given back before the outputs are connected; it covers just the call that
      // switches the pedal on.
      GdkLock gdk;
      chainSetPedalActive(chain, 0, 1);
    }
    // Joins outputs and recorder inputs of the same name. A failed connection ends in nullptr,
    // which the tests assert on before they play.
    for (const std::string& output : kOutputs)
      if (!ears.connect(std::string(p->clientName) + ":" + output, output)) return nullptr;
    return p;
  }
  // What the outputs sent in the period that carried `period`, by output,
  // at their offsets in it; nothing may come in another period.
  Heard play(const std::vector<TimedMidi>& period) {
    // Taken before sending, so that events from earlier periods stay out of the result.
    const std::size_t from = ears.mark();
    EXPECT_NE(keys.send(period), 0u);
    // Waits for the played events to come back on "sent", which marks the period they travelled
    // in.
    EXPECT_TRUE(ears.heard("sent", period.size(), from));
    // Two further periods go by before the record is read, so an event the module sends late is
    // caught by the check on its period instead of being missed.
    EXPECT_TRUE(ears.heardPeriods(2));
    std::uint64_t call = 0;
    // Finds the number of the period that carried the input. The events were sent together, so
    // whichever of them is read last gives the same number.
    for (const HeardMidi& e : ears.since(from))
      if (e.input == kSent) call = e.call;
    Heard heard;
    for (const HeardMidi& e : ears.since(from)) {
      // Must come before the lookup below, since kOutputs has no entry for this input.
      if (e.input == kSent) continue;
      EXPECT_EQ(e.call, call) << "heard in another period than it was played";
      // An output gets an entry with its first event. One that sent nothing is absent from the
      // map, which is why a bare Heard{} stands for silence everywhere.
      heard[kOutputs[static_cast<std::size_t>(e.input)]].push_back(shown(e.offset, e.bytes));
    }
    return heard;
  }
  // Sets zones the way a board load does, through the pedal's own XML entry, so the tests also
  // cover that reading. The element is freed straight after the call, and nothing may point into
  // it later.
  static void setZones(Pedal* p, const std::vector<ZoneRow>& rows) {
    xmlNode* element = zonesElement(rows);
    pedalLoadDefaultProgramFromXML(p, element);
    xmlFreeNode(element);
  }
  // Plays the steps in order and compares the watched outputs alone. Within those the match is
  // exact: an output missing from a step's table must have been silent.
  void playSteps(const std::vector<Step>& steps, const std::set<std::string>& watched = {"1", "2", "3", "4", "ALL", "BASS"}) {
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      Heard kept;
      for (const auto& [output, events] : play(step.in))
        if (watched.count(output) != 0) kept[output] = events;
      EXPECT_EQ(kept, step.out);
    }
  }

  // Both clients are opened by loadWired(). TearDown closes them even for tests that never opened
  // them.
  MidiSender keys;
  MidiRecorder ears;
};

// A note goes to ALL once for each zone that takes it, in zone order, while pitch bend and
// controllers go there a single time. The first step shows the difference: four default zones take
// note 60, so ALL carries four equal events in one frame.
TEST_F(ZonaraTest, NotesGoToTheirZonesMovedAndEverythingElseToAll) {
  Pedal* p = loadWired();
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->clientName, "Zonara");
  // Played as 0x90 and heard as 0x91: the zone's channel, 1 by default, replaces the one the note
  // came in on.
  const std::string n60 = "17:91 3C 64";
  // BASS is watched in this step too, and has to stay silent because one note makes no chord.
  playSteps({{"default zones: every zone, on MIDI channel 2",
              {{17, {0x90, 60, 100}}},
              {{"1", {n60}}, {"2", {n60}}, {"3", {n60}}, {"4", {n60}}, {"ALL", {n60, n60, n60, n60}}}}});

  // Zone 1 up to B4 an octave up on channel 1, zone 2 from C5, zone 3 the
  // top notes two octaves up on channel 3, zone 4 empty.
  setZones(p, {{0, 0, 59, 12}, {1, 60, 127, 0}, {2, 100, 127, 24}, {3, 127, 0, 0}});
  // Worked from the zones above: 48 + 12 = 60 (3C), 103 + 24 = 127 (7F), and 104 + 24 = 128 is no
  // MIDI note. In the last step 40 + 12 = 52 (34), and 80 reaches zone 2 alone because zone 3
  // starts at 100. The event at frame 127 needs a period of at least 128 frames.
  const std::vector<Step> steps = {
      {"48 to zone 1 as 60", {{5, {0x90, 48, 80}}}, {{"1", {"5:90 3C 50"}}, {"ALL", {"5:90 3C 50"}}}},
      {"72 to zone 2 as it is", {{9, {0x91, 72, 64}}}, {{"2", {"9:91 48 40"}}, {"ALL", {"9:91 48 40"}}}},
      {"103 to zones 2 and 3: 127 at the top",
       {{3, {0x90, 103, 1}}},
       {{"2", {"3:91 67 01"}}, {"3", {"3:92 7F 01"}}, {"ALL", {"3:91 67 01", "3:92 7F 01"}}}},
      {"104 would be 128 in zone 3: dropped there", {{3, {0x90, 104, 1}}}, {{"2", {"3:91 68 01"}}, {"ALL", {"3:91 68 01"}}}},
      {"a note off follows its zone", {{0, {0x80, 48, 0}}}, {{"1", {"0:80 3C 00"}}, {"ALL", {"0:80 3C 00"}}}},
      {"pitch bend unchanged to every zone",
       {{64, {0xE0, 0x00, 0x40}}},
       {{"1", {"64:E0 00 40"}}, {"2", {"64:E0 00 40"}}, {"3", {"64:E0 00 40"}}, {"4", {"64:E0 00 40"}},
        {"ALL", {"64:E0 00 40"}}}},
      {"a period of several, each at its frame",
       {{0, {0x90, 40, 90}}, {50, {0xB0, 1, 7}}, {127, {0x90, 80, 90}}},
       {{"1", {"0:90 34 5A", "50:B0 01 07"}},
        {"2", {"50:B0 01 07", "127:91 50 5A"}},
        {"3", {"50:B0 01 07"}},
        {"4", {"50:B0 01 07"}},
        {"ALL", {"0:90 34 5A", "50:B0 01 07", "127:91 50 5A"}}}},
  };
  playSteps(steps, {"1", "2", "3", "4", "ALL"});  // the held notes make chords: the bass has its own test
  // A lost event would look like silence in the tables, so the recorder must not have dropped one.
  EXPECT_EQ(ears.dropped(), 0u);
}

// The bass sounds on channel 1 whatever the zones say, and is ended by a note on with velocity 0.
// Its pitch keeps the name of the chord's lowest note but moves between 36 and 48: 60 goes out as
// 36, 52 as 40 and 1 as 37, while 48 stays 48.
TEST_F(ZonaraTest, TheLowestNoteOfAChordIsTheBassAndTheSustainPedalHoldsIt) {
  Pedal* p = loadWired();
  ASSERT_NE(p, nullptr);
  // The notes start one frame apart, so a three-note chord is complete at frame 2. The tables
  // still expect the bass at frame 0: it is placed at the start of the period. With velocity 0 the
  // same events count as note offs.
  auto hold = [](std::initializer_list<int> notes, int velocity = 100) {
    std::vector<TimedMidi> period;
    jack_nframes_t at = 0;
    for (int n : notes)
      period.push_back({at++, {0x90, static_cast<unsigned char>(n), static_cast<unsigned char>(velocity)}});
    return period;
  };
  // Real note offs, together at frame 10; the bass off that follows is again expected at frame 0.
  auto release = [](std::initializer_list<int> notes) {
    std::vector<TimedMidi> period;
    for (int n : notes) period.push_back({10, {0x80, static_cast<unsigned char>(n), 0}});
    return period;
  };
  // What is held carries from row to row. After "two notes are no chord" 60 and 64 are down, so 48
  // completes a chord and is its lowest note. Under the pedal 62, 65 and 69 join and the old three
  // leave without a sound on BASS; lifting it ends 48 first and then starts 38 for the chord still
  // held.
  const std::vector<Step> steps = {
      {"C E G: C as 36", hold({60, 64, 67}), {{"BASS", {"0:90 24 64"}}}},
      {"G let go, C held: still 36", release({67}), {}},
      {"C let go: 36 off", release({60}), {{"BASS", {"0:90 24 00"}}}},
      {"E let go", release({64}), {}},
      {"E G B: E as 40", hold({52, 55, 59}, 70), {{"BASS", {"0:90 28 46"}}}},
      {"let go", release({52, 55, 59}), {{"BASS", {"0:90 28 00"}}}},
      {"1 5 8: 37", hold({1, 5, 8}), {{"BASS", {"0:90 25 64"}}}},
      {"let go by velocity 0", hold({1, 5, 8}, 0), {{"BASS", {"0:90 25 00"}}}},
      {"two notes are no chord", hold({60, 64}), {}},
      {"a third note from below: the lowest, 48 as 48", hold({48}), {{"BASS", {"0:90 30 64"}}}},
      {"the sustain pedal down", {{0, {0xB0, 64, 127}}}, {}},
      {"a new chord under the pedal: the bass holds", hold({62, 65, 69}), {}},
      {"the chord gone under the pedal", release({48, 60, 64}), {}},
      {"the pedal up: the new chord's D as 38", {{0, {0xB0, 64, 0}}}, {{"BASS", {"0:90 30 00", "0:90 26 64"}}}},
  };
  playSteps(steps, {"BASS"});
}

// The four zones get different channels, so that each output's message can be told apart.
TEST_F(ZonaraTest, SwitchedOffItSilencesEveryOutputOnceAndPassesNothing) {
  Pedal* p = loadWired();
  ASSERT_NE(p, nullptr);
  // These channels appear in the expected bytes: 0xB0 with 5 gives B5, with 9 gives B9 and with 15
  // gives BF.
  setZones(p, {{0, 0, 127, 0}, {5, 0, 127, 0}, {9, 0, 127, 0}, {15, 0, 127, 0}});
  {
    GdkLock gdk;
    pedalSetActive(p, 1);
  }
  // The mark comes before the switch, since the closing messages may leave in a period earlier
  // than the note below. That is also why play() is not used here: it demands that everything
  // falls in the period played.
  const std::size_t from = ears.mark();
  {
    GdkLock gdk;
    pedalSetActive(p, 0);
  }
  EXPECT_EQ(p->ledState, 0);
  // Played while the pedal is off. The note must not turn up, but its return on "sent" shows that
  // the module's periods went on.
  ASSERT_NE(keys.send({{3, {0x90, 60, 100}}}), 0u);
  ASSERT_TRUE(ears.heard("sent", 1, from));
  ASSERT_TRUE(ears.heardPeriods(2));
  // Grouped by output without regard to the period, unlike play().
  std::map<std::string, std::vector<std::string>> bytes;
  for (const HeardMidi& e : ears.since(from))
    if (e.input != kSent) bytes[kOutputs[static_cast<std::size_t>(e.input)]].push_back(shown(e.offset, e.bytes));
  std::vector<std::string> everyChannel;
  char text[16];
  // ALL has to silence sixteen channels in order, from "0:B0 7B 00" to "0:BF 7B 00"; 7B is
  // controller 123, all notes off.
  for (int channel = 0; channel < 16; ++channel) {
    std::snprintf(text, sizeof text, "0:%02X 7B 00", 0xB0 | channel);
    everyChannel.push_back(text);
  }
  EXPECT_EQ(bytes, (Heard{{"1", {"0:B0 7B 00"}},
                          {"2", {"0:B5 7B 00"}},
                          {"3", {"0:B9 7B 00"}},
                          {"4", {"0:BF 7B 00"}},
                          {"ALL", everyChannel},
                          {"BASS", {"0:B0 7B 00"}}}))
      << "all notes off, once, and not the note";
  // A further period stays empty, so the closing messages are not repeated, and events that are
  // not notes are held back as well.
  EXPECT_EQ(play({{0, {0xE0, 0, 0x40}}}), Heard{}) << "nothing passes while off";
  {
    GdkLock gdk;
    pedalSetActive(p, 1);
  }
  // Counts the map's key, not the events: 1 says that ALL sent something, though four zones take
  // this note.
  EXPECT_EQ(play({{1, {0x90, 60, 1}}}).count("ALL"), 1u) << "on again";
}

// Needs no wiring, because programs work without MIDI. Pad is saved at position 5 before Lead at
// position 2, so the order of saving and the order of positions differ and the checks can tell
// which of them is used.
TEST_F(ZonaraTest, ProgramsLiveInTheirFileAndABoardFindsThemByTheirPosition) {
  Pedal* p = load(kZonara);
  ASSERT_NE(p, nullptr);
  const std::string file = env.home().appPrefix() + "/user/Zonara.prg";
  ASSERT_TRUE(std::filesystem::exists(file)) << "made with its root at the first load";
  setZones(p, {{4, 10, 20, -3}, {1, 0, 127, 0}, {1, 0, 127, 0}, {1, 0, 127, 0}});
  {
    GdkLock gdk;
    chainSaveUserProgram(chain, 0, 5, "Pad");
  }
  setZones(p, {{7, 30, 40, 36}, {1, 0, 127, 0}, {1, 0, 127, 0}, {1, 0, 127, 0}});
  {
    GdkLock gdk;
    chainSaveUserProgram(chain, 0, 2, "Lead");
  }
  EXPECT_EQ(*p->userProgramCount, 2);
  EXPECT_EQ(p->programListIndex, 0) << "Lead, at position 2, is first in the list";
  EXPECT_EQ(p->edited, 0);
  EXPECT_EQ(pedalList(p), (std::vector<std::string>{"Lead", "Pad"}));
  EXPECT_EQ(pedalGetUserProgramIDFromListIndex(p, 1), 5) << "a program's identifier is its position";
  {
    GdkLock gdk;
    // The refused save must leave the count as it was.
    chainSaveUserProgram(chain, 0, 99, "Nowhere");  // no such position
  }
  EXPECT_EQ(*p->userProgramCount, 2);

  // The file as it is written.
  xmlDocPtr doc = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NOBLANKS);
  ASSERT_NE(doc, nullptr);
  xmlNode* root = xmlDocGetRootElement(doc);
  EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "VuvuVereraro");
  std::vector<std::string> programs;
  // Relies on the parser having dropped blank text nodes; otherwise the white space between the
  // elements would be walked as programs too.
  for (xmlNode* program = root->children; program != nullptr; program = program->next) {
    std::string line;
    // libxml2 keeps an attribute's value in a text node below it, and the attributes in file
    // order, so the comparison fixes their order as well.
    for (xmlAttr* a = program->properties; a != nullptr; a = a->next)
      line += std::string(reinterpret_cast<const char*>(a->name)) + "=" +
              reinterpret_cast<const char*>(a->children->content) + " ";
    // Looks at the first zone of a program only, the one the test gave values of its own.
    xmlNode* zone = program->children;
    for (xmlAttr* a = zone->properties; a != nullptr; a = a->next)
      line += std::string(reinterpret_cast<const char*>(a->name)) + "=" +
              reinterpret_cast<const char*>(a->children->content) + " ";
    programs.push_back(line);
  }
  // The lines hold copies of the text, so the document can go before they are compared.
  xmlFreeDoc(doc);
  // In the file Pad stands before Lead, as they were saved, while the list above has them by
  // position.
  EXPECT_EQ(programs,
            (std::vector<std::string>{
                "name=Pad index=5 num_zones=4 index=0 out_channel=4 split_lower=10 split_upper=20 transpose=-3 "
                "program_change=0 ",
                "name=Lead index=2 num_zones=4 index=0 out_channel=7 split_lower=30 split_upper=40 transpose=36 "
                "program_change=0 "}));

  // Choosing by list index puts a program's zones in place; an index the
  // list does not have changes nothing.
  EXPECT_EQ(pedalSetProgramFromListIndex(p, 1), 1);
  // List index 1 is Pad, whose first zone was saved with channel 4.
  EXPECT_EQ(state(p).zones.zones[0].outChannel, 4);
  EXPECT_EQ(p->userProgramId, 5);
  // Two programs have the list indexes 0 and 1, so 2 is the first one past the end.
  EXPECT_EQ(pedalSetProgramFromListIndex(p, 2), 0);
  EXPECT_EQ(pedalSetProgramFromListIndex(p, -1), 0);
  EXPECT_EQ(state(p).zones.zones[0].outChannel, 4);

  // The board keeps the current zones in the slot; loading them back.
  xmlNode* slot = xmlNewNode(nullptr, X("Slot"));
  pedalSaveDefaultProgramToXML(p, slot);
  setZones(p, {{1, 0, 127, 0}, {1, 0, 127, 0}, {1, 0, 127, 0}, {1, 0, 127, 0}});
  // The save hung its element below the slot, and that child is what gets loaded. The zones were
  // overwritten in between with a transposition of 0, so the -3 checked below can only come from
  // the slot.
  pedalLoadDefaultProgramFromXML(p, slot->children);
  xmlFreeNode(slot);
  EXPECT_EQ(state(p).zones.zones[0].transpose, -3);

  // A second load reads the file back.
  ASSERT_EQ(chainLoadPedal(chain, nullptr, 0), 0);
  // Clearing the slot destroyed the old pedal, so the pointer has to be replaced before it is used
  // again.
  p = load(kZonara);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(pedalList(p), (std::vector<std::string>{"Lead", "Pad"}));
  EXPECT_EQ(pedalGetUserProgramListIndexFromID(p, 5), 1);
  EXPECT_EQ(pedalSetProgramFromListIndex(p, 0), 1);
  EXPECT_EQ(state(p).zones.zones[0].splitUpper, 40);
}

// Bad values are judged one by one, not by the whole program. "Half" stays in the list with its
// valid upper note of 50, while its channel, lower note and transposition fall back to 1, 0 and 0;
// the other three programs are left out entirely.
TEST_F(ZonaraTest, AFileWithIndexesOutOfRangeKeepsOnlyWhatFits) {
  // The module reads its programs while loading, so folder and file must be there before load().
  std::filesystem::create_directories(env.home().appPrefix() + "/user");
  env.home().writeFile(env.home().appPrefix() + "/user/Zonara.prg", R"(<?xml version="1.0"?>
<VuvuVereraro>
  <UserProgram name="Far" index="64" num_zones="4"/>
  <UserProgram name="Below" index="-1" num_zones="4"/>
  <UserProgram name="No zones count" index="3"/>
  <UserProgram name="Half" index="1" num_zones="4">
    <Zone index="0" out_channel="20" split_lower="-5" split_upper="50" transpose="99"/>
    <Zone index="-1" out_channel="2"/>
    <Zone index="7" out_channel="3"/>
  </UserProgram>
</VuvuVereraro>
)");
  Pedal* p = load(kZonara);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(pedalList(p), std::vector<std::string>{"Half"});
  ASSERT_EQ(pedalSetProgramFromListIndex(p, 0), 1);
  const zonara::ZoneSet zones = state(p).zones;
  EXPECT_EQ(zones.zones[0].splitUpper, 50);
  EXPECT_EQ(zones.zones[0].outChannel, 1) << "20 is no channel: the default stays";
  EXPECT_EQ(zones.zones[0].splitLower, 0);
  EXPECT_EQ(zones.zones[0].transpose, 0);
  // The elements with index -1 and 7 name no zone, so their channels 2 and 3 must not show up
  // anywhere.
  for (int z = 1; z < 4; ++z) EXPECT_EQ(zones.zones[static_cast<std::size_t>(z)].outChannel, 1) << "zones missing: defaults";
}

TEST_F(ZonaraTest, AnUnreadableFileLeavesTheDefaultsAndSavesNothing) {
  std::filesystem::create_directories(env.home().appPrefix() + "/user");
  const std::string file = env.home().appPrefix() + "/user/Zonara.prg";
  env.home().writeFile(file, "<VuvuVereraro><UserProgram");
  Pedal* p = load(kZonara);
  ASSERT_NE(p, nullptr);
  // Without a parsed document there is nothing to add a program to, so the save below must neither
  // count one nor touch the file.
  EXPECT_EQ(p->programDoc, nullptr);
  {
    GdkLock gdk;
    chainSaveUserProgram(chain, 0, 0, "Lost");
  }
  EXPECT_EQ(*p->userProgramCount, 0);
  EXPECT_EQ(readFile(file), "<VuvuVereraro><UserProgram") << "the file is left as it was";
}

TEST_F(ZonaraTest, AServerThatRefusesLeavesItWithoutMidiAndWorking) {
  // The variable has to be set at this point, as a std::string cannot be made from a null pointer.
  const std::string server = getenv("JACK_DEFAULT_SERVER");
  setenv("JACK_DEFAULT_SERVER", "no-such-server", 1);
  Pedal* p = load(kZonara);
  // Put back before the first assertion, so that a failure here does not leave the wrong server
  // name to later tests.
  setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<ExtraPedal*>(p)->jackClient, nullptr);
  EXPECT_EQ(state(p).ports.midiIn, nullptr);
  setZones(p, {{2, 0, 10, 0}, {1, 0, 127, 0}, {1, 0, 127, 0}, {1, 0, 127, 0}});
  {
    // Switching off normally sends a closing message on the outputs. Here there is no client to
    // send it, and the calls must still come through.
    GdkLock gdk;
    chainSaveUserProgram(chain, 0, 0, "Still");
    pedalSetActive(p, 0);
    pedalSetActive(p, 1);
  }
  EXPECT_EQ(pedalList(p), std::vector<std::string>{"Still"});
}

// The same fixture with the host's window, for tests of the editor page and the edit view. Cells
// are counted across the zones: zone times 4 plus the column, in the order lower note, upper note,
// transposition, channel.
class ZonaraPages : public ZonaraTest {
 protected:
  bool withWindow() const override { return true; }
  static std::vector<std::string> cellTexts(Pedal* p) {
    std::vector<std::string> texts;
    for (GtkWidget* b : state(p).table.buttons) texts.push_back(label(b));
    return texts;
  }
  // Gives the first pressed cell, or -1 when none is.
  static int pressedCell(Pedal* p) {
    GdkLock gdk;
    const auto& buttons = state(p).table.buttons;
    for (std::size_t i = 0; i < buttons.size(); ++i)
      if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(buttons[i]))) return static_cast<int>(i);
    return -1;
  }
  // Moves one cell per press with the editor's own buttons. The cell must lie between 0 and 15: at
  // either end a press moves nothing, and the loop would never finish.
  static void pressTo(Pedal* p, int cell) {
    while (state(p).selectedCell < cell) editorButton(p, 1, 0);
    while (state(p).selectedCell > cell) editorButton(p, 0, 0);
  }
  // A released value of 0 is the press and 1 the release; the module answers differently to the
  // two.
  static int editButton(Pedal* p, int button, int released) {
    GdkLock gdk;
    return pedalEditButtonHandler(p, button, released);
  }
};

TEST_F(ZonaraPages, TheEditorSetsTheZonesWithinTheirRanges) {
  Pedal* p = loadWired();
  ASSERT_NE(p, nullptr);
  openEditor(p);
  EXPECT_STREQ(gtk_label_get_text(lbPage), "MIDI SPLITTER");
  EXPECT_EQ(label(butFunc[3]), "BACK");
  EXPECT_EQ(gtk_image_get_pixbuf(GTK_IMAGE(butFuncImage[0])), pixbuf[2]) << "the skin's \"left\"";
  EXPECT_EQ(gtk_image_get_pixbuf(GTK_IMAGE(butFuncImage[1])), pixbuf[3]) << "the skin's \"right\"";
  for (int b = 0; b < 5; ++b) EXPECT_EQ(editorButtonAction(p, b), (std::vector<int>{1, 1, 1, 3, 2})[b]) << b;
  // The defaults as the page shows them. Note 0 is C0, so 127 = 10 * 12 + 7 is G10, and channels
  // are shown one higher than stored.
  const std::vector<std::string> zone = {"C0", "G10", "0", "2"};
  std::vector<std::string> all;
  for (int z = 0; z < 4; ++z) all.insert(all.end(), zone.begin(), zone.end());
  EXPECT_EQ(cellTexts(p), all);
  EXPECT_EQ(pressedCell(p), 0);
  ASSERT_TRUE(keepWindow("zonara_editor"));

  // Cells forward and back; before the first the press is the host's.
  EXPECT_EQ(editorButton(p, 0, 0), 0);
  EXPECT_EQ(editorButton(p, 1, 0), 1);
  EXPECT_EQ(editorButton(p, 1, 1), 0) << "a release is the host's";
  EXPECT_EQ(pressedCell(p), 1);
  // A turn of the dial, whether it changed the value (1) or met the end of the range (0), and the
  // cell's text after it. The turns build on each other and cannot be reordered.
  struct Turn {
    int cell;
    int step;
    int result;
    const char* text;
  };
  // Cell 1 goes from 127 by -67 to 60, which is C5. Cell 2 goes from 0 to -36 and then by 72 to
  // 36, the two ends of its range. Cell 15 is the last zone's channel, where 1 - 1 = 0 is shown as
  // "1".
  const Turn turns[] = {
      {1, 1, 0, "G10"},     // 127 is the top note
      {1, -67, 1, "C5"},    // 60
      {2, -36, 1, "-36"},
      {2, -1, 0, "-36"},
      {2, 72, 1, "36"},
      {2, 1, 0, "36"},
      {3, 14, 1, "16"},     // channel 16, value 15
      {3, 1, 0, "16"},
      {15, -1, 1, "1"},
      {15, -1, 0, "1"},
  };
  for (const Turn& t : turns) {
    SCOPED_TRACE(testing::Message() << "cell " << t.cell << " by " << t.step);
    pressTo(p, t.cell);
    EXPECT_EQ(editorDial(p, t.step), t.result);
    EXPECT_EQ(cellTexts(p)[static_cast<std::size_t>(t.cell)], t.text);
  }
  EXPECT_EQ(editorButton(p, 1, 0), 1) << "past the last cell the press is used, nothing moves";
  EXPECT_EQ(pressedCell(p), 15);
  EXPECT_EQ(p->edited, 1);
  // What the dial set is what plays: zone 1 up to C5, three octaves up, on
  // channel 16.
  EXPECT_EQ(play({{2, {0x90, 59, 9}}})["1"], std::vector<std::string>{"2:9F 5F 09"});
  // Asking the map for an output that sent nothing adds an empty list, which is what this compares
  // with.
  EXPECT_EQ(play({{2, {0x90, 61, 9}}})["1"], std::vector<std::string>{}) << "above zone 1 now";
  ASSERT_TRUE(keepWindow("zonara_editor_changed"));
  closeEditor(p);
  // A cell left learning after the editor has closed would make the next played note set a split
  // instead of sounding.
  EXPECT_EQ(state(p).learningCell.load(), zonara::kNoLearning);
}

// Shows both sides of learning: the value is set from the played MIDI, while the label follows
// later from the main loop and has to be waited for.
TEST_F(ZonaraPages, WithANoteCellChosenAPlayedNoteSetsTheSplitAndSoundsNowhere) {
  Pedal* p = loadWired();
  ASSERT_NE(p, nullptr);
  openEditor(p);
  pressTo(p, 2 * 4 + 1);  // zone 3's upper note
  EXPECT_EQ(play({{40, {0x90, 70, 100}}}), Heard{}) << "learnt, not played";
  ASSERT_TRUE(within([&] { return cellTexts(p)[9] == "A#5"; })) << "the label, from the main loop";
  EXPECT_EQ(state(p).zones.zones[2].splitUpper, 70);
  EXPECT_EQ(p->edited, 1);
  // The note off is learnt the same and sounds nowhere either.
  EXPECT_EQ(play({{0, {0x80, 70, 0}}}), Heard{});
  ASSERT_TRUE(keepWindow("zonara_editor_learnt"));
  // On the transposition the notes play again, zone 3 now ending at 70.
  pressTo(p, 2 * 4 + 2);
  // 71 lies just above the learnt 70, so zone 3 stays silent while zone 1, still at its defaults,
  // passes both the note on and the note off.
  const Heard heard = play({{0, {0x90, 71, 1}}, {1, {0x80, 71, 0}}});
  EXPECT_EQ(heard.count("3"), 0u);
  EXPECT_EQ(heard.at("1").size(), 2u);
  closeEditor(p);
}

TEST_F(ZonaraPages, TheEditViewScrollsThroughTheProgramsAndSelectPutsOneInPlace) {
  Pedal* p = loadWired();
  ASSERT_NE(p, nullptr);
  // The positions 0, 1 and 4 leave a gap, so the list indexes 0, 1 and 2 differ from them. The
  // channels 3, 6 and 9 tell later whose zones are in place.
  for (const auto& [position, name, channel] : {std::tuple{0, "Split", 3}, {1, "Layer", 6}, {4, "Bass", 9}}) {
    setZones(p, {{channel, 0, 127, 0}, {1, 0, 127, 0}, {1, 0, 127, 0}, {1, 0, 127, 0}});
    GdkLock gdk;
    chainSaveUserProgram(chain, 0, position, name);
  }
  ASSERT_TRUE(keepPedal(p, "zonara_pedal"));
  {
    GdkLock gdk;
    // In the edit view the first two function buttons carry other images than in the editor, and
    // the pedal's widget shows its neighbours.
    pedalUpdatePedalWidgetForEditView(p, 1);
    EXPECT_EQ(GTK_STOMPA(p->widget)->neighbours, 1);
    EXPECT_EQ(gtk_image_get_pixbuf(GTK_IMAGE(butFuncImage[0])), pixbuf[0]);
    EXPECT_EQ(gtk_image_get_pixbuf(GTK_IMAGE(butFuncImage[1])), pixbuf[1]);
  }
  // Bass was saved last: the list stands on it. Up to Split, then BACK
  // puts the list back and changes nothing.
  EXPECT_EQ(p->programListIndex, 2);
  EXPECT_EQ(editButton(p, 0, 0), 0);
  EXPECT_EQ(editButton(p, 0, 1), 1);
  EXPECT_EQ(editButton(p, 0, 0), 0);
  EXPECT_EQ(editButton(p, 3, 0), 3) << "the edit view is left";
  {
    GdkLock gdk;
    // Two presses had moved the list from 2 to 0; BACK returns it to the program in use.
    EXPECT_EQ(stompa_get_cur_program(GTK_STOMPA(p->widget)), 2);
  }
  // Scrolling alone loads nothing, so Bass's channel is still set.
  EXPECT_EQ(state(p).zones.zones[0].outChannel, 9);
  // Up one and select: Layer's zones play.
  editButton(p, 0, 0);
  // Select does its work on the release. The press is only answered with 0.
  EXPECT_EQ(editButton(p, 4, 0), 0);
  EXPECT_EQ(editButton(p, 4, 1), 3);
  EXPECT_EQ(p->programListIndex, 1);
  // Layer's channel 6 turns 0x90 into 0x96.
  EXPECT_EQ(play({{0, {0x90, 60, 1}}})["1"], std::vector<std::string>{"0:96 3C 01"});
  // Without a scrolled choice select and BACK are the host's.
  EXPECT_EQ(editButton(p, 4, 1), 0);
  EXPECT_EQ(editButton(p, 3, 0), 0);
  {
    GdkLock gdk;
    pedalUpdatePedalWidgetForBoardView(p);
    EXPECT_EQ(GTK_STOMPA(p->widget)->neighbours, 0);
  }
  ASSERT_TRUE(keepPedal(p, "zonara_pedal_layer"));
}

}  // namespace
}  // namespace kelvo::test
