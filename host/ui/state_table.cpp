// The fifty screen records: page, LED byte, immediate footswitches, step
// tables and the static next, cancel and cursor values. Handlers are
// filled in by each screen's own file (screens.h); a screen whose handlers
// are not there yet takes no event, as an absent handler does.
#include <glib/gi18n.h>

#include <initializer_list>

#include "host/core/interface_hooks.h"

#include "host/ui/main_window.h"
#include "host/ui/screens.h"
#include "host/ui/screens/message.h"
#include "host/ui/screens/popups.h"
#include "host/ui/startup_thread.h"
#include "host/ui/state.h"
#include "host/ui/ui_tick.h"

namespace {

// Builds a record at compile time, so that every record is constant-
// initialised before any code can switch to it.
struct Screen {
  // The record being built. Each definition below copies it out through the trailing .s, and
  // whatever no call sets keeps the defaults of State: null handlers, zero step tables, null next
  // and cancel.
  State s{};

  // `immediate` lists footswitch numbers, not flags: {0, 1, 3} sets entries 0, 1 and 3 to 1 and
  // leaves entry 2 at 0. Numbers must lie in 0..3; because the records are constinit, one outside
  // the array stops the build instead of writing past it.
  constexpr Screen(const char* name, int page, int leds, std::initializer_list<int> immediate = {}) {
    s.name = name;
    s.page = page;
    s.leds = leds;
    for (int n : immediate) s.immediate[n] = 1;
  }
  // Returns the builder so that calls can be chained. Only the address of the target is stored,
  // which is a constant even for a record defined further down, so State_Wait_Boot can name
  // State_ProgramMode and records may point at each other in any order.
  constexpr Screen& next(State* state) {
    s.nextState = state;
    return *this;
  }
  // Where this is not called cancelState stays null, and switchState does nothing when handed
  // null.
  constexpr Screen& cancel(State* state) {
    s.cancelState = state;
    return *this;
  }
  // Sets the cursor the record has at program start. Nothing in switchState puts it back on a
  // later visit, so a screen that needs a fresh cursor must set it itself.
  constexpr Screen& cursor(int value) {
    s.cursor = value;
    return *this;
  }
  // The board setup walks its eight cells with the footswitches; the page
  // turns at the two ends.
  constexpr Screen& boardSetupSteps() {
    // The cells are 0 to 7. Back is -1 from cells 1 to 7 and forward is +1 from cells 0 to 6;
    // stepBack[0] and stepForward[7] stay 0, so the tables hold no step past either end.
    for (int i = 1; i <= 7; ++i) s.stepBack[i] = -1;
    for (int i = 0; i <= 6; ++i) s.stepForward[i] = 1;
    return *this;
  }
};

// Both names equal kNoPage, for which showPage returns without touching the notebook: the page of
// the screen before stays visible. They differ only to tell the reader of the table which kind of
// screen a record is.
constexpr int kPopup = kNoPage;
constexpr int kPassThrough = kNoPage;

}  // namespace

