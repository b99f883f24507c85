// Extra modules loaded for real (the test modules are ".ex" files copied
// into a temporary installation folder) on a private JACK server.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "host/audio/chain_slots.h"
#include "host/audio/controller_assignments.h"
#include "host/core/audio_processors.h"
#include "host/core/globals.h"
#include "host/pedals/extra.h"
#include "host/pedals/pedal.h"
#include "tests/audio/chain_fixture.h"
#include "tests/pedals/modules/test_module.h"

// The host's controller entry points, recorded (dispatcher ops 3 and 5).
std::vector<std::vector<int>> controllerCalls;
// The test program supplies this function itself, so a call from the dispatcher ends here. It
// notes the controller and value as they arrive, after the dispatcher has converted them, and
// returns the value for the test to find.
int flipsoPedalValueChanged(int controller, int value) {
  controllerCalls.push_back({3, controller, value});
  return value;
}
// The 40 added to the state and the result 11 are arbitrary marks that let the test see both of
// them come back through the dispatcher.
int switchPedalValueChanged(int controller, int value, int* state) {
  controllerCalls.push_back({5, controller, value});
  // The state is optional here; without one the call is still recorded.
  if (state != nullptr) *state = 40 + value;
  return 11;
}

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

// "TestMono" becomes "extra:TestMono/TestMono.ex", the form in which the host expects the name of
// an extra.
std::string moduleName(const std::string& module) { return "extra:" + module + "/" + module + ".ex"; }
// Valid only for pedals made by the test modules, whose record begins with the host's. On another
// pedal the fields read through it would be foreign memory.
TestModule* asTest(Pedal* pedal) { return reinterpret_cast<TestModule*>(pedal); }

// Installs the test modules below HOST_PREFIX/extras and answers questions
// about their libraries.
class ModuleFiles {
 public:
  // The host paths must be set first, because folder() and file() build on HOST_PREFIX and would
  // otherwise point outside the temporary home.
  explicit ModuleFiles(const TempHome& home) {
    setHostPaths(home.home());
    for (const char* module : {"TestStereo", "TestMono", "TestGenerator", "TestSilent", "TestWide", "TestOwnClient",
                               "TestClones", "TestNoInit", "TestNullInit", "TestLongName"}) {
      fs::create_directories(folder(module));
      // Overwrites what is there, so a copy from before cannot stand in for the module just built.
      fs::copy_file(std::string(KELVO_TEST_MODULE_DIR) + "/" + module + ".ex", file(module),
                    fs::copy_options::overwrite_existing);
    }
  }
  static std::string folder(const std::string& module) { return HOST_PREFIX + "/extras/" + module; }
  static std::string file(const std::string& module) { return folder(module) + "/" + module + ".ex"; }

