// The tuner's editor page under Xvfb, shown as the tuner screen shows it:
// the note played over JACK appears with its octave, the needle and the
// cents; silence shows "- -". Screenshots are kept under build/artefacts.
#include <gtk/gtk.h>

#include <filesystem>

#include "extras/tuner/pitch_tracker.h"
#include "extras/tuner/tuner_page.h"
#include "tests/extras/tuner_fixture.h"
#include "tests/support/xvfb.h"

namespace kelvo::test {
namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 480;

struct Rgb {
  int r, g, b;
};

// The surface's memory is read directly, so pending drawing is flushed first. Rows lie stride
// bytes apart, which may be more than four times the width, hence the byte offset before the cast.
// A pixel is one 32-bit word with red in bits 16 to 23. x and y are not checked.
Rgb pixel(cairo_surface_t* s, int x, int y) {
  cairo_surface_flush(s);
  const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
  const std::uint32_t p = reinterpret_cast<const std::uint32_t*>(row)[x];
  return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
}

// Columns of the scale's band that hold the needle's colour.
std::vector<int> needleColumns(cairo_surface_t* s, bool green) {
  std::vector<int> columns;
  // One row stands for the whole band: 480 * 0.74 is 355.2, cut to 355, and 40 above that is row
  // 315.
  const int y = static_cast<int>(kHeight * 0.74) - 40;
  for (int x = 0; x < kWidth; ++x) {
    const Rgb p = pixel(s, x, y);
    // Green needs more than 180 and orange less than 180 in the green channel, so no pixel counts
    // as both.
    const bool isGreen = p.g > 180 && p.r < 100;
    const bool isOrange = p.r > 200 && p.g > 100 && p.g < 180 && p.b < 80;
    if (green ? isGreen : isOrange) columns.push_back(x);
  }
  return columns;
}

// The drawing alone, on an image surface: the needle sits at the cents and
// turns green within two cents; no note, no needle.
TEST(TunerPage, NeedleAtTheCentsGreenWhenInTune) {
  // The last row has no note but still gets a frequency at 0 cents, so a needle drawn without
  // regard to hasNote would show in the middle.
  const struct {
    int hasNote;
    double cents;
    bool green;
    int needles;
  } cases[] = {{1, 0.0, true, 1}, {1, 1.9, true, 1}, {1, -25.0, false, 1}, {1, 40.0, false, 1}, {0, 0.0, true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cents);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    TunerReading r{};
    r.hasNote = c.hasNote;
    tuner::nameNote(440.0 * std::pow(2.0, c.cents / 1200.0), r);
    tuner::drawTunerPage(cr, kWidth, kHeight, r, tuner::PageColours{});
    const std::vector<int> columns = needleColumns(surface, c.green);
    if (c.needles == 0) {
      EXPECT_TRUE(needleColumns(surface, true).empty() && needleColumns(surface, false).empty());
    } else {
      ASSERT_FALSE(columns.empty());
      // The scale spans the middle 80% of the width for -50 to +50 cents, about 8.2 pixels a cent:
      // -25 cents lies at 102.4 + 819.2 * 0.25 = 307.2.
      const double expected = kWidth * 0.1 + kWidth * 0.8 * (c.cents + 50.0) / 100.0;
      EXPECT_NEAR((columns.front() + columns.back()) / 2.0, expected, 3.0);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
}

class TunerPageTest : public TunerTest {
 protected:
  // The order matters: DISPLAY must name the private server before GTK opens it, and the base
  // SetUp fills the host context with no widgets, so it is filled again afterwards with the label
  // and box made here.
  void SetUp() override {
    ASSERT_TRUE(xvfb.start());
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    int argc = 0;
    ASSERT_TRUE(gtk_init_check(&argc, nullptr));
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight + 40);
    GtkWidget* box = gtk_vbox_new(FALSE, 0);
    page = gtk_label_new("");
    extraPage = gtk_vbox_new(FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), page, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), extraPage, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(window);
    TunerTest::SetUp();
    HostContextWidgets widgets;
    widgets.lbPage = page;
    widgets.topPageExtra = extraPage;
    extraFillHostContext(&hostContext, widgets, chain);
  }
  void TearDown() override {
    // The editor goes while its pedal and the window still exist; the base then destroys the
    // pedal, and the window goes last.
    if (tuner != nullptr) extraCloseEditor(tuner);
    TunerTest::TearDown();
    gtk_widget_destroy(window);
  }

  // Lets the page's timer and expose run for a while.
  void runMainLoop(int ms) {
    const gint64 end = g_get_monotonic_time() + ms * 1000;
    while (g_get_monotonic_time() < end) {
      while (gtk_events_pending()) gtk_main_iteration();
      g_usleep(2000);
    }
  }

  // What the window shows now, kept as `name`.
  cairo_surface_t* screenshot(const std::string& name) {
    // Gives the page's timer time to take up the latest reading; updates still pending are then
    // drawn at once, before the pixels are copied.
    runMainLoop(200);
    gdk_window_process_all_updates();
    // A GtkVBox has no window of its own: extraPage->window is its parent's, so the allocation
    // gives the page's corner within it.
    GdkPixbuf* shot = gdk_pixbuf_get_from_drawable(nullptr, extraPage->window, nullptr, extraPage->allocation.x,
                                                   extraPage->allocation.y, 0, 0, kWidth, kHeight);
    std::filesystem::create_directories(KELVO_ARTEFACTS_DIR);
    gdk_pixbuf_save(shot, (std::string(KELVO_ARTEFACTS_DIR) + "/" + name).c_str(), "png", nullptr, nullptr);
    // The same format as in the drawing test, so needleColumns reads both. The caller destroys the
    // surface.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    gdk_cairo_set_source_pixbuf(cr, shot, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    g_object_unref(shot);
    return surface;
  }

  Xvfb xvfb;
  GtkWidget* window = nullptr;
  GtkWidget* page = nullptr;
  GtkWidget* extraPage = nullptr;
};

TEST_F(TunerPageTest, ShowsTheNotePlayedAndNothingForSilence) {
  ASSERT_NO_FATAL_FAILURE(loadTuner());
  extraShowEditor(tuner);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(page)), "TUNER");

  const double sharp = 110.0 * std::pow(2.0, 18.0 / 1200.0);  // A2, 18 cents sharp
  player.play(sharp);
  ASSERT_TRUE(waitForReading(0, [&](const TunerReading& r) {
    return r.hasNote && std::fabs(centsBetween(r.frequency, sharp)) < 1.0;
  }));
  cairo_surface_t* shot = screenshot("tuner_page_A2_sharp.png");
  const std::vector<int> needle = needleColumns(shot, false);
  ASSERT_FALSE(needle.empty());
  // 18 cents sharp is 68 of the scale's 100 cents from its left end: 102.4 + 819.2 * 0.68 = 659.5.
  EXPECT_NEAR((needle.front() + needle.back()) / 2.0, kWidth * 0.1 + kWidth * 0.8 * 68.0 / 100.0, 6.0);
  cairo_surface_destroy(shot);

  player.play(329.628, false);  // E4 in tune
  // Readings of any sequence count here, but one left from the A2 lies near 18 cents and cannot
  // pass the 0.5 limit.
  ASSERT_TRUE(waitForReading(0, [](const TunerReading& r) { return r.hasNote && std::fabs(r.cents) < 0.5; }));
  shot = screenshot("tuner_page_E4_in_tune.png");
  EXPECT_FALSE(needleColumns(shot, true).empty());
  cairo_surface_destroy(shot);

  player.play(0.0);
  ASSERT_TRUE(waitForReading(reading().sequence, [](const TunerReading& r) { return !r.hasNote; }));
  shot = screenshot("tuner_page_silence.png");
  EXPECT_TRUE(needleColumns(shot, true).empty());
  EXPECT_TRUE(needleColumns(shot, false).empty());
  cairo_surface_destroy(shot);

  // TearDown closes the editor once more, since tuner is still set, so a second close has to be
  // harmless.
  extraCloseEditor(tuner);
  EXPECT_EQ(gtk_container_get_children(GTK_CONTAINER(extraPage)), nullptr) << "closing takes the page away";
}

}  // namespace
}  // namespace kelvo::test