// clang-format off
constinit State State_Wait_Boot = Screen("State_Wait_Boot", kPageWait, 0x90, {0}).next(&State_ProgramMode).s;
// This next is only a starting value. uiShowWait overwrites it with the caller's state for each
// wait, and uiEndWait switches to whatever it holds then.
constinit State State_Wait = Screen("State_Wait", kPageWait, 0x90).next(&State_ProgramMode).s;
// 0x9B is 0x90 | 0x0B, the mask 1011: bits 0, 1 and 3 are lit and bit 2 is dark. With no next
// given, nextState is null until code sets it.
constinit State State_Boot_Menu = Screen("State_Boot_Menu", kPageListChooser, 0x9B).s;
constinit State State_ProgramMode = Screen("State_ProgramMode", kPageBoard, 0x90).s;
// 0x9F is 0x90 | 0x0F, so all four bits of the mask are lit.
constinit State State_ProgramMode_Edit = Screen("State_ProgramMode_Edit", kPageBoard, 0x9F, {0, 1}).next(&State_ProgramMode).s;
constinit State State_Extra = Screen("State_Extra", kPageExtra, 0x9F).next(&State_ProgramMode_Edit).s;
constinit State State_Slot_Select = Screen("State_Slot_Select", kNoPage, 0x9F).s;
constinit State State_Edit_Effect_GUI = Screen("State_Edit_Effect_GUI", kPageEditor, 0x9F, {0, 1}).next(&State_ProgramMode_Edit).cursor(1).s;
constinit State State_Edit_Effect_Params = Screen("State_Edit_Effect_Params", kPageParams, 0x9B, {0, 1}).next(&State_ProgramMode_Edit).cursor(1).s;
// Footswitches 0, 1 and 3 act on press here, while 2 does not.
constinit State State_Save_Effect_Params = Screen("State_Save_Effect_Params", kPageListChooser, 0x9F, {0, 1, 3}).next(&State_ProgramMode).cancel(&State_Edit_Effect_GUI).s;
constinit State State_Save_User_Program = Screen("State_Save_User_Program", kPassThrough, 0x9F, {0, 1}).next(&State_ProgramMode).s;
constinit State State_Load_Effect = Screen("State_Load_Effect", kPageContainer, 0x9F, {0, 1}).next(&State_ProgramMode).s;
constinit State State_Manage_User_Programs = Screen("State_Manage_User_Programs", kPageListChooser, 0x9F).next(&State_ProgramMode_Edit).s;
constinit State State_Rename_User_Program = Screen("State_Rename_User_Program", kPassThrough, 0x9F).next(&State_Manage_User_Programs).s;
// 0x99 is 0x90 | 0x09: only bits 0 and 3 are lit.
constinit State State_Delete_User_Program_Confirmation = Screen("State_Delete_User_Program_Confirmation", kPopup, 0x99).next(&State_Manage_User_Programs).s;
// The one record whose step tables are filled; in the others every entry is 0.
constinit State State_Edit_Board = Screen("State_Edit_Board", kPageBoardSetup, 0x9F, {0, 1}).next(&State_Menu).boardSetupSteps().s;
constinit State State_Board_Settings = Screen("State_Board_Settings", kPageSettings, 0x9B, {0, 1}).next(&State_Edit_Board).s;
constinit State State_Load_Board_List = Screen("State_Load_Board_List", kPageListChooser, 0x9B, {0, 1}).next(&State_ProgramMode).cancel(&State_Menu).s;
// The record holds both ways out: next is the load itself, cancel is the board list. As a popup it
// leaves the notebook page as it was.
constinit State State_Load_Board_Confirmation = Screen("State_Load_Board_Confirmation", kPopup, 0x9D).next(&State_Load_Board).cancel(&State_Load_Board_List).s;
constinit State State_Load_Board = Screen("State_Load_Board", kPassThrough, 0x9B).next(&State_ProgramMode).s;
constinit State State_Save_Board_Check = Screen("State_Save_Board_Check", kPassThrough, 0x90).s;
constinit State State_Save_Board_Confirmation = Screen("State_Save_Board_Confirmation", kPopup, 0x99).next(&State_Save_Board).cancel(&State_Input_Name).s;
constinit State State_Save_Board = Screen("State_Save_Board", kPassThrough, 0x90).next(&State_ProgramMode).s;
constinit State State_Manage_Boards = Screen("State_Manage_Boards", kPageListChooser, 0x9B).next(&State_Utility).s;
constinit State State_Rename_Board = Screen("State_Rename_Board", kPassThrough, 0x9F).next(&State_Manage_Boards).s;
constinit State State_Delete_Board_Confirmation = Screen("State_Delete_Board_Confirmation", kPopup, 0x99).next(&State_Manage_Boards).s;
constinit State State_Menu = Screen("State_Menu", kPageMenu, 0x9B, {0, 1}).next(&State_ProgramMode).s;
constinit State State_Tuner = Screen("State_Tuner", kPageExtra, 0x9F).next(&State_ProgramMode).s;
constinit State State_Global_Settings = Screen("State_Global_Settings", kPageSettings, 0x9B, {0, 1}).next(&State_Menu).s;
constinit State State_Utility = Screen("State_Utility", kPageListChooser, 0x9B, {0, 1}).next(&State_Menu).s;
constinit State State_Remote_Wifi_Control = Screen("State_Remote_Wifi_Control", kPageListChooser, 0x9B).next(&State_Utility).s;
constinit State State_Save_Remote_Wifi_Password = Screen("State_Save_Remote_Wifi_Password", kPassThrough, 0x9B).next(&State_Remote_Wifi_Control).s;
constinit State State_Enter_Command = Screen("State_Enter_Command", kPassThrough, 0x90).next(&State_Utility).s;
constinit State State_List_Update = Screen("State_List_Update", kPageListChooser, 0x9B, {0, 1}).next(&State_Utility).s;
constinit State State_List_Backup = Screen("State_List_Backup", kPageListChooser, 0x9B, {0, 1}).next(&State_Utility).s;
constinit State State_Restore_Data = Screen("State_Restore_Data", kPassThrough, 0x9B).next(&State_List_Backup).s;
constinit State State_Backup_Data = Screen("State_Backup_Data", kPassThrough, 0x9F).next(&State_Utility).s;
// Its next is State_Utility and not the last confirmation, so the way on to that second question
// is not found in this table.
constinit State State_Clear_All_Data_First_Confirmation = Screen("State_Clear_All_Data_First_Confirmation", kPopup, 0x99).next(&State_Utility).s;
constinit State State_Clear_All_Data_Last_Confirmation = Screen("State_Clear_All_Data_Last_Confirmation", kPopup, 0x99).next(&State_Utility).s;
// No next or cancel is fixed here. Code that leaves through nextState has to set it first, since a
// switch to null is ignored.
constinit State State_Input_Name = Screen("State_Input_Name", kPageNameInput, 0x9F, {0, 1, 2}).s;
// The cursor starts at -1, which switchState reads as a message still unanswered: while this
// screen is current and the cursor is -1, every switch is dropped. The cursor must therefore
// change before the message can be left. 0x98 lights bit 3 alone.
constinit State State_Message = Screen("State_Message", kPopup, 0x98).next(&State_ProgramMode).cursor(-1).s;
constinit State State_Install_Effect = Screen("State_Install_Effect", kPageContainer, 0x9F, {0, 1}).next(&State_Utility).s;
constinit State State_Install_Effect_Confirmation = Screen("State_Install_Effect_Confirmation", kPopup, 0x99).next(&State_Install_Effect).s;
constinit State State_Install_Effect_Overwrite_Confirmation = Screen("State_Install_Effect_Overwrite_Confirmation", kPopup, 0x99).next(&State_Install_Effect).s;
constinit State State_Installing_Effect = Screen("State_Installing_Effect", kPageEditor, 0x9F, {0}).s;
constinit State State_Install_Effect_No_Plugins_Instantiable = Screen("State_Install_Effect_No_Plugins_Instantiable", kPopup, 0x99).s;
constinit State State_Uninstall_Effect = Screen("State_Uninstall_Effect", kPageContainer, 0x9F, {0, 1}).next(&State_Utility).s;
constinit State State_Uninstall_Effect_Confirmation = Screen("State_Uninstall_Effect_Confirmation", kPopup, 0x99).next(&State_Uninstall_Effect).s;
constinit State State_Uninstall_Effect_Single_Or_Bundle = Screen("State_Uninstall_Effect_Single_Or_Bundle", kPopup, 0x9B).s;
constinit State State_Browse_Warning = Screen("State_Browse_Warning", kPopup, 0x9F).s;
// clang-format on

