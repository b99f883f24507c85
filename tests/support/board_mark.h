// Tests set the board's changed mark for their start as an edit or a load
// would have left it; the host itself writes it only through the board
// operations (host/board/board_operations.h).
#pragma once

#include "host/storage/board_files.h"

BoardMarkKey boardOperationsKey();  // host/board/board_operations.cpp

namespace kelvo::test {

inline void setBoardMarkForTest(int changed) { setBoardChangedMark(boardOperationsKey(), changed); }

}  // namespace kelvo::test
