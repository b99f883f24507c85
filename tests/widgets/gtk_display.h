// Gives each widget test process a private X display and an initialised GTK,
// with HOME pointing at a temporary folder so no user style files leak in
// (holding a copy of the installation folder when asked for).
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_home.h"
#include "tests/support/xvfb.h"

namespace kelvo::test {

class GtkDisplay : public ::testing::Environment {
 public:
  explicit GtkDisplay(bool withInstallation = false) : withInstallation_(withInstallation) {}
  void SetUp() override {
    home_ = std::make_unique<TempHome>(withInstallation_);
    home_->applyToThisProcess();
    ASSERT_TRUE(xvfb_.start()) << "Xvfb did not start";
    setenv("DISPLAY", xvfb_.display().c_str(), 1);
    int argc = 0;
    ASSERT_TRUE(gtk_init_check(&argc, nullptr)) << "GTK cannot open " << xvfb_.display();
  }
  void TearDown() override { xvfb_.stop(); }
  const TempHome& home() const { return *home_; }

 private:
  bool withInstallation_;
  std::unique_ptr<TempHome> home_;
  Xvfb xvfb_;
};

// One pixel of an ARGB32 image surface, channels 0..255, not premultiplied.
struct Pixel {
  int a, r, g, b;
};

inline Pixel pixelAt(cairo_surface_t* surface, int x, int y) {
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const std::uint32_t v = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
  Pixel p{static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 0xff), static_cast<int>((v >> 8) & 0xff),
          static_cast<int>(v & 0xff)};
  if (cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24) {
    p.a = 255;
  } else if (p.a > 0 && p.a < 255) {
    p.r = p.r * 255 / p.a;
    p.g = p.g * 255 / p.a;
    p.b = p.b * 255 / p.a;
  }
  return p;
}

// An image surface with its drawing context, freed together.
struct Canvas {
  Canvas(int w, int h, cairo_format_t format = CAIRO_FORMAT_ARGB32)
      : surface(cairo_image_surface_create(format, w, h)), cr(cairo_create(surface)) {}
  ~Canvas() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  Pixel at(int x, int y) const { return pixelAt(surface, x, y); }
  int width() const { return cairo_image_surface_get_width(surface); }
  int height() const { return cairo_image_surface_get_height(surface); }
  // Keeps what was drawn as build/artefacts/widgets/<name>, to be looked at.
  void save(const std::string& name) const {
    const std::string folder = std::string(KELVO_TEST_ARTEFACT_DIR) + "/widgets";
    g_mkdir_with_parents(folder.c_str(), 0755);
    cairo_surface_write_to_png(surface, (folder + "/" + name).c_str());
  }
  cairo_surface_t* surface;
  cairo_t* cr;
};

// Gives a widget an allocation without a window on screen, as its
// container would.
inline void allocate(GtkWidget* widget, int x, int y, int w, int h) {
  GtkAllocation a{x, y, w, h};
  gtk_widget_size_allocate(widget, &a);
}

// Collects the criticals GLib's precondition checks print.
struct CriticalLog {
  CriticalLog() { previous = g_log_set_default_handler(&CriticalLog::handle, this); }
  ~CriticalLog() { g_log_set_default_handler(previous, nullptr); }
  static void handle(const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
    static_cast<CriticalLog*>(self)->messages.emplace_back(message);
  }
  bool contains(const std::string& text) const {
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string& m) { return m.find(text) != std::string::npos; });
  }
  GLogFunc previous;
  std::vector<std::string> messages;
};

}  // namespace kelvo::test
