// The board file screens as other screens open them: the list of saved
// boards to load, saving the board under a name, and the management list.
// Used with the GDK lock held.
#pragma once

#include "host/ui/state.h"

// LOAD BOARD: the list with the cursor on the board in use (else the
// first); BACK returns to `back`, a load ends on `after`.
void uiOpenLoadBoardList(State* back, State* after);

// SAVE BOARD: the name input on the board's name; BACK there returns to
// `back`, a save ends on `after`. False, with a message returning to the
// current screen, when the board's name does not fit the name input.
bool uiOpenSaveBoard(State* back, State* after);

// MANAGE BOARDS, returning to `back`.
void uiOpenManageBoards(State* back);

// Start-up: the management list's cursor at the first board.
void uiResetBoardFileScreens();
