// User programs through the screens, on a LADSPA amplifier: saving into a
// free and an occupied place, renaming, moving and deleting the current
// program, with the program file read back after every step.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "host/storage/board_settings.h"
#include "host/storage/user_programs.h"
#include "host/ui/screens/list_chooser.h"
#include "host/ui/screens/edited_slot.h"
#include "host/ui/screens/user_programs.h"
#include "tests/ui/chain_screens_fixture.h"
#include "widgets/animated_list.h"
#include "widgets/pedal_widget.h"

namespace kelvo::test {
namespace {

const bool registered = registerUiDisplay();

// A stored program as the file holds it: place, name, identifier.
using Stored = std::tuple<int, std::string, int>;

class UserProgramScreensTest : public ChainScreensTest {
 protected:
  void SetUp() override {
    ChainScreensTest::SetUp();
    pedal = loadPedal(kLadspaGain, 0);
    ASSERT_NE(pedal, nullptr);
    select(0);
  }

  std::string programFile() const { return USERPROGRAM_PATH + "/amp_1181.so.prg"; }

  std::vector<Stored> storedPrograms() const {
    std::vector<Stored> stored;
    ParsedXml file(programFile());
    if (file.root() == nullptr) return stored;
    for (xmlNodePtr p = file.root()->children; p != nullptr; p = p->next)
      if (xmlNamed(p, "UserProgram"))
        stored.emplace_back(std::stoi(xmlAttribute(p, "index")), xmlAttribute(p, "name"), std::stoi(xmlAttribute(p, "id")));
    std::sort(stored.begin(), stored.end());
    return stored;
  }

  // The gain value stored with the program at `place`.
  std::string storedGain(int place) const {
    ParsedXml file(programFile());
    for (xmlNodePtr p = file.root() != nullptr ? file.root()->children : nullptr; p != nullptr; p = p->next)
      if (xmlNamed(p, "UserProgram") && xmlAttribute(p, "index") == std::to_string(place))
        for (xmlNodePtr param = p->children; param != nullptr; param = param->next)
          if (xmlNamed(param, "Param")) return xmlAttribute(param, "value");
    return "";
  }

  std::vector<std::string> shownList() const {
    GtkAniList* list = GTK_ANILIST(listChooser);
    return std::vector<std::string>(list->items, list->items + list->count);
  }
  int shownItem() const { return anilist_get_cur_item(listChooser); }

  // Replaces the proposed name with `name`, typed on a keyboard.
  void typeName(const std::string& name) {
    ASSERT_EQ(currentState(), &State_Input_Name);
    GdkLock gdk;
    while (uiNameInputPointer() > 0 || inputString[0] != '\0') {
      if (!nameInputKey(GDK_BackSpace)) break;
    }
    for (char c : name) nameInputKey(c == ' ' ? GDK_space : static_cast<guint>(c));
  }

  // From the parameter table, select: the save list, as the table leads there.
  void openSaveList() {
    {
      GdkLock gdk;
      State_Edit_Effect_Params.nextState = &State_ProgramMode_Edit;
      switchState(&State_Edit_Effect_GUI);
    }
    ASSERT_EQ(currentState(), &State_Edit_Effect_Params);
    tap(4);
    ASSERT_EQ(currentState(), &State_Save_Effect_Params);
  }

  void openManager() {
    GdkLock gdk;
    State_Manage_User_Programs.nextState = &State_ProgramMode_Edit;
    switchState(&State_Manage_User_Programs);
  }

