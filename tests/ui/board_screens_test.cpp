// Boards through the screens: loading over unsaved changes with each
// answer, saving under a new and an existing name, renaming onto another
// board (refused, both files unchanged), deleting, a broken board file in
// the list; and the board setup with the router over a board with
// branches, its sources, pages and settings, seen in screenshots.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host/audio/slot_sources.h"
#include "host/plugins/content_scans.h"
#include "host/ui/screens/board_setup.h"
#include "host/ui/screen_handlers.h"
#include "host/ui/screens/list_chooser.h"
#include "tests/ui/chain_screens_fixture.h"
#include "tests/support/board_mark.h"
#include "widgets/animated_list.h"
#include "widgets/round_label.h"
#include "widgets/router.h"

namespace kelvo::test {
namespace {

const bool registered = registerUiDisplay();

// ALPHA and BETA differ in the one-pedal setting, 1 against 0, so a test can tell from the
// settings which board was loaded. Tests also compare a file with this exact text to see whether
// it was rewritten. The name goes in unescaped, so it must hold no XML special characters.
std::string boardXml(const std::string& name, int onePedal) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Board name=\"" + name +
         "\">\n  <Settings>\n    <OnePluginEnabled value=\"" + std::to_string(onePedal) +
         "\"/>\n    <AutoLoadProgramOnChange value=\"1\"/>\n  </Settings>\n</Board>\n";
}

// Each test starts with two board files, ALPHA and BETA, and a current board named CURRENT that
// has no file of its own. The open helpers set the next and cancel states that the menus would
// set, then switch straight to the screen.
class BoardScreensTest : public ChainScreensTest {
 protected:
  // The files are written before the list is scanned, so ALPHA and BETA are in it. The mark starts
  // at 0, so a load asks no question unless a test sets the mark first.
  void SetUp() override {
    ChainScreensTest::SetUp();
    writeBoard("ALPHA", boardXml("ALPHA", 1));
    writeBoard("BETA", boardXml("BETA", 0));
    GdkLock gdk;
    boardName = "CURRENT";
    kelvo::test::setBoardMarkForTest(0);
    updateAvailBoards();
  }

  // The name is used exactly as given, spaces included, so a test can tell "GIG" from "GIG  " on
  // disk.
  std::string boardFile(const std::string& name) const { return BOARDS_PATH + "/" + name + ".brd"; }
  void writeBoard(const std::string& name, const std::string& xml) const { home().writeFile(boardFile(name), xml); }
  bool exists(const std::string& name) const { return std::filesystem::exists(boardFile(name)); }
  std::string contents(const std::string& name) const { return readText(boardFile(name)); }

  // The result doubles as a list cursor. It is -1 for a name that is not listed, which the open
  // helpers turn into 0 before using it.
  int placeInList(const std::string& name) const {
    for (int i = 0; i < numAvailBoards; ++i)
      if (availBoardsList[static_cast<std::size_t>(i)] == name) return i;
    return -1;
  }
  // Reads the items from the widget, not from availBoardsList, so it checks what is displayed. The
  // strings are copied and stay valid when the list is filled again.
  std::vector<std::string> shownList() const {
    GtkAniList* list = GTK_ANILIST(listChooser);
    return std::vector<std::string>(list->items, list->items + list->count);
  }
  // A line break inside a message stands in the trace as a backslash and an n, which is why the
  // expected texts are written with a doubled backslash.
  std::string traceText() const { return readText(home().path("ui.trace")); }

  // Replaces the proposed name through the same key handler the screen uses. The name input must
  // already be showing; a failed assertion here leaves this helper but not the calling test.
  void typeName(const std::string& name) {
    ASSERT_EQ(currentState(), &State_Input_Name);
    GdkLock gdk;
    while (nameInputKey(GDK_BackSpace)) {
    }
    inputString[0] = '\0';
    // For printable ASCII the GDK key value equals the character code, 'A' being 65 in both, so a
    // cast is enough. Names passed in must stay within ASCII.
    for (char c : name) nameInputKey(c == ' ' ? GDK_space : static_cast<guint>(c));
  }

  // The menu's LOAD BOARD, with the cursor on `name`.
  void openLoadList(const std::string& name) {
    GdkLock gdk;
    // Scanned again because a test may have written files since SetUp, as with BROKEN; the cursor
    // below is a place in this fresh list.
    updateAvailBoards();
    State_Load_Board_List.cancelState = &State_Menu;
    State_Load_Board_List.nextState = &State_ProgramMode;
    State_Load_Board_List.cursor = std::max(placeInList(name), 0);
    switchState(&State_Load_Board_List);
  }

