// Controller assignment lists: rebuilt from the pedals' parameters, the
// single-list operations, the "Controllers" board element, and walkers on
// other threads while the lists are rebuilt.
#include "host/audio/controller_assignments.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <atomic>
#include <clocale>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kelvo::test {
namespace {

// A pedal record with parameters, standing in a slot.
struct ParamPedal {
  // The record holds raw pointers into this object's own name, params and instances, so the object
  // must stay in place and outlive any slot or list that refers to it.
  ParamPedal(const std::string& client, int paramCount, int kind = PEDAL_KIND_EFFECT) : name(client) {
    // Sized before params.data() is taken below; growing the vector later would leave pedal.params
    // pointing at freed memory.
    params.assign(static_cast<std::size_t>(paramCount), PedalParam{});
    // Names follow the index, "P0", "P1" and so on. Loading a board compares them with par_name
    // before it hands a range over.
    for (int i = 0; i < paramCount; ++i) std::snprintf(params[i].name, PEDAL_TEXT_SIZE, "P%d", i);
    pedal.kind = kind;
    pedal.clientName = name.data();
    pedal.path = name.data();
    pedal.paramCount = paramCount;
    pedal.params = params.data();
    pedal.instanceCount = &instances;
  }
  // A second slot sharing this pedal's instance, with its own record.
  void shareWith(ParamPedal& other) {
    // Both records then read one counter: after first.shareWith(second) each sees 2. The counter
    // lives in this object, so it must outlast the other record's use.
    other.pedal.instanceCount = &instances;
    ++instances;
  }
  // A copy's pedal would still point into the source object's strings and vector.
  ParamPedal(const ParamPedal&) = delete;
  ParamPedal& operator=(const ParamPedal&) = delete;

