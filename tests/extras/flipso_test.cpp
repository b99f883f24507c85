// The virtual switches loaded for real from the installation folder into a
// chain on a private server, with a real LADSPA gain as the effect whose
// parameter a switch drives, and a display of their own for the pedal
// widgets.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "host/audio/controller_assignments.h"
#include "host/core/gdk_lock.h"
#include "host/effects/rpc_calls.h"
#include "host/effects/rpc_methods.h"
#include "host/pedals/extra.h"
#include "tests/effects/effect_fixture.h"
#include "tests/extras/artefacts.h"
#include "tests/support/link_trace.h"
#include "tests/support/xvfb.h"
#include "tests/widgets/gtk_display.h"
#include "tests/support/published_chain.h"
#include "widgets/pedal_widget.h"

namespace kelvo::test {
namespace {

std::string flipso(int n) { return "extra:Flipso" + std::to_string(n) + "/Flipso" + std::to_string(n) + ".ex"; }

// The picture the widget shows now.
cairo_surface_t* shownPicture(Pedal* p) { return GTK_STOMPA(p->widget)->screenshot; }
// The pixel at the middle of the switch's lamp, in the picture itself.
Pixel lampOf(cairo_surface_t* picture) { return pixelAt(picture, 62, 65); }

// What the host's message screen was asked to show.
std::vector<std::string> shownMessages;

class FlipsoTest : public EffectTest {
 protected:
  PublishedChainSlot published;
  void SetUp() override {
    ASSERT_TRUE(xvfb.start());
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    setenv("KELVO_LINK_TRACE", trace.path().c_str(), 1);
    useCheckableGdkLock();  // the chain creates widgets under it, the main loop runs under it
    int argc = 0;
    ASSERT_TRUE(gtk_init_check(&argc, nullptr));
    EffectTest::SetUp();
    published.emplace(chain);  // where the controller moves go
    HostContextWidgets widgets;
    widgets.showMessage = [](const char* text) { shownMessages.emplace_back(text); };
    shownMessages.clear();
    extraFillHostContext(&hostContext, widgets, chain);
  }
  void TearDown() override {
    // Unloaded as the host unloads, once no slot reader (the server's
    // notices of the clients leaving) can still see them.
    for (int slot = 0; chain != nullptr && slot < chain->numSlots; ++slot)
      if (chainSlotPedal(chain, slot) != nullptr) chainLoadPedal(chain, nullptr, slot);
    published.reset();
    EffectTest::TearDown();
    unsetenv("KELVO_LINK_TRACE");
    hostContext = HostContext{};
  }

  // A LADSPA gain in slot 0, switched on, whose gain goes between -20 dB
  // and 0 dB on controller `controller`, starting at -20 dB.
  Pedal* loadGain(int controller) {
    if (chainLoadPedal(chain, kGain, 0) != 0) return nullptr;
    Pedal* gain = slot(0);
    PedalParam& p = gain->params[0];
    p.controller = controller;
    p.minValue = static_cast<float>(gainParameter(-20.0));
    p.maxValue = static_cast<float>(gainParameter(0.0));
    pedalSetParam(gain, 0, p.minValue, 40);
    {
      GdkLock gdk;  // as a screen switches it: its widget is drawn under the lock
      pedalSetActive(gain, 1);
    }
    chainUpdateControllerAssignmentsFromPedals(chain);
    return gain;
  }
  // The set-parameter requests the gain's client received since last asked.
  std::vector<TracedSetParam> setParamsSince(Pedal* gain) {
    rpcQueryInt(effectOf(gain)->client->peer(), RPC_GET_NUM_PARAMS, 0);  // every earlier line is written
    return trace.newSetParams();
  }
  // Runs the main loop (where the switch shows what its thread found)
  // until `done` holds. GTK's iteration calls are made holding the GDK
  // lock, which they let go while they wait and dispatch.
  bool showsWithin(const std::function<bool()>& done, int timeoutMs = 5000) {
    return eventually(
        [&] {
          GdkLock gdk;
          while (gtk_events_pending()) gtk_main_iteration();
          return done();
        },
        timeoutMs);
  }
  static std::string title(Pedal* p) {
    const gchar* t = GTK_STOMPA(p->widget)->title;
    return t != nullptr ? t : "";
  }
  static std::vector<std::string> list(Pedal* p) {
    GtkStompa* w = GTK_STOMPA(p->widget);
    return std::vector<std::string>(w->program_texts, w->program_texts + w->program_count);
  }
  // The footswitch under the switch's slot, as the board view hands it on.
  static int footswitch(Pedal* p, int released) {
    GdkLock gdk;
    return pedalMainButtonHandler(p, released);
  }

