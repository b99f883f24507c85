// Files the appliance cannot lose (settings, boards, user programs) are
// replaced atomically: a power cut leaves the old file or the new one,
// never half of either.
#pragma once

#include <string>
#include <sys/types.h>

#include <libxml/tree.h>

// Writes `data` to a temporary file in the same folder with `mode`,
// flushes it to disk and renames it over `path`. False (with a line on
// standard output) when any step fails; `path` is then untouched.
bool writeFileAtomically(const std::string& path, const std::string& data, mode_t mode = 0600);

// Saves an XML document indented in UTF-8, atomically.
bool saveXmlAtomically(xmlDocPtr doc, const std::string& path, mode_t mode = 0600);

// Moves an unreadable file aside (PATH.unreadable-<seconds>) so that
// replacing it loses nothing; returns the new name, empty on failure.
std::string keepAside(const std::string& path);
