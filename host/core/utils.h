// Small file and name helpers used across the host. fileExists and
// getFileNoExt are also exported to the extra modules, which call them
// through the C boundary.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

extern "C" {

// 1 when the path exists, else 0.
int fileExists(const char* path);

// A copy of `name` without the part from its last "." on (unchanged when
// there is no "."); NULL for no name. The caller frees it with free().
char* getFileNoExt(const char* name);

}  // extern "C"

// The same for the host's own code.
std::string getFileNoExt(const std::string& name);

// Reads the whole file unchanged into `buffer`; returns its size, 0 on
// failure (with "Unable to open file %s" on standard error).
std::size_t readFile(const std::string& path, std::vector<unsigned char>& buffer);

// Index of the last "/" in `text`; -1 for an empty text, none, or no slash.
int getLastSlashPos(const char* text);

// The longest beginning of `text` of at most `maxBytes` bytes that does not
// end inside a UTF-8 character.
std::string utf8Prefix(std::string_view text, std::size_t maxBytes);

// Removes the trailing run of characters that are neither letters nor
// digits, but only when a letter or digit stands after the first character
// (a name typed as one letter and padding is left as typed).
void trimRightSpaces(std::string& text);
void trimRightSpaces(char* text);
