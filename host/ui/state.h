// The screens of the host as a state machine: one static record per
// screen, exactly one of them current. Every record, with its page, LED
// byte, immediate footswitches and static values, is defined in
// state_table.cpp; each screen's own file fills its record's handlers (see
// screens.h). All of this is used with the GDK lock held.
#pragma once

#include <cstdint>
#include <type_traits>

inline constexpr int kStepTableSize = 64;
inline constexpr int kStateDataWords = 10;
inline constexpr int kNoPage = -1;  // the screen leaves the page as it is (popups, pass-through screens)

struct State {
  void (*enter)() = nullptr;
  int (*dial)(int step) = nullptr;     // +1 or -1; the result is what dialValueChanged returns
  void (*button)(int n) = nullptr;     // 0..3 footswitches, 4 select
  void (*hold)(int n) = nullptr;     // every tick while held, from the 24th on
  void (*doubleTap)(int n) = nullptr;    // a second release within 8 ticks
  void (*leave)() = nullptr;
  int immediate[4] = {};       // footswitches that act on press and repeat while held
  int stepBack[kStepTableSize] = {};
  int stepForward[kStepTableSize] = {};
  int cursor = 0;
  int leds = 0x90;             // 0x90 | mask of lit footswitches
  State* nextState = nullptr;
  State* cancelState = nullptr;
  // Each screen fixes what its words mean; they hold pointers as well as
  // numbers, so they are pointer-sized.
  std::intptr_t data[kStateDataWords] = {};
  // Beyond the screen's own fields: its name for the interface trace and
  // the notebook page switchState shows before its enter runs.
  const char* name = "";
  int page = -1;
};

// One data word of a screen, typed and named: each screen declares the
// words it uses once, beside its handlers, and every reader and writer
// goes through that name (the record itself stays ten plain words).
template <typename T>
class StateWord {
  static_assert(std::is_pointer_v<T> || std::is_integral_v<T>, "a data word holds a pointer or a number");

 public:
  constexpr StateWord(State& s, int word) : state_(&s), word_(word) {}
  T get() const {
    if constexpr (std::is_pointer_v<T>)
      return reinterpret_cast<T>(state_->data[word_]);
    else
      return static_cast<T>(state_->data[word_]);
  }
  void set(T value) const {
    if constexpr (std::is_pointer_v<T>)
      state_->data[word_] = reinterpret_cast<std::intptr_t>(value);
    else
      state_->data[word_] = static_cast<std::intptr_t>(value);
  }
  void clear() const { state_->data[word_] = 0; }

 private:
  State* state_;
  int word_;
};

extern State State_Wait_Boot;
extern State State_Wait;
extern State State_Boot_Menu;
extern State State_ProgramMode;
extern State State_ProgramMode_Edit;
extern State State_Extra;
extern State State_Slot_Select;  // never current: its cursor is the slot the edit screens work on
extern State State_Edit_Effect_GUI;
extern State State_Edit_Effect_Params;
extern State State_Save_Effect_Params;
extern State State_Save_User_Program;
extern State State_Load_Effect;
extern State State_Manage_User_Programs;
extern State State_Rename_User_Program;
extern State State_Delete_User_Program_Confirmation;
extern State State_Edit_Board;
extern State State_Board_Settings;
extern State State_Load_Board_List;
extern State State_Load_Board_Confirmation;
extern State State_Load_Board;
extern State State_Save_Board_Check;
extern State State_Save_Board_Confirmation;
extern State State_Save_Board;
extern State State_Manage_Boards;
extern State State_Rename_Board;
extern State State_Delete_Board_Confirmation;
extern State State_Menu;
extern State State_Tuner;
extern State State_Global_Settings;
extern State State_Utility;
extern State State_Remote_Wifi_Control;
extern State State_Save_Remote_Wifi_Password;
extern State State_Enter_Command;
extern State State_List_Update;
extern State State_List_Backup;
extern State State_Restore_Data;
extern State State_Backup_Data;
extern State State_Clear_All_Data_First_Confirmation;
extern State State_Clear_All_Data_Last_Confirmation;
extern State State_Input_Name;
extern State State_Message;
extern State State_Install_Effect;
extern State State_Install_Effect_Confirmation;
extern State State_Install_Effect_Overwrite_Confirmation;
extern State State_Installing_Effect;
extern State State_Install_Effect_No_Plugins_Instantiable;
extern State State_Uninstall_Effect;
extern State State_Uninstall_Effect_Confirmation;
extern State State_Uninstall_Effect_Single_Or_Bundle;
extern State State_Browse_Warning;

// Every record, in the order of the state table (for lookups by name).
extern State* const kAllStates[];
extern const int kStateCount;
