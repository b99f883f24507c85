/*
 * Defines the host's shared flags and paths, and derives all the paths from the home folder.
 */
#include "host/core/globals.h"

std::atomic<int> HOST_RUNNING{0};
std::atomic<int> BOOTING{0};
std::atomic<int> SHOW_BOOT_MENU{0};
std::atomic<int> START_WITH_EMPTY_BOARD{0};
std::atomic<int> PIPE_SIGNAL{0};
std::atomic<int> exitCode{0};

std::string HOST_PREFIX;
std::string APP_PREFIX;
std::string LOCALE_PATH;
std::string USERPROGRAM_PATH;
std::string BOARDS_PATH;
std::string EXTRAS_PATH;

int NUM_PEDAL_SLOTS = 12;

void setHostPaths(const std::string& home) {
  // Order matters, as later paths are built on HOST_PREFIX and APP_PREFIX: a home of "/root" gives
  // "/root/Kelvo/local" and then "/root/Kelvo/local/boards".
  HOST_PREFIX = home + "/Kelvo";
  LOCALE_PATH = HOST_PREFIX + "/locales";
  APP_PREFIX = home + "/Kelvo/local";
  USERPROGRAM_PATH = APP_PREFIX + "/user";
  BOARDS_PATH = APP_PREFIX + "/boards";
  EXTRAS_PATH = HOST_PREFIX + "/extras";
}
