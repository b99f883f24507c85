// Parameters and programs of effects, against real clients: kelvo-fx-sim
// (through the wine stub) with its factory programs and chunk mode. The
// clients trace every request they get, so the tests see exactly which
// calls a program change made.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "host/audio/board_loading.h"
#include "host/core/globals.h"
#include "host/effects/effect.h"
#include "host/storage/board_files.h"
#include "host/storage/global_settings.h"
#include "host/storage/user_programs.h"
#include "host/storage/xml_nodes.h"
#include "tests/effects/effect_fixture.h"
#include "tests/support/link_trace.h"
#include "tests/support/published_chain.h"

namespace kelvo::test {
namespace {

using Clock = std::chrono::steady_clock;

// Four programs over three parameters; the first parameter has no name.
std::string simWithPrograms(bool chunks) {
  // Every value differs from the others, so reading the parameters back tells which program is in.
  // The text is cut at "chunks" because only that flag varies.
  return std::string(R"({
  "name": "Sim Programs", "jack_name": "SimPrograms",
  "parameters": [ { "name": "" }, { "name": "Tone" }, { "name": "Level", "format": "percent" } ],
  "programs": [ { "name": "Clean", "values": [0.1, 0.2, 0.3] }, { "name": "Warm", "values": [0.4, 0.5, 0.6] },
                { "name": "Hot", "values": [0.7, 0.8, 0.9] }, { "name": "Fuzz", "values": [0.15, 0.25, 0.35] } ],
  "chunks": )") + (chunks ? "true" : "false") + "}";
}

// For the cases in which the list holds nothing but user programs, or nothing at all.
const char* const kSimWithoutPrograms = R"({
  "name": "Sim Plain", "jack_name": "SimPlain", "parameters": [ { "name": "A" }, { "name": "B" } ] })";

using Call = TracedCall;

// The requests a client received, from its trace. A client writes a
// request's line after answering it and before it reads the next request,
// so once one more call has been answered every earlier line is in the
// file. That call (the parameter count, which the host asks only while
// loading) is left out.
class ClientTrace {
 public:
  // A client gets the variable from the environment it is started with. The fixture builds this
  // object before a test body runs, so the variable is there before the first load.
  explicit ClientTrace(std::string path) : trace_(std::move(path)) { setenv("KELVO_LINK_TRACE", trace_.path().c_str(), 1); }
  // The environment belongs to the whole process; left set, it would carry over into the tests
  // that run next.
  ~ClientTrace() { unsetenv("KELVO_LINK_TRACE"); }

  // Forgets what came so far.
  void clear(Pedal* pedal) { calls(pedal); }

  // Every request since the last clear or call.
  std::vector<Call> calls(Pedal* pedal) {
    // The answer is the barrier: without it the last requests could still be missing from the
    // file. This call's own line may turn up in this batch or in the next one, and the filter
    // below drops it in both cases.
    rpcQueryInt(effectOf(pedal)->client->peer(), RPC_GET_NUM_PARAMS, 0);
    std::vector<Call> found;
    for (Call& c : trace_.newCalls())
      if (c.method != RPC_GET_NUM_PARAMS) found.push_back(std::move(c));
    return found;
  }

  // Keeps the order of arrival, so element 0 is the first request of that kind.
  static std::vector<Call> only(const std::vector<Call>& calls, int method) {
    std::vector<Call> kept;
    for (const Call& c : calls)
      if (c.method == method) kept.push_back(c);
    return kept;
  }

 private:
  LinkTrace trace_;
};