  // RTLD_NOLOAD hands out a handle only if the library is already in memory, so asking does not
  // load it. A successful call still counts as one more user, and without the dlclose the question
  // itself would keep the library open.
  static bool loaded(const std::string& module) {
    void* handle = dlopen(file(module).c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
  }
  // Reads the module's own counter from the loaded library, or gives -1 when the library is not
  // loaded. Tests use the -1 as a sign that it was closed.
  static int destroyCalls(const std::string& module) {
    void* handle = dlopen(file(module).c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) return -1;
    // Copied before the handle goes back. The module has to export this symbol, since the address
    // is used unchecked.
    const int calls = *static_cast<int*>(dlsym(handle, "testDestroyCalls"));
    dlclose(handle);
    return calls;
  }
};

// JACK knows ports by their full name, "client:port".
bool portExists(jack_client_t* client, const std::string& name) { return jack_port_by_name(client, name.c_str()) != nullptr; }

// The process callback raises this count on another thread, hence the atomic read. The tests only
// watch it grow, so no stronger order is needed.
int periods(Pedal* pedal) { return __atomic_load_n(&asTest(pedal)->periods, __ATOMIC_RELAXED); }

// Loading that fails never gets as far as JACK.
class ModuleLoadFailure : public ::testing::Test {
 protected:
  ChainEnvironment env;
  // Declared after the environment because its constructor takes the temporary home from it.
  ModuleFiles files{env.home()};
};

// "Missing" has no file and "Broken" is plain text, so both stop at opening the library. The other
// two can be opened and fail at extraInit, so for them the last check matters: the library has to
// be closed again.
TEST_F(ModuleLoadFailure, FailuresPrintTheirMessageAndLeaveNoLibraryOpen) {
  fs::create_directories(ModuleFiles::folder("Broken"));
  env.home().writeFile(ModuleFiles::file("Broken"), "not a shared object\n");
  struct Case {
    const char* module;
    const char* message;  // empty: fails silently
  };
  for (const Case& c : {Case{"Missing", "Error loading module: "}, Case{"Broken", "Error loading module: "},
                        Case{"TestNoInit", "Error in 'extraInit': "}, Case{"TestNullInit", ""}}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(extraLoad(moduleName(c.module).c_str(), "Skin"), nullptr) << c.module;
    const std::string out = testing::internal::GetCapturedStdout();
    // rfind from position 0 asks whether the output starts with the message. What follows, such as
    // the loader's own text, may differ.
    if (c.message[0] != '\0')
      EXPECT_EQ(out.rfind(c.message, 0), 0u) << c.module << ": " << out;
    else
      EXPECT_EQ(out, "") << c.module;
    EXPECT_FALSE(ModuleFiles::loaded(c.module)) << c.module;
  }
}

// The fixture for modules on a running server. load() calls the module loader directly, while
// tests that go through chainLoadPedal() also get the chain's handling of slots, sources and
// copies.
class ExtraModuleTest : public ChainTest {
 protected:
  void SetUp() override {
    createChain();
    // Has to follow createChain(), as the context stores pointers to the chain and its client for
    // modules to use.
    extraFillHostContext(&hostContext, HostContextWidgets{}, chain);
    // A client of the test's own, opened once the server runs.
    probeClient = std::make_unique<TestClient>("probe");
    ASSERT_NE(probe().get(), nullptr);
  }
  void TearDown() override {
    // The chain can be missing if it could not be created; TearDown runs all the same.
    if (chain != nullptr) {
      for (int slot = 0; slot < chain->numSlots; ++slot) {
        Pedal* pedal = chain->pedals[slot];
        // Extras still in a slot are destroyed here, taken out under the chain's lock first. The
        // loop reads the kind of whatever it finds, and a fake from a test's stack is gone by now,
        // so tests must take theirs out themselves.
        if (pedal != nullptr && pedal->kind == PEDAL_KIND_EXTRA) {
          chainSetSlotPedal(ChainLock(chain), slot, nullptr);
          pedalDestroy(pedal);
        }
      }
    }
    // Closed before the base class takes its environment down.
    probeClient.reset();
    ChainTest::TearDown();
    // The context would otherwise keep pointers to a chain that no longer exists.
    hostContext = HostContext{};
  }
  // The pedal is not in the chain, so TearDown will not find it: a test that loads this way must
  // destroy the pedal itself.
  Pedal* load(const std::string& module) { return extraLoad(moduleName(module).c_str(), "Skin"); }

