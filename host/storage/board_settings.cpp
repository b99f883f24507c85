/*
 * Holds the board settings, with only program loading switched on initially.
 */
#include "host/storage/board_settings.h"

int boardSettings[3] = {0, 1, 0};
