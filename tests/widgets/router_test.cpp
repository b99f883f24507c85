// The router drawn on image surfaces: for boards with branches, the lines
// are where a musician reads the wiring (inputs, links, chain ends, the
// output bus) and nowhere else; the clip, the skin's pictures and the
// line colour.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/widgets/gtk_display.h"
#include "widgets/router.h"

namespace kelvo::test {
namespace {

auto* const kDisplay = static_cast<GtkDisplay*>(::testing::AddGlobalTestEnvironment(new GtkDisplay(true)));

constexpr int kSlots = 12;
constexpr int kWidth = kSlots * 1024 / 5;  // 2457: slot spacing 204
constexpr int kSpacing = kWidth / kSlots;
constexpr int kPageX = 204;                // the router's x on the first page
constexpr double kMargin = (kSpacing - 102.4) * 0.5;

// The line colour, far from anything a picture or the background holds.
void parseLineStyle() {
  gtk_rc_parse_string(
      "style \"test_router\" { fg[NORMAL] = \"#ff2000\" }\n"
      "widget \"*router_style\" style \"test_router\"\n");
}

struct Router {
  explicit Router(const std::string& hostFolder = "/nonexistent") {
    parseLineStyle();
    w = kelvo_router_new(hostFolder.c_str(), "Kelvo Classic", kSlots);
    g_object_ref_sink(w);
  }
  ~Router() {
    gtk_widget_destroy(w);
    g_object_unref(w);
  }
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;
  GtkRouter* r() const { return KELVO_ROUTER(w); }
  void connect(std::vector<int> codes) {
    codes.resize(kSlots, ROUTER_EMPTY);
    kelvo_router_set_connections(r(), codes.data());
  }
  GtkWidget* w;
};

bool isLine(const Pixel& p) { return p.a > 200 && p.r > 230 && p.g > 20 && p.g < 50 && p.b < 20; }
bool isClear(const Pixel& p) { return p.a == 0; }

// Where the drawing of slot i lies with the router at x.
double pedalLeft(int i, int x = kPageX) { return kMargin + i * kSpacing + x; }
int pedalRight(int i, int x = kPageX) { return static_cast<int>(pedalLeft(i, x) + 102.4); }

struct Probe {
  const char* what;
  int x, y;
  bool line;
};

// The vertical part of slot i's input line, from the source above.
Probe input(int i, bool line) { return {"input", static_cast<int>(std::lround(pedalLeft(i) - 35)), 150, line}; }
// The top of the link from slot i to slot j.
Probe link(int i, int j, bool line) {
  return {"link", (pedalRight(i) + 35 + static_cast<int>(pedalLeft(j)) - 26) / 2, 170, line};
}
// The top of slot i's input line, where it turns towards the source.
Probe inputTop(int i, bool line) { return {"input top", static_cast<int>(std::lround(pedalLeft(i) - 15)), 60, line}; }
// The top of the link from slot i over the listeners to slot j.
Probe bridge(int i, int j, bool line) {
  return {"bridge", (pedalRight(i) + 35 + static_cast<int>(pedalLeft(j)) - 40) / 2, 80, line};
}
// The way down from slot i's chain end, and the bus just after it.
Probe end(int i, bool line) { return {"end", pedalRight(i) + 35, 260, line}; }
Probe bus(int i, bool line) { return {"bus", pedalRight(i) + 60, kRouterBusY, line}; }

struct Board {
  const char* name;
  std::vector<int> codes;
  std::vector<Probe> probes;
};

TEST(Router, LinesFollowTheBoardsBranches) {
  const Board boards[] = {
      {"three in a row",
       {0, 0, 0},
       {input(0, true), input(1, false), input(2, false), link(0, 1, true), link(1, 2, true), end(0, false),
        end(1, false), end(2, true), bus(2, true), {"no bus before the end", pedalRight(0) + 60, kRouterBusY, false}}},
      {"microphone branch in the middle",
       {0, 2, 0},
       {input(0, true), end(0, true), input(1, true), link(0, 1, false), link(1, 2, true), end(1, false),
        end(2, true), {"bus from the first chain", pedalRight(0) + 60, kRouterBusY, true}}},
      {"an empty slot between two pedals",
       {0, -1, 0},
       {input(0, true), {"link over the gap", 600, 170, true}, input(2, false), end(0, false), end(2, true)}},
      {"a pedal that starts a chain without input",
       {0, 4, 0},
       {input(0, true), end(0, true), input(1, false), link(0, 1, false), link(1, 2, true), end(1, false),
        end(2, true)}},
      {"a pedal apart and one without audio are jumped over",
       {1, 3, 100, 0},
       {input(0, true), input(1, false), {"link over two slots", 700, 170, true}, end(0, false), end(3, true)}},
      {"a pedal without audio first: the next starts from the guitar",
       {100, 0},
       {input(0, false), input(1, true), end(1, true)}},
      // A listener (a tuner) gets its input line; the chain runs on past it.
      {"a listener after the last effect",
       {0, ROUTER_PREVIOUS | ROUTER_LISTENS},
       {input(0, true), link(0, 1, true), end(0, true), end(1, false), bus(0, true), input(1, false)}},
      {"a listener between two effects: the link to the second passes over it",
       {0, ROUTER_PREVIOUS | ROUTER_LISTENS, 0},
       {input(0, true), link(0, 1, true), bridge(0, 2, true), link(0, 2, false), end(0, false), end(1, false),
        end(2, true), input(1, false), inputTop(2, false)}},
      {"a listener on the microphone leaves the guitar chain open",
       {0, ROUTER_MIC | ROUTER_LISTENS, 0},
       {input(0, true), input(1, true), end(0, false), end(1, false), bridge(0, 2, true), end(2, true)}},
      {"without a listener between no link passes over the pedals",
       {0, 3, 0},
       {link(0, 2, true), bridge(0, 2, false)}},
      {"a listener first: the next pedal takes the guitar too",
       {ROUTER_PREVIOUS | ROUTER_LISTENS, 0},
       {input(0, true), input(1, true), link(0, 1, false), end(0, false), end(1, true)}},
      {"a listener of the master mix or of nothing is drawn without lines",
       {0, ROUTER_APART | ROUTER_LISTENS, ROUTER_NO_INPUT | ROUTER_LISTENS},
       {input(0, true), link(0, 1, false), input(1, false), input(2, false), end(0, true), end(1, false),
        end(2, false)}},
      {"no pedals",
       {},
       {input(0, false), end(0, false), bus(0, false), {"bus", 900, kRouterBusY, false}}},
  };
  for (const Board& board : boards) {
    SCOPED_TRACE(board.name);
    Router router;
    router.connect(board.codes);
    allocate(router.w, kPageX, 0, kWidth, kRouterHeight);
    Canvas canvas(1024, kRouterHeight);
    kelvo_router_draw(router.r(), canvas.cr);
    for (const Probe& probe : board.probes) {
      const Pixel p = canvas.at(probe.x, probe.y);
      EXPECT_EQ(isLine(p), probe.line) << probe.what << " at (" << probe.x << ", " << probe.y << "): a=" << p.a
                                       << " r=" << p.r << " g=" << p.g << " b=" << p.b;
      if (!probe.line) {
        EXPECT_TRUE(isClear(p)) << probe.what << " at (" << probe.x << ", " << probe.y << ")";
      }
    }
  }
}

// Nothing is drawn left of the slot columns: on the second page the first
// page's pedals slide under the row headers and are cut off there.
TEST(Router, DrawsOnlyUnderTheSlotColumns) {
  Router router;
  router.connect({0, 0, 0, 0, 0, 0});
  const int secondPage = kPageX - 819;
  allocate(router.w, secondPage, 0, kWidth, kRouterHeight);
  Canvas canvas(1024, kRouterHeight);
  kelvo_router_draw(router.r(), canvas.cr);
  for (int x = 0; x < 204; ++x)
    for (int y = 0; y < kRouterHeight; ++y) ASSERT_TRUE(isClear(canvas.at(x, y))) << x << ", " << y;
  // Slot 4 (the first of the second page) is linked from slot 3 over the top.
  const int p3 = pedalRight(3, secondPage);
  const double x4 = pedalLeft(4, secondPage);
  EXPECT_TRUE(isLine(canvas.at((p3 + 35 + static_cast<int>(x4) - 26) / 2, 170)));
  // The chain ends under slot 5 and runs on the bus to the right edge.
  EXPECT_TRUE(isLine(canvas.at(pedalRight(5, secondPage) + 35, 260)));
  EXPECT_TRUE(isLine(canvas.at(1020, kRouterBusY)));
}

// A widget lower in its window draws the same picture lower.
TEST(Router, FollowsItsAllocationDownwards) {
  Router router;
  router.connect({0});
  allocate(router.w, kPageX, 40, kWidth, kRouterHeight);
  Canvas canvas(1024, kRouterHeight + 40);
  kelvo_router_draw(router.r(), canvas.cr);
  // The input line runs from 70 to 228 below the top.
  EXPECT_TRUE(isClear(canvas.at(input(0, true).x, 75)));
  EXPECT_TRUE(isLine(canvas.at(input(0, true).x, 115)));
  EXPECT_TRUE(isLine(canvas.at(bus(0, true).x, kRouterBusY + 40)));
  EXPECT_TRUE(isClear(canvas.at(bus(0, true).x, kRouterBusY)));
}

// With the skin's pictures: the guitar above the first pedal, the plugs at
// the line ends, and the pedal's own picture over the lines.
TEST(Router, DrawsTheSkinsPicturesAndThePedals) {
  Router router(kDisplay->home().hostPrefix());
  router.connect({0, 0});
  cairo_surface_t* pedal = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 256, 400);
  cairo_t* paint = cairo_create(pedal);
  cairo_set_source_rgb(paint, 0, 0, 1);
  cairo_paint(paint);
  cairo_destroy(paint);
  kelvo_router_set_pedal_surface(router.r(), 1, pedal);
  kelvo_router_set_pedal_surface(router.r(), kSlots, pedal);  // beyond the slots: ignored
  allocate(router.w, kPageX, 0, kWidth, kRouterHeight);
  Canvas canvas(1024, kRouterHeight);
  kelvo_router_draw(router.r(), canvas.cr);