  Xvfb xvfb;
  LinkTrace trace{env.home().path("link-trace")};
};

TEST_F(FlipsoTest, SwitchTogglesTheAssignedParameterOfARealEffect) {
  Pedal* gain = loadGain(9);  // "FLIPSO 1"
  ASSERT_NE(gain, nullptr);
  ASSERT_EQ(chainLoadPedal(chain, flipso(1).c_str(), 1), 1);
  Pedal* sw = slot(1);
  ASSERT_NE(sw, nullptr);
  ASSERT_NE(sw->widget, nullptr);
  ASSERT_NO_FATAL_FAILURE(measure(gain->clientName));
  EXPECT_NEAR(gainDb(), -20.0, kTolerance);

  // The poll thread finds the assignment and the off state.
  const std::string paramName = gain->params[0].name;
  ASSERT_TRUE(showsWithin([&] { return title(sw) == gain->clientName; }));
  EXPECT_EQ(list(sw), std::vector<std::string>{paramName});
  EXPECT_EQ(GTK_STOMPA(sw->widget)->state, 0);
  cairo_surface_t* offPicture = shownPicture(sw);
  ASSERT_NE(offPicture, nullptr);
  setParamsSince(gain);

  struct Step {
    int released;
    double decibels;   // the parameter value sent, and the level after
    int state;
  };
  for (const Step& step : {Step{0, -20.0, 0}, Step{1, 0.0, 1}, Step{0, 0.0, 1}, Step{1, -20.0, 0}}) {
    SCOPED_TRACE(testing::Message() << (step.released ? "release" : "press") << " to " << step.decibels << " dB");
    EXPECT_EQ(footswitch(sw, step.released), 0) << "the host's own handling of the slot follows";
    const std::vector<TracedSetParam> sent = setParamsSince(gain);
    if (step.released == 0) {
      EXPECT_TRUE(sent.empty()) << "a press changes nothing";
    } else {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].index, 0);
      EXPECT_EQ(sent[0].value, std::llround(gainParameter(step.decibels) * 1000000.0));
    }
    EXPECT_NEAR(gainDb(), step.decibels, kTolerance);
    GdkLock gdk;
    EXPECT_EQ(sw->ledState, step.state);
    EXPECT_EQ(GTK_STOMPA(sw->widget)->state, step.state);
    const Pixel lamp = lampOf(shownPicture(sw));
    EXPECT_EQ(lamp.r > 200 && lamp.g > 150, step.state == 1) << "lamp " << lamp.r << "," << lamp.g << "," << lamp.b;
    stompa_render(GTK_STOMPA(sw->widget));
    EXPECT_TRUE(keepPicture(sw->picture, std::string("flipso_") + (step.state ? "on" : "off")));
  }
  EXPECT_EQ(shownPicture(sw), offPicture) << "the module reuses its two pictures";
}