  ModuleFiles files{env.home()};
  std::unique_ptr<TestClient> probeClient;
  // Valid from the end of SetUp, where the client is made, until TearDown resets it.
  TestClient& probe() { return *probeClient; }
};

// Follows one module from load to destruction: the host's record, the values extraInit was given,
// then calls that reach the module's functions.
TEST_F(ExtraModuleTest, HostCompletesTheRecordAndDispatchesToTheModule) {
  Pedal* pedal = load("TestStereo");
  ASSERT_NE(pedal, nullptr);
  ExtraPedal* extra = reinterpret_cast<ExtraPedal*>(pedal);
  TestModule* module = asTest(pedal);
  EXPECT_EQ(pedal->kind, PEDAL_KIND_EXTRA);
  EXPECT_EQ(pedal->active, 0);
  EXPECT_EQ(pedal->ledState, 0);
  EXPECT_STREQ(pedal->path, moduleName("TestStereo").c_str());
  EXPECT_STREQ(pedal->skinName, "Skin");
  EXPECT_EQ(pedal->programType, 1);
  ASSERT_NE(pedal->instanceCount, nullptr);
  EXPECT_EQ(*pedal->instanceCount, 1);
  ASSERT_NE(pedal->wired, nullptr);
  EXPECT_EQ(*pedal->wired, 0);
  ASSERT_NE(pedal->userProgramCount, nullptr);
  EXPECT_EQ(*pedal->userProgramCount, 0);
  // The module gets the address of the host's one context, not a copy, so it sees later changes.
  EXPECT_EQ(module->contextSeen, &hostContext);
  EXPECT_EQ(extra->hostContextRef, &hostContext);
  // The module writes its button actions into the host's own array: the pointer it was given is
  // the one in the record.
  EXPECT_EQ(extra->editorButtonAction, module->actionsSeen);
  EXPECT_EQ(std::vector<int>(extra->editorButtonAction, extra->editorButtonAction + 5),
            (std::vector<int>{3, 3, 3, 3, 2}));
  EXPECT_STREQ(module->moduleDirSeen, ModuleFiles::folder("TestStereo").c_str());
  EXPECT_NE(extra->libraryHandle, nullptr);

  // Looked-up operations, the host's own entries, and the editor page.
  pedalSetActive(pedal, 1);
  EXPECT_EQ(module->lastActive, 1);
  pedalSetParam(pedal, 0, 0.75f, 5);
  EXPECT_FLOAT_EQ(pedalGetParam(pedal, 0), 0.75f);
  char text[PEDAL_TEXT_SIZE];
  EXPECT_GT(pedalGetParamName(pedal, 2, text), 0);
  EXPECT_STREQ(text, "Level 2");
  pedalGetParamDisplay(pedal, 3, text);
  EXPECT_STREQ(text, "take 0") << "the module reached the host's exported functions";
  // This module gives no clone. The chain test further down builds on that, where a second load
  // has to make a separate record.
  EXPECT_EQ(pedalClone(pedal), nullptr);
  EXPECT_NE(pedal->ops.setDownmixAttenuationFactor, nullptr);
  pedalSetDownmixAttenuationFactor(pedal, 2);
  EXPECT_EQ(extraEditorDialHandler(pedal, 3), 6);
  EXPECT_EQ(extraEditorButtonHandler(pedal, 1, 1), 1);
  EXPECT_EQ(extraEditorButtonHandler(pedal, 0, 1), 0);
  extraShowEditor(pedal);
  extraCloseEditor(pedal);
  EXPECT_EQ(module->editorShown, 1);
  EXPECT_EQ(module->editorClosed, 1);
  EXPECT_EQ(editorButtonAction(pedal, 4), EDITOR_ACTION_SAVE);

  pedalDestroy(pedal);
  // The answer -1 means that the library is no longer in memory.
  EXPECT_EQ(ModuleFiles::destroyCalls("TestStereo"), -1) << "library closed";
}

TEST_F(ExtraModuleTest, MissingOptionalSymbolsLeaveEntriesEmpty) {
  Pedal* pedal = load("TestMono");
  ASSERT_NE(pedal, nullptr);
  EXPECT_EQ(pedal->ops.setActive, nullptr);
  EXPECT_EQ(pedal->ops.getParamName, nullptr);
  // The old text shows that the wrapper clears the buffer itself when the module has no function
  // for it; a caller never sees leftovers.
  char text[PEDAL_TEXT_SIZE] = "stale";
  EXPECT_EQ(pedalGetParamName(pedal, 0, text), 0);
  EXPECT_STREQ(text, "");
  // Without a handler the answer is 0, the same as from a module that did not use the input.
  EXPECT_EQ(extraEditorDialHandler(pedal, 1), 0);
  EXPECT_EQ(extraEditorButtonHandler(pedal, 1, 1), 0);
  // The last button closes the editor for this module, where TestStereo had set it to save.
  EXPECT_EQ(editorButtonAction(pedal, 4), EDITOR_ACTION_CLOSE);
  pedalDestroy(pedal);
}

TEST_F(ExtraModuleTest, HostOpensAClientWithAtMostTwoPortsEachWay) {
  struct Case {
    const char* module;
    int inputs;
    int outputs;
  };
  // TestWide is the case for the limit: two ports are registered each way, and in3 and out3 must
  // not exist.
  for (const Case& c : {Case{"TestStereo", 2, 2}, Case{"TestMono", 1, 1}, Case{"TestGenerator", 0, 2},
                        Case{"TestWide", 2, 2}}) {
    Pedal* pedal = load(c.module);
    ASSERT_NE(pedal, nullptr) << c.module;
    ExtraPedal* extra = reinterpret_cast<ExtraPedal*>(pedal);
    ASSERT_NE(extra->jackClient, nullptr) << c.module;
    EXPECT_STREQ(pedal->clientName, jack_get_client_name(extra->jackClient)) << c.module;
    // Only the beginning is compared, because JACK may lengthen a client's name to keep it unique.
    EXPECT_EQ(std::string(pedal->clientName).rfind(c.module, 0), 0u) << pedal->clientName;
    EXPECT_EQ(pedal->numInputs, c.inputs) << c.module;
    EXPECT_EQ(pedal->numOutputs, c.outputs) << c.module;
    // Copied, since the pedal is destroyed before the name is used for the last time.
    const std::string client = pedal->clientName;
    for (int k = 1; k <= 3; ++k) {
      EXPECT_EQ(portExists(probe().get(), client + ":in" + std::to_string(k)), k <= c.inputs) << client << " in" << k;
      EXPECT_EQ(portExists(probe().get(), client + ":out" + std::to_string(k)), k <= c.outputs) << client << " out" << k;
    }
    // The record's pointers must agree with the ports on the server: with one input, element 0 is
    // set and element 1 stays null.
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(extra->inputPorts[k] != nullptr, k < c.inputs) << c.module;
      EXPECT_EQ(extra->outputPorts[k] != nullptr, k < c.outputs) << c.module;
    }
    EXPECT_TRUE(eventually([&] { return periods(pedal) > 3; })) << c.module << " process callback";
    pedalDestroy(pedal);
    EXPECT_FALSE(portExists(probe().get(), client + ":out1")) << "client closed with the pedal";
  }
}

