// A screenshot read back for its pixels: how many pixels of a rectangle
// look a certain way, and how much a rectangle varies.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/screenshot.h"
#include "tests/widgets/gtk_display.h"
#include "tests/support/bounds.h"

namespace kelvo::test {

struct Shot {
  explicit Shot(const std::string& path) : surface(cairo_image_surface_create_from_png(path.c_str())) {}
  ~Shot() { cairo_surface_destroy(surface); }
  Shot(const Shot&) = delete;
  Shot& operator=(const Shot&) = delete;
  bool valid() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
  // Pixels in the rectangle for which `match` holds.
  int count(int x0, int y0, int x1, int y1, const std::function<bool(const Pixel&)>& match) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += match(pixelAt(surface, x, y)) ? 1 : 0;
    return n;
  }
  // How much the rectangle varies: the standard deviation of (r + g + b) / 3
  // over it. Text or a picture stands out; an even fill, or anything
  // painted faded, varies little.
  double contrast(int x0, int y0, int x1, int y1) const {
    double sum = 0;
    double squares = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const Pixel p = pixelAt(surface, x, y);
        const double v = (p.r + p.g + p.b) / 3.0;
        sum += v;
        squares += v * v;
      }
    const double n = static_cast<double>((x1 - x0) * (y1 - y0));
    const double mean = sum / n;
    return std::sqrt(std::max(0.0, squares / n - mean * mean));
  }
  cairo_surface_t* surface;
};

// Takes screenshots of `display` into `path` until one shows what `seen`
// looks for (that one stays), while `stillPossible` holds.
inline bool screenshotShowingAt(const std::string& display, const std::string& path,
                                const std::function<bool(const Shot&)>& seen,
                                const std::function<bool()>& stillPossible, int timeoutMs = 20000) {
  const auto deadline = std::chrono::steady_clock::now() + bound(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline && stillPossible()) {
    if (saveScreenshot(display, path)) {
      Shot shot(path);
      if (shot.valid() && seen(shot)) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace kelvo::test