  auto anyInk = [&](int left, int top, int right, int bottom) {
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x)
        if (canvas.at(x, y).a > 0 && !isLine(canvas.at(x, y))) return true;
    return false;
  };
  const int x0 = static_cast<int>(pedalLeft(0));
  EXPECT_TRUE(anyInk(x0 + 5, 48, x0 + 55, 72)) << "the guitar picture";
  EXPECT_TRUE(anyInk(x0 - 24, 229, x0 - 2, 237)) << "the plug into slot 0";
  EXPECT_TRUE(anyInk(pedalRight(1) + 2, 229, pedalRight(1) + 24, 237)) << "the plug out of slot 1";
  // The pedal picture, scaled to 0.4, covers its place, line or not.
  const Pixel p = canvas.at(static_cast<int>(pedalLeft(1)) + 50, kRouterPictureY + 60);
  EXPECT_EQ(p.b, 255);
  EXPECT_EQ(p.r, 0);
  EXPECT_TRUE(isLine(canvas.at(input(0, true).x, 150)));
  // The router holds its own reference to the picture.
  EXPECT_EQ(cairo_surface_get_reference_count(pedal), 2u);
  kelvo_router_set_pedal_surface(router.r(), 1, nullptr);
  EXPECT_EQ(cairo_surface_get_reference_count(pedal), 1u);
  cairo_surface_destroy(pedal);
}

TEST(Router, RequestsItsWidthFromTheSlotCountAndKeepsItsAllocation) {
  Router router;
  GtkRequisition requisition{};
  gtk_widget_size_request(router.w, &requisition);
  EXPECT_EQ(requisition.width, 2457);
  EXPECT_EQ(requisition.height, 300);
  allocate(router.w, -615, 7, 2457, 300);
  EXPECT_EQ(router.w->allocation.x, -615);
  EXPECT_EQ(router.w->allocation.y, 7);
}

// Each case runs in a process of its own: here no style was parsed.
TEST(Router, WithoutTheStyleLinesAreWhite) {
  GtkWidget* w = kelvo_router_new("/nonexistent", "NoSuchSkin", 8);
  g_object_ref_sink(w);
  for (double channel : KELVO_ROUTER(w)->line_colour) EXPECT_DOUBLE_EQ(channel, 1.0);
  gtk_widget_destroy(w);
  g_object_unref(w);
}

}  // namespace
}  // namespace kelvo::test