TEST_F(FlipsoTest, SaysNotAssignedAndItsFootswitchTellsHowAndAPromptStop) {
  ASSERT_EQ(chainLoadPedal(chain, flipso(2).c_str(), 3), 3);
  Pedal* sw = slot(3);
  ASSERT_NE(sw, nullptr);
  {
    GdkLock gdk;
    GtkStompa* w = GTK_STOMPA(sw->widget);
    EXPECT_STREQ(w->vendor, "FLIPSO 2");
    EXPECT_STREQ(w->list_title, "PARAMETER");
    EXPECT_NE(w->on_image, nullptr) << "the \"Blue Skies\" face of the skin";
  }
  EXPECT_STREQ(sw->shortName, "Flipso 2");
  EXPECT_STREQ(sw->clientName, "Flipso2");
  EXPECT_STREQ(sw->vendor, "Quendal");
  EXPECT_EQ(sw->hasEditor, 0);
  EXPECT_EQ(reinterpret_cast<ExtraPedal*>(sw)->jackClient, nullptr);
  // Nothing assigned: the face says so, and the footswitch tells how to
  // assign it (on its release, as a switch acts).
  EXPECT_TRUE(showsWithin([&] { return !GTK_STOMPA(sw->widget)->program_count && title(sw) == "NOT ASSIGNED"; }));
  EXPECT_EQ(footswitch(sw, 0), 1);
  EXPECT_TRUE(shownMessages.empty());
  EXPECT_EQ(footswitch(sw, 1), 1) << "taken: the host has nothing to switch either";
  ASSERT_EQ(shownMessages.size(), 1u);
  EXPECT_NE(shownMessages[0].find("FLIPSO 2"), std::string::npos) << shownMessages[0];
  EXPECT_NE(shownMessages[0].find("Assign To"), std::string::npos) << shownMessages[0];
  EXPECT_EQ(sw->ledState, 0);

  // Destroyed while its thread waits for the next look.
  sleepMs(200);
  const auto before = std::chrono::steady_clock::now();
  ASSERT_EQ(chainLoadPedal(chain, nullptr, 3), 3);
  const auto took = std::chrono::steady_clock::now() - before;
  // Waiting for the next look would take about 800 ms more; a busy
  // machine delays the unload itself far less.
  EXPECT_LT(took, std::chrono::milliseconds(600)) << "waited for the rest of the second";
}

// Each build asks the host about its own controller (8 + N) and passes
// N - 1 where the host wants a virtual switch index.
struct DispatcherCall {
  int op;
  int index;
};
std::mutex callsMutex;
std::vector<DispatcherCall> calls;
int recordingDispatcher(int op, int index, void* out, float) {
  {
    std::lock_guard<std::mutex> guard(callsMutex);
    calls.push_back({op, index});
  }
  static const char* const kNames[] = {"Delay", "Mix"};
  if (op <= HOST_OP_ASSIGNED_PARAM_NAME && out != nullptr) *static_cast<const char**>(out) = kNames[op];
  if (op == HOST_OP_SWITCH_CHANGED && out != nullptr) *static_cast<int*>(out) = 1;
  return 0;
}

TEST_F(FlipsoTest, EachBuildDrivesItsOwnController) {
  hostContext.hostDispatcher = recordingDispatcher;
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    {
      std::lock_guard<std::mutex> guard(callsMutex);
      calls.clear();
    }
    ASSERT_EQ(chainLoadPedal(chain, flipso(n).c_str(), 0), 0);
    Pedal* sw = slot(0);
    ASSERT_NE(sw, nullptr);
    EXPECT_STREQ(sw->title, ("Flipso " + std::to_string(n)).c_str());
    ASSERT_TRUE(showsWithin([&] { return title(sw) == "Delay"; }));
    EXPECT_EQ(list(sw), std::vector<std::string>{"Mix"});
    EXPECT_EQ(footswitch(sw, 1), 0);
    EXPECT_EQ(sw->ledState, 1);
    ASSERT_EQ(chainLoadPedal(chain, nullptr, 0), 0);
    std::lock_guard<std::mutex> guard(callsMutex);
    ASSERT_GE(calls.size(), 4u);
    for (const DispatcherCall& c : calls) {
      const bool byController = c.op == HOST_OP_ASSIGNED_PEDAL_NAME || c.op == HOST_OP_ASSIGNED_PARAM_NAME;
      EXPECT_EQ(c.index, byController ? 8 + n : n - 1) << "op " << c.op;
    }
  }
}

}  // namespace
}  // namespace kelvo::test
