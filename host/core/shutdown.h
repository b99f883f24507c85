// The ways out of the host: a normal quit and the hand-overs to the
// maintenance program. Each runs on its own thread so the main loop keeps
// drawing the wait page meanwhile.
#pragma once

#include <string>

// Stops the board reader, destroys the chain, frees the settings.
void hostTeardown();

void uiShutdown();
[[noreturn]] void uiShutdownForBackup(const std::string& path);
[[noreturn]] void uiShutdownForRestore(const std::string& path);
[[noreturn]] void uiShutdownForUpgrade(const std::string& path);
[[noreturn]] void uiShutdownForCleaning();
[[noreturn]] void uiShutdownForOfflineCommand(const std::string& argument);

// Installs the termination and broken-pipe handlers. The handlers only
// note the signal; the main loop does the rest.
void installSignalHandlers();

// When the X server goes away (the appliance's display, or an Xvfb), the
// host ends with exit status 1 and a line, after the processes it started
// (plug-in clients, the audio server) have ended, instead of being ended by
// the toolkit on the spot with its threads and children still running.
// Call after gtk_init, with the GDK lock held.
void installDisplayLossHandler();
