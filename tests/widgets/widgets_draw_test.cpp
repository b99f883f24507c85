// The three custom widgets drawn on image surfaces: geometry, colours and
// the edge cases that show up on screen.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/widgets/gtk_display.h"
#include "widgets/page_indicator.h"
#include "widgets/round_label.h"
#include "widgets/vumeter.h"

namespace kelvo::test {
namespace {

// Drives the widgets without a visible window: a test builds one inside Owned, gives it a fixed
// rectangle with allocate, calls its draw function on a Canvas and reads single pixels back. Other
// tests skip the drawing and read the widget's struct fields after a setter. Registering the
// GtkDisplay environment in a static initialiser puts it in place before gtest starts running
// tests, and gtest owns it from then on. Size and content have to be set before the draw call,
// since the canvas holds only what was painted at that moment.
const auto* const kDisplay = ::testing::AddGlobalTestEnvironment(new GtkDisplay);

// Holds a floating widget for the test's length.
struct Owned {
  // Sinking turns the floating reference into one this struct owns, so the pointer stays valid
  // until the destructor's unref, whatever the widget does in between.
  explicit Owned(GtkWidget* widget) : w(widget) { g_object_ref_sink(w); }
  ~Owned() {
    // Destroy comes first, while our own reference still keeps the memory alive; the unref then
    // gives that reference back.
    gtk_widget_destroy(w);
    g_object_unref(w);
  }
  // A copy would run the destructor twice on a single reference, so copying is ruled out.
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  GtkWidget* w;
};

// The tolerance is inclusive: near(175, 178, 3) holds, near(174, 178, 3) does not.
bool near(int a, int b, int tolerance) { return std::abs(a - b) <= tolerance; }

// ---- round label --------------------------------------------------------

// A skin style with colours far apart so box and text pixels are told apart.
void parseRoundLabelStyle() {
  // The rule is matched against the end of the widget's path, so it reaches any label whose path
  // ends in round_label. Parsed styles stay in force for the whole process, not just for the
  // calling test.
  gtk_rc_parse_string(
      "style \"test_round\" { bg[NORMAL] = \"#2040c0\" fg[NORMAL] = \"#ffff00\" font_name = \"FreeSans 12\" }\n"
      "widget \"*round_label\" style \"test_round\"\n");
}

// The box colour fails on every channel (red 0x20, green 0x40, blue 0xc0) and its alpha of about
// 178 fails too, so only well-covered yellow glyph pixels pass. Faint glyph edges can drop out,
// which is one reason the position checks allow a few pixels.
bool isText(const Pixel& p) { return p.a > 200 && p.r > 200 && p.g > 200 && p.b < 100; }

struct Ink {
  // The starting values lie outside every canvas used here, so the first text pixel replaces all
  // four through min and max. A right edge still at -1 therefore means no text was found.
  int left = 1 << 20, right = -1, top = 1 << 20, bottom = -1;
  bool any() const { return right >= 0; }
};

Ink textInk(const Canvas& c) {
  Ink ink;
  for (int y = 0; y < c.height(); ++y)
    for (int x = 0; x < c.width(); ++x)
      if (isText(c.at(x, y))) {
        ink.left = std::min(ink.left, x);
        ink.right = std::max(ink.right, x);
        ink.top = std::min(ink.top, y);
        ink.bottom = std::max(ink.bottom, y);
      }
  return ink;
}

TEST(RoundLabel, TakesColoursAndFontFromTheSkinStyle) {
  parseRoundLabelStyle();
  Owned label(round_label_new());
  GtkRoundLabel* rl = ROUND_LABEL(label.w);
  // The widget keeps colours as fractions from 0 to 1, so the style's hex bytes are divided by 255
  // before comparing.
  EXPECT_NEAR(rl->background[0], 0x20 / 255.0, 1e-3);
  EXPECT_NEAR(rl->background[2], 0xc0 / 255.0, 1e-3);
  EXPECT_NEAR(rl->foreground[1], 1.0, 1e-3);
  EXPECT_STREQ(rl->font_family, "FreeSans");
  // The expected size is 20 although the style string says 12. SettersRefuseWhatIsNotAMeter counts
  // on the same 20 for a fresh label.
  EXPECT_EQ(rl->font_size, 20);
  EXPECT_FLOAT_EQ(rl->alignment, 0.5f);
  EXPECT_EQ(rl->text, nullptr);
}

TEST(RoundLabel, BoxIsTranslucentRoundedAndOnePixelInside) {
  parseRoundLabelStyle();
  Owned label(round_label_new());
  // This covers columns 10..209 and rows 5..64, and the probes below follow from it. The box is
  // inset only sideways, to columns 11..208; vertically it uses all the rows.
  allocate(label.w, 10, 5, 200, 60);
  Canvas c(240, 80);
  round_label_draw(ROUND_LABEL(label.w), c.cr);

  const Pixel middle = c.at(110, 35);
  EXPECT_TRUE(near(middle.a, 178, 3)) << middle.a;  // alpha 0.7
  // The colour is compared unscaled by alpha: 0x20 times 0.7 would be about 22, well outside 32
  // plus or minus 3.
  EXPECT_TRUE(near(middle.r, 0x20, 3) && near(middle.b, 0xc0, 3));
  EXPECT_EQ(c.at(10, 35).a, 0) << "the allocation's first column stays free";
  EXPECT_GT(c.at(11, 35).a, 150);
  EXPECT_GT(c.at(208, 35).a, 150);
  EXPECT_EQ(c.at(209, 35).a, 0) << "and so does its last";
  EXPECT_LT(c.at(11, 5).a, 40) << "top left corner is rounded";
  EXPECT_LT(c.at(208, 64).a, 40) << "bottom right corner is rounded";
  // Column 21 is ten pixels in from the box's left edge at 11, so this check limits how large the
  // corner radius may become.
  EXPECT_GT(c.at(21, 5).a, 150) << "the straight top edge starts past the radius";
  EXPECT_EQ(c.at(110, 4).a, 0);
  EXPECT_EQ(c.at(110, 65).a, 0);
}

struct Placement {
  const char* name;
  const char* text;
  float alignment;
};

TEST(RoundLabel, PlacesTextByAlignmentOrCutsItWhenTooWide) {
  parseRoundLabelStyle();
  const int boxLeft = 11, boxRight = 208;  // allocation 10..209, one pixel inside
  const Placement cases[] = {
      {"centred", "MIN", 0.5f},
      {"left", "MIN", 0.0f},
      {"right", "MIN", 1.0f},
      {"too wide", "A VERY LONG PARAMETER NAME THAT NEVER FITS", 0.5f},
  };
  for (const Placement& p : cases) {
    SCOPED_TRACE(p.name);
    Owned label(round_label_new());
    round_label_set_text(ROUND_LABEL(label.w), p.text);
    round_label_set_text_alignment(ROUND_LABEL(label.w), p.alignment);
    allocate(label.w, 10, 5, 200, 60);
    Canvas c(240, 80);
    round_label_draw(ROUND_LABEL(label.w), c.cr);
    const Ink ink = textInk(c);
    // Without ink the bounds keep their starting values, and a right edge of -1 would pass the
    // "not past the box" checks, so the case must stop here.
    ASSERT_TRUE(ink.any());
    // The middle of rows 5..64 is 34.5, taken as 35; the slack covers letters that do not fill the
    // font's full height evenly.
    EXPECT_TRUE(near((ink.top + ink.bottom) / 2, 35, 3)) << "vertically centred: " << ink.top << ".." << ink.bottom;
    if (std::strcmp(p.name, "centred") == 0) {
      EXPECT_TRUE(near((ink.left + ink.right) / 2, (boxLeft + boxRight) / 2, 3)) << ink.left << ".." << ink.right;
    } else if (std::strcmp(p.name, "left") == 0) {
      EXPECT_GE(ink.left, boxLeft);
      EXPECT_LE(ink.left, boxLeft + 6);
    } else if (std::strcmp(p.name, "right") == 0) {
      EXPECT_LE(ink.right, boxRight);
      EXPECT_GE(ink.right, boxRight - 6);
    } else {
      // Five pixels in from column 11 is 16. The accepted span 15..18 leaves room for the blank
      // space before the first glyph.
      EXPECT_GE(ink.left, boxLeft + 4) << "cut text starts 5 pixels in";
      EXPECT_LE(ink.left, boxLeft + 7);
      EXPECT_GE(ink.right, boxRight - 8) << "and runs to the box's edge";
      EXPECT_LE(ink.right, boxRight) << "but never past it";
    }
  }
}

TEST(RoundLabel, KeepsItsTextOnNullAndOwnsACopy) {
  parseRoundLabelStyle();
  Owned label(round_label_new());
  GtkRoundLabel* rl = ROUND_LABEL(label.w);
  gchar* source = g_strdup("DRIVE");
  round_label_set_text(rl, source);
  // Overwriting the buffer before freeing it exposes a label that merely kept the pointer: it
  // would show XXXXX or read freed memory.
  std::strcpy(source, "XXXXX");
  g_free(source);
  round_label_set_text(rl, nullptr);
  EXPECT_STREQ(rl->text, "DRIVE");

  gchar* family = g_strdup("FreeSerif");
  round_label_set_font(rl, family, 22);
  g_free(family);
  EXPECT_STREQ(rl->font_family, "FreeSerif");
  EXPECT_EQ(rl->font_size, 22);
}

TEST(RoundLabel, SizeFollowsAllocationNotText) {
  Owned label(round_label_new());
  GtkRequisition r;
  // Asked before any allocation, the label reports its default size. After the allocation below,
  // the stored request must follow the 310 x 44 given and ignore the longer text and larger font.
  gtk_widget_size_request(label.w, &r);
  EXPECT_EQ(r.width, 200);
  EXPECT_EQ(r.height, 60);
  allocate(label.w, 0, 0, 310, 44);
  round_label_set_text(ROUND_LABEL(label.w), "A MUCH LONGER TEXT THAN BEFORE");
  round_label_set_font(ROUND_LABEL(label.w), "FreeSans", 30);
  EXPECT_EQ(ROUND_LABEL(label.w)->requested_width, 310);
  EXPECT_EQ(ROUND_LABEL(label.w)->requested_height, 44);
}

TEST(RoundLabel, DegenerateAllocationsDrawNothing) {
  parseRoundLabelStyle();
  // One pixel is lost on each side, so width 2 leaves a box of 0 and width 1 would leave -1; the
  // first case has no height at all.
  const GtkAllocation cases[] = {{0, 0, 100, 0}, {0, 0, 2, 40}, {0, 0, 1, 40}};
  for (const GtkAllocation& a : cases) {
    SCOPED_TRACE(std::to_string(a.width) + "x" + std::to_string(a.height));
    Owned label(round_label_new());
    round_label_set_text(ROUND_LABEL(label.w), "X");
    label.w->allocation = a;  // GTK itself never allocates below 1 x 1
    Canvas c(120, 50);
    round_label_draw(ROUND_LABEL(label.w), c.cr);
    for (int y = 0; y < c.height(); ++y)
      for (int x = 0; x < c.width(); ++x) ASSERT_EQ(c.at(x, y).a, 0) << x << "," << y;
  }
}

// ---- level meter --------------------------------------------------------

struct Range {
  int a, b, min, max;
};

TEST(VUMeter, RangeIsOrderedAndNeverEmpty) {
  // Swapped bounds are put in order, also when negative, and equal bounds are widened by one: 5,5
  // becomes 5..6, so the span cannot be zero when a level is scaled by it.
  const Range cases[] = {{100, 0, 0, 100}, {0, 100, 0, 100}, {5, 5, 5, 6}, {-20, -40, -40, -20}};
  for (const Range& c : cases) {
    Owned meter(gtk_vumeter_new(0));
    gtk_vumeter_set_min_max(GTK_VUMETER(meter.w), c.a, c.b);
    EXPECT_EQ(GTK_VUMETER(meter.w)->min, c.min) << c.a << "," << c.b;
    EXPECT_EQ(GTK_VUMETER(meter.w)->max, c.max) << c.a << "," << c.b;
  }
}

TEST(VUMeter, LevelIsHeldWithinTheRange) {
  Owned meter(gtk_vumeter_new(0));
  GtkVUMeter* vu = GTK_VUMETER(meter.w);
  EXPECT_EQ(vu->min, 0);
  EXPECT_EQ(vu->max, 32767);
  gtk_vumeter_set_min_max(vu, 0, 100);
  // Each pair is the level set and the level expected; both ends of the range are valid levels.
  const int levels[][2] = {{150, 100}, {-3, 0}, {42, 42}, {100, 100}};
  for (const auto& l : levels) {
    gtk_vumeter_set_level(vu, l[0]);
    EXPECT_EQ(vu->level, l[1]) << l[0];
  }
  gtk_vumeter_set_level(vu, 80);
  // The level is not set again here, so the range setter itself has to clamp the stored 80 to 50.
  gtk_vumeter_set_min_max(vu, 0, 50);
  EXPECT_EQ(vu->level, 50) << "a narrower range pulls the level in";
}

bool isBlack(const Pixel& p) { return p.r < 8 && p.g < 8 && p.b < 8; }

TEST(VUMeter, FillsFromTheLeftUpToTheLevel) {
  Owned meter(gtk_vumeter_new(0));
  gtk_vumeter_set_min_max(GTK_VUMETER(meter.w), 0, 100);
  allocate(meter.w, 0, 0, 200, 20);
  // Each pair is a level and the number of filled columns, level * 200 / 100: level 99 fills 198.
  // Level 150 is clamped to 100 and fills all 200.
  const int cases[][2] = {{0, 0}, {1, 2}, {50, 100}, {99, 198}, {100, 200}, {150, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c[0]));
    gtk_vumeter_set_level(GTK_VUMETER(meter.w), c[0]);
    Canvas canvas(200, 20, CAIRO_FORMAT_RGB24);
    // A new surface starts out black, so it is painted white first; black found later must have
    // been drawn by the meter.
    cairo_set_source_rgb(canvas.cr, 1, 1, 1);
    cairo_paint(canvas.cr);
    gtk_vumeter_draw(GTK_VUMETER(meter.w), canvas.cr);
    const int filled = c[1];
    if (filled > 0) {
      // Column filled - 1 is the last lit one and column filled the first dark one, so the pair
      // pins the boundary to the exact pixel.
      EXPECT_FALSE(isBlack(canvas.at(filled - 1, 10)));
    }
    if (filled < 200) {
      EXPECT_TRUE(isBlack(canvas.at(filled, 10)));
    }
    EXPECT_TRUE(isBlack(canvas.at(199, 0)) == (filled < 200));
  }
}

// The caller must have set the level to the maximum, or the right-hand probes would land on the
// unlit part.
void expectGradientSpans(GtkWidget* meter, int width) {
  Canvas c(width, 20, CAIRO_FORMAT_RGB24);
  gtk_vumeter_draw(GTK_VUMETER(meter), c.cr);
  const Pixel left = c.at(0, 10), middle = c.at(width / 2, 10), right = c.at(width - 1, 10);
  EXPECT_GT(left.g, 240);
  EXPECT_LT(left.r, 20) << "green at the left end";
  EXPECT_GT(middle.r, 230);
  EXPECT_GT(middle.g, 230) << "yellow in the middle";
  EXPECT_GT(right.r, 240);
  EXPECT_LT(right.g, 20) << "red at the right end";
  for (int x = 1; x < width; ++x) ASSERT_GE(c.at(x, 10).r, c.at(x - 1, 10).r) << "red never falls rightwards";
}

TEST(VUMeter, GradientSpansTheWholeBarAfterEveryResize) {
  Owned meter(gtk_vumeter_new(0));
  gtk_vumeter_set_min_max(GTK_VUMETER(meter.w), 0, 100);
  gtk_vumeter_set_level(GTK_VUMETER(meter.w), 100);
  // Growing and then shrinking catches a gradient kept from an earlier size: one made for 300
  // pixels would still be near green at column 63.
  for (int width : {100, 300, 64}) {
    SCOPED_TRACE(width);
    allocate(meter.w, 0, 0, width, 20);
    expectGradientSpans(meter.w, width);
  }
}

TEST(VUMeter, OwnWindowIsAtLeastFortyPixelsLong) {
  // The containers take over the floating references, so destroying the toplevel at the end
  // disposes of the whole tree and no Owned is needed.
  GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* fixed = gtk_fixed_new();
  GtkWidget* meter = gtk_vumeter_new(0);
  gtk_container_add(GTK_CONTAINER(top), fixed);
  gtk_fixed_put(GTK_FIXED(fixed), meter, 0, 0);
  gtk_widget_show_all(top);
  gtk_widget_realize(meter);
  ASSERT_TRUE(gtk_widget_get_has_window(meter));
  const int cases[][2] = {{30, 40}, {40, 40}, {250, 250}};
  for (const auto& c : cases) {
    // The minimum applies to the GDK window only: given 30 pixels, the window becomes 40 wide
    // while the meter's length field stays 30.
    allocate(meter, 0, 0, c[0], 20);
    gint x, y, w, h, depth;
    gdk_window_get_geometry(meter->window, &x, &y, &w, &h, &depth);
    EXPECT_EQ(w, c[1]) << "allocated " << c[0];
    EXPECT_EQ(h, 20);
    EXPECT_EQ(GTK_VUMETER(meter)->length, c[0]);
  }
  GtkRequisition r;
  gtk_widget_size_request(gtk_vumeter_new(0), &r);
  EXPECT_EQ(r.width, 40);
  EXPECT_EQ(r.height, 20);
  gtk_widget_destroy(top);
}

TEST(VUMeter, SettersRefuseWhatIsNotAMeter) {
  Owned meter(gtk_vumeter_new(0));
  Owned other(round_label_new());
  CriticalLog log;
  gtk_vumeter_set_level(nullptr, 5);
  EXPECT_TRUE(log.contains("vumeter != NULL"));
  // The plain cast gets the wrong type to the setter without GTK_VUMETER complaining first, so the
  // logged message comes from the setter's own check, which names the function and the failed
  // expression.
  gtk_vumeter_set_min_max(reinterpret_cast<GtkVUMeter*>(other.w), 0, 10);
  gtk_vumeter_set_peaks_falloff(reinterpret_cast<GtkVUMeter*>(other.w));
  EXPECT_TRUE(log.contains("gtk_vumeter_set_min_max"));
  EXPECT_TRUE(log.contains("GTK_IS_VUMETER (vumeter)"));
  EXPECT_EQ(ROUND_LABEL(other.w)->font_size, 20) << "the label was left alone";
}

// ---- page indicator -----------------------------------------------------

TEST(PageIndicator, TwoPillsWithAFourPixelGap) {
  // Each page gets 124 / 2 = 62 columns, and two are left free at each end of its share. That
  // makes pills of 58 columns and a gap of four between neighbours.
  Owned indicator(gtk_page_indicator_new(2));
  allocate(indicator.w, 0, 0, 124, 40);
  Canvas c(140, 50);
  gtk_page_indicator_draw(GTK_PAGE_INDICATOR(indicator.w), c.cr);
  struct Probe {
    int x, y, alpha;
    int tolerance;
  };
  // Alpha 230 is about 0.9 of 255 and marks the current page; 102 is 0.4 and marks the others.
  // Corner probes get a wider tolerance because smoothing leaves a partial pixel there, less of it
  // on the fainter pill.
  const Probe probes[] = {
      {1, 20, 0, 0},     {2, 20, 230, 3},   {4, 20, 230, 3},  {59, 20, 230, 3},  // pill 0: 2..59, current
      {60, 20, 0, 0},    {63, 20, 0, 0},                                        // gap
      {64, 20, 102, 3},  {121, 20, 102, 3}, {122, 20, 0, 0},                    // pill 1: 64..121
      {30, 1, 0, 0},     {30, 38, 0, 0},    {2, 2, 0, 40},   {121, 37, 0, 25},  // rows and rounded corners
  };
  for (const Probe& p : probes) {
    const int a = c.at(p.x, p.y).a;
    EXPECT_TRUE(near(a, p.alpha, p.tolerance)) << p.x << "," << p.y << " alpha " << a;
  }
  const Pixel white = c.at(4, 20);
  EXPECT_GT(white.r, 250);
  EXPECT_GT(white.b, 250);
}

// Pixels of a pill's inner band that the label cut out.
int cutPixels(const Canvas& c, int left, int right) {
  int n = 0;
  // Twelve columns are skipped at both ends so that the clear pixels outside the rounded corners
  // are not counted as label.
  for (int y = 10; y < 30; ++y)
    for (int x = left + 12; x < right - 12; ++x)
      if (c.at(x, y).a == 0) ++n;
  return n;
}

TEST(PageIndicator, LabelsAreCutOutOfEachPill) {
  Owned indicator(gtk_page_indicator_new(3));
  allocate(indicator.w, 0, 0, 300, 40);
  Canvas c(300, 40);
  gtk_page_indicator_draw(GTK_PAGE_INDICATOR(indicator.w), c.cr);
  for (int k = 0; k < 3; ++k) {
    // With 100 columns per page the pills start at 2, 102 and 202; r is one past the last column,
    // so pill 2 covers 202..297.
    const int l = 2 + k * 100, r = l + 96;
    EXPECT_GT(cutPixels(c, l, r), 60) << "pill " << k;
  }
  // "9-12" is wider than "1-4": a wider cut-out, still centred in its pill.
  int first = 300, last = -1;
  for (int y = 10; y < 30; ++y)
    for (int x = 214; x < 286; ++x)
      if (c.at(x, y).a == 0) {
        first = std::min(first, x);
        last = std::max(last, x);
      }
  EXPECT_TRUE(near((first + last) / 2, 250, 4)) << first << ".." << last;
}

TEST(PageIndicator, HighlightFollowsThePageAndTheCount) {
  Owned indicator(gtk_page_indicator_new(3));
  GtkPageIndicator* pi = GTK_PAGE_INDICATOR(indicator.w);
  allocate(indicator.w, 0, 0, 186, 40);
  // Returns the index of the single highlighted pill, -1 if there is none and -2 if there are
  // several. It reads num_pages anew on each call, so it follows count changes, but the count must
  // not be zero.
  auto brightPill = [&]() {
    Canvas c(186, 40);
    gtk_page_indicator_draw(pi, c.cr);
    int bright = -1;
    const int w = 186 / pi->num_pages;
    // The probe sits two columns inside each pill, left of the label: at 4, 66 and 128 for three
    // pages, at 4 and 97 for two.
    for (int k = 0; k < pi->num_pages; ++k)
      if (c.at(2 + k * w + 2, 20).a > 200) bright = bright == -1 ? k : -2;
    return bright;
  };
  EXPECT_EQ(brightPill(), 0);
  gtk_page_indicator_set_page(pi, 2);
  EXPECT_EQ(brightPill(), 2);
  gtk_page_indicator_set_num_pages(pi, 2);
  EXPECT_EQ(pi->page, 1) << "shrinking below the page moves to the last pill";
  EXPECT_EQ(brightPill(), 1);
  gtk_page_indicator_set_num_pages(pi, 3);
  EXPECT_EQ(pi->page, 1) << "growing keeps the page";
}

TEST(PageIndicator, RequestsSixtyTwoPixelsPerPageAndDrawsNothingWithoutPages) {
  for (int pages : {0, 2, 4}) {
    Owned indicator(gtk_page_indicator_new(pages));
    GtkRequisition r;
    gtk_widget_size_request(indicator.w, &r);
    EXPECT_EQ(r.width, 62 * pages);
  }
  Owned indicator(gtk_page_indicator_new(2));
  // The count drops to zero after construction, so drawing must cope with a width that can no
  // longer be shared out among pages.
  gtk_page_indicator_set_num_pages(GTK_PAGE_INDICATOR(indicator.w), 0);
  allocate(indicator.w, 0, 0, 124, 40);
  Canvas c(124, 40);
  gtk_page_indicator_draw(GTK_PAGE_INDICATOR(indicator.w), c.cr);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 124; ++x) ASSERT_EQ(c.at(x, y).a, 0);
}

}  // namespace
}  // namespace kelvo::test
