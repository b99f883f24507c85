// Starting and stopping the audio server program "jackd".
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct Chain;

// Where the HDMI connector reports whether a display is plugged in.
inline constexpr const char* kHdmiStatusPath = "/sys/class/drm/card0-HDMI-A-1/status";

// 1 when the first line of the status file begins with "connected".
bool hdmiConnected(const std::string& statusPath);

// The server's command line: real-time at priority 89, ALSA duplex,
// 128 frames x 2 periods, capture from card 0 device 0, playback to HDMI
// (card 0 device 3) or card 0's default device, ALSA sequencer MIDI.
std::vector<std::string> audioServerArguments(int sampleRate, bool hdmiPresent);

// Runs a program through PATH and waits for it: its exit status, or -1
// when it could not be started or did not exit normally.
int runProgramAndWait(const std::vector<std::string>& argv);

// Thread body: starts the server for `chain`, stores its pid in
// `serverPid` (-1 when it could not be started) and waits for it to end.
void audioServerLauncher(Chain* chain);

// Sends SIGTERM to the chain's server and waits for the launcher to see it
// end; after `graceMs` it is killed. Joins the launcher thread.
void audioServerStop(Chain* chain, int graceMs);

// True once the launcher has seen the server end (or fail to start).
bool audioServerExited(Chain* chain);
