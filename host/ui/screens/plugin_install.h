// The install worker and the uninstall action, shared by the install and
// uninstall screens and reached by tests.
#pragma once

#include <string>
#include <vector>

struct Installer;

// Probes every plug-in the installer found, shows each one's editor until
// PROCEED, enters it in the effects database, and leaves the installing
// screen; destroys the installer. Runs on a worker, holding no lock.
void threadInstallEffect(Installer* installer);

// Removes the plug-ins `names` (at least one): runs the first one's
// uninstall command under wine and, when it succeeded, empties the slots
// using them, deletes their files below the wine drive and their user
// program files. A plug-in whose file lies outside the wine drive (a
// system's LADSPA plug-in) keeps its file. Returns 0 on success and 1 when
// the command failed, leaving everything as it was. Runs on a worker.
int uninstallEffects(const std::vector<std::string>& names);

typedef struct _GtkWidget GtkWidget;
typedef unsigned int guint;
struct State;

// How other screens open these: the installer (BACK at its top folder
// installs what was copied, then returns to `back`), the uninstaller
// (BACK returns to `back`), and the warning about browsing the wine
// drive, which returns to `back` at any button.
void uiOpenInstaller(State* back);
void uiOpenUninstaller(State* back);
void uiShowBrowseWarning(State* back);
// The installer while its screen works with one, and the uninstaller's
// list while it shows; none otherwise.
Installer* uiShownInstaller();
GtkWidget* uiUninstallerList();

// A key typed on a keyboard while a database list is shown: letters and
// digits go to its type-to-search. False for other keys.
bool uiDatabaseListKey(GtkWidget* list, guint keyval);
// The same for the uninstaller's and the effect chooser's list, when shown.
bool uiUninstallListKey(guint keyval);
bool uiEffectChooserKey(guint keyval);
