// The board view's pager and long presses on the real window, with pedal
// records standing in the slots: which pages the select button cycles
// through for a board, the slide of a page turn tick by tick (a turn during
// a turn starts from where the row is), and where a long press leads.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "host/audio/chain.h"
#include "host/pedals/extra.h"
#include "host/storage/board_files.h"
#include "host/ui/board_page.h"
#include "host/ui/function_buttons.h"
#include "host/ui/screens/edited_slot.h"
#include "tests/audio/chain_fixture.h"
#include "tests/ui/ui_fixture.h"
#include "tests/support/published_chain.h"
#include "tests/support/board_mark.h"
#include "widgets/page_indicator.h"

namespace kelvo::test {
namespace {

const bool registered = registerUiDisplay();

// A chain of `slots` slots with a stand-in pedal in each of `filled`; no
// audio server behind it.
class StandInBoard {
 public:
  StandInBoard(int slots, const std::vector<int>& filled) {
    chain_.numSlots = slots;
    chain_.pedals.assign(static_cast<std::size_t>(slots), nullptr);
    for (int slot : filled) {
      pedals_.push_back(std::make_unique<FakePedal>("fx" + std::to_string(slot)));
      chainSetSlotPedal(ChainLock(&chain_), slot, &pedals_.back()->pedal);
    }
    published_.emplace(&chain_);
  }
  StandInBoard(const StandInBoard&) = delete;
  StandInBoard& operator=(const StandInBoard&) = delete;
  Pedal* pedal(int i) { return &pedals_[static_cast<std::size_t>(i)]->pedal; }

 private:
  Chain chain_;
  std::vector<std::unique_ptr<FakePedal>> pedals_;
  PublishedChainSlot published_;  // withdrawn before the chain goes
};

int rowX() {
  GdkLock gdk;
  int x = 0;
  gtk_container_child_get(GTK_CONTAINER(pageProgramCanvas), pagePedal, "x", &x, nullptr);
  return x;
}

int indicatorPage() {
  GdkLock gdk;
  return GTK_PAGE_INDICATOR(pageIndicator)->page;
}
int indicatorPages() {
  GdkLock gdk;
  return GTK_PAGE_INDICATOR(pageIndicator)->num_pages;
}

void tap(int n) {
  press(n);
  release(n);
}

// The S-curve of the slide at a step of 100, 80, ... 0.
double slide(float step) { return std::atan(20.0 - 40.0 * step / 100.0) / 3.0416758621459077 + 0.5; }

class BoardPagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    State_Message.cursor = 0;  // no message waits
    pageOffset = 0;
    boardName = "GIG";
    kelvo::test::setBoardMarkForTest(0);
    hostContext.lbDialFunc = GTK_WIDGET(lbDialFunc);  // where pedals write their dial label
  }
  void TearDown() override {
    switchTo(&State_Wait);
    pageOffset = 0;
  }
};

// The select button cycles the pages up to the one holding the highest
// filled slot, at least two, and never past the chain's own slots.
TEST_F(BoardPagerTest, TheSelectButtonCyclesThePagesOfTheBoard) {
  struct Case {
    int slots;
    std::vector<int> filled;
    int visible;
    std::vector<int> offsets;  // after each select, starting at 0
  };
  const Case cases[] = {
      {12, {}, 8, {4, 0, 4}},
      {12, {0, 2}, 8, {4, 0, 4}},
      {12, {5}, 8, {4, 0}},
      {12, {0, 2, 9}, 12, {4, 8, 0, 4}},
      {12, {8}, 12, {4, 8, 0}},
      {16, {15}, 16, {4, 8, 12, 0}},
      {4, {0, 3}, 4, {0, 0}},  // a board of one page stays on it
      {6, {5}, 8, {4, 0}},     // the second page holds slots 5 and 6 only
  };
  for (const Case& c : cases) {
    SetUp();
    StandInBoard board(c.slots, c.filled);
    switchTo(&State_ProgramMode);
    EXPECT_EQ(VISIBLE_PEDAL_SLOTS, c.visible) << c.slots << " slots";
    EXPECT_EQ(indicatorPages(), c.visible / 4) << c.slots << " slots";
    std::vector<int> offsets;
    for (std::size_t i = 0; i < c.offsets.size(); ++i) {
      tap(4);
      ticks(6);
      offsets.push_back(pageOffset);
      EXPECT_EQ(indicatorPage(), pageOffset / 4);
      EXPECT_EQ(rowX(), -pageOffset * 256);
    }
    EXPECT_EQ(offsets, c.offsets) << c.slots << " slots, visible " << c.visible;
    switchTo(&State_Wait);
  }
}

