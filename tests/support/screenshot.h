// What a person sees on a test's X display, kept as a PNG artefact.
#pragma once

#include <string>

namespace kelvo::test {

// Writes the root window of `display` (":N") to `path`, creating its
// folder; false when the display or the file cannot be had.
bool saveScreenshot(const std::string& display, const std::string& path);

// The colour at (x, y) of the root window, as 0xRRGGBB; -1 on failure.
long screenPixel(const std::string& display, int x, int y);

}  // namespace kelvo::test
