// The animated list drawn on image surfaces: rows, the highlight box, the
// empty list, the ends and the eased slide.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/widgets/gtk_display.h"
#include "widgets/animated_list.h"

namespace kelvo::test {
namespace {

const auto* const kDisplay = ::testing::AddGlobalTestEnvironment(new GtkDisplay);

// A style with the box yellow and the current text blue, far apart.
void parseListStyle() {
  gtk_rc_parse_string(
      "style \"test_list\" { fg[NORMAL] = \"#ffff00\" bg[NORMAL] = \"#0000ff\" font_name = \"FreeSans 20\" }\n"
      "widget \"*list_label\" style \"test_list\"\n");
}

struct List {
  List() {
    parseListStyle();
    w = anilist_new();
    g_object_ref_sink(w);
  }
  ~List() {
    gtk_widget_destroy(w);
    g_object_unref(w);
  }
  List(const List&) = delete;
  List& operator=(const List&) = delete;
  GtkAniList* list() const { return GTK_ANILIST(w); }
  void items(const std::vector<const char*>& texts) {
    anilist_set_item_list(w, texts.data(), static_cast<int>(texts.size()));
  }
  GtkWidget* w;
};

bool yellow(const Pixel& p) { return p.r > 200 && p.g > 200 && p.b < 60; }
bool blue(const Pixel& p) { return p.b > 200 && p.r < 60 && p.g < 60; }

// Yellow pixels in one row of the canvas between x0 and x1.
int yellowIn(const Canvas& c, int y, int x0, int x1) {
  int n = 0;
  for (int x = x0; x < x1; ++x) n += yellow(c.at(x, y)) ? 1 : 0;
  return n;
}

TEST(AnimatedList, AnEmptyListSaysSo) {
  List l;
  allocate(l.w, 0, 0, 400, 300);
  Canvas c(400, 300);
  anilist_draw(l.list(), c.cr);
  // "No elements." in the item colour on the middle row, and no box.
  EXPECT_GT(yellowIn(c, 150, 0, 400), 5);
  EXPECT_FALSE(yellow(c.at(3, 150)));
  EXPECT_EQ(yellowIn(c, 150 - 45, 0, 400), 0);
}

TEST(AnimatedList, TheCurrentItemStandsInTheBox) {
  List l;
  l.items({"ONE", "TWO", "THREE", "FOUR", "FIVE", "SIX", "SEVEN"});
  anilist_set_item(l.w, 3);
  allocate(l.w, 0, 0, 400, 400);
  Canvas c(400, 400);
  anilist_draw(l.list(), c.cr);
  // The box spans the width, rounded at its corners; the text on it is
  // in the other colour.
  EXPECT_TRUE(yellow(c.at(20, 200)));
  EXPECT_TRUE(yellow(c.at(380, 200)));
  EXPECT_FALSE(yellow(c.at(1, 181)));  // corner
  int blueOnBox = 0;
  for (int x = 150; x < 250; ++x) blueOnBox += blue(c.at(x, 200)) ? 1 : 0;
  EXPECT_GT(blueOnBox, 3);
  // Two neighbours above and below, none further.
  for (int row : {-2, -1, 1, 2}) EXPECT_GT(yellowIn(c, 200 + 40 * row, 100, 300), 0) << row;
  for (int row : {-3, 3}) EXPECT_EQ(yellowIn(c, 200 + 40 * row, 0, 400), 0) << row;
  anilist_set_items_after_and_before(l.w, 3);
  Canvas more(400, 400);
  anilist_draw(l.list(), more.cr);
  EXPECT_GT(yellowIn(more, 200 + 40 * 3, 100, 300), 0);
}

// The adaptive box fits the current text, centred also when the list does
// not start at its parent's left edge.
TEST(AnimatedList, AdaptiveHighlight) {
  for (int left : {0, 100}) {
    List l;
    l.items({"A", "B"});
    anilist_set_highlight_size_adaptive(l.w, 1);
    allocate(l.w, left, 0, 402, 200);
    Canvas c(600, 200);
    anilist_draw(l.list(), c.cr);
    const int middle = left + 200;
    EXPECT_TRUE(yellow(c.at(middle - 14, 100)) || blue(c.at(middle - 14, 100))) << left;
    EXPECT_FALSE(yellow(c.at(left + 20, 100))) << left;
    EXPECT_FALSE(yellow(c.at(left + 380, 100))) << left;
    // Symmetric around the middle of the list.
    int leftEdge = middle, rightEdge = middle;
    while (leftEdge > left && (yellow(c.at(leftEdge - 1, 100)) || blue(c.at(leftEdge - 1, 100)))) --leftEdge;
    while (rightEdge < left + 400 && (yellow(c.at(rightEdge + 1, 100)) || blue(c.at(rightEdge + 1, 100))))
      ++rightEdge;
    EXPECT_LE(std::abs((middle - leftEdge) - (rightEdge - middle)), 2) << left;
  }
}

TEST(AnimatedList, ScrollingPastTheEndsDoesNothing) {
  List l;
  l.items({"ONE", "TWO", "THREE"});
  anilist_scroll(l.w, -1);
  EXPECT_EQ(anilist_get_cur_item(l.w), 0);
  EXPECT_EQ(l.list()->animating, 0);
  anilist_set_item(l.w, 2);
  anilist_scroll(l.w, 1);
  EXPECT_EQ(anilist_get_cur_item(l.w), 2);
  EXPECT_EQ(l.list()->animating, 0);
  anilist_set_item(l.w, 7);  // outside: ignored
  EXPECT_EQ(anilist_get_cur_item(l.w), 2);
}

// A step slides over ten ticks, slowing towards its end; a step during a
// slide starts it again without a second timer.
TEST(AnimatedList, TheSlide) {
  List l;
  l.items({"ONE", "TWO", "THREE", "FOUR"});
  allocate(l.w, 0, 0, 400, 400);
  anilist_scroll(l.w, 1);
  EXPECT_EQ(anilist_get_cur_item(l.w), 1);
  EXPECT_EQ(l.list()->animating, 1);
  const guint timer = l.list()->timer;
  EXPECT_NE(timer, 0u);
  EXPECT_FLOAT_EQ(l.list()->offset, 1.0f);
  const float expected[] = {0.81f, 0.64f, 0.49f, 0.36f, 0.25f, 0.16f, 0.09f, 0.04f, 0.01f};
  for (float e : expected) {
    EXPECT_TRUE(anilist_slide_tick(l.list()));
    EXPECT_NEAR(l.list()->offset, e, 1e-6);
  }
  // Mid-slide the rows are between their places: the box is still there.
  anilist_scroll(l.w, 1);
  EXPECT_EQ(l.list()->timer, timer);
  EXPECT_FLOAT_EQ(l.list()->offset, 1.0f);
  for (int i = 0; i < 4; ++i) anilist_slide_tick(l.list());
  Canvas c(400, 400);
  anilist_draw(l.list(), c.cr);
  EXPECT_TRUE(yellow(c.at(20, 200)));
  for (int i = 0; i < 5; ++i) anilist_slide_tick(l.list());
  EXPECT_FALSE(anilist_slide_tick(l.list()));
  EXPECT_EQ(l.list()->animating, 0);
  EXPECT_EQ(anilist_get_cur_item(l.w), 2);
}

TEST(AnimatedList, ANewListKeepsTheCurrentIndex) {
  List l;
  l.items({"A", "B", "C", "D", "E"});
  anilist_set_item(l.w, 4);
  l.items({"X", "Y"});
  EXPECT_EQ(anilist_get_cur_item(l.w), 4);
  allocate(l.w, 0, 0, 400, 300);
  Canvas c(400, 300);
  anilist_draw(l.list(), c.cr);  // drawn around the last item meanwhile
  EXPECT_TRUE(yellow(c.at(20, 150)));
  anilist_set_item(l.w, 1);
  EXPECT_EQ(anilist_get_cur_item(l.w), 1);
  // Borrowed texts stay the caller's.
  gchar* borrowed[] = {g_strdup("P"), g_strdup("Q"), nullptr};
  anilist_set_item_list_as_pointers(l.w, borrowed, 2);
  EXPECT_EQ(l.list()->items_borrowed, 1);
  l.items({"Z"});
  EXPECT_STREQ(borrowed[0], "P");
  g_free(borrowed[0]);
  g_free(borrowed[1]);
}

// A text wider than the list starts at its left edge and is cut at its
// right.
TEST(AnimatedList, AWideTextIsCut) {
  List l;
  l.items({"A VERY LONG NAME OF A PLUG-IN THAT DOES NOT FIT", "B"});
  anilist_set_item(l.w, 1);
  allocate(l.w, 0, 0, 200, 200);
  Canvas c(300, 200);
  anilist_draw(l.list(), c.cr);
  EXPECT_GT(yellowIn(c, 100 - 40, 0, 20), 0);    // starts at the left
  EXPECT_EQ(yellowIn(c, 100 - 40, 200, 300), 0);  // nothing beyond the list
}

}  // namespace
}  // namespace kelvo::test