// Loads simulated plug-ins and looks at a parameter in three places: what the plug-in holds
// (pluginValues), what the host's record holds (recordValues) and what was sent on the way
// (sentValues). They may differ at any moment, so a test has to pick the one it means.
class EffectProgramsTest : public EffectTest {
 protected:
  Pedal* load(const std::string& file, const std::string& description, int slotIndex = 0) {
    // Zero means loaded. The description is written anew on each call, so a second load under the
    // same file name may describe another plug-in.
    if (chainLoadPedal(chain, writeSim(file, description).c_str(), slotIndex) != 0) return nullptr;
    return slot(slotIndex);
  }
  // What the plug-in holds now, parameter by parameter.
  static std::vector<float> pluginValues(Pedal* p) {
    std::vector<float> values;
    // Asks through the pedal instead of reading the record. The tests take their trace before they
    // call this, so that these reads don't mix with the requests under test.
    for (int i = 0; i < p->paramCount; ++i) values.push_back(pedalGetParam(p, i));
    return values;
  }
  static std::vector<float> recordValues(Pedal* p) {
    std::vector<float> values;
    for (int i = 0; i < p->paramCount; ++i) values.push_back(p->params[i].value);
    return values;
  }
  static void setPlugin(Pedal* p, const std::vector<float>& values) {
    // Changes the plug-in only: the record keeps its old values until something reads the plug-in
    // back, such as saving a user program.
    for (std::size_t i = 0; i < values.size(); ++i) pedalSetParam(p, static_cast<int>(i), values[i], 40);
  }
  static std::vector<long long> sentValues(const std::vector<Call>& calls) {
    std::vector<long long> sent;
    // The value is the second number of the request. A request with fewer numbers makes at()
    // throw, which fails the test instead of comparing garbage.
    for (const Call& c : ClientTrace::only(calls, RPC_SET_PARAM)) sent.push_back(c.numbers.at(1));
    return sent;
  }
  static std::vector<long long> encoded(const std::vector<float>& values) {
    std::vector<long long> out;
    // Values travel as millionths. Rounding matters: 0.7f is slightly below 0.7 and gives
    // 699999.99, which must become 700000 and not 699999.
    for (float v : values) out.push_back(std::llround(v * 1000000.0));
    return out;
  }

  // Built after the base fixtures and destroyed before them, but only after TearDown has ended the
  // clients.
  ClientTrace trace{env.home().path("link-trace")};
};

::testing::AssertionResult near(const std::vector<float>& actual, const std::vector<float>& expected) {
  // The size is compared first, and the loop stops at the first difference, so neither vector is
  // read past its end. The tolerance of 0.0001 is far below the smallest gap between two programs'
  // values, 0.05.
  bool same = actual.size() == expected.size();
  for (std::size_t i = 0; same && i < actual.size(); ++i) same = std::fabs(actual[i] - expected[i]) <= 1e-4f;
  if (same) return ::testing::AssertionSuccess();
  std::ostringstream text;
  for (float v : actual) text << v << " ";
  return ::testing::AssertionFailure() << "values " << text.str();
}

xmlNodePtr firstChild(xmlNodePtr parent, const char* name) {
  // Only direct children are looked at; the text nodes between elements fail the name test and are
  // passed over.
  for (xmlNodePtr c = parent->children; c != nullptr; c = c->next)
    if (kelvo::xml::named(c, name)) return c;
  return nullptr;
}

// The first choice of a factory program selects it in the plug-in, waits, and reads the result
// into a copy. Later choices send that copy. The requests tell the two ways apart: a selection and
// reads the first time, only writes after that.
TEST_F(EffectProgramsTest, FactoryProgramIsLearnedOnceThenPutInFromTheCopy) {
  for (bool chunks : {false, true}) {
    SCOPED_TRACE(chunks ? "chunk plug-in" : "plain plug-in");
    Pedal* p = load(chunks ? "Chunky.dll" : "Plain.dll", simWithPrograms(chunks));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(effectOf(p)->usesChunks, chunks ? 1 : 0);
    // The empty name of parameter 0 is replaced by its number counted from 1.
    EXPECT_STREQ(p->params[0].name, "Param 1");
    EXPECT_STREQ(p->params[1].name, "Tone");
    ASSERT_EQ(p->factoryProgramCount, 4);
    // The chain put list index 0 in: the first factory program, learned.
    EXPECT_TRUE(near(pluginValues(p), std::vector<float>{0.1f, 0.2f, 0.3f}));

    trace.clear(p);
    const auto started = Clock::now();
    EXPECT_EQ(pedalSetProgramFromListIndex(p, 3), 1);
    // The call blocks during the pause between the selection and the reading back, so the time it
    // takes shows that the pause was kept.
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(200));
    std::vector<Call> calls = trace.calls(p);
    ASSERT_EQ(ClientTrace::only(calls, RPC_SET_PROGRAM).size(), 1u);
    EXPECT_EQ(ClientTrace::only(calls, RPC_SET_PROGRAM)[0].numbers, std::vector<long long>{3});
    // A chunk plug-in is read with one chunk request in place of one read per parameter; a plain
    // one needs three reads for its three parameters.
    EXPECT_EQ(ClientTrace::only(calls, RPC_GET_CHUNK).size(), chunks ? 1u : 0u);
    EXPECT_EQ(ClientTrace::only(calls, RPC_GET_PARAM).size(), chunks ? 0u : 3u);
    // The plug-in made the values itself by selecting the program, so nothing has to be sent back
    // to it.
    EXPECT_TRUE(ClientTrace::only(calls, RPC_SET_PARAM).empty());
    // Learning a chunk reads no single values, so the record is checked only for the plain
    // plug-in.
    if (!chunks) {
      EXPECT_TRUE(near(recordValues(p), std::vector<float>{0.15f, 0.25f, 0.35f}));
    }
    // Type 0 is a factory program and 1 a user program; the id -1 goes with having no user program
    // selected.
    EXPECT_EQ(p->programType, 0);
    EXPECT_EQ(p->userProgramId, -1);

    // Another program, then back: no selection in the plug-in (and so none
    // of the pause that follows one).
    pedalSetProgramFromListIndex(p, 1);
    trace.clear(p);
    pedalSetProgramFromListIndex(p, 3);
    calls = trace.calls(p);
    EXPECT_TRUE(ClientTrace::only(calls, RPC_SET_PROGRAM).empty());
    if (chunks) {
      ASSERT_EQ(ClientTrace::only(calls, RPC_SET_CHUNK).size(), 1u);
      EXPECT_FALSE(ClientTrace::only(calls, RPC_SET_CHUNK)[0].text.empty());
      EXPECT_TRUE(ClientTrace::only(calls, RPC_SET_PARAM).empty());
    } else {
      EXPECT_EQ(sentValues(calls), encoded({0.15f, 0.25f, 0.35f}));
    }
    EXPECT_TRUE(near(pluginValues(p), std::vector<float>{0.15f, 0.25f, 0.35f}));
    EXPECT_EQ(effectOf(p)->client->lastAppliedProgram, 3);

    // The pedal leaves the slot before it is destroyed; otherwise TearDown would find it there and
    // destroy it again. The temporary lock ends with this statement, so it isn't held during
    // pedalDestroy. The next round then loads into an empty slot.
    chainSetSlotPedal(ChainLock(chain), 0, nullptr);
    pedalDestroy(p);
  }
}

