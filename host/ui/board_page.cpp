/*
 * Lays the pedal widgets out in one long row and shifts that row sideways to show a page of it.
 * uiTurnPage only prepares a slide; repeated calls of uiPageSlideStep then move the row until
 * pageStep drops below zero. uiShowPageNow jumps to a page and cancels a slide under way.
 * uiUpdatePager works out how many slots the pages cover, the limit at which uiTurnPage wraps.
 */
#include "host/ui/board_page.h"

#include <algorithm>
#include <cmath>

#include "host/audio/chain.h"
#include "host/ui/main_window.h"
#include "host/ui/state.h"
#include "widgets/page_indicator.h"

int pageOffset = 0;
int VISIBLE_PEDAL_SLOTS = 8;
GtkWidget* pagePedal = nullptr;
GtkWidget* pageProgramCanvas = nullptr;

float pageStep = -1;
int oldPageX = 0;
int nextPageX = 0;
int curPageX = 0;
GtkWidget* primary_to_move = nullptr;
GtkWidget* secondary_to_move = nullptr;

namespace {

// Twice atan(20), the span the arctangent covers in slideFraction; dividing by it gives -0.5 to
// 0.5.
constexpr double kTwiceAtan20 = 3.0416758621459077;
// From 100 down in steps of 20, a slide takes six calls: 100, 80, 60, 40, 20 and 0.
constexpr float kSlideStep = 20;
constexpr float kSlideStart = 100;
constexpr int kLeastVisibleSlots = 2 * kSlotsPerPage;

// A widget that already stands in some other container is left where it is.
void placeWidget(GtkWidget* widget, int x) {
  GtkWidget* parent = gtk_widget_get_parent(widget);
  if (parent == nullptr) {
    gtk_fixed_put(GTK_FIXED(pagePedal), widget, x, 0);
    gtk_widget_show(widget);
  } else if (parent == pagePedal) {
    gtk_fixed_move(GTK_FIXED(pagePedal), widget, x, 0);
  }
}

// An S-curve from 0 at step 100 to 1 at step 0.
double slideFraction(float step) { return std::atan(20.0 - 40.0 * step / 100.0) / kTwiceAtan20 + 0.5; }

void moveInParent(GtkWidget* widget, int x) {
  GtkWidget* parent = gtk_widget_get_parent(widget);
  if (parent != nullptr && GTK_IS_FIXED(parent)) gtk_fixed_move(GTK_FIXED(parent), widget, x, 0);
}

// Where the row stands in the canvas now (mid-slide too).
int rowX() {
  // The "x" child property can only be asked of the row's actual parent, so otherwise the last
  // computed position serves.
  if (pagePedal == nullptr || pageProgramCanvas == nullptr || gtk_widget_get_parent(pagePedal) != pageProgramCanvas)
    return curPageX;
  int x = curPageX;
  gtk_container_child_get(GTK_CONTAINER(pageProgramCanvas), pagePedal, "x", &x, nullptr);
  return x;
}

int highestFilledSlot(Chain* chain) {
  ChainSlotReader reading(chain);
  // Slot 0 is not tested: an empty chain and one with only slot 0 filled both give 0, which means
  // the first page either way.
  for (int slot = chain->numSlots - 1; slot > 0; --slot)
    if (chainSlotPedal(chain, slot) != nullptr) return slot;
  return 0;
}

}  // namespace

Pedal* uiSlotPedal(Chain* chain, int slot) {
  return chain != nullptr && slot >= 0 && slot < chain->numSlots ? chainSlotPedal(chain, slot) : nullptr;
}

void updateBoardPedalsDisplacement() {
  Chain* chain = masterChain;
  if (chain == nullptr || pagePedal == nullptr) return;
  ChainSlotReader reading(chain);
  for (int slot = 0; slot < chain->numSlots; ++slot) {
    Pedal* pedal = chainSlotPedal(chain, slot);
    if (pedal != nullptr && pedal->widget != nullptr) placeWidget(pedal->widget, slot * kSlotWidth);
  }
}

void uiPageSlideStep() {
  if (pageStep < 0) return;
  const double f = slideFraction(pageStep);
  if (primary_to_move != nullptr) {
    // Sliding from 0 to -1024, step 60 puts the row at about -65 and step 40 at about -958.
    curPageX = static_cast<int>(oldPageX + (nextPageX - oldPageX) * f);
    moveInParent(primary_to_move, curPageX);
  }
  if (secondary_to_move != nullptr) {
    curPageX = static_cast<int>(nextPageX + (oldPageX - nextPageX) * f);
    moveInParent(secondary_to_move, curPageX);
  }
  pageStep -= kSlideStep;
  if (pageStep < 0) secondary_to_move = nullptr;
}

int uiGetVisiblePedalSlots() {
  Chain* chain = masterChain;
  if (chain == nullptr) return kLeastVisibleSlots;
  // Highest filled slot 9 gives 9 / 4 * 4 + 4 = 12 slots; slot 2 gives 4, raised to the minimum of
  // 8.
  const int wanted = std::max(kLeastVisibleSlots, highestFilledSlot(chain) / kSlotsPerPage * kSlotsPerPage + kSlotsPerPage);
  // A chain of fewer slots than two pages (or not a whole number of pages)
  // offers only the pages its slots stand on.
  const int onPages = (std::max(chain->numSlots, 1) + kSlotsPerPage - 1) / kSlotsPerPage * kSlotsPerPage;
  return std::min(wanted, onPages);
}

void uiUpdatePager() {
  VISIBLE_PEDAL_SLOTS = uiGetVisiblePedalSlots();
  if (pageIndicator != nullptr)
    gtk_page_indicator_set_num_pages(GTK_PAGE_INDICATOR(pageIndicator), VISIBLE_PEDAL_SLOTS / kSlotsPerPage);
}

void uiTurnPage() {
  // Read before anything changes, so a turn during a slide starts from where the row stands and
  // does not jump.
  oldPageX = rowX();
  pageOffset += kSlotsPerPage;
  // With 8 slots, offset 4 goes to 8 and wraps to 0.
  if (pageOffset >= VISIBLE_PEDAL_SLOTS) pageOffset = 0;
  uiShowIndicatorPage();
  nextPageX = -pageOffset * kSlotWidth;
  primary_to_move = pagePedal;
  secondary_to_move = nullptr;
  pageStep = kSlideStart;
}

void uiShowPageNow(int offset) {
  pageOffset = offset;
  pageStep = -1;  // a slide under way would carry the row off again
  primary_to_move = secondary_to_move = nullptr;
  curPageX = oldPageX = nextPageX = -offset * kSlotWidth;
  if (pagePedal != nullptr) moveInParent(pagePedal, curPageX);
  uiShowIndicatorPage();
}

void uiShowPageIndicator(bool shown) {
  if (pageIndicator == nullptr) return;
  shown ? gtk_widget_show(pageIndicator) : gtk_widget_hide(pageIndicator);
}

// Resets the slide state only; pageOffset keeps its value and no widget is moved.
void boardPageReset() {
  curPageX = oldPageX = nextPageX = 0;
  pageStep = -1;
  primary_to_move = secondary_to_move = nullptr;
}

void uiShowIndicatorPage() {
  if (pageIndicator != nullptr) gtk_page_indicator_set_page(GTK_PAGE_INDICATOR(pageIndicator), pageOffset / kSlotsPerPage);
}