  std::string name;
  std::vector<PedalParam> params;
  int instances = 1;
  Pedal pedal{};
};

// A chain without a server: only the slots and the lists.
std::unique_ptr<Chain> slotsOnlyChain(int slots = 12) {
  auto chain = std::make_unique<Chain>();
  // numSlots and the size of pedals are kept equal; a null entry is an empty slot.
  chain->numSlots = slots;
  chain->pedals.assign(static_cast<std::size_t>(slots), nullptr);
  return chain;
}

using Entry = std::pair<std::string, int>;  // pedal name, parameter index

std::vector<Entry> listOf(Chain* chain, int n) {
  std::vector<Entry> entries;
  // The local handle keeps the snapshot alive while raw record pointers are followed. Names are
  // copied into strings, so the result does not depend on it afterwards.
  ControllerListsPtr lists = chainControllerAssignments(chain);
  for (const ControllerAssignment* a = lists->head(n); a != nullptr; a = a->next)
    entries.emplace_back(a->pedalName, a->paramIndex);
  return entries;
}

// Slot order decides first, then parameter index, not the order of assignment. fxB stands in slot
// 0 and fxA in slot 3, so list 1 reads fxB 1, fxA 2, fxA 5 although fxA's parameter 5 was set
// before 2.
TEST(ControllerLists, RebuiltFromThePedalsInSlotAndParameterOrder) {
  auto chain = slotsOnlyChain();
  ParamPedal a("fxA", 6), b("fxB", 3), off("fxOff", 2);
  a.params[5].controller = 1;
  a.params[2].controller = 1;
  a.params[0].controller = 13;
  // In a parameter, 0 means no controller, so list 0 stays empty below.
  a.params[1].controller = 0;
  a.params[3].controller = 99;  // not a controller number: in no list
  b.params[1].controller = 1;
  b.params[2].controller = 9;
  off.params[0].controller = 5;  // an unshared pedal counts even when off
  chain->pedals[0] = &b.pedal;
  chain->pedals[3] = &a.pedal;
  chain->pedals[7] = &off.pedal;

  chainUpdateControllerAssignmentsFromPedals(chain.get());
  EXPECT_EQ(listOf(chain.get(), 1), (std::vector<Entry>{{"fxB", 1}, {"fxA", 2}, {"fxA", 5}}));
  EXPECT_EQ(listOf(chain.get(), 13), (std::vector<Entry>{{"fxA", 0}}));
  EXPECT_EQ(listOf(chain.get(), 9), (std::vector<Entry>{{"fxB", 2}}));
  EXPECT_EQ(listOf(chain.get(), 5), (std::vector<Entry>{{"fxOff", 0}}));
  EXPECT_TRUE(listOf(chain.get(), 0).empty());
  ControllerListsPtr lists = chainControllerAssignments(chain.get());
  // A record points at the pedal's own parameter rather than a copy, so the pedal must outlive the
  // use of that pointer.
  EXPECT_EQ(lists->head(1)->param, &b.params[1]);
  // Numbers just outside 0 to kNumControllers - 1 give an empty list instead of an out-of-range
  // access.
  EXPECT_EQ(lists->head(-1), nullptr);
  EXPECT_EQ(lists->head(kNumControllers), nullptr);

  // A rebuild replaces the lists rather than adding to them.
  a.params[5].controller = 0;
  chain->pedals[0] = nullptr;
  chainUpdateControllerAssignmentsFromPedals(chain.get());
  EXPECT_EQ(listOf(chain.get(), 1), (std::vector<Entry>{{"fxA", 2}}));
  EXPECT_TRUE(listOf(chain.get(), 9).empty());
}

TEST(ControllerLists, OfTwoClonesOnlyTheOneSwitchedOnContributes) {
  // Both records carry the same name and drive controller 2, but through parameters 0 and 1, so
  // the index in the expected entry tells which clone supplied it. With both off, the list is
  // empty, unlike for an unshared pedal that is off.
  struct Case {
    int firstActive, secondActive;
    std::vector<Entry> expected;
  };
  const Case cases[] = {{1, 0, {{"fxA", 0}}}, {0, 1, {{"fxA", 1}}}, {0, 0, {}}};
  for (const Case& c : cases) {
    auto chain = slotsOnlyChain();
    ParamPedal first("fxA", 2), second("fxA", 2);
    first.shareWith(second);
    first.params[0].controller = 2;
    second.params[1].controller = 2;
    first.pedal.active = c.firstActive;
    second.pedal.active = c.secondActive;
    chain->pedals[4] = &first.pedal;
    chain->pedals[5] = &second.pedal;
    chainUpdateControllerAssignmentsFromPedals(chain.get());
    EXPECT_EQ(listOf(chain.get(), 2), c.expected) << c.firstActive << c.secondActive;
  }
}

TEST(ControllerLists, AddRemoveAndCopyOneSlot) {
  auto chain = slotsOnlyChain();
  ParamPedal a("fxA", 4), b("fxB", 2);
  a.params[1].controller = 3;
  b.params[0].controller = 3;
  chain->pedals[0] = &a.pedal;
  chain->pedals[1] = &b.pedal;
  chainUpdateControllerAssignmentsFromPedals(chain.get());

  EXPECT_EQ(chainAddControllerAssignment(chain.get(), 14), nullptr);
  EXPECT_EQ(chainAddControllerAssignment(chain.get(), -1), nullptr);
  // The returned record is already at the end of the list, blank; the caller fills in its name and
  // index in place, and listOf then sees them.
  ControllerAssignment* added = chainAddControllerAssignment(chain.get(), 3);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->pedalName[0], '\0');
  EXPECT_EQ(added->param, nullptr);
  std::strcpy(added->pedalName, "fxZ");
  added->paramIndex = 7;
  EXPECT_EQ(listOf(chain.get(), 3), (std::vector<Entry>{{"fxA", 1}, {"fxB", 0}, {"fxZ", 7}}));