TEST_F(EffectProgramsTest, NoValueReachesThePluginWhileAProgramIsLearned) {
  Pedal* p = load("Plain.dll", simWithPrograms(false));
  ASSERT_NE(p, nullptr);
  trace.clear(p);
  // Selecting blocks for the whole pause, so it runs on a thread of its own while this one tries
  // to set a value.
  std::thread selecting([p] { pedalSetProgramFromListIndex(p, 2); });
  sleepMs(50);  // inside the pause after the selection
  pedalSetParam(p, 0, 0.99f, 5);
  // The trace may be read only after both calls have returned, or the list of methods would be
  // incomplete.
  selecting.join();
  std::vector<int> methods;
  for (const Call& c : trace.calls(p)) methods.push_back(c.method);
  // The write has to come after the last read. Between the selection and the reads it would end up
  // in the learned copy, and "Hot" would start with 0.99 instead of 0.7.
  EXPECT_EQ(methods, (std::vector<int>{RPC_SET_PROGRAM, RPC_GET_PARAM, RPC_GET_PARAM, RPC_GET_PARAM, RPC_SET_PARAM}));
  // The value was held back, not dropped.
  EXPECT_FLOAT_EQ(pedalGetParam(p, 0), 0.99f);
}

TEST_F(EffectProgramsTest, ParameterReadsAndNamesComeFromThePlugin) {
  Pedal* p = load("Plain.dll", simWithPrograms(false));
  ASSERT_NE(p, nullptr);
  pedalSetParam(p, 2, 0.5f, 40);
  EXPECT_FLOAT_EQ(pedalGetParam(p, 2), 0.5f);
  EXPECT_FLOAT_EQ(p->params[2].value, 0.3f);  // setting a value leaves the record alone
  char text[PEDAL_TEXT_SIZE] = "untouched";
  // The simulated "Level" shows its value as a percentage, so 0.5 reads "50%". The buffer starts
  // with other text to prove that it was written.
  pedalGetParamDisplay(p, 2, text);
  EXPECT_STREQ(text, "50%");
  EXPECT_EQ(pedalGetParamName(p, 0, text), 1);
  EXPECT_STREQ(text, "Param 1");
  // The indices run from 0 to 2: 3 is the first one past the end and gives no name, and reading
  // parameter 7 gives 0.
  EXPECT_EQ(pedalGetParamName(p, 3, text), 0);
  EXPECT_FLOAT_EQ(pedalGetParam(p, 7), 0.0f);
}

