// Files the appliance cannot lose (settings, boards, user programs) are
// replaced atomically: a power cut leaves the old file or the new one,
// never half of either. No symbolic link is followed on the way: the file
// is written in its own folder, opened without following a link, and a
// link standing at the file's name is replaced, not written through.
#pragma once

#include <string>
#include <sys/types.h>

#include <libxml/tree.h>

// Writes `data` to a temporary file in the same folder with `mode`,
// flushes it to disk and renames it over `path`. False (with a line on
// standard output) when any step fails or the folder is a symbolic link;
// `path` is then untouched.
bool writeFileAtomically(const std::string& path, const std::string& data, mode_t mode = 0600);

// Why the files saved last are not on disk, as the musician is told it.
enum class SaveFailure {
  kNone,        // every file's last save worked
  kFull,        // no room left (the disk or a file size limit)
  kUnwritable,  // anything else: a read-only disk, a folder that is a link, ...
};

// How the saves stand: the worst failure among the files whose last save
// failed (kFull before kUnwritable); a file saved again successfully no
// longer counts. [any]
SaveFailure saveFailureInForce();

// Saves an XML document indented in UTF-8, atomically.
bool saveXmlAtomically(xmlDocPtr doc, const std::string& path, mode_t mode = 0600);

// Moves an unreadable file aside (PATH.unreadable-<seconds>) so that
// replacing it loses nothing; returns the new name, empty on failure.
std::string keepAside(const std::string& path);

// Removes the temporary files that saves interrupted by a power cut or a
// kill left in `folder` (only ours: ".<name>.kelvo-save-XXXXXX"); returns
// how many went.
int removeStaleSaves(const std::string& folder);
