/*
 * Defines the single boardSettings object, which starts with the header's defaults.
 */
#include "host/storage/board_settings.h"

BoardSettings boardSettings;