// A turn slides the row in six ticks along the S-curve; select during a
// turn starts the next one from where the row stands; entering the board
// view with a pager that has shrunk under the page shown goes back to the
// first page.
TEST_F(BoardPagerTest, APageTurnSlidesInSixTicks) {
  StandInBoard board(12, {0, 9});
  switchTo(&State_ProgramMode);
  ASSERT_EQ(VISIBLE_PEDAL_SLOTS, 12);
  tap(4);
  std::vector<int> xs;
  int ticksToEnd = 0;
  while (pageStep >= 0 && ticksToEnd < 20) {
    ticks(1);
    ++ticksToEnd;
    xs.push_back(rowX());
  }
  EXPECT_EQ(ticksToEnd, 6);
  std::vector<int> expected;
  for (float step = 100; step >= 0; step -= 20) expected.push_back(static_cast<int>(-1024 * slide(step)));
  EXPECT_EQ(xs, expected);
  EXPECT_EQ(xs.back(), -1024);
  RecordProperty("page_turn_ticks", ticksToEnd);

  // Page 1 to 2, and after three ticks on to the first page: the row turns
  // back from where it is, without a jump.
  tap(4);
  ticks(3);
  const int midway = rowX();
  EXPECT_LT(midway, -1024);
  EXPECT_GT(midway, -2048);
  tap(4);
  EXPECT_EQ(pageOffset, 0);
  xs.clear();
  for (int t = 0; t < 6; ++t) {
    ticks(1);
    xs.push_back(rowX());
  }
  EXPECT_EQ(xs.front(), midway);
  EXPECT_EQ(xs.back(), 0);
  for (std::size_t i = 1; i < xs.size(); ++i) EXPECT_GE(xs[i], xs[i - 1]) << "the row moves one way";

  // The pager shrinks while another screen shows: back on page 0.
  tap(4);
  tap(4);
  ticks(6);
  ASSERT_EQ(pageOffset, 8);
  switchTo(&State_Menu);
  chainSetSlotPedal(ChainLock(masterChain.load()), 9, nullptr);
  switchTo(&State_ProgramMode);
  EXPECT_EQ(VISIBLE_PEDAL_SLOTS, 8);
  EXPECT_EQ(pageOffset, 0);
  EXPECT_EQ(rowX(), 0);
  EXPECT_EQ(indicatorPage(), 0);
}

// Where a long press leads: the menu, the edit view of a filled slot, the
// effect loader for an empty one, nothing for a place past the chain's
// slots. The release after it does nothing more.
TEST_F(BoardPagerTest, LongPresses) {
  struct Case {
    int slots;
    int page;  // first slot shown
    int button;
    State* reached;
    int cursor;  // State_Slot_Select.cursor afterwards, -1 unchanged
  };
  const Case cases[] = {
      {12, 0, 4, &State_Menu, -1},
      {12, 0, 2, &State_ProgramMode_Edit, 2},
      {12, 4, 1, &State_ProgramMode_Edit, 1},  // slot 5
      {12, 0, 1, &State_Load_Effect, 1},
      {6, 4, 3, &State_ProgramMode, -1},  // slot 7 of six
  };
  for (const Case& c : cases) {
    SetUp();
    StandInBoard board(c.slots, {2, 5});
    State_Slot_Select.cursor = 0;
    State_Menu.cursor = 3;
    State_Load_Effect.nextState = nullptr;
    switchTo(&State_ProgramMode);
    while (pageOffset != c.page) {
      tap(4);
      ticks(6);
    }
    press(c.button);
    ticks(23);
    EXPECT_EQ(curState, &State_ProgramMode) << "not before the 24th tick";
    ticks(1);
    EXPECT_EQ(curState, c.reached) << c.button << " on page " << c.page;
    EXPECT_EQ(State_Slot_Select.cursor, c.cursor < 0 ? 0 : c.cursor);
    if (c.reached == &State_Menu) {
      EXPECT_EQ(State_Menu.cursor, 0);
    }
    if (c.reached == &State_Load_Effect) {
      EXPECT_EQ(State_Load_Effect.nextState, &State_ProgramMode);
    }
    release(c.button);
    EXPECT_EQ(curState, c.reached);
    switchTo(&State_Wait);
  }
}

