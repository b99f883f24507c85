// Follows a folder tree (the wine C: drive while the installer is open)
// and records the plug-in and uninstaller files created below it, so the
// installer learns which files a setup program or a copy brought.
#pragma once

#include <string>
#include <vector>

// Starts watching `root` and every folder below it, except hidden folders
// and "/windows" directly below the root. A watcher already running is
// stopped first.
void fileWatcherStart(const std::string& root);

// The found paths (below the root, beginning with "/"); a file removed
// after it was found leaves an empty entry. Returns the count, empty
// entries included.
int fileWatcherGetFoundElements(std::vector<std::string>& found);

// Forgets every found path.
void fileWatcherReset();

// Returns once every event the kernel had queued before the call has been
// handled, so that what a caller just wrote is in the found list.
void fileWatcherDrain();

// Wakes and joins the watcher thread, then frees its tables.
void fileWatcherStop();
