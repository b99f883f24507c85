// The screens that end the host for the maintenance program: software
// update, backup, restore, clearing all data and the two skin restarts.
// Each passes through the wait page and hands over; the screen never
// returns from it. Used with the GDK lock held.
#pragma once

#include <ctime>
#include <string>

enum class HandOver { kBackup, kRestore, kUpgrade, kCleaning, kOfflineCommand };

// Shows `waitText` on the wait page and starts, on a thread of its own, the
// hand-over to the maintenance program with `argument` (the archive path,
// or the option of an offline command).
void uiHandOver(HandOver what, const std::string& argument, const char* waitText);

// What starts the hand-over thread. Tests, which must not end their own
// process, put a recorder in its place; the previous one is returned.
using HandOverStarter = void (*)(HandOver what, const std::string& argument);
HandOverStarter uiSetHandOverStarter(HandOverStarter starter);

// The archive a backup made at local time `when` is written to:
// "<USB stick>/KelvoBackup_<year>-<month>-<day>_<hour>-<minute>-<second>.kpak",
// numbers without leading zeros.
std::string backupArchivePath(const std::tm& when);

// RESTORE DATA: the list of backups, its cursor on the first.
void uiOpenRestoreList();

// Asks whether to back up, answered on State_Backup_Data.
void uiAskForBackup();
