// Pictures the extras' tests keep for a person to look at, under
// build/artefacts/extras.
#pragma once

#include <cairo.h>

#include <filesystem>
#include <string>

#include "tests/support/paths.h"

namespace kelvo::test {

inline std::string artefactPath(const std::string& name) {
  const std::filesystem::path folder = std::filesystem::path(kBuildBin).parent_path() / "artefacts" / "extras";
  std::filesystem::create_directories(folder);
  return (folder / name).string();
}

// Writes `surface` as build/artefacts/extras/<name>.png; true when written.
inline bool keepPicture(cairo_surface_t* surface, const std::string& name) {
  return surface != nullptr &&
         cairo_surface_write_to_png(surface, artefactPath(name + ".png").c_str()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace kelvo::test
