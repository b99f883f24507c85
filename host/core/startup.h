// The steps of the host's start that do not need the window: folders,
// the clients' environment, the slot count, the skin and the priority.
#pragma once

#include <string>

inline constexpr int kHostVersion[3] = {1, 1, 34};
inline constexpr const char* kDefaultSkin = "Kelvo Classic";
inline constexpr const char* kBrightSunSkin = "ZodozoViv";

// Asks for real-time-friendly scheduling: "sudo renice -20 <pid>".
void raiseHostPriority();

// Keeps the processors out of deep idle states while the host runs: the
// system's processor latency request is held at 0 by
// "sudo dd of=/dev/cpu_dma_latency", which keeps the device open for as
// long as its input stays open. Nothing to do when it is held already.
void holdProcessorsAwake();

// Lets go of it (closes that input and waits for the command to end).
void releaseProcessorsAwake();

// Empties the socket folder and creates it, the user program folder and
// the board folder owner-only.
void prepareFolders();

// The environment every plug-in client inherits.
void setClientEnvironment();

// The slot count from HOST_PREFIX/slots: 12 without the file; the first
// two characters as a decimal number otherwise. A file that cannot be read,
// holds no number, or a count outside 4..96 gives 12 with a line on
// standard output.
int readSlotCount(const std::string& hostPrefix);

// The skin for this run: the command-line argument as given, else the
// remembered one when its folder exists, else the default.
std::string chooseSkin(const std::string& hostPrefix, const std::string& appPrefix, const char* argument);