// The path is generator out1, stereo in1, stereo out1 and then the probe's own input. The constant
// 0.25 can arrive only if both process callbacks run and the module copies its input through.
TEST_F(ExtraModuleTest, ProcessCallbackCarriesAudio) {
  Pedal* pedal = load("TestStereo");
  ASSERT_NE(pedal, nullptr);
  const std::string client = pedal->clientName;
  // The generator's constant reaches the stereo module's output through
  // the stereo module's inputs.
  Pedal* generator = load("TestGenerator");
  ASSERT_NE(generator, nullptr);
  ASSERT_TRUE(probe().connect(std::string(generator->clientName) + ":out1", client + ":in1"));
  jack_port_t* out = jack_port_by_name(probe().get(), (client + ":out1").c_str());
  ASSERT_NE(out, nullptr);
  jack_port_t* listen = probe().addPort("listen", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
  // Static, because JACK takes a plain function pointer and a lambda that captures would not
  // convert to one. The value outlives the test, so it is set back before use.
  static std::atomic<float> heard{0.0f};
  heard = 0.0f;
  // The callback is installed before the client is activated, as JACK requires.
  jackClientSetProcess(
      probe().get(),
      [](jack_nframes_t n, void* port) {
        const float* buffer = static_cast<float*>(jack_port_get_buffer(static_cast<jack_port_t*>(port), n));
        // One sample is enough, since the signal is constant.
        heard.store(buffer[n - 1], std::memory_order_relaxed);
        return 0;
      },
      listen);
  ASSERT_EQ(jackClientActivate(probe().get()), 0);
  // Comes after the activation, because JACK does not connect the ports of a client that is not
  // active.
  ASSERT_TRUE(probe().connect(client + ":out1", probe().name() + ":listen"));
  EXPECT_TRUE(eventually([&] { return std::fabs(heard.load() - 0.25f) < 1e-6f; }));
  // Ends the callback on "listen" before the modules that feed it are destroyed.
  probe().close();
  pedalDestroy(generator);
  pedalDestroy(pedal);
}

TEST_F(ExtraModuleTest, ModuleWithoutPortsGetsNoClient) {
  Pedal* pedal = load("TestSilent");
  ASSERT_NE(pedal, nullptr);
  EXPECT_EQ(reinterpret_cast<ExtraPedal*>(pedal)->jackClient, nullptr);
  // Gives a callback time to arrive; the count below must still be zero.
  sleepMs(100);
  EXPECT_EQ(periods(pedal), 0);
  pedalDestroy(pedal);
}

TEST_F(ExtraModuleTest, ModuleKeepsTheClientItOpenedAndTheHostAddsNoPorts) {
  Pedal* pedal = load("TestOwnClient");
  ASSERT_NE(pedal, nullptr);
  ExtraPedal* extra = reinterpret_cast<ExtraPedal*>(pedal);
  ASSERT_NE(asTest(pedal)->ownClient, nullptr);
  // The record holds the module's own client, so the host neither opens a second one nor registers
  // audio ports on this one.
  EXPECT_EQ(extra->jackClient, asTest(pedal)->ownClient);
  const std::string client = pedal->clientName;
  EXPECT_TRUE(portExists(probe().get(), client + ":midi-in"));
  EXPECT_FALSE(portExists(probe().get(), client + ":in1"));
  EXPECT_FALSE(portExists(probe().get(), client + ":out1"));
  EXPECT_EQ(extra->inputPorts[0], nullptr);
  EXPECT_EQ(extra->outputPorts[0], nullptr);
  pedalDestroy(pedal);
  EXPECT_FALSE(portExists(probe().get(), client + ":midi-in")) << "the host closes the module's client";
}

// The process thread of a module's client runs on the audio processors,
// whether the host opened the client or the module did.
TEST_F(ExtraModuleTest, ModuleProcessThreadsRunOnTheAudioProcessors) {
  // With a single processor there is no choice to check.
  if (availableProcessors().size() < 2) GTEST_SKIP() << "one processor: never pinned";
  configureAudioProcessors(std::nullopt);
  cpu_set_t audio;
  CPU_ZERO(&audio);
  for (int p : audioProcessors()) CPU_SET(p, &audio);
  for (const char* module : {"TestStereo", "TestOwnClient"}) {
    SCOPED_TRACE(module);
    Pedal* pedal = load(module);
    ASSERT_NE(pedal, nullptr);
    jack_client_t* client = reinterpret_cast<ExtraPedal*>(pedal)->jackClient;
    ASSERT_NE(client, nullptr);
    EXPECT_TRUE(eventually([&] {
      // Compares the whole set, so a thread that may also run elsewhere fails. It is asked
      // repeatedly, as the thread may not have its final setting when the load returns.
      cpu_set_t now;
      return pthread_getaffinity_np(jack_client_thread_id(client), sizeof now, &now) == 0 && CPU_EQUAL(&now, &audio);
    }));
    pedalDestroy(pedal);
  }
}

// A failed client does not fail the load. The module stays usable with zero ports and a null
// client, and it prints one message, which is captured here.
TEST_F(ExtraModuleTest, FailedClientOpenLeavesTheModuleWithoutAudio) {
  testing::internal::CaptureStdout();
  Pedal* pedal = load("TestLongName");
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(pedal, nullptr);
  EXPECT_EQ(reinterpret_cast<ExtraPedal*>(pedal)->jackClient, nullptr);
  EXPECT_EQ(pedal->numInputs, 0);
  EXPECT_EQ(pedal->numOutputs, 0);
  EXPECT_NE(out.find("Extra: cannot open a JACK client for "), std::string::npos) << out;
  pedalDestroy(pedal);
  // Destruction has to work without a client and still close the library.
  EXPECT_FALSE(ModuleFiles::loaded("TestLongName"));
}

// Copies share the counter, the wired flag, the library and the JACK client, while each has a
// record and a number of its own. Destroying the first leaves one user, so library and client stay
// until the clone goes as well.
TEST_F(ExtraModuleTest, ClonesShareTheInstanceAndTheLastOneClosesTheLibrary) {
  Pedal* first = load("TestClones");
  ASSERT_NE(first, nullptr);
  Pedal* clone = pedalClone(first);
  ASSERT_NE(clone, nullptr);
  ASSERT_NE(clone, first);
  // Compares the pointers, not the counts: both records must look at the same integer.
  EXPECT_EQ(clone->instanceCount, first->instanceCount);
  EXPECT_EQ(*first->instanceCount, 2);
  EXPECT_EQ(clone->wired, first->wired);
  EXPECT_EQ(clone->instanceNumber, 1);
  EXPECT_EQ(first->instanceNumber, 0);
  const std::string client = first->clientName;
  ASSERT_TRUE(eventually([&] { return periods(first) > 2; }));

  pedalDestroy(first);
  EXPECT_EQ(ModuleFiles::destroyCalls("TestClones"), 1);
  EXPECT_TRUE(ModuleFiles::loaded("TestClones"));
  // Read through the clone, since the first record is gone.
  EXPECT_EQ(*clone->instanceCount, 1);
  EXPECT_TRUE(portExists(probe().get(), client + ":in1")) << "the shared client lives on";
  // The process callback now runs with the surviving record.
  const int before = periods(clone);
  // The clone's own counter has to move on from where it was, which shows that the callback no
  // longer uses the destroyed record.
  EXPECT_TRUE(eventually([&] { return periods(clone) > before + 2; }));

  pedalDestroy(clone);
  EXPECT_FALSE(ModuleFiles::loaded("TestClones"));
  EXPECT_FALSE(portExists(probe().get(), client + ":in1"));
}

// A chain with an effect and an extra, each with one parameter assigned.
class HostDispatcherTest : public ExtraModuleTest {
 protected:
  void SetUp() override {
    ExtraModuleTest::SetUp();
    // A failed assertion in the base SetUp returns from that function alone, so this one has to
    // check for itself before it uses the chain.
    if (chain == nullptr) return;
    for (Fake* fake : {&effect, &extraFake}) {
      fake->params[0] = PedalParam{};
      std::snprintf(fake->params[0].name, PEDAL_TEXT_SIZE, "Mix");
      // A range other than 0 to 1, so that the switch state is tested against values inside, at
      // the ends of and outside the range.
      fake->params[0].minValue = 0.2f;
      fake->params[0].maxValue = 0.8f;
      fake->pedal.params = fake->params;
      fake->pedal.paramCount = 1;
      // Reads the value straight from the record, so a test can set it by plain assignment.
      fake->pedal.ops.getParam = [](Pedal* p, int index) { return p->params[index].value; };
    }
    effect.params[0].controller = 9;     // FLIPSO 1
    extraFake.params[0].controller = 10; // FLIPSO 2
    chainSetSlotPedal(ChainLock(chain), 0, &effect.pedal);
    chainSetSlotPedal(ChainLock(chain), 1, &extraFake.pedal);
    // Builds the assignments from the pedals in the slots, so it must follow both calls above.
    chainUpdateControllerAssignmentsFromPedals(chain);
    // The record is global and may hold calls from earlier tests or from this setup.
    controllerCalls.clear();
  }
  // A fake pedal with room for one parameter. The pedal points into its own object, so a Fake must
  // not be copied or moved once SetUp has run.
  struct Fake : FakePedal {
    using FakePedal::FakePedal;
    PedalParam params[1];
  };
  Fake effect{"fx"};
  // The kind is what sets this one apart: it has a parameter like the effect's but counts as an
  // extra.
  Fake extraFake{"ex", PEDAL_KIND_EXTRA};
};

// The results 2 and 3 match the lengths of "fx", "ex" and "Mix". Where nothing is assigned the
// result is 0 and the text pointer is set to null, so a caller must check before reading it.
TEST_F(HostDispatcherTest, NamesOfTheFirstAssignment) {
  const char* text = "stale";
  EXPECT_EQ(hostDispatcher(HOST_OP_ASSIGNED_PEDAL_NAME, 9, &text, 0), 2);
  EXPECT_STREQ(text, "fx");
  EXPECT_EQ(hostDispatcher(HOST_OP_ASSIGNED_PEDAL_NAME, 10, &text, 0), 2);
  EXPECT_STREQ(text, "ex");
  EXPECT_EQ(hostDispatcher(HOST_OP_ASSIGNED_PARAM_NAME, 9, &text, 0), 3);
  EXPECT_STREQ(text, "Mix");
  for (int controller : {11, 0, -1, 14, 99}) {
    text = "stale";
    EXPECT_EQ(hostDispatcher(HOST_OP_ASSIGNED_PEDAL_NAME, controller, &text, 0), 0) << controller;
    EXPECT_EQ(text, nullptr) << controller;
    EXPECT_EQ(hostDispatcher(HOST_OP_ASSIGNED_PARAM_NAME, controller, &text, 0), 0) << controller;
  }
}

TEST_F(HostDispatcherTest, SwitchStateFromTheAssignedEffectParameter) {
  struct Case {
    float value;
    int state;
  };
  // The range runs from 0.2 to 0.8, so its middle is 0.5, which already counts as on, while 0.49
  // is off. The value 1.0 above the range counts as on too.
  for (const Case& c : {Case{0.8f, 1}, Case{0.5f, 1}, Case{0.49f, 0}, Case{0.2f, 0}, Case{1.0f, 1}}) {
    effect.params[0].value = c.value;
    EXPECT_EQ(hostDispatcher(HOST_OP_FLIPSO_STATE, 0, nullptr, 0), c.state) << c.value;
  }
  // The value alone would give 1, as it did for the effect; the kind of the assigned pedal makes
  // it 0.
  extraFake.params[0].value = 0.8f;
  EXPECT_EQ(hostDispatcher(HOST_OP_FLIPSO_STATE, 1, nullptr, 0), 0) << "assigned pedal is an extra";
  EXPECT_EQ(hostDispatcher(HOST_OP_FLIPSO_STATE, 2, nullptr, 0), 0) << "no assignment";
  EXPECT_EQ(hostDispatcher(HOST_OP_FLIPSO_STATE, 40, nullptr, 0), 0) << "no such controller";
}

TEST_F(HostDispatcherTest, ControllerMovesMasterClientAndRebuild) {
  // These two operations count controllers from 0 while the assignments start at 9, so 2 arrives
  // as 11 and 1 as 10. Values are rounded: 0.6 becomes 1 and 2.4 becomes 2.
  EXPECT_EQ(hostDispatcher(HOST_OP_FLIPSO_CHANGED, 2, nullptr, 0.6f), 1);
  int state = 0;
  EXPECT_EQ(hostDispatcher(HOST_OP_SWITCH_CHANGED, 1, &state, 2.4f), 11);
  EXPECT_EQ(state, 42);
  EXPECT_EQ(controllerCalls, (std::vector<std::vector<int>>{{3, 11, 1}, {5, 10, 2}}));

  jack_client_t* master = nullptr;
  EXPECT_EQ(hostDispatcher(HOST_OP_MASTER_CLIENT, 0, &master, 0), 0);
  EXPECT_EQ(master, chain->client.get());
  EXPECT_NE(master, nullptr);

  // A changed parameter does not show until the assignments are rebuilt: controller 12 gives
  // nothing at first and "fx" after the update.
  effect.params[0].controller = 12;
  const char* text = nullptr;
  EXPECT_EQ(hostDispatcher(HOST_OP_ASSIGNED_PEDAL_NAME, 12, &text, 0), 0);
  EXPECT_EQ(hostDispatcher(HOST_OP_UPDATE_ASSIGNMENTS, 0, nullptr, 0), 0);
  EXPECT_EQ(hostDispatcher(HOST_OP_ASSIGNED_PEDAL_NAME, 12, &text, 0), 2);
  EXPECT_STREQ(text, "fx");

  int untouched = 5;
  // An operation the dispatcher does not know returns 0 and leaves the caller's data alone.
  EXPECT_EQ(hostDispatcher(7, 0, &untouched, 1.0f), 0);
  EXPECT_EQ(untouched, 5);
}

TEST_F(ExtraModuleTest, HostContextHoldsPathsChainAndDispatcher) {
  EXPECT_STREQ(hostContext.hostPrefix, HOST_PREFIX.c_str());
  EXPECT_STREQ(hostContext.appPrefix, APP_PREFIX.c_str());
  EXPECT_EQ(hostContext.masterClient, chain->client.get());
  EXPECT_EQ(hostContext.masterChain, chain);
  // Points into the chain itself, so it follows the current length and is valid only as long as
  // the chain is.
  EXPECT_EQ(hostContext.loopLength, &chain->loopLength);
  EXPECT_EQ(hostContext.audioLibraryUsers, 0);
  EXPECT_EQ(hostContext.hostDispatcher, &hostDispatcher);
  // The word layout modules rely on.
  static_assert(sizeof(HostContext) == 21 * sizeof(void*));
  // Modules are built separately and find the fields by position. A field inserted before the
  // dispatcher, or two swapped, would make them read the wrong pointer.
  EXPECT_EQ(offsetof(HostContext, hostDispatcher), 20 * sizeof(void*));
  EXPECT_EQ(offsetof(HostContext, masterClient), 16 * sizeof(void*));
}

// Copies keep their order in the chain: a new one never lands left of an existing one, whichever
// slot was asked for. The result of chainLoadPedal is the slot it really took.
TEST_F(ExtraModuleTest, SecondCopyLoadedLeftOfTheFirstLandsRightOfIt) {
  FakePedal a("A"), b("B"), c("C"), d("D");
  chainSetSlotPedal(ChainLock(chain), 1, &a.pedal);
  chainSetSlotPedal(ChainLock(chain), 2, &b.pedal);
  const std::string name = moduleName("TestClones");
  ASSERT_EQ(chainLoadPedal(chain, name.c_str(), 3), 3);
  Pedal* first = chain->pedals[3];
  // Shows below that the slot's old source does not stay for the copy that lands there.
  chain->sourceType[3] = kSourceGuitar;

  // Asked for slot 0, with A, B and the first copy in slots 1 to 3. These three move down by one
  // to 0, 1 and 2, which frees slot 3 for the new copy.
  EXPECT_EQ(chainLoadPedal(chain, name.c_str(), 0), 3);
  EXPECT_EQ(chain->pedals[0], &a.pedal);
  EXPECT_EQ(chain->pedals[1], &b.pedal);
  EXPECT_EQ(chain->pedals[2], first);
  ASSERT_NE(chain->pedals[3], nullptr);
  EXPECT_NE(chain->pedals[3], first);
  EXPECT_EQ(chain->pedals[3]->instanceCount, first->instanceCount);
  EXPECT_EQ(chain->sourceType[3], kSourcePrevious);
  EXPECT_EQ(*first->instanceCount, 2);

  // Right of the last copy: the pedals between move up.
  chainSetSlotPedal(ChainLock(chain), 4, &c.pedal);
  chainSetSlotPedal(ChainLock(chain), 5, &d.pedal);
  // Asked for slot 7, but it goes right behind the last copy, to 4. C and D move from 4 and 5 to 5
  // and 6, and slot 7 stays empty.
  EXPECT_EQ(chainLoadPedal(chain, name.c_str(), 7), 4);
  EXPECT_EQ(chain->pedals[4]->instanceCount, first->instanceCount);
  EXPECT_EQ(chain->pedals[5], &c.pedal);
  EXPECT_EQ(chain->pedals[6], &d.pedal);
  EXPECT_EQ(chain->pedals[7], nullptr);
  EXPECT_EQ(*first->instanceCount, 3);
  // The fakes live on this function's stack and must leave the chain before it returns. The real
  // copies stay for TearDown.
  for (int slot : {0, 1, 5, 6}) chainSetSlotPedal(ChainLock(chain), slot, nullptr);
}

// The module gives no clone, so the second load runs from the start, with its own counter and its
// own client name.
TEST_F(ExtraModuleTest, ModulesThatCannotBeSharedGetARecordOfTheirOwn) {
  const std::string name = moduleName("TestStereo");
  ASSERT_EQ(chainLoadPedal(chain, name.c_str(), 1), 1);
  ASSERT_EQ(chainLoadPedal(chain, name.c_str(), 4), 4);
  Pedal* one = chain->pedals[1];
  Pedal* two = chain->pedals[4];
  EXPECT_NE(one->instanceCount, two->instanceCount);
  EXPECT_STRNE(one->clientName, two->clientName);
  // Clearing a slot destroys its pedal; the library stays for the other.
  EXPECT_EQ(chainLoadPedal(chain, nullptr, 1), 1);
  EXPECT_EQ(chain->pedals[1], nullptr);
  EXPECT_TRUE(ModuleFiles::loaded("TestStereo"));
  // An empty name clears the slot just as null does. This was the last user, so the library goes
  // too.
  EXPECT_EQ(chainLoadPedal(chain, "", 4), 4);
  EXPECT_FALSE(ModuleFiles::loaded("TestStereo"));
}

TEST_F(ExtraModuleTest, PedalWithoutInputsTakesNoAudioSource) {
  chain->sourceType[2] = kSourceGuitar;
  ASSERT_EQ(chainLoadPedal(chain, moduleName("TestGenerator").c_str(), 2), 2);
  // The guitar source set before the load is replaced, since the module has no input to feed.
  EXPECT_EQ(chain->sourceType[2], kSourceNone);
  // The load must have taken its busy mark back by the time it returns.
  EXPECT_EQ(chain->busy.load(), 0);
}

// Effects come from the effect loader; a stand-in effect records what the
// chain does with it.
struct LoadedEffect {
  FakePedal fake{"Delay"};
  int programSelected = -1;
  int widgetsCreated = 0;
};
// The pedal's operations and the loader are plain function pointers that cannot capture, so they
// reach the current test's record through this global. It must be set before the load.
LoadedEffect* loadedEffect = nullptr;

// Covers what the chain does after a successful load of an effect: program 0 is selected, one
// widget is made, and the sources are set to suit a pedal without audio inputs.
TEST_F(ExtraModuleTest, EffectsStartAtProgramZeroWithTheDefaultMidiSource) {
  LoadedEffect effect;
  effect.fake.pedal.numInputs = 0;
  effect.fake.pedal.ops.setProgramFromListIndex = [](Pedal*, int index) {
    loadedEffect->programSelected = index;
    return 1;
  };
  effect.fake.pedal.ops.createWidget = [](Pedal*) { return ++loadedEffect->widgetsCreated; };
  loadedEffect = &effect;
  // Knows one path and gives null for others. The pedal it returns belongs to the test, not to the
  // heap.
  pedalSetEffectLoader([](const char* path, const char*, std::string*) -> Pedal* {
    return std::string(path) == "/plugins/Delay.so" ? &loadedEffect->fake.pedal : nullptr;
  });
  // Loading must put this name into the slot's MIDI source.
  chain->defaultMidiSource = "Keys";
  chain->midiSourceIndex[5] = 0;
  chain->sourceType[5] = kSourceGuitar;
  EXPECT_EQ(chainLoadPedal(chain, "/plugins/Delay.so", 5), 5);
  pedalSetEffectLoader(nullptr);
  EXPECT_EQ(chain->pedals[5], &effect.fake.pedal);
  EXPECT_EQ(effect.programSelected, 0);
  EXPECT_EQ(effect.widgetsCreated, 1);
  EXPECT_EQ(chain->sourceType[5], kSourceNone);
  EXPECT_EQ(chain->midiSourcePort[5], "Keys");
  // The effect is a local variable, so the slot has to be emptied before it goes.
  chainSetSlotPedal(ChainLock(chain), 5, nullptr);
}

TEST_F(ExtraModuleTest, FailedLoadsLeaveTheSlotEmpty) {
  FakePedal old("old");
  for (const char* name : {"/plugins/Delay.so", "extra:Missing/Missing.ex", "extra:TestNoInit/TestNoInit.ex"}) {
    // Set again in each round, because a failed load still removes the pedal that was in the slot.
    chainSetSlotPedal(ChainLock(chain), 2, &old.pedal);
    testing::internal::CaptureStdout();
    EXPECT_EQ(chainLoadPedal(chain, name, 2), -1) << name;
    const std::string out = testing::internal::GetCapturedStdout();
    // Searched for anywhere in the output, as the module loader may print its own message before
    // the chain's.
    EXPECT_NE(out.find("Chain: error loading effect!\n"), std::string::npos) << name << ": " << out;
    EXPECT_EQ(chain->pedals[2], nullptr) << name;
    EXPECT_EQ(chain->busy.load(), 0) << name;
    // The lock was released.
    EXPECT_TRUE(chain->lock.try_lock()) << name;
    // Gives back the lock that try_lock has just taken, so the next round can load.
    chain->lock.unlock();
  }
}

}  // namespace
}  // namespace kelvo::test
