/*
 * Reads the root window of an X display through a connection of its own, opened and closed within
 * each call. Both functions fetch an XImage through rootImage and mask its pixels to 24 bits; one
 * copies the whole screen into a cairo surface for the PNG, the other looks at a single pixel. The
 * unique_ptr handles release image and connection on early returns too.
 */
#include "tests/support/screenshot.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <filesystem>
#include <memory>

namespace kelvo::test {
namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
struct ImageDestroyer {
  void operator()(XImage* i) const { XDestroyImage(i); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;
using ImageHandle = std::unique_ptr<XImage, ImageDestroyer>;

ImageHandle rootImage(Display* d, int x, int y, unsigned width, unsigned height) {
  return ImageHandle(XGetImage(d, DefaultRootWindow(d), x, y, width, height, AllPlanes, ZPixmap));
}

}  // namespace

bool saveScreenshot(const std::string& display, const std::string& path) {
  DisplayHandle d(XOpenDisplay(display.c_str()));
  if (!d) return false;
  XWindowAttributes root{};
  XGetWindowAttributes(d.get(), DefaultRootWindow(d.get()), &root);
  ImageHandle image = rootImage(d.get(), 0, 0, static_cast<unsigned>(root.width), static_cast<unsigned>(root.height));
  if (!image) return false;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, root.width, root.height);
  // cairo wants a flush before its pixels are written directly and mark_dirty afterwards.
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < root.height; ++y) {
    // Rows are found by the stride, which may exceed width * 4.
    auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
    for (int x = 0; x < root.width; ++x) row[x] = static_cast<std::uint32_t>(XGetPixel(image.get(), x, y)) & 0xFFFFFF;
  }
  cairo_surface_mark_dirty(surface);
  std::error_code ignored;
  // A folder that could not be made shows up as a failed PNG write.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  const bool written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return written;
}

long screenPixel(const std::string& display, int x, int y) {
  DisplayHandle d(XOpenDisplay(display.c_str()));
  if (!d) return -1;
  ImageHandle image = rootImage(d.get(), x, y, 1, 1);
  if (!image) return -1;
  return static_cast<long>(XGetPixel(image.get(), 0, 0) & 0xFFFFFF);
}

}  // namespace kelvo::test