  // The slot's pedal now drives parameters 1 and 3: its old entry goes, the
  // new ones go to the end; other pedals keep theirs.
  a.params[3].controller = 3;
  chainCopyControllerAssignmentsToMainArray(chain.get(), 0);
  EXPECT_EQ(listOf(chain.get(), 3), (std::vector<Entry>{{"fxB", 0}, {"fxZ", 7}, {"fxA", 1}, {"fxA", 3}}));

  // Removal takes a record of the current lists; one from elsewhere is ignored.
  ControllerListsPtr lists = chainControllerAssignments(chain.get());
  // This record is in no list, and the next call names a real record of list 3 under controller 4.
  // Neither may remove anything, so the count stays at 4.
  ControllerAssignment stranger{};
  chainRemoveControllerAssignment(chain.get(), 3, &stranger);
  chainRemoveControllerAssignment(chain.get(), 4, lists->head(3));
  EXPECT_EQ(listOf(chain.get(), 3).size(), 4u);
  // The second record is fxZ. The snapshot was taken before the two ignored calls, so this also
  // relies on them having left the current records usable.
  chainRemoveControllerAssignment(chain.get(), 3, lists->head(3)->next);
  EXPECT_EQ(listOf(chain.get(), 3), (std::vector<Entry>{{"fxB", 0}, {"fxA", 1}, {"fxA", 3}}));
  // The walker's old snapshot is unchanged and still readable.
  EXPECT_STREQ(lists->head(3)->next->pedalName, "fxZ");

  chainClearControllerAssignments(chain.get());
  for (int n = 0; n < kNumControllers; ++n) EXPECT_TRUE(listOf(chain.get(), n).empty()) << n;
}

// A switch handled by a module may rebuild the lists while its caller is
// still walking them: the walk goes on over the lists it started with.
TEST(ControllerLists, ARebuildFromInsideAWalkLeavesTheWalkAlone) {
  auto chain = slotsOnlyChain();
  ParamPedal a("fxA", 3);
  for (PedalParam& p : a.params) p.controller = 9;
  chain->pedals[0] = &a.pedal;
  chainUpdateControllerAssignmentsFromPedals(chain.get());
  std::vector<int> walked;
  ControllerListsPtr lists = chainControllerAssignments(chain.get());
  for (const ControllerAssignment* r = lists->head(9); r != nullptr; r = r->next) {
    walked.push_back(r->paramIndex);
    // Moves the parameter just visited from controller 9 to 10. After the first step the current
    // list 9 holds only parameters 1 and 2, while the walk still follows its old list of 0, 1, 2.
    // The loop reads r->next after the rebuild, so the old records must still exist.
    a.params[static_cast<std::size_t>(r->paramIndex)].controller = 10;
    chainUpdateControllerAssignmentsFromPedals(chain.get());
  }
  EXPECT_EQ(walked, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(listOf(chain.get(), 9).empty());
  EXPECT_EQ(listOf(chain.get(), 10).size(), 3u);
}

// --- the "Controllers" element ---------------------------------------------

struct XmlDoc {
  // "t.xml" only names the document for the parser; no file is read.
  explicit XmlDoc(const std::string& text) : doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "t.xml", nullptr, 0)) {}
  // An empty document with a "Board" root, for tests that save into it.
  XmlDoc() : doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"))) {
    xmlDocSetRootElement(doc, xmlNewNode(nullptr, reinterpret_cast<const xmlChar*>("Board")));
  }
  // Frees the whole tree, so nodes obtained from root() or firstChild() must not be used after
  // this object is gone.
  ~XmlDoc() { xmlFreeDoc(doc); }
  xmlNode* root() const { return xmlDocGetRootElement(doc); }
  std::string text() const {
    xmlChar* out = nullptr;
    int size = 0;
    // Format 0 adds no indentation, so the tests can search for whole elements as plain text.
    xmlDocDumpFormatMemory(doc, &out, &size, 0);
    // Copied before the buffer is released; libxml allocated it, so xmlFree must release it.
    std::string result(reinterpret_cast<char*>(out), static_cast<std::size_t>(size));
    xmlFree(out);
    return result;
  }
  xmlDoc* doc;
};