TEST_F(EffectProgramsTest, PluginWithoutProgramsOnlyMovesTheIndex) {
  Pedal* p = load("Plain.dll", kSimWithoutPrograms);
  ASSERT_NE(p, nullptr);
  trace.clear(p);
  // The result 0 says that nothing was put in, although the index is accepted.
  EXPECT_EQ(pedalSetProgramFromListIndex(p, 0), 0);
  EXPECT_EQ(p->programListIndex, 0);
  EXPECT_TRUE(trace.calls(p).empty());
  char name[PEDAL_TEXT_SIZE];
  pedalGetCurrentProgramName(p, name);
  // The name shown when the list has no program at the current index.
  EXPECT_STREQ(name, "*");
}

TEST_F(EffectProgramsTest, SwitchGoesToTheFartherEnd) {
  Pedal* p = load("Plain.dll", kSimWithoutPrograms);
  ASSERT_NE(p, nullptr);
  // Limits narrower than 0 to 1, so that a jump to the plug-in's own ends would be noticed.
  p->params[1].minValue = 0.25f;
  p->params[1].maxValue = 0.75f;
  struct Case {
    float value;
    float expected;
    int state;
  };
  // The farther end is measured from the present value. From 0.3 the lower limit is 0.05 away and
  // the upper 0.45, so it goes to 0.75. At 0.5 both are 0.25 away and the lower one wins. A value
  // below the range, 0.0, still goes to the upper limit. The state is 1 at the upper end and 0 at
  // the lower.
  for (const Case& c : {Case{0.5f, 0.25f, 0}, Case{0.3f, 0.75f, 1}, Case{0.7f, 0.25f, 0}, Case{0.0f, 0.75f, 1}}) {
    SCOPED_TRACE(c.value);
    pedalSetParam(p, 1, c.value, 40);
    int state = -1;
    EXPECT_EQ(pedalSwitchButtonHandler(p, 1, 1, &state), 0);
    EXPECT_EQ(state, c.state);
    EXPECT_FLOAT_EQ(pedalGetParam(p, 1), c.expected);
  }
  trace.clear(p);
  int state = -1;
  // With 0 as the third argument the handler does nothing: the state keeps its -1 and no request
  // goes out.
  pedalSwitchButtonHandler(p, 1, 0, &state);
  EXPECT_EQ(state, -1);
  EXPECT_TRUE(trace.calls(p).empty());
}

