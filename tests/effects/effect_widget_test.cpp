// The pedal widget of an effect on a real chain with a display: made when
// the chain places the pedal, styled and pictured from the database, and
// kept in step with the programs, the on/off state, the views and the
// client's processor use.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "host/core/gdk_lock.h"
#include "host/effects/effect.h"
#include "tests/effects/effect_fixture.h"
#include "tests/support/xvfb.h"
#include "tests/support/published_chain.h"
#include "widgets/pedal_widget.h"

namespace kelvo::test {
namespace {

const char* const kSim = R"({
  "name": "Sim Widget", "vendor": "Kelvo Lab", "jack_name": "SimWidget",
  "parameters": [ { "name": "Drive" } ],
  "programs": [ { "name": "Clean", "values": [0.1] }, { "name": "Hot", "values": [0.9] } ] })";

// Gives the effect its style and a small screenshot, as the installer
// would have stored them.
class StyledDatabase : public EffectDatabase {
 public:
  std::optional<std::string> name(const std::string&) const override { return "Widget Drive"; }
  std::optional<std::string> pedalStyle(const std::string&) const override { return "Red House"; }
  cairo_surface_t* screenshot(const std::string&) const override {
    ++screenshots;
    return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 30);
  }
  mutable int screenshots = 0;
};

class EffectWidgetTest : public EffectTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb.start());
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    int argc = 0;
    useCheckableGdkLock();  // the monitor thread updates the widget under it
    ASSERT_TRUE(gtk_init_check(&argc, nullptr));
    EffectTest::SetUp();
    effectSetDatabase(&database);
  }
  void TearDown() override {
    EffectTest::TearDown();
    effectSetDatabase(nullptr);
  }

  Xvfb xvfb;
  StyledDatabase database;
};

TEST_F(EffectWidgetTest, WidgetFollowsThePedal) {
  ASSERT_EQ(chainLoadPedal(chain, writeSim("Widget.dll", kSim).c_str(), 0), 0);
  Pedal* p = slot(0);
  ASSERT_NE(p, nullptr);
  GdkLock gdk;  // as the screens hold it; the chain takes it itself
  ASSERT_NE(p->widget, nullptr);
  ASSERT_TRUE(GTK_IS_STOMPA(p->widget));
  GtkStompa* w = GTK_STOMPA(p->widget);
  EXPECT_EQ(database.screenshots, 1);
  EXPECT_NE(w->screenshot, nullptr);
  EXPECT_NE(w->on_image, nullptr);  // the "Red House" face of the skin
  EXPECT_STREQ(w->title, "Widget Drive");
  EXPECT_STREQ(w->vendor, "KELVO LAB");
  ASSERT_NE(p->picture, nullptr);
  EXPECT_EQ(cairo_image_surface_get_width(p->picture), STOMPA_WIDTH);
  EXPECT_EQ(cairo_image_surface_get_height(p->picture), STOMPA_HEIGHT);
  ASSERT_EQ(w->program_count, 2);
  EXPECT_STREQ(w->program_texts[1], "Hot");
  EXPECT_EQ(w->state, 0);

  pedalSetActive(p, 1);
  EXPECT_EQ(w->state, 1);
  pedalSaveUserProgram(p, 0, "Mine");
  ASSERT_EQ(w->program_count, 3);
  EXPECT_STREQ(w->program_texts[0], "Mine");
  EXPECT_EQ(w->current_index, 0);
  pedalSelectProgramInPedalWidgetList(p, -1, 2);
  EXPECT_EQ(stompa_get_cur_program(w), 2);
  p->ops.setHasBeenEdited(p, 1);
  EXPECT_EQ(w->changed, 1);

  pedalUpdatePedalWidgetForEditView(p, 1);
  EXPECT_EQ(w->neighbours, 1);
  pedalUpdatePedalWidgetForEditView(p, 0);
  EXPECT_EQ(w->enabled, 0);
  pedalUpdatePedalWidgetForBoardView(p);
  EXPECT_EQ(w->neighbours, 0);
  EXPECT_EQ(w->enabled, 1);

  // The monitor's second sample, 3 s after the first, reaches the widget.
  w->cpu_usage = -1;
  gdk_threads_leave();
  EXPECT_TRUE(eventually(
      [&] {
        GdkLock reading;
        return w->cpu_usage != -1;
      },
      6000));
  gdk_threads_enter();
  EXPECT_EQ(w->cpu_usage, effectOf(p)->cpuUsage.load());
}

// The server's xruns since the board load reach the widget within a round
// of the monitor; a board load starts the count again.
TEST_F(EffectWidgetTest, XrunsSinceTheBoardLoadShowBesideTheCpuReading) {
  PublishedChain published(chain);
  ASSERT_EQ(chainLoadPedal(chain, writeSim("Widget.dll", kSim).c_str(), 0), 0);
  Pedal* p = slot(0);
  ASSERT_NE(p, nullptr);
  GtkStompa* w = GTK_STOMPA(p->widget);
  auto shown = [&] {
    GdkLock reading;
    return w->xrun_count;
  };
  // The server may have xruns of its own meanwhile: the widget shows
  // whatever the chain counts.
  auto showsTheCount = [&] { return shown() == static_cast<int>(chainXrunsSinceBoardLoad(chain)); };
  chainMarkBoardLoaded(chain);
  masterXrun(chain);
  masterXrun(chain);
  EXPECT_TRUE(eventually([&] { return shown() >= 2 && showsTheCount(); }, 3000)) << shown();
  const unsigned before = chain->xrunCount.load();
  chainMarkBoardLoaded(chain);
  EXPECT_TRUE(eventually([&] { return showsTheCount() && shown() <= static_cast<int>(chain->xrunCount - before); }, 3000))
      << shown();
}

TEST_F(EffectWidgetTest, UnloadingDestroysTheWidgetOnce) {
  ASSERT_EQ(chainLoadPedal(chain, writeSim("Widget.dll", kSim).c_str(), 0), 0);
  ASSERT_EQ(chainLoadPedal(chain, writeSim("Widget.dll", kSim).c_str(), 1), 1);  // a clone
  Pedal* first = slot(0);
  Pedal* second = slot(1);
  ASSERT_NE(first->widget, nullptr);
  ASSERT_NE(second->widget, nullptr);
  EXPECT_NE(first->widget, second->widget);
  GtkWidget* kept = first->widget;
  g_object_ref(kept);
  bool destroyed = false;
  g_signal_connect(kept, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer flag) { *static_cast<bool*>(flag) = true; }),
                   &destroyed);
  EXPECT_EQ(chainLoadPedal(chain, nullptr, 0), 0);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(G_OBJECT(kept)->ref_count, 1u);  // only the test's own reference is left
  g_object_unref(kept);
}

}  // namespace
}  // namespace kelvo::test