// Looks at direct children only and skips text nodes, such as whitespace between elements. Returns
// null when no element has the name.
xmlNode* firstChild(xmlNode* node, const char* name) {
  for (xmlNode* c = node->children; c != nullptr; c = c->next)
    if (c->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(c->name), name) == 0) return c;
  return nullptr;
}

// The C locale is used whatever the process's number locale.
class CommaLocale {
 public:
  // Takes the first locale that is installed; a failed setlocale changes nothing, so with none of
  // them the number locale stays as it was. The setting holds for the whole process.
  CommaLocale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
      if (std::setlocale(LC_NUMERIC, name) != nullptr) return;
  }
  ~CommaLocale() { std::setlocale(LC_NUMERIC, "C"); }
};

TEST(ControllersElement, SavedWithEveryControllerAndTheKnownParameters) {
  CommaLocale locale;
  auto chain = slotsOnlyChain();
  ParamPedal a("fxA", 3);
  a.params[2].controller = 4;
  // Exact in binary and in three decimals, so the expected "0.250" and "0.750" involve no
  // rounding. A locale-dependent printf would write "0,250" here.
  a.params[2].minValue = 0.25f;
  a.params[2].maxValue = 0.75f;
  // The ampersand must be escaped in the attribute, as "&amp;".
  std::strcpy(a.params[2].minText, "soft & low");
  std::strcpy(a.params[2].maxText, "loud");
  a.params[2].pedMin = 10;
  a.params[2].pedMax = 120;
  chain->pedals[0] = &a.pedal;
  chainUpdateControllerAssignmentsFromPedals(chain.get());
  // Added after the rebuild, which would have dropped it. It has no parameter behind it, so only
  // its name and index can be saved.
  ControllerAssignment* bare = chainAddControllerAssignment(chain.get(), 7);
  std::strcpy(bare->pedalName, "gone");
  bare->paramIndex = 3;

  XmlDoc doc;
  saveBoardControllerAssignments(chain.get(), doc.root());
  saveBoardControllerAssignments(chain.get(), doc.root());  // replaces, never doubles
  const std::string text = doc.text();
  // The same position from both ends rules out a second element after the repeated save.
  EXPECT_EQ(text.find("<Controllers>"), text.rfind("<Controllers>"));
  // Controllers without assignments are written too. The closing quote in the search keeps index 1
  // from matching 13.
  for (int n = 0; n < kNumControllers; ++n)
    EXPECT_NE(text.find("<Controller index=\"" + std::to_string(n) + "\""), std::string::npos) << n;
  EXPECT_NE(text.find("<Assign eff_name=\"fxA\" par_index=\"2\" par_name=\"P2\" min=\"0.250\" max=\"0.750\" "
                      "min_disp=\"soft &amp; low\" max_disp=\"loud\" ped_min=\"10\" ped_max=\"120\"/>"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<Assign eff_name=\"gone\" par_index=\"3\"/>"), std::string::npos) << text;
}