  Pedal* pedal = nullptr;
};

TEST_F(UserProgramScreensTest, SaveRenameMoveAndDeleteThroughTheScreens) {
  // Saving at the free third place proposes "USER 03".
  openSaveList();
  EXPECT_EQ(labelText(lbPage), "SAVE USER PROGRAM");
  std::vector<std::string> places = shownList();
  ASSERT_EQ(places.size(), 32u);
  EXPECT_EQ(places[0], "<EMPTY 01>");
  EXPECT_EQ(places[31], "<EMPTY 32>");
  tap(1);
  tap(1);
  EXPECT_EQ(State_Save_Effect_Params.cursor, 2);
  EXPECT_EQ(shownItem(), 2);
  tap(0);
  tap(1);
  tap(4);
  ASSERT_EQ(currentState(), &State_Input_Name);
  EXPECT_STREQ(inputString, "USER 03");
  typeName("CLEAN");
  tap(4);
  EXPECT_EQ(currentState(), &State_ProgramMode) << "no editor open: straight on";
  EXPECT_EQ(storedPrograms(), (std::vector<Stored>{{2, "CLEAN", 0}}));
  EXPECT_EQ(pedal->programType, 1);
  EXPECT_EQ(pedal->edited, 0);
  EXPECT_EQ(boardChanged, 1);

  // Into the occupied place with a new gain: the same identifier, the new
  // values.
  const std::string cleanGain = storedGain(2);
  openSaveList();
  EXPECT_EQ(State_Save_Effect_Params.cursor, 2) << "the list opens on the current program";
  EXPECT_EQ(shownList()[2], "CLEAN");
  tap(3);  // cancel, back to the table
  ASSERT_EQ(currentState(), &State_Edit_Effect_Params);
  for (int i = 0; i < 5; ++i) dial(1);
  tap(4);
  tap(4);
  EXPECT_STREQ(inputString, "CLEAN");
  typeName("LOUD");
  tap(4);
  EXPECT_EQ(storedPrograms(), (std::vector<Stored>{{2, "LOUD", 0}}));
  EXPECT_NE(storedGain(2), cleanGain);

  // A second program at the first place.
  openSaveList();
  tap(0);
  tap(0);
  tap(4);
  EXPECT_STREQ(inputString, "USER 01");
  typeName("QUIET");
  tap(4);
  EXPECT_EQ(storedPrograms(), (std::vector<Stored>{{0, "QUIET", 1}, {2, "LOUD", 0}}));

  // The list of programs: renaming the second.
  openManager();
  EXPECT_EQ(labelText(lbPage), "USER PROGRAMS");
  EXPECT_EQ(shownList(), (std::vector<std::string>{"QUIET", "LOUD"}));
  EXPECT_EQ(State_Manage_User_Programs.cursor, 0) << "on the current program";
  dial(1);
  EXPECT_EQ(dial(1), 0) << "the list ends";
  EXPECT_EQ(State_Manage_User_Programs.cursor, 1);
  EXPECT_EQ(effProgChanged[0], 1);
  tap(0);
  ASSERT_EQ(currentState(), &State_Input_Name);
  EXPECT_STREQ(inputString, "LOUD");
  typeName("LOUDER");
  tap(4);
  EXPECT_EQ(currentState(), &State_Manage_User_Programs);
  EXPECT_EQ(storedPrograms(), (std::vector<Stored>{{0, "QUIET", 1}, {2, "LOUDER", 0}}));
  EXPECT_EQ(shownList(), (std::vector<std::string>{"QUIET", "LOUDER"}));

  // MOVE: the dial carries the program up; the identifiers go with it.
  EXPECT_EQ(State_Manage_User_Programs.cursor, 0) << "back on the current program";
  dial(1);
  tap(2);
  EXPECT_EQ(editVisit.moveActive, 1);
  EXPECT_EQ(labelText(lbDialFunc), "MOVE");
  dial(-1);
  EXPECT_EQ(State_Manage_User_Programs.cursor, 0);
  EXPECT_EQ(storedPrograms(), (std::vector<Stored>{{0, "LOUDER", 0}, {2, "QUIET", 1}}));
  EXPECT_EQ(shownList(), (std::vector<std::string>{"LOUDER", "QUIET"}));
  tap(2);
  EXPECT_EQ(editVisit.moveActive, 0);
  EXPECT_EQ(pedal->programListIndex, 0) << "the moved program is the current one";

  // Deleting the current program: asked first; NO keeps it.
  tap(1);
  ASSERT_EQ(currentState(), &State_Delete_User_Program_Confirmation);
  EXPECT_NE(readText(home().path("ui.trace")).find("message Do you want to delete user program\\n<b>'LOUDER'</b> ?"),
            std::string::npos);
  tap(3);
  EXPECT_EQ(currentState(), &State_Manage_User_Programs);
  EXPECT_EQ(storedPrograms().size(), 2u);
  tap(1);
  tap(0);
  EXPECT_EQ(currentState(), &State_Manage_User_Programs);
  EXPECT_EQ(storedPrograms(), (std::vector<Stored>{{2, "QUIET", 1}}));
  EXPECT_EQ(shownList(), (std::vector<std::string>{"QUIET"}));
  EXPECT_EQ(pedal->programListIndex, 0);
  EXPECT_EQ(pedal->userProgramId, 1) << "the last user program takes the deleted one's place";

  // The last one: the list is empty and the buttons do nothing.
  tap(1);
  tap(0);
  EXPECT_TRUE(storedPrograms().empty());
  EXPECT_TRUE(shownList().empty());
  for (int n : {0, 1, 2}) {
    tap(n);
    EXPECT_EQ(currentState(), &State_Manage_User_Programs) << n;
  }
  EXPECT_EQ(editVisit.moveActive, 0);
  tap(3);
  EXPECT_EQ(currentState(), &State_ProgramMode_Edit);
}

// With the board's "load program while scrolling" on, the program under the
// list's cursor is put in 0.4 s after the last dial step: the step counts 1,
// each tick one more, and the tenth count puts it in. A step before then
// starts the count again, so only the last program is put in.
TEST_F(UserProgramScreensTest, TheProgramUnderTheCursorGoesInOnceTheDialRests) {
  {
    GdkLock gdk;
    for (int place = 0; place < 4; ++place) chainSaveUserProgram(chain, 0, place, ("P" + std::to_string(place)).c_str());
    pedalSetProgramFromListIndex(pedal, 0);
    boardSettings.loadProgramWhileScrolling = 1;
  }
  auto current = [&] { return pedalProgramState(pedal).programListIndex; };
  auto shown = [&] {
    GdkLock gdk;
    return stompa_get_cur_program(GTK_STOMPA(pedal->widget));
  };
  openManager();
  ASSERT_EQ(State_Manage_User_Programs.cursor, 0);

  dial(1);
  ticks(8);
  EXPECT_EQ(current(), 0) << "the ninth count";
  ticks(1);
  EXPECT_EQ(current(), 1) << "the tenth";
  EXPECT_EQ(shown(), 1);
  EXPECT_EQ(effProgChanged[0], -1);

  dial(1);
  ticks(5);
  dial(1);  // before the second program was put in
  ticks(8);
  EXPECT_EQ(current(), 1) << "the second step started the count again";
  ticks(1);
  EXPECT_EQ(current(), 3);
  EXPECT_EQ(shown(), 3);

  // Off: scrolling puts nothing in.
  {
    GdkLock gdk;
    boardSettings.loadProgramWhileScrolling = 0;
  }
  dial(-1);
  ticks(20);
  EXPECT_EQ(current(), 3);
  EXPECT_EQ(State_Manage_User_Programs.cursor, 2);
}

// The list of places: names, unnamed programs and free places.
TEST_F(UserProgramScreensTest, ThePlacesOfTheSaveList) {
  {
    GdkLock gdk;
    chainSaveUserProgram(chain, 0, 1, "FIRST");
    chainSaveUserProgram(chain, 0, 4, "");
  }
  GdkLock gdk;
  const std::vector<std::string> places = uiCreateEffectUserProgramList(0);
  ASSERT_EQ(places.size(), 32u);
  EXPECT_EQ(places[0], "<EMPTY 01>");
  EXPECT_EQ(places[1], "FIRST");
  EXPECT_EQ(places[4], "USER 05");
  EXPECT_TRUE(uiCreateEffectUserProgramList(5).empty()) << "an empty slot has no places";
}

// A stored name too long for the name input is refused, not cut.
TEST_F(UserProgramScreensTest, ALongProgramNameIsRefusedNotCut) {
  {
    GdkLock gdk;
    chainSaveUserProgram(chain, 0, 0, "A NAME OF FIFTEEN");
  }
  openManager();
  tap(0);
  EXPECT_EQ(currentState(), &State_Message);
  EXPECT_EQ(State_Message.nextState, &State_Manage_User_Programs);
  tap(3);
  EXPECT_EQ(currentState(), &State_Manage_User_Programs);
  EXPECT_EQ(storedPrograms(), (std::vector<Stored>{{0, "A NAME OF FIFTEEN", 0}}));
}

}  // namespace
}  // namespace kelvo::test