State* const kAllStates[] = {
    &State_Wait_Boot,
    &State_Wait,
    &State_Boot_Menu,
    &State_ProgramMode,
    &State_ProgramMode_Edit,
    &State_Extra,
    &State_Slot_Select,
    &State_Edit_Effect_GUI,
    &State_Edit_Effect_Params,
    &State_Save_Effect_Params,
    &State_Save_User_Program,
    &State_Load_Effect,
    &State_Manage_User_Programs,
    &State_Rename_User_Program,
    &State_Delete_User_Program_Confirmation,
    &State_Edit_Board,
    &State_Board_Settings,
    &State_Load_Board_List,
    &State_Load_Board_Confirmation,
    &State_Load_Board,
    &State_Save_Board_Check,
    &State_Save_Board_Confirmation,
    &State_Save_Board,
    &State_Manage_Boards,
    &State_Rename_Board,
    &State_Delete_Board_Confirmation,
    &State_Menu,
    &State_Tuner,
    &State_Global_Settings,
    &State_Utility,
    &State_Remote_Wifi_Control,
    &State_Save_Remote_Wifi_Password,
    &State_Enter_Command,
    &State_List_Update,
    &State_List_Backup,
    &State_Restore_Data,
    &State_Backup_Data,
    &State_Clear_All_Data_First_Confirmation,
    &State_Clear_All_Data_Last_Confirmation,
    &State_Input_Name,
    &State_Message,
    &State_Install_Effect,
    &State_Install_Effect_Confirmation,
    &State_Install_Effect_Overwrite_Confirmation,
    &State_Installing_Effect,
    &State_Install_Effect_No_Plugins_Instantiable,
    &State_Uninstall_Effect,
    &State_Uninstall_Effect_Confirmation,
    &State_Uninstall_Effect_Single_Or_Bundle,
    &State_Browse_Warning,
};
// Taken from the array, so a new row is counted by itself. stateByName walks exactly this many
// entries; a record left out of the array can still be switched to but is not found by name. Both
// constants are visible to other files only because state.h declares them extern, so that include
// must stay.
const int kStateCount = static_cast<int>(sizeof kAllStates / sizeof kAllStates[0]);

