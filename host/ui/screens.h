// Where each group of screens fills the handlers of its records. A screen file
// defines its install function, which only assigns handlers (and the like)
// to its own State_ records; uiInstallScreens (state_table.cpp) calls them
// all once, before the first switch, and registers the interface's hooks
// with the core (the tick's screen step, the goodbye, the start-up join).
#pragma once

void uiInstallScreens();

void installWaitScreens();          // screens/wait.cpp: State_Wait_Boot, State_Wait
void installBootMenuScreen();       // screens/menus.cpp: State_Boot_Menu
void installMenuScreens();          // screens/menus.cpp: the main menu and the screens behind it (menu_screens.h)
void installNameInputScreen();      // screens/name_input.cpp: State_Input_Name
void installMessageScreen();        // screens/message.cpp: State_Message
// screens/effect_editing.cpp: State_Edit_Effect_GUI, State_Edit_Effect_Params
void installEffectEditingScreens();
// screens/user_programs.cpp: State_Save_Effect_Params, State_Save_User_Program,
// State_Manage_User_Programs, State_Rename_User_Program,
// State_Delete_User_Program_Confirmation
void installUserProgramScreens();
void installEffectChooserScreen();  // screens/effect_chooser.cpp: State_Load_Effect
void installBoardSetupScreens();    // screens/board_setup.cpp: State_Edit_Board, State_Board_Settings
// screens/board_files.cpp: the load, save and manage screens of board files
void installBoardFileScreens();
void installProgramModeScreen();    // screens/program_mode.cpp: State_ProgramMode
void installPedalEditScreen();      // screens/pedal_edit.cpp: State_ProgramMode_Edit
void installExtraEditorScreen();    // screens/extra_editor.cpp: State_Extra
// screens/plugin_install.cpp: State_Install_Effect, its two questions,
// State_Installing_Effect, State_Install_Effect_No_Plugins_Instantiable,
// State_Browse_Warning
void installPluginInstallScreens();
// screens/plugin_uninstall.cpp: State_Uninstall_Effect, its question and
// the single-or-bundle choice
void installPluginUninstallScreens();

// Teardown: the popups and messages still shown go.
void uiReleaseScreens();
void uiReleaseUserProgramScreens();
void uiReleaseBoardFileScreens();