// "index:id:name" of every program of the pedal's file.
std::vector<std::string> programsInFile(Pedal* p) {
  std::vector<std::string> found;
  XmlDocument doc(xmlReadFile(p->programFile, nullptr, XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  // A marker instead of an empty list, so that a broken file can't pass for one without programs.
  if (!doc) return {"(unparsable)"};
  for (xmlNodePtr c = xmlDocGetRootElement(doc.get())->children; c != nullptr; c = c->next)
    if (kelvo::xml::named(c, "UserProgram"))
      found.push_back(kelvo::xml::attribute(c, "index").value_or("-") + ":" +
                      kelvo::xml::attribute(c, "id").value_or("-") + ":" + kelvo::xml::attribute(c, "name").value_or("-"));
  // Sorted as text, so the comparisons don't depend on the order of the elements in the file.
  std::sort(found.begin(), found.end());
  return found;
}

TEST_F(EffectProgramsTest, UserProgramsAreSavedAppliedAndKeepTheirIdentifiers) {
  Pedal* p = load("Plain.dll", simWithPrograms(false));
  ASSERT_NE(p, nullptr);
  // Fills the record with an assignment that differs from the defaults, to be recognised when a
  // saved program is applied.
  const auto assign = [p] {
    PedalParam& level = p->params[2];
    level.controller = 3;
    level.minValue = 0.2f;
    level.maxValue = 0.9f;
    level.pedMin = 10;
    std::snprintf(level.minText, PEDAL_TEXT_SIZE, "20 %%");
  };
  setPlugin(p, {0.6f, 0.7f, 0.8f});
  assign();
  p->edited = 1;

  pedalSaveUserProgram(p, 4, "Crunch");
  EXPECT_TRUE(near(recordValues(p), std::vector<float>{0.6f, 0.7f, 0.8f}));  // read back first
  EXPECT_EQ(*p->userProgramCount, 1);
  // Position 4 is not list index 4. The list holds the user programs by position, without the
  // gaps, and then the factory programs, so a lone user program has index 0.
  EXPECT_EQ(p->programListIndex, 0);
  EXPECT_EQ(p->userProgramId, 0);
  EXPECT_EQ(p->programType, 1);
  EXPECT_EQ(p->edited, 0);
  EXPECT_EQ(effectOf(p)->view.programs,
            (std::vector<std::string>{"Crunch", "Clean", "Warm", "Hot", "Fuzz"}));

  setPlugin(p, {0.1f, 0.1f, 0.1f});
  // Only the controller is cleared, so the programs saved next have no assignment.
  p->params[2].controller = 0;
  pedalSaveUserProgram(p, 1, "Clean");   // an empty position: the highest id + 1
  pedalSaveUserProgram(p, 4, "Crunch2");  // an occupied one: its id stays
  EXPECT_EQ(programsInFile(p), (std::vector<std::string>{"1:1:Clean", "4:0:Crunch2"}));
  // "Clean" at position 1 now comes before position 4, which moves "Crunch2" to list index 1.
  EXPECT_EQ(effectOf(p)->view.programs[1], "Crunch2");

  // Applying puts the snapshot in: values sent, assignments as saved.
  pedalSetProgramFromListIndex(p, 0);
  setPlugin(p, {0.6f, 0.7f, 0.8f});
  assign();
  pedalSaveUserProgram(p, 4, "Crunch2");
  // Moves away from the program just saved, so that choosing it below is a real change; the trace
  // is cleared in between to leave only its values.
  pedalSetProgramFromListIndex(p, 0);
  trace.clear(p);
  pedalSetProgramFromListIndex(p, 1);
  EXPECT_EQ(sentValues(trace.calls(p)), encoded({0.6f, 0.7f, 0.8f}));
  EXPECT_EQ(p->params[2].controller, 3);
  EXPECT_FLOAT_EQ(p->params[2].minValue, 0.2f);
  EXPECT_EQ(p->params[2].pedMin, 10);
  EXPECT_STREQ(p->params[2].minText, "20 %");
  // The name still comes from the plug-in; applying a snapshot doesn't replace it.
  EXPECT_STREQ(p->params[2].name, "Level");
  EXPECT_EQ(p->userProgramId, 0);
  pedalSetProgramFromListIndex(p, 0);
  EXPECT_EQ(p->params[2].controller, 0);
  // The upper limit was 0.9 a moment ago. A program saved without a controller puts the full range
  // back.
  EXPECT_FLOAT_EQ(p->params[2].maxValue, 1.0f);
}

TEST_F(EffectProgramsTest, ProgramFileIsReadAtLoad) {
  // The file has to be in the temporary home before the load, since that is when it is read.
  setHostPaths(env.home().home());
  env.home().writeFile(userProgramFilePath("Plain.dll"),
                       R"(<?xml version="1.0"?><Effect use_chunks="0">
  <UserProgram index="0" name="Bare"><Param index="1" value="0.625"/></UserProgram>
  <UserProgram index="5" name="Assigned"><Param index="2" value="0.5" assign="4" max="0.8" ped_max="90"/>
    <Param index="9" value="1.0"/></UserProgram>
</Effect>)");
  Pedal* p = load("Plain.dll", simWithPrograms(true));
  ASSERT_NE(p, nullptr);
  // The description offers chunks, but use_chunks is 0 in the file.
  EXPECT_EQ(effectOf(p)->usesChunks, 0);  // the file decides
  EXPECT_EQ(*p->userProgramCount, 2);
  // Neither program had an id in the file; each gets its position as its id.
  EXPECT_EQ(programsInFile(p), (std::vector<std::string>{"0:0:Bare", "5:5:Assigned"}));  // ids added and saved

  // The chain applied list index 0: the program without assignments.
  EXPECT_FLOAT_EQ(pedalGetParam(p, 1), 0.625f);
  // Attributes that the file leaves out take their defaults: no controller, limits 0 to 1 and
  // pedal range 0 to 127.
  EXPECT_EQ(p->params[1].controller, 0);
  EXPECT_FLOAT_EQ(p->params[1].minValue, 0.0f);
  EXPECT_FLOAT_EQ(p->params[1].maxValue, 1.0f);
  EXPECT_EQ(p->params[1].pedMin, 0);
  EXPECT_EQ(p->params[1].pedMax, 127);
  // List index 1 is the program at position 5. Its second Param names index 9, which this plug-in
  // with three parameters doesn't have.
  pedalSetProgramFromListIndex(p, 1);
  EXPECT_EQ(p->params[2].controller, 4);
  EXPECT_FLOAT_EQ(p->params[2].maxValue, 0.8f);
  EXPECT_FLOAT_EQ(p->params[2].minValue, 0.0f);
  EXPECT_EQ(p->params[2].pedMax, 90);
  EXPECT_EQ(p->userProgramId, 5);
}

TEST_F(EffectProgramsTest, SwapRenameAndCurrentNames) {
  Pedal* p = load("Plain.dll", simWithPrograms(false));
  ASSERT_NE(p, nullptr);
  pedalSaveUserProgram(p, 0, "First");
  pedalSaveUserProgram(p, 5, "");
  pedalSetProgramFromListIndex(p, 0);

  struct Case {
    int listIndex;
    const char* name;
  };
  // The list is "First", the nameless program, then the four factory programs. Index 3 is
  // therefore factory program 3 - 2 = 1, "Warm", and 6 is past the end. The nameless one is
  // numbered by its list index plus one, not by its position 5.
  for (const Case& c : {Case{0, "First"}, Case{1, "USER 02"}, Case{3, "Warm"}, Case{6, "*"}}) {
    // Set directly, without applying anything, so that only the lookup of the name is tested.
    p->programListIndex = c.listIndex;
    char name[PEDAL_TEXT_SIZE];
    pedalGetCurrentProgramName(p, name);
    EXPECT_STREQ(name, c.name) << c.listIndex;
  }

  // Moving the current program down: the selection follows it.
  p->programListIndex = 0;
  p->userProgramId = 0;
  // The arguments are list indices: position 1 is empty, and it is positions 0 and 5 that change
  // places. Ids move with their programs, so "First" keeps id 0 at position 5.
  pedalSwapUserProgram(p, 0, 1);
  EXPECT_EQ(programsInFile(p), (std::vector<std::string>{"0:1:", "5:0:First"}));
  EXPECT_EQ(p->programListIndex, 1);
  EXPECT_EQ(p->userProgramId, 0);
  EXPECT_EQ(effectOf(p)->view.current, 1);
  EXPECT_EQ(effectOf(p)->view.programs[0], "USER 00");

  pedalRenameUserProgram(p, 0, "Second");
  pedalRenameUserProgram(p, 3, "Nobody");  // no program there
  EXPECT_EQ(programsInFile(p), (std::vector<std::string>{"0:1:Second", "5:0:First"}));
  EXPECT_EQ(effectOf(p)->view.programs[0], "Second");
}

TEST_F(EffectProgramsTest, DeletingKeepsOrMovesTheCurrentProgram) {
  Pedal* p = load("Plain.dll", simWithPrograms(false));
  ASSERT_NE(p, nullptr);
  const std::vector<std::vector<float>> saved = {{0.1f, 0.1f, 0.1f}, {0.2f, 0.2f, 0.2f}, {0.3f, 0.3f, 0.3f}};
  // Positions with gaps, so that a mix-up of position and list index shows. Saving takes a
  // position, and so does deleting; selecting takes a list index.
  const int positions[] = {0, 2, 5};
  for (int i = 0; i < 3; ++i) {
    setPlugin(p, saved[static_cast<std::size_t>(i)]);
    pedalSaveUserProgram(p, positions[i], ("P" + std::to_string(i)).c_str());
  }
  // The last user program is current and deleted: the new last one is
  // current and put in.
  pedalSetProgramFromListIndex(p, 2);
  trace.clear(p);
  pedalDeleteUserProgram(p, 5);
  EXPECT_EQ(*p->userProgramCount, 2);
  // What remains is positions 0 and 2, so the last user program is list index 1: "P1", with id 1
  // and the values 0.2.
  EXPECT_EQ(p->programListIndex, 1);
  EXPECT_EQ(p->userProgramId, 1);
  EXPECT_EQ(sentValues(trace.calls(p)), encoded(saved[1]));
  EXPECT_EQ(effectOf(p)->view.current, 1);

  // A factory program stays current; nothing is sent.
  pedalSetProgramFromListIndex(p, 2 + 2);  // "Hot"
  trace.clear(p);
  pedalDeleteUserProgram(p, 0);
  // "Hot" is still the third factory program, but one user program fewer stands before it, so its
  // index drops from 4 to 3.
  EXPECT_EQ(p->programListIndex, 1 + 2);
  char name[PEDAL_TEXT_SIZE];
  pedalGetCurrentProgramName(p, name);
  EXPECT_STREQ(name, "Hot");
  EXPECT_TRUE(sentValues(trace.calls(p)).empty());

  // The last one left: the first factory program takes its place.
  pedalSetProgramFromListIndex(p, 0);
  pedalDeleteUserProgram(p, 2);
  EXPECT_EQ(*p->userProgramCount, 0);
  EXPECT_EQ(p->programListIndex, 0);
  EXPECT_EQ(p->userProgramId, -1);
  pedalGetCurrentProgramName(p, name);
  EXPECT_STREQ(name, "Clean");
  EXPECT_TRUE(near(pluginValues(p), std::vector<float>{0.1f, 0.2f, 0.3f}));
  // The file is still there and readable, only without programs; a broken one would give the
  // marker.
  EXPECT_EQ(programsInFile(p), std::vector<std::string>{});
}

TEST_F(EffectProgramsTest, PluginWithoutProgramsKeepsItsSoundWhenTheLastUserProgramGoes) {
  Pedal* p = load("Plain.dll", kSimWithoutPrograms);
  ASSERT_NE(p, nullptr);
  setPlugin(p, {0.4f, 0.6f});
  pedalSaveUserProgram(p, 0, "Only");
  pedalDeleteUserProgram(p, 0);
  EXPECT_EQ(p->programListIndex, 0);
  // There is no factory program to fall back on, so the values stay and the slot counts as edited.
  EXPECT_EQ(p->edited, 1);
  EXPECT_TRUE(effectOf(p)->view.changed);
  EXPECT_TRUE(near(pluginValues(p), std::vector<float>{0.4f, 0.6f}));
}

TEST_F(EffectProgramsTest, CloneThatIsOffOnlyRecordsItsProgramUntilSwitchedOn) {
  Pedal* first = load("Plain.dll", simWithPrograms(false));
  ASSERT_NE(first, nullptr);
  Pedal* second = pedalClone(first);
  ASSERT_NE(second, nullptr);
  // The chain takes the clone into slot 1, from where TearDown will destroy it along with the
  // first.
  chainSetSlotPedal(ChainLock(chain), 1, second);
  EXPECT_EQ(second->instanceNumber, 1);
  pedalSetActive(first, 1);

  trace.clear(first);
  // The result 0 and the empty trace show that only the index was stored; the sound belongs to the
  // pedal that is on.
  EXPECT_EQ(pedalSetProgramFromListIndex(second, 2), 0);
  EXPECT_EQ(second->programListIndex, 2);
  EXPECT_TRUE(trace.calls(first).empty());
  EXPECT_FALSE(effectOf(first)->client->factoryPrograms[2].learned);

  // Switched on (the chain switches the other one off): method 10, then
  // its own program.
  pedalSetActive(first, 0);
  trace.clear(first);
  pedalSetActive(second, 1);
  std::vector<Call> calls = trace.calls(first);
  // Only a lower bound, because the reads that learn the program come as well.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, RPC_SET_ACTIVE);
  EXPECT_EQ(calls[0].numbers, std::vector<long long>{1});
  // The earlier choice learned nothing, so the program is selected in the plug-in now, once.
  EXPECT_EQ(ClientTrace::only(calls, RPC_SET_PROGRAM).size(), 1u);
  EXPECT_TRUE(near(pluginValues(second), std::vector<float>{0.7f, 0.8f, 0.9f}));
}

TEST_F(EffectProgramsTest, BoardWithTwoSlotsOfOnePluginPutsInTheActiveOnesProgram) {
  const std::string path = writeSim("Plain.dll", simWithPrograms(false));
  std::vector<BoardSlotRecord> slots(static_cast<std::size_t>(chain->numSlots));
  // The fields are text, as in a board file; the ones not set here keep their defaults.
  const auto record = [&](const char* program, const char* active) {
    BoardSlotRecord r;
    r.effect = path;
    r.progType = "0";
    r.progIndex = program;
    r.active = active;
    return r;
  };
  slots[0] = record("1", "0");  // "Warm", off
  slots[1] = record("2", "1");  // "Hot", on
  chainLoadBoard(chain, slots);
  ASSERT_NE(slot(0), nullptr);
  ASSERT_NE(slot(1), nullptr);
  EXPECT_EQ(slot(0)->instanceCount, slot(1)->instanceCount);
  EXPECT_EQ(slot(1)->active, 1);
  // Both slots were loaded with a program, but the plug-in has to end up with that of the active
  // one, whichever slot comes first.
  EXPECT_TRUE(near(pluginValues(slot(1)), std::vector<float>{0.7f, 0.8f, 0.9f}));
  // Switching the other one on puts its program in.
  chainSetPedalActive(chain, 0, 1);
  // Switching slot 0 on has switched slot 1 off, as only one of them can decide the sound.
  EXPECT_EQ(slot(1)->active, 0);
  EXPECT_TRUE(near(pluginValues(slot(0)), std::vector<float>{0.4f, 0.5f, 0.6f}));
}

TEST_F(EffectProgramsTest, SlotStateTravelsInTheBoardNode) {
  Pedal* p = load("Chunky.dll", simWithPrograms(true));
  ASSERT_NE(p, nullptr);
  setPlugin(p, {0.3f, 0.6f, 0.9f});
  // setPlugin changed the plug-in alone; this reads its state into currentChunk, which is what
  // gets saved.
  effectDumpCurrentProgram(p);
  ASSERT_TRUE(effectOf(p)->currentChunk.has_value());
  // A copy, because the pedal is destroyed before the comparison.
  const std::string chunk = *effectOf(p)->currentChunk;
  p->params[1].controller = 2;
  p->params[1].maxValue = 0.5f;

  XmlDocument doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
  xmlNodePtr slotElement = xmlNewNode(nullptr, reinterpret_cast<const xmlChar*>("Slot"));
  // From here on the document owns the node, which therefore stays valid after the pedal is gone.
  xmlDocSetRootElement(doc.get(), slotElement);
  pedalSaveDefaultProgramToXML(p, slotElement);
  pedalSaveDefaultProgramToXML(p, slotElement);  // replaces, never piles up
  int programs = 0;
  // The name test counts as 0 or 1, so other nodes add nothing.
  for (xmlNodePtr c = slotElement->children; c != nullptr; c = c->next) programs += kelvo::xml::named(c, "UserProgram");
  EXPECT_EQ(programs, 1);

  // A fresh slot of the same plug-in takes the state; sending it again puts
  // the chunk in.
  chainSetSlotPedal(ChainLock(chain), 0, nullptr);
  pedalDestroy(p);
  p = load("Chunky.dll", simWithPrograms(true));
  ASSERT_NE(p, nullptr);
  // This only fills the pedal's state. Nothing is expected in the plug-in before
  // pedalSetDefaultProgram sends it.
  EXPECT_EQ(pedalLoadDefaultProgramFromXML(p, firstChild(slotElement, "UserProgram")), 1);
  EXPECT_EQ(effectOf(p)->currentChunk, chunk);
  EXPECT_EQ(p->params[1].controller, 2);
  EXPECT_FLOAT_EQ(p->params[1].maxValue, 0.5f);
  trace.clear(p);
  pedalSetDefaultProgram(p);
  std::vector<Call> calls = trace.calls(p);
  ASSERT_EQ(ClientTrace::only(calls, RPC_SET_CHUNK).size(), 1u);
  EXPECT_EQ(ClientTrace::only(calls, RPC_SET_CHUNK)[0].text, chunk);
  EXPECT_TRUE(near(pluginValues(p), std::vector<float>{0.3f, 0.6f, 0.9f}));
}

TEST_F(EffectProgramsTest, EditedSlotComesBackFromASavedBoard) {
  Pedal* p = load("Plain.dll", simWithPrograms(false));
  ASSERT_NE(p, nullptr);
  // createBoard and threadLoadBoard take no chain as an argument, so the chain is published for
  // them while they run.
  PublishedChainSlot published(std::in_place, chain);
  setPlugin(p, {0.33f, 0.44f, 0.55f});
  effectDumpCurrentProgram(p);  // as the editing screens do before a save
  p->edited = 1;
  p->params[0].controller = 5;
  p->params[0].pedMax = 100;
  std::filesystem::create_directories(BOARDS_PATH);
  ASSERT_TRUE(createBoard("Edited"));
  // Kept for the comparison after the load, when the old pedal may no longer be used.
  const pid_t before = pidOf(p);

  XmlDocument board = readBoardFile("Edited");
  ASSERT_TRUE(board);
  threadLoadBoard(std::move(board), "Edited");
  published.reset();
  Pedal* loaded = slot(0);
  ASSERT_NE(loaded, nullptr);
  // With a new process the values can only have come from the saved board, not from a client that
  // lived on.
  EXPECT_NE(pidOf(loaded), before);  // a new client
  EXPECT_EQ(loaded->edited, 1);
  EXPECT_TRUE(near(pluginValues(loaded), std::vector<float>{0.33f, 0.44f, 0.55f}));
  EXPECT_EQ(loaded->params[0].controller, 5);
  EXPECT_EQ(loaded->params[0].pedMax, 100);
}

}  // namespace
}  // namespace kelvo::test