TEST(ControllersElement, ReadingAppendsAndHandsTheRangeToMatchingEffects) {
  CommaLocale locale;
  auto chain = slotsOnlyChain();
  ParamPedal fx("fxA", 3), extra("exB", 2, PEDAL_KIND_EXTRA);
  chain->pedals[1] = &fx.pedal;
  chain->pedals[2] = &extra.pedal;
  // These two values must survive, because the entry for parameter 0 below has no ped_min or
  // ped_max.
  fx.params[0].pedMin = 5;
  fx.params[0].pedMax = 99;
  // Under controller 2 the entries are a full match, one without pedal limits, a wrong name, an
  // index past the three parameters, and an extra. The elements with index 14 and with no index
  // name P2 correctly, so accepting either would show as a changed parameter 2.
  XmlDoc doc(R"(<Controllers>
      <Controller index="2">
        <Assign eff_name="fxA" par_index="1" par_name="P1" min="0.100" max="0.900" min_disp="lo" max_disp="hi"
                ped_min="3" ped_max="100"/>
        <Assign eff_name="fxA" par_index="0" par_name="P0" min="0.5" max="1"/>
        <Assign eff_name="fxA" par_index="2" par_name="renamed" min="0.5" max="1"/>
        <Assign eff_name="fxA" par_index="40" par_name="P40"/>
        <Assign eff_name="exB" par_index="0" par_name="P0" min="0.5" max="1"/>
      </Controller>
      <Controller index="14"><Assign eff_name="fxA" par_index="2" par_name="P2"/></Controller>
      <Controller><Assign eff_name="fxA" par_index="2" par_name="P2"/></Controller>
      <Controller index="13"/>
    </Controllers>)");

  chainLoadControllerAssignmentsFromBoard(chain.get(), doc.root());
  // All five entries join the list in document order, even those whose parameter is left
  // untouched.
  EXPECT_EQ(listOf(chain.get(), 2),
            (std::vector<Entry>{{"fxA", 1}, {"fxA", 0}, {"fxA", 2}, {"fxA", 40}, {"exB", 0}}));
  // A missing index must not be read as 0, nor 14 be pulled down to 13.
  for (int n : {0, 13}) EXPECT_TRUE(listOf(chain.get(), n).empty());

  const PedalParam& p1 = fx.params[1];
  EXPECT_EQ(p1.controller, 2);
  // Reading "0.100" by a comma locale's rules would stop at the point and give 0.
  EXPECT_FLOAT_EQ(p1.minValue, 0.1f);
  EXPECT_FLOAT_EQ(p1.maxValue, 0.9f);
  EXPECT_STREQ(p1.minText, "lo");
  EXPECT_STREQ(p1.maxText, "hi");
  EXPECT_EQ(p1.pedMin, 3);
  EXPECT_EQ(p1.pedMax, 100);
  // Without "ped_min"/"ped_max" the parameter keeps its own.
  EXPECT_EQ(fx.params[0].controller, 2);
  EXPECT_FLOAT_EQ(fx.params[0].minValue, 0.5f);
  EXPECT_EQ(fx.params[0].pedMin, 5);
  EXPECT_EQ(fx.params[0].pedMax, 99);
  // A renamed parameter, an index beyond the pedal and an extra are not touched.
  EXPECT_EQ(fx.params[2].controller, 0);
  EXPECT_EQ(extra.params[0].controller, 0);
  ControllerListsPtr lists = chainControllerAssignments(chain.get());
  EXPECT_EQ(lists->head(2)->param, &fx.params[1]);
  // The third entry is the renamed one: it stays in the list but is tied to no parameter.
  EXPECT_EQ(lists->head(2)->next->next->param, nullptr);

  // Reading again appends to what is there.
  chainLoadControllerAssignmentsFromBoard(chain.get(), doc.root());
  EXPECT_EQ(listOf(chain.get(), 2).size(), 10u);
}

TEST(ControllersElement, WhatIsSavedReadsBack) {
  auto chain = slotsOnlyChain();
  ParamPedal fx("fxA", 4);
  fx.params[3].controller = 6;
  fx.params[3].minValue = 0.125f;
  fx.params[3].maxValue = 0.5f;
  std::strcpy(fx.params[3].maxText, "half");
  fx.params[3].pedMin = 1;
  fx.params[3].pedMax = 2;
  chain->pedals[0] = &fx.pedal;
  chainUpdateControllerAssignmentsFromPedals(chain.get());
  XmlDoc saved;
  saveBoardControllerAssignments(chain.get(), saved.root());

  const PedalParam before = fx.params[3];
  // Wiped so that the values checked below can only come from the saved element. The name is put
  // back because matching needs it.
  fx.params[3] = PedalParam{};
  std::strcpy(fx.params[3].name, "P3");
  // Loading appends, so without this the entry would appear twice.
  chainClearControllerAssignments(chain.get());
  // The saved root is "Board", while the loader is given the "Controllers" element itself.
  chainLoadControllerAssignmentsFromBoard(chain.get(), firstChild(saved.root(), "Controllers"));
  EXPECT_EQ(listOf(chain.get(), 6), (std::vector<Entry>{{"fxA", 3}}));
  EXPECT_EQ(fx.params[3].controller, before.controller);
  EXPECT_FLOAT_EQ(fx.params[3].minValue, before.minValue);
  EXPECT_FLOAT_EQ(fx.params[3].maxValue, before.maxValue);
  EXPECT_STREQ(fx.params[3].maxText, "half");
  EXPECT_EQ(fx.params[3].pedMin, 1);
  EXPECT_EQ(fx.params[3].pedMax, 2);
}