// Each group of screens fills its records here; a new group adds its line.
namespace {

// Gives the hook a function without arguments. The text is looked up at the call, so it follows
// the language in force at that moment.
void sayGoodbye() { showWaitPage(_("Bye...")); }

}  // namespace

// Run this before the first switch to a screen. switchState skips a null enter or leave without
// complaint, so a screen reached too early would show its page but run none of its set-up.
void uiInstallScreens() {
  // The hooks are filled in before they are handed over, so setInterfaceHooks receives these three
  // together. The join hook may be called from the start-up thread too: uiJoinStartupThread then
  // returns without joining itself.
  InterfaceHooks hooks;
  hooks.tick = uiTick;
  hooks.showGoodbye = sayGoodbye;
  hooks.joinStartup = uiJoinStartupThread;
  setInterfaceHooks(hooks);
  installWaitScreens();
  installBootMenuScreen();
  installMenuScreens();
  installNameInputScreen();
  installMessageScreen();
  installEffectEditingScreens();
  installUserProgramScreens();
  installEffectChooserScreen();
  installPluginInstallScreens();
  installPluginUninstallScreens();
  installBoardSetupScreens();
  installBoardFileScreens();
  installProgramModeScreen();
  installPedalEditScreen();
  installExtraEditorScreen();
}

// The State records are static and are not freed here. uiPopupDestroy also runs in resetInterface
// during start-up, so a change to it affects more than this release.
void uiReleaseScreens() {
  uiPopupDestroy();
  uiReleaseMessage();
  uiReleaseUserProgramScreens();
  uiReleaseBoardFileScreens();
}
