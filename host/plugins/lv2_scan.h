// The installed LV2 plug-ins, found in the LV2 search path (the data
// folder's "lv2" folder first) and entered in the effects database, so the
// effect lists offer them beside the installed Windows plug-ins.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "host/plugins/effects_db.h"

// What the database is to hold of the installed LV2 plug-ins that a board
// can use (audio out, data that parses, only features the client offers).
// A plug-in left out for a fault prints a line naming it and the fault.
std::vector<ScannedEffect> lv2ScanPlugins();

// Brings the effects database's LV2 rows in line with what is installed.
// Skipped when no bundle changed since the last scan (a listing of the
// bundles' folders and the times their files changed).
void updateAvailLv2Effects();

// The URIs of every installed LV2 plug-in.
std::set<std::string> lv2InstalledPluginUris();

// The pedal skin for an LV2 plug-in class (its URI and those of its
// parents, nearest first).
std::string lv2PedalStyleFor(const std::vector<std::string>& classUris);