// --- walkers and rebuilds on different threads --------------------------------

// Walkers read every record of every list while another thread swaps the
// board's pedals and rebuilds. Each list a walker sees must be one the
// rebuild could have made, whole, with live records.
TEST(ControllerListsConcurrency, WalkersNeverSeeAHalfBuiltOrFreedList) {
  auto chain = slotsOnlyChain();
  ParamPedal a("fxA", 8), b("fxB", 8);
  for (int i = 0; i < 8; ++i) {
    // fxA puts parameters 0, 2, 4, 6 on list 1 and the rest on list 2; fxB puts all eight on list
    // 1. Nothing changes them once the walkers start, so they can be read without a lock.
    a.params[i].controller = 1 + i % 2;
    b.params[i].controller = 1;
  }
  // Board one: fxA alone (4 on list 1); board two: fxA and fxB (12 on list 1).
  std::atomic<bool> stop{false};
  std::atomic<long> walks{0}, faults{0};
  auto walker = [&] {
    while (!stop.load()) {
      // A fresh snapshot for each pass, held until the pass ends, so a rebuild in the middle
      // cannot free the records being read.
      ControllerListsPtr lists = chainControllerAssignments(chain.get());
      int count = 0, fromB = 0;
      for (const ControllerAssignment* r = lists->head(1); r != nullptr; r = r->next) {
        ++count;
        const bool isA = std::strcmp(r->pedalName, "fxA") == 0;
        fromB += isA ? 0 : 1;
        // The name and index in a record must lead to the very parameter it points at; a mixed-up
        // record counts as a fault.
        const PedalParam* expected = isA ? &a.params[r->paramIndex] : &b.params[r->paramIndex];
        if (r->param != expected || r->param->controller != 1) faults.fetch_add(1);
      }
      // Empty before the first rebuild or after a clear, 4 with fxA alone, 4 + 8 = 12 with both. A
      // count such as 7 would be a half-built list.
      const bool whole = count == 0 || (count == 4 && fromB == 0) || (count == 12 && fromB == 8);
      if (!whole) faults.fetch_add(1);
      walks.fetch_add(1);
    }
  };
  std::vector<std::thread> walkers;
  for (int t = 0; t < 3; ++t) walkers.emplace_back(walker);

  // The temporary lock lasts until the end of the statement. fxA then stays in slot 0 throughout,
  // so fxB is never expected alone.
  chainSetSlotPedal(ChainLock(chain.get()), 0, &a.pedal);
  for (int round = 0; round < 20000; ++round) {
    // Odd rounds place fxB and even rounds empty the slot. The lock is released again before the
    // rebuild on the next line.
    chainSetSlotPedal(ChainLock(chain.get()), 1, (round % 2) != 0 ? &b.pedal : nullptr);
    chainUpdateControllerAssignmentsFromPedals(chain.get());
    if (round % 1000 == 0) chainClearControllerAssignments(chain.get());
  }
  stop = true;
  // Joined before the counters are read and before the chain and pedals go out of scope.
  for (std::thread& t : walkers) t.join();
  EXPECT_EQ(faults.load(), 0);
  // Without a single walk, zero faults would prove nothing.
  EXPECT_GT(walks.load(), 0);
}

}  // namespace
}  // namespace kelvo::test