  // The menu's SAVE BOARD: the name input with the current board's name.
  void openSaveBoard() {
    GdkLock gdk;
    ASSERT_TRUE(uiProposeInputName(boardName));
    // The check comes between typing and saving: a new name goes on to the save, an existing one
    // to the overwrite question. The state after the save is set separately on State_Save_Board.
    State_Input_Name.nextState = &State_Save_Board_Check;
    State_Input_Name.cancelState = &State_Menu;
    State_Save_Board.nextState = &State_ProgramMode;
    switchState(&State_Input_Name);
  }

  // The utility MANAGE BOARDS.
  void openManager(const std::string& name) {
    GdkLock gdk;
    State_Manage_Boards.nextState = &State_Utility;
    // The place comes from the last scan, as this helper does not scan again itself.
    State_Manage_Boards.cursor = std::max(placeInList(name), 0);
    switchState(&State_Manage_Boards);
  }

  // Reads the board name recorded in global.xml, the working copy, from the first Board element
  // directly under the root. A file without a root or without such an element gives an empty
  // string.
  std::string workingBoardName() {
    ParsedXml global(home().appPrefix() + "/global.xml");
    for (xmlNodePtr n = global.root() != nullptr ? global.root()->children : nullptr; n != nullptr; n = n->next)
      if (xmlNamed(n, "Board")) return xmlAttribute(n, "name");
    return "";
  }
};

// Each row starts from a changed CURRENT and picks BETA. In the NO row, button 3 drops the
// changes, BETA becomes the current board and CURRENT.brd must not exist; in the CANCEL row the
// list returns and CURRENT stays.
TEST_F(BoardScreensTest, LoadingOverUnsavedChangesAsksWhatToDo) {
  struct Case {
    const char* answer;
    int button;            // at the question
    const char* typed;     // YES: the name the board is saved under
    bool overwriteAsked;   // YES onto an existing board: asked, and answered YES
    State* after;
    const char* board;     // the current board afterwards
    bool savedAsCurrent;   // CURRENT.brd written
  };
  const Case cases[] = {
      {"CANCEL", 2, "", false, &State_Load_Board_List, "CURRENT", false},
      {"NO", 3, "", false, &State_ProgramMode, "BETA", false},
      {"YES", 0, "CURRENT", false, &State_ProgramMode, "BETA", true},
      {"YES onto ALPHA", 0, "ALPHA", true, &State_ProgramMode, "BETA", false},
      // Saved under a name listed before the chosen board: still BETA loads.
      {"YES as AARDVARK", 0, "AARDVARK", false, &State_ProgramMode, "BETA", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // The rows share one home directory. Without this a CURRENT.brd saved by the YES row would
    // still be there for the rows after it, and ALPHA, overwritten in one row, is restored below
    // for the same reason.
    std::filesystem::remove(boardFile("CURRENT"));
    writeBoard("ALPHA", boardXml("ALPHA", 1));
    {
      GdkLock gdk;
      boardName = "CURRENT";
      kelvo::test::setBoardMarkForTest(1);
      // Set to the opposite of BETA's value, so the 0 expected after loading can come only from
      // BETA's file.
      boardSettings.onePedalActive = 1;
    }
    openLoadList("BETA");
    EXPECT_EQ(labelText(lbPage), "LOAD BOARD");
    EXPECT_EQ(shownList()[static_cast<std::size_t>(State_Load_Board_List.cursor)], "BETA");
    tap(4);
    ASSERT_EQ(currentState(), &State_Load_Board_Confirmation);
    EXPECT_NE(traceText().find("message Current board <b>'CURRENT'</b> has changed!\\nDo you want to save it?"),
              std::string::npos);
    if (c.button == 2) keepScreenshot("load_board_question");
    tap(c.button);
    // Only the YES rows pass through the name input; after CANCEL and NO the screen reached is
    // already the one to check or wait for.
    if (c.button == 0) {
      ASSERT_EQ(currentState(), &State_Input_Name);
      EXPECT_STREQ(inputString, "CURRENT");
      EXPECT_EQ(labelText(lbPage), "SAVE BOARD");
      typeName(c.typed);
      tap(4);
      if (c.overwriteAsked) {
        ASSERT_EQ(currentState(), &State_Save_Board_Confirmation);
        tap(0);
      }
    }
    // Loading ends some time after the last key, so the screen is waited for before the globals
    // are read. The CANCEL row loads nothing and skips this block.
    if (c.after == &State_ProgramMode) {
      ASSERT_TRUE(waitForScreen(&State_ProgramMode)) << currentState()->name;
      EXPECT_EQ(boardChanged, 0);
      EXPECT_EQ(boardSettings.onePedalActive, 0) << "BETA's settings";
      EXPECT_EQ(workingBoardName(), "BETA");
    }
    EXPECT_EQ(currentState(), c.after);
    EXPECT_EQ(boardName, c.board);
    EXPECT_EQ(exists("CURRENT"), c.savedAsCurrent);
    // Here the list grows from ALPHA, BETA to AARDVARK, ALPHA, BETA, and BETA moves from place 1
    // to place 2. A load that relied on the old place would bring up ALPHA, which the checks on
    // the name and the settings would catch.
    if (std::string(c.typed) == "AARDVARK") {
      EXPECT_TRUE(exists("AARDVARK"));
    }
    if (c.overwriteAsked) {
      // It is enough that the text differs from the fixture's; the next test looks at what a save
      // writes.
      EXPECT_NE(contents("ALPHA"), boardXml("ALPHA", 1)) << "overwritten when asked";
    } else {
      EXPECT_EQ(contents("ALPHA"), boardXml("ALPHA", 1));
    }
  }
  // An unchanged board loads without a question.
  openLoadList("ALPHA");
  tap(4);
  // The wait page must show directly after the key, with no question in between. The mark is 0 at
  // this point because the last row's load cleared it.
  EXPECT_EQ(currentState(), &State_Wait);
  ASSERT_TRUE(waitForScreen(&State_ProgramMode));
  EXPECT_EQ(boardName, "ALPHA");
}

TEST_F(BoardScreensTest, SavingUnderANewAndAnExistingName) {
  // A new name, trailing spaces dropped.
  openSaveBoard();
  EXPECT_STREQ(inputString, "CURRENT");
  typeName("GIG  ");
  tap(4);
  EXPECT_EQ(currentState(), &State_ProgramMode);
  ASSERT_TRUE(exists("GIG"));
  // Checked as well as GIG, since a save that kept the spaces would leave a second file under the
  // untrimmed name.
  EXPECT_FALSE(exists("GIG  "));
  EXPECT_EQ(boardName, "GIG");
  EXPECT_EQ(workingBoardName(), "GIG");
  EXPECT_NE(contents("GIG").find("<Board name=\"GIG\">"), std::string::npos);
  EXPECT_NE(placeInList("GIG"), -1) << "the list is rescanned";

  // An existing name is asked about; NO returns to the name typed.
  openSaveBoard();
  typeName("ALPHA");
  tap(4);
  ASSERT_EQ(currentState(), &State_Save_Board_Confirmation);
  EXPECT_NE(traceText().find("message A board with name <b>'ALPHA'</b> already exists!\\nDo you want to overwrite it?"),
            std::string::npos);
  keepScreenshot("save_board_overwrite_question");
  tap(3);
  ASSERT_EQ(currentState(), &State_Input_Name);
  // The typed name outlives the refusal, so the next select asks about ALPHA again without any
  // typing.
  EXPECT_STREQ(inputString, "ALPHA");
  EXPECT_EQ(contents("ALPHA"), boardXml("ALPHA", 1));
  tap(4);
  ASSERT_EQ(currentState(), &State_Save_Board_Confirmation);
  tap(0);
  EXPECT_EQ(currentState(), &State_ProgramMode);
  EXPECT_NE(contents("ALPHA"), boardXml("ALPHA", 1));
  // The fixture wrote 1 for ALPHA, so a 0 here shows that the settings of the board in use
  // replaced the file's own.
  EXPECT_NE(contents("ALPHA").find("<OnePluginEnabled value=\"0\"/>"), std::string::npos) << "the current board's";
  EXPECT_EQ(boardName, "ALPHA");

  // A name of only spaces is refused.
  openSaveBoard();
  typeName("   ");
  tap(4);
  ASSERT_EQ(currentState(), &State_Message);
  // The message carries the way back: dismissing it returns to the name input, not to the menu or
  // the board.
  EXPECT_EQ(State_Message.nextState, &State_Input_Name);
  tap(3);
  EXPECT_EQ(currentState(), &State_Input_Name);
  // Looks through the whole directory, because a wrongly accepted name could have been saved with
  // any number of its spaces.
  for (const auto& entry : std::filesystem::directory_iterator(BOARDS_PATH))
    EXPECT_NE(entry.path().filename().string().front(), ' ') << entry.path();
  EXPECT_EQ(boardName, "ALPHA");
}

TEST_F(BoardScreensTest, RenamingAndDeletingBoards) {
  // Both files are kept as read before the rename, so that a refused rename can be checked byte
  // for byte.
  const std::string alpha = contents("ALPHA");
  const std::string beta = contents("BETA");
  openManager("ALPHA");
  EXPECT_EQ(labelText(lbPage), "MANAGE BOARDS");
  EXPECT_EQ(State_Manage_Boards.cursor, 0);

  // Onto another board's name: refused, both files as they were.
  tap(0);
  ASSERT_EQ(currentState(), &State_Input_Name);
  EXPECT_STREQ(inputString, "ALPHA");
  typeName("BETA");
  tap(4);
  ASSERT_EQ(currentState(), &State_Message);
  EXPECT_NE(traceText().find("message A board with name <b>'BETA'</b> already exists!\\nThe board was not renamed."),
            std::string::npos);
  tap(3);
  EXPECT_EQ(currentState(), &State_Manage_Boards);
  EXPECT_EQ(contents("ALPHA"), alpha);
  EXPECT_EQ(contents("BETA"), beta);

  // The current board renamed: the working copy follows.
  {
    GdkLock gdk;
    // Makes the board about to be renamed the one in use; boardName and the working copy are then
    // expected to take the new name too.
    boardName = "ALPHA";
  }
  tap(0);
  typeName("OPENER ");
  tap(4);
  EXPECT_EQ(currentState(), &State_Manage_Boards);
  EXPECT_FALSE(exists("ALPHA"));
  // The rename moves the file without rewriting it: OPENER.brd still has the name ALPHA in its
  // Board element. The file name is what counts in the list.
  EXPECT_EQ(contents("OPENER"), alpha);
  EXPECT_EQ(boardName, "OPENER");
  EXPECT_EQ(workingBoardName(), "OPENER");
  EXPECT_EQ(shownList(), (std::vector<std::string>{"BETA", "OPENER"}));

  // Deleting: NO keeps the board, YES removes the file.
  {
    GdkLock gdk;
    // Enters the screen anew, so what follows does not depend on how the rename left it.
    switchState(&State_Manage_Boards);
  }
  dial(-1);
  EXPECT_EQ(State_Manage_Boards.cursor, 0);
  tap(1);
  ASSERT_EQ(currentState(), &State_Delete_Board_Confirmation);
  EXPECT_NE(traceText().find("message Do you want to delete board\\n<b>'BETA'</b> ?"), std::string::npos);
  tap(3);
  EXPECT_TRUE(exists("BETA"));
  // Answering NO leaves the cursor on BETA, so the same button asks about the same board again.
  tap(1);
  tap(0);
  EXPECT_EQ(currentState(), &State_Manage_Boards);
  EXPECT_FALSE(exists("BETA"));
  EXPECT_EQ(shownList(), (std::vector<std::string>{"OPENER"}));
  // Deletes OPENER, the last board left, to reach the empty list.
  tap(1);
  tap(0);
  EXPECT_TRUE(shownList().empty());
  // Rename, delete and select must all be harmless with an empty list. Button 3 is left out
  // because it is the way back, tried right after.
  for (int n : {0, 1, 4}) {
    tap(n);
    EXPECT_EQ(currentState(), &State_Manage_Boards) << "nothing to work on";
  }
  tap(3);
  EXPECT_EQ(currentState(), &State_Utility);
}

// The main menu and the utilities lead to the board screens, and these
// lead back.
TEST_F(BoardScreensTest, TheMenuAndTheUtilitiesLeadHereAndBack) {
  {
    GdkLock gdk;
    boardName = "BETA";
  }
  // Goes through the real long press instead of setting the state, so the menu is opened as a user
  // opens it. The menu starts at entry 0 and each tap of button 1 moves down one, so entry 3 takes
  // three taps.
  auto openMenuAt = [](int entry) {
    switchTo(&State_ProgramMode);
    press(4);
    // The long press takes effect at the 24th tick; 26 leaves two to spare, and the release
    // afterwards must not act as a select.
    ticks(26);  // a long press of select: the menu
    release(4);
    ASSERT_EQ(currentState(), &State_Menu);
    for (int i = 0; i < entry; ++i) tap(1);
    EXPECT_EQ(State_Menu.cursor, entry);
    tap(4);
  };
  openMenuAt(1);  // LOAD BOARD
  ASSERT_EQ(currentState(), &State_Load_Board_List);
  EXPECT_EQ(State_Load_Board_List.cursor, placeInList("BETA")) << "on the board in use";
  tap(3);
  EXPECT_EQ(currentState(), &State_Menu);
  openMenuAt(2);  // SAVE BOARD
  ASSERT_EQ(currentState(), &State_Input_Name);
  EXPECT_STREQ(inputString, "BETA");
  tap(4);
  ASSERT_EQ(currentState(), &State_Save_Board_Confirmation) << "BETA exists";
  // NO goes back to the name input, and it takes a second press to reach the menu.
  tap(3);
  EXPECT_EQ(currentState(), &State_Input_Name);
  tap(3);
  EXPECT_EQ(currentState(), &State_Menu);
  openMenuAt(3);  // BOARD SETUP
  ASSERT_EQ(currentState(), &State_Edit_Board);
  tap(3);
  EXPECT_EQ(currentState(), &State_Menu);
  openMenuAt(5);  // UTILITY, then MANAGE BOARDS
  ASSERT_EQ(currentState(), &State_Utility);
  // Two steps down from the first entry, so MANAGE BOARDS is the third entry of the utilities.
  tap(1);
  tap(1);
  tap(4);
  ASSERT_EQ(currentState(), &State_Manage_Boards);
  EXPECT_EQ(labelText(lbPage), "MANAGE BOARDS");
  tap(3);
  EXPECT_EQ(currentState(), &State_Utility);
}

// A board file that does not parse stays as it is; the user is told and
// is back at the list.
TEST_F(BoardScreensTest, ABrokenBoardFileInTheList) {
  // Cut off inside the Slot tag, so the text is not well-formed XML.
  const std::string broken = "<Board name=\"BROKEN\"><Slot index=\"0\"";
  writeBoard("BROKEN", broken);
  openLoadList("BROKEN");
  // The broken file is listed like the others: the fault comes out when the board is chosen, not
  // when the directory is scanned.
  ASSERT_EQ(shownList(), (std::vector<std::string>{"ALPHA", "BETA", "BROKEN"}));
  EXPECT_EQ(State_Load_Board_List.cursor, 2);
  tap(4);
  ASSERT_EQ(currentState(), &State_Message);
  EXPECT_NE(traceText().find("message The board <b>'BROKEN'</b> cannot be read!\\nIt was not loaded."),
            std::string::npos);
  keepScreenshot("broken_board_message");
  tap(3);
  EXPECT_EQ(currentState(), &State_Load_Board_List);
  EXPECT_EQ(contents("BROKEN"), broken);
  EXPECT_EQ(boardName, "CURRENT");
  tap(3);
  EXPECT_EQ(currentState(), &State_Menu);
}

// ---- board setup --------------------------------------------------------------

std::string simPlugin(const std::string& name, int inputs, int outputs, int midiInputs = 0) {
  // Describes a simulated plug-in as JSON. The same name serves as the JACK client name, which is
  // how the tests can ask for ports such as "Synth:in1".
  return R"({"name": ")" + name + R"(", "jack_name": ")" + name + R"(", "inputs": )" + std::to_string(inputs) +
         R"(, "outputs": )" + std::to_string(outputs) + R"(, "midi_inputs": )" + std::to_string(midiInputs) + "}";
}

std::string toggleText(GtkWidget* toggle) { return gtk_button_get_label(GTK_BUTTON(toggle)); }
// A label that has no text set reads as an empty string, so it can be compared without a null
// check.
std::string roundText(GtkWidget* label) { return ROUND_LABEL(label)->text != nullptr ? ROUND_LABEL(label)->text : ""; }

// Slots 0 to 3 hold Drive, Vocal, Echo and Drum, slot 4 is empty and slot 5 holds Synth. Drum has
// no inputs and Synth alone has a MIDI input, so both the refused and the accepted source changes
// can be tried. With four slots to a page, Synth is in column 1 of the second page.
class BoardSetupTest : public BoardScreensTest {
 protected:
  void SetUp() override {
    BoardScreensTest::SetUp();
    ASSERT_NE(loadPedal(writePlugin("Drive.dll", simPlugin("Drive", 2, 2)), 0), nullptr);
    ASSERT_NE(loadPedal(writePlugin("Vocal.dll", simPlugin("Vocal", 2, 2)), 1), nullptr);
    ASSERT_NE(loadPedal(writePlugin("Echo.dll", simPlugin("Echo", 2, 2)), 2), nullptr);
    ASSERT_NE(loadPedal(writePlugin("Drum.dll", simPlugin("Drum", 0, 2)), 3), nullptr);
    ASSERT_NE(loadPedal(writePlugin("Synth.dll", simPlugin("Synth", 2, 2, 1)), 5), nullptr);
    // A MIDI source and a MIDI destination for the lists.
    keys = std::make_unique<TestClient>("keys");
    ASSERT_NE(keys->get(), nullptr);
    ASSERT_NE(keys->addPort("midi-out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput), nullptr);
    ASSERT_NE(keys->addPort("clock-in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput | JackPortIsPhysical), nullptr);
    ASSERT_EQ(jackClientActivate(keys->get()), 0);
    // The setup screen opens on the selected slot, so this makes its cursor start at 0.
    select(0);
  }
  void TearDown() override {
    keys.reset();
    BoardScreensTest::TearDown();
  }

  void openSetup() {
    GdkLock gdk;
    State_Edit_Board.nextState = &State_Menu;
    switchState(&State_Edit_Board);
  }
  // One code for each place the router can draw, copied so that a later redraw does not change a
  // result already taken.
  std::vector<int> routerCodes() const {
    GtkRouter* r = KELVO_ROUTER(router);
    return std::vector<int>(r->connections, r->connections + r->slots);
  }
  int routerX() const {
    gint x = 0;
    gtk_container_child_get(GTK_CONTAINER(routerCanvas), router, "x", &x, nullptr);
    return x;
  }
  // The page slide runs on the tick.
  void slide() { ticks(8); }

  std::unique_ptr<TestClient> keys;
};

TEST_F(BoardSetupTest, SourcesRouterAndPages) {
  openSetup();
  ASSERT_EQ(currentState(), &State_Edit_Board);
  EXPECT_EQ(gtk_notebook_get_current_page(topPageBook), kPageBoardSetup);
  EXPECT_EQ(labelText(lbPage), "BOARD SETUP");
  EXPECT_EQ(labelText(lbDialFunc), "SOURCE");
  const char* names[4] = {"Drive", "Vocal", "Echo", "Drum"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(roundText(screenWidgets.setupPedalNames[i]), names[i]);
  EXPECT_EQ(toggleText(screenWidgets.audioSources[0]), "GUITAR") << "the first pedal takes the guitar";
  EXPECT_EQ(toggleText(screenWidgets.audioSources[1]), "PREVIOUS");
  EXPECT_EQ(toggleText(screenWidgets.audioSources[3]), "-") << "a generator has no inputs";
  EXPECT_EQ(toggleText(screenWidgets.midiSources[0]), "-");
  // Slots 0, 1, 2 and 5 have code 0 for the previous pedal, although slot 0 reads GUITAR as
  // nothing comes before it. Drum, without inputs, has 4 for none. Empty slot 4 and the places
  // past the chain's eight slots have -1.
  EXPECT_EQ(routerCodes(), (std::vector<int>{0, 0, 0, 4, -1, 0, -1, -1, -1, -1, -1, -1}));
  EXPECT_EQ(routerX(), 0);

  // The vocal on the microphone: a branch of its own.
  tap(1);
  // Cursors 0 to 3 are the audio sources of the four columns and 4 to 7 their MIDI sources, so a
  // MIDI cursor is the column plus 4.
  EXPECT_EQ(State_Edit_Board.cursor, 1);
  dial(1);
  dial(1);
  EXPECT_EQ(toggleText(screenWidgets.audioSources[1]), "MIC");
  EXPECT_EQ(routerCodes()[1], 2);
  EXPECT_EQ(chainSourceView(chain).sourceType[1], 2);
  EXPECT_EQ(boardChanged, 1);
  // Starting from code 2, two steps reach 4 and the third changes nothing. Two steps back then
  // give 2 again, the microphone.
  for (int i = 0; i < 3; ++i) dial(1);
  EXPECT_EQ(routerCodes()[1], 4) << "NONE, and no further";
  dial(-1);
  dial(-1);
  EXPECT_EQ(toggleText(screenWidgets.audioSources[1]), "MIC");
  tap(1);
  tap(1);
  // dial gives 0 when the step changed nothing; the cursor is now at 3, the drum's audio source.
  EXPECT_EQ(dial(1), 0) << "a pedal without inputs keeps its source";
  ticks(1);
  keepScreenshot("board_setup");

  // Through the MIDI row to the next page, where the synth takes MIDI.
  for (int i = 0; i < 4; ++i) tap(1);
  EXPECT_EQ(State_Edit_Board.cursor, 7);
  EXPECT_EQ(dial(1), 0) << "no MIDI input";
  tap(1);
  // One step past cursor 7 turns the page and starts at cursor 0 there, so the column shown now
  // belongs to slot 4.
  EXPECT_EQ(pageOffset, 4);
  EXPECT_EQ(State_Edit_Board.cursor, 0);
  slide();
  EXPECT_EQ(routerX(), -819);
  EXPECT_EQ(roundText(screenWidgets.setupPedalNames[1]), "Synth");
  EXPECT_EQ(roundText(screenWidgets.setupPedalNames[0]), "-");
  EXPECT_EQ(toggleText(screenWidgets.midiSources[1]), "-");
  for (int i = 0; i < 5; ++i) tap(1);
  // Cursor 5 is the MIDI row of column 1, and with the page offset of 4 that is slot 5, the synth.
  EXPECT_EQ(State_Edit_Board.cursor, 5);
  const std::vector<std::string> sources = chainSourceView(chain).midiSourceNames;
  const auto keysAt = std::find(sources.begin(), sources.end(), "keys");
  ASSERT_NE(keysAt, sources.end()) << "the keyboard's port is offered";
  // One step for each name listed before "keys", since the toggle starts on the first entry, "-".
  for (auto i = sources.begin(); i != keysAt; ++i) dial(1);
  EXPECT_EQ(toggleText(screenWidgets.midiSources[1]), "keys");
  // Asks the JACK graph itself, so the dial is shown to have made the connection and not just
  // changed the text.
  EXPECT_EQ(keys->connections("keys:midi-out"), (std::vector<std::string>{"Synth:midi-in"}));
  tap(1);
  tap(1);
  tap(1);
  EXPECT_EQ(State_Edit_Board.cursor, 7);
  EXPECT_EQ(pageOffset, 4) << "eight slots: no third page";
  // The select button flips pages, keeping the column.
  tap(4);
  EXPECT_EQ(pageOffset, 0);
  EXPECT_EQ(State_Edit_Board.cursor, 7);
  slide();
  EXPECT_EQ(routerX(), 0);
  tap(4);
  slide();
  tap(0);
  tap(0);
  tap(0);
  for (int i = 0; i < 4; ++i) tap(0);
  EXPECT_EQ(State_Edit_Board.cursor, 0);
  // Stepping back from cursor 0 mirrors the way forward: page offset 4 becomes 0 and the cursor
  // lands on 7.
  tap(0);
  EXPECT_EQ(pageOffset, 0);
  EXPECT_EQ(State_Edit_Board.cursor, 7);

  // BACK records the sources in the working copy.
  tap(3);
  EXPECT_EQ(currentState(), &State_Menu);
  ParsedXml global(home().appPrefix() + "/global.xml");
  bool micSlot = false, keysSlot = false;
  // Nodes other than Board give the inner loop a null start and are passed over, whitespace text
  // included.
  for (xmlNodePtr b = global.root()->children; b != nullptr; b = b->next)
    for (xmlNodePtr s = xmlNamed(b, "Board") ? b->children : nullptr; s != nullptr; s = s->next) {
      if (!xmlNamed(s, "Slot")) continue;
      if (xmlAttribute(s, "index") == "1") micSlot = xmlAttribute(s, "source") == "2";
      // The MIDI source is stored by name, while the audio source above is stored as its number, 2
      // for the microphone.
      if (xmlAttribute(s, "index") == "5") keysSlot = xmlAttribute(s, "midi_source") == "keys";
    }
  EXPECT_TRUE(micSlot) << globalXml();
  EXPECT_TRUE(keysSlot) << globalXml();
}

// A second copy of a plug-in follows the first copy's source: its own
// slot shows "-" and the dial leaves it.
TEST_F(BoardSetupTest, AClonesSourceFollowsTheFirst) {
  // The slot actually used is returned, so the checks below follow it and not the 6 asked for.
  const int clone = chainLoadPedal(chain, home().path("plugins/Drive.dll").c_str(), 6);
  ASSERT_GE(clone, 0);
  {
    GdkLock gdk;
    updateBoardPedalsDisplacement();
  }
  ASSERT_GE(pedalInstanceCount(chainSlotPedal(chain, clone)), 2);
  select(clone);
  openSetup();
  // With the clone in slot 6 the cursor is 2, the third column of the second page.
  EXPECT_EQ(State_Edit_Board.cursor, clone % 4);
  EXPECT_EQ(toggleText(screenWidgets.audioSources[clone % 4]), "-");
  const int before = chainSourceView(chain).sourceType[static_cast<std::size_t>(clone)];
  EXPECT_EQ(dial(1), 0);
  // The unchanged source type and the untouched board mark together show that the refused step had
  // no side effect.
  EXPECT_EQ(chainSourceView(chain).sourceType[static_cast<std::size_t>(clone)], before);
  EXPECT_EQ(boardChanged, 0);
}

// An analyser (sound in, none out) after the drum machine: the router draws
// it fed by the drum and the chain going on past it into the synth, which
// is wired from the drum as before.
TEST_F(BoardSetupTest, AnAnalyserIsDrawnFedAndTheChainGoesOnPastIt) {
  // Slot 4 is the gap between Drum in 3 and Synth in 5, so the analyser stands right in the path
  // from one to the other.
  ASSERT_NE(loadPedal(writePlugin("Scope.dll", simPlugin("Scope", 2, 0)), 4), nullptr);
  select(4);
  openSetup();
  EXPECT_EQ(roundText(screenWidgets.setupPedalNames[0]), "Scope");
  EXPECT_EQ(toggleText(screenWidgets.audioSources[0]), "PREVIOUS");
  // The analyser combines the previous-pedal code with a flag for listening. Synth keeps code 0,
  // and the connections below show that its previous pedal is still Drum, not the analyser in
  // between.
  EXPECT_EQ(routerCodes(),
            (std::vector<int>{0, 0, 0, 4, ROUTER_PREVIOUS | ROUTER_LISTENS, 0, -1, -1, -1, -1, -1, -1}));
  // The keys client serves here just as a view of the graph; none of its own ports are involved.
  EXPECT_EQ(keys->connections("Scope:in1"), (std::vector<std::string>{"Drum:out1"}));
  EXPECT_EQ(keys->connections("Scope:in2"), (std::vector<std::string>{"Drum:out2"}));
  EXPECT_EQ(keys->connections("Synth:in1"), (std::vector<std::string>{"Drum:out1"}));
  EXPECT_EQ(keys->connections("Synth:out1"), (std::vector<std::string>{"master:in1"}));
  ticks(1);
  keepScreenshot("board_setup_analyser");
}

TEST_F(BoardSetupTest, TheBoardSettings) {
  openSetup();
  tap(2);
  ASSERT_EQ(currentState(), &State_Board_Settings);
  EXPECT_EQ(State_Board_Settings.nextState, &State_Edit_Board);
  EXPECT_EQ(gtk_notebook_get_current_page(topPageBook), kPageSettings);
  EXPECT_EQ(labelText(lbDialFunc), "VALUE");
  EXPECT_EQ(roundText(screenWidgets.settingNames[0]), "One pedal active at a time:");
  EXPECT_EQ(roundText(screenWidgets.settingNames[1]), "Load program while scrolling the list:");
  EXPECT_EQ(roundText(screenWidgets.settingNames[2]), "MIDI clock output:");
  EXPECT_EQ(roundText(screenWidgets.settingNames[3]), "");
  EXPECT_EQ(toggleText(screenWidgets.settingValues[0]), "NO");
  EXPECT_EQ(toggleText(screenWidgets.settingValues[1]), "NO");
  {
    GdkLock gdk;
    // A value of -1 means no clock output. It is written straight to the settings, so the page has
    // to be updated by hand before its text is read.
    boardSettings.midiClockOutput = -1;
    uiUpdateBoardSettingsPage();
  }
  EXPECT_EQ(toggleText(screenWidgets.settingValues[2]), "-");

  dial(1);
  EXPECT_EQ(toggleText(screenWidgets.settingValues[0]), "YES");
  EXPECT_EQ(dial(1), 0) << "YES is the end";
  tap(1);
  EXPECT_EQ(dial(-1), 0) << "NO is the other end";
  dial(1);
  EXPECT_EQ(boardSettings.loadProgramWhileScrolling, 1);
  tap(1);
  tap(1);
  // Two taps from row 1 end on row 2, as the fourth row has no setting and cannot be reached.
  EXPECT_EQ(State_Board_Settings.cursor, 2) << "three rows";
  // From no clock the first step selects the first destination.
  dial(1);
  // One step takes the output from -1 to 0, the first destination in the list, and the connection
  // from the master's clock port is made at once.
  EXPECT_EQ(toggleText(screenWidgets.settingValues[2]), "keys:clock-in");
  EXPECT_EQ(keys->connections("keys:clock-in"), (std::vector<std::string>{"master:clock"}));
  EXPECT_EQ(dial(1), 0) << "one destination";
  keepScreenshot("board_settings");
  dial(-1);
  EXPECT_EQ(toggleText(screenWidgets.settingValues[2]), "-");
  // Back at -1 the connection must be gone too, not merely the text.
  EXPECT_TRUE(keys->connections("keys:clock-in").empty());
  // Chosen once more so that there is a clock output to find in the saved file.
  dial(1);
  tap(3);
  EXPECT_EQ(currentState(), &State_Edit_Board);
  const std::string global = globalXml();
  EXPECT_NE(global.find("<OnePluginEnabled value=\"1\"/>"), std::string::npos) << global;
  EXPECT_NE(global.find("<AutoLoadProgramOnChange value=\"1\"/>"), std::string::npos);
  // The destination is saved as its port name, not as its place in the list.
  EXPECT_NE(global.find("<MIDIClockOutput value=\"keys:clock-in\"/>"), std::string::npos);
}

}  // namespace
}  // namespace kelvo::test
