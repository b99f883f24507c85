// Small file helpers used across the host (and, for fileExists and
// getFileNoExt, exported to the extra modules).
#pragma once

#include <string>
#include <vector>

extern "C" int fileExists(const char* path);

// Reads the whole file unchanged into `buffer`; returns its size, 0 on
// failure (with "Unable to open file %s" on standard error).
std::size_t readFile(const std::string& path, std::vector<unsigned char>& buffer);
