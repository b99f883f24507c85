// The popup window on a real X server: centred, and never wider than the
// screen even when its text is.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <stdlib.h>

#include <string>

#include "host/core/popup_message.h"
#include "tests/support/xvfb.h"

namespace kelvo::test {
namespace {

// Popups are created on a private X server of 1024x600, and the size and position the window
// really got are compared with that screen. Each change to a popup needs settle() before its
// geometry is read, because resizing and moving take several exchanges with the server. The fixed
// numbers in the tests depend on the screen size given in SetUp.
void settle() {
  gdk_display_sync(gdk_display_get_default());
  // An empty queue does not mean the work is done, since replies may still be on their way; twenty
  // rounds of 5 ms wait at least 100 ms in all.
  for (int round = 0; round < 20; ++round) {
    while (gtk_events_pending()) gtk_main_iteration();
    g_usleep(5000);
  }
}

struct Geometry {
  int x, y, width, height;
};

Geometry geometryOf(GtkWidget* window) {
  Geometry g{};
  gdk_window_get_geometry(window->window, &g.x, &g.y, &g.width, &g.height, nullptr);
  return g;
}

class PopupTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.start("1024x600x24"));
    setenv("DISPLAY", x_.display().c_str(), 1);
    int argc = 0;
    ASSERT_TRUE(gtk_init_check(&argc, nullptr));
  }
  Xvfb x_;
};

TEST_F(PopupTest, ShortTextIsCentredWithSpinner) {
  PopupMessage* popup = popupMessageCreate(nullptr, "<b>Loading</b> system...", true);
  settle();
  ASSERT_NE(popup->spinner, nullptr);
  EXPECT_STREQ(gtk_widget_get_name(popup->window), "popup_message");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(popup->label)), "Loading system...");
  Geometry g = geometryOf(popup->window);
  EXPECT_GE(g.width, 300);
  EXPECT_LT(g.width, 1024);
  // One pixel of slack covers the rounding when the free space is odd.
  EXPECT_NEAR(g.x, (1024 - g.width) / 2, 1);
  EXPECT_NEAR(g.y, (600 - g.height) / 2, 1);

  popupMessageSetSpinnerMoving(popup, false);
  // Starts as TRUE so that FALSE can only have come from the spinner.
  gboolean active = TRUE;
  g_object_get(popup->spinner, "active", &active, nullptr);
  EXPECT_FALSE(active);
  popupMessageDestroy(popup);
}

TEST_F(PopupTest, TextWiderThanTheScreenWrapsToTheScreenWidth) {
  std::string wide;
  // 480 characters with spaces to break at, far more than fits on one line.
  for (int i = 0; i < 60; ++i) wide += "plug-in ";
  PopupMessage* popup = popupMessageCreate(nullptr, "short", false);
  EXPECT_EQ(popup->spinner, nullptr);
  settle();
  int shortWidth = geometryOf(popup->window).width;

  popupMessageSetMessage(popup, wide.c_str());
  settle();
  Geometry g = geometryOf(popup->window);
  EXPECT_EQ(g.width, 1024);
  EXPECT_EQ(g.x, 0);
  EXPECT_GT(pango_layout_get_line_count(gtk_label_get_layout(GTK_LABEL(popup->label))), 1);
  EXPECT_LE(popup->label->allocation.x + popup->label->allocation.width, 1024);

  // Back to a short text: the window fits it again and stays centred.
  popupMessageSetMessage(popup, "short");
  settle();
  g = geometryOf(popup->window);
  EXPECT_EQ(g.width, shortWidth);
  EXPECT_NEAR(g.x, (1024 - g.width) / 2, 1);
  popupMessageDestroy(popup);
}

}  // namespace
}  // namespace kelvo::test