// The two views of the board page dress the page: no function buttons in
// the board view, MOVE and BACK in the edit view, the board's background
// and the indicator on both, and neither once another screen shows; the
// titles carry the board's name, the slot and the unsaved mark.
TEST_F(BoardPagerTest, TheBoardPageDressAndTitles) {
  StandInBoard board(12, {2, 6});
  auto visible = [](GtkWidget* w) {
    GdkLock gdk;
    return gtk_widget_get_visible(w) != FALSE;
  };
  switchTo(&State_ProgramMode);
  EXPECT_EQ(labelText(lbPage), "GIG");
  EXPECT_FALSE(visible(butFunc[0]));
  EXPECT_TRUE(visible(pageIndicator));
  EXPECT_EQ(gtk_notebook_get_current_page(topPageBook), kPageBoard);

  State_Slot_Select.cursor = 2;
  switchTo(&State_ProgramMode_Edit);
  EXPECT_EQ(labelText(lbPage), "GIG (SLOT 3)");
  EXPECT_TRUE(visible(butFunc[0]));
  EXPECT_EQ(std::string(gtk_button_get_label(GTK_BUTTON(butFunc[2]))), "MOVE");
  EXPECT_EQ(std::string(gtk_button_get_label(GTK_BUTTON(butFunc[3]))), "BACK");
  EXPECT_TRUE(visible(pageIndicator));

  // BACK, then the second page with the unsaved mark.
  tap(3);
  EXPECT_EQ(curState, &State_ProgramMode);
  kelvo::test::setBoardMarkForTest(1);
  tap(4);
  ticks(6);
  switchTo(&State_ProgramMode);
  EXPECT_EQ(labelText(lbPage), "*GIG");
  State_Slot_Select.cursor = 2;
  switchTo(&State_ProgramMode_Edit);
  EXPECT_EQ(labelText(lbPage), "*GIG (SLOT 7)");

  // An empty slot's edit view returns to the board at once; its footswitch
  // does nothing.
  switchTo(&State_ProgramMode);
  State_Slot_Select.cursor = 0;
  switchTo(&State_ProgramMode_Edit);
  EXPECT_EQ(curState, &State_ProgramMode);
  State_Slot_Select.cursor = 3;
  tap(0);
  EXPECT_EQ(curState, &State_ProgramMode);
  EXPECT_EQ(State_Slot_Select.cursor, 3);

  switchTo(&State_Menu);
  EXPECT_FALSE(visible(pageIndicator));
  EXPECT_TRUE(visible(butFunc[0]));
}

// Holds in the edit view: footswitch 2 opens the user program list of a
// pedal that has programs, select the effect loader; both come back here.
TEST_F(BoardPagerTest, HoldsInTheEditView) {
  StandInBoard board(12, {0, 1});
  int users = 2;
  board.pedal(0)->userProgramCount = &users;
  struct Case {
    int slot;
    int button;
    State* reached;
    const char* dialLabel;  // after the release
  };
  const Case cases[] = {
      {0, 2, &State_Manage_User_Programs, "SCROLL"},
      {1, 2, &State_ProgramMode_Edit, "MOVE"},  // no programs: nothing, and the release toggles MOVE
      {1, 4, &State_Load_Effect, "SCROLL"},
  };
  for (const Case& c : cases) {
    State_Manage_User_Programs.nextState = nullptr;
    State_Load_Effect.nextState = nullptr;
    State_Slot_Select.cursor = c.slot;
    switchTo(&State_ProgramMode_Edit);
    press(c.button);
    ticks(30);
    EXPECT_EQ(curState, c.reached) << c.slot << " hold " << c.button;
    if (c.reached != &State_ProgramMode_Edit) {
      EXPECT_EQ(c.reached->nextState, &State_ProgramMode_Edit);
    }
    release(c.button);
    EXPECT_EQ(labelText(lbDialFunc), c.dialLabel) << c.slot << " hold " << c.button;
    EXPECT_EQ(editVisit.moveActive, curState == &State_ProgramMode_Edit ? 1 : 0);
  }
}

}  // namespace
}  // namespace kelvo::test
