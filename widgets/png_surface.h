// The skins' PNG pictures as cairo surfaces, for the widgets that paint them.
#pragma once

#include <cairo.h>

#include <string>

namespace kelvo::widgets {

// A missing or unreadable file gives no surface: nothing is painted for it.
inline cairo_surface_t* loadPng(const std::string& path) {
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) return surface;
  cairo_surface_destroy(surface);
  return nullptr;
}

inline void releaseSurface(cairo_surface_t*& surface) {
  if (surface != nullptr) cairo_surface_destroy(surface);
  surface = nullptr;
}

}  // namespace kelvo::widgets
