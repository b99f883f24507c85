// The pedal widget against the installed skin: faces and styles with their
// fallbacks, the list and its slide, the screenshot's ownership, the CPU
// indicator, and what painting shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/widgets/gtk_display.h"
#include "widgets/pedal_widget.h"

namespace kelvo::test {
namespace {

// Registration happens during static initialisation, before any test runs, and googletest owns and
// deletes the object. The pointer is kept because the tests need the environment's temporary home;
// passing true asks for a home that holds the installation with its skins.
auto* const kDisplay = static_cast<GtkDisplay*>(::testing::AddGlobalTestEnvironment(new GtkDisplay(true)));

const char* const kSkin = "Kelvo Classic";

// Valid only once the environment's SetUp has run, since the home it dereferences is created
// there. Call it from tests and helpers, not from other static initialisers.
std::string hostPrefix() { return kDisplay->home().hostPrefix(); }
std::string pedalFile(const std::string& name) { return hostPrefix() + "/skins/" + kSkin + "/Pedals/" + name; }

// The skin's resource styles, as the host parses them at start-up.
void parseSkin() {
  // gtk_rc_parse adds to state shared by the whole process, and each Pedal constructor comes
  // through here, so the flag keeps the skin from being parsed again for each pedal.
  static bool parsed = false;
  if (parsed) return;
  gtk_rc_parse((hostPrefix() + "/skins/" + kSkin + "/skin_rc").c_str());
  parsed = true;
}

// Holds a pedal widget for the test's length.
struct Pedal {
  Pedal() {
    // The skin is parsed before the widget exists, so its resource styles are already there for
    // any lookup. A new widget carries a floating reference; sinking it gives this struct a
    // reference of its own.
    parseSkin();
    w = GTK_STOMPA(stompa_new(hostPrefix().c_str(), kSkin));
    g_object_ref_sink(w);
  }
  ~Pedal() {
    // Destroying first makes the widget drop what it holds while our reference still keeps its
    // memory alive; the unref then gives up that last hold.
    gtk_widget_destroy(GTK_WIDGET(w));
    g_object_unref(w);
  }
  Pedal(const Pedal&) = delete;
  Pedal& operator=(const Pedal&) = delete;
  // Draws the picture again and returns the widget's own surface, which the caller must not
  // destroy. Later renders write into the same surface, so a test that compares before and after
  // has to copy the pixels with snapshot.
  cairo_surface_t* render() {
    stompa_render(w);
    return stompa_get_picture(w);
  }
  GtkStompa* w;
};

// A PNG loaded for comparison, freed with the test.
struct Png {
  explicit Png(const std::string& path) : surface(cairo_image_surface_create_from_png(path.c_str())) {}
  ~Png() { cairo_surface_destroy(surface); }
  Png(const Png&) = delete;
  Png& operator=(const Png&) = delete;
  // cairo reports a missing or broken file through the status of the surface it returns, not
  // through a null pointer, so this has to be asked before pixels are read.
  bool ok() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
  cairo_surface_t* surface;
};

// Returns the whole 32-bit pixel as stored, with colours premultiplied by alpha, so equality is
// exact in all four channels. The stride counts bytes and is applied before the cast; x then
// counts pixels. Coordinates are not checked against the surface size.
std::uint32_t raw(cairo_surface_t* s, int x, int y) {
  cairo_surface_flush(s);
  const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
  return reinterpret_cast<const std::uint32_t*>(row)[x];
}

// Copies the pixels row by row, so the pixel at x, y is found at y * width + x. The copy is what
// keeps an earlier state comparable after the widget paints over its picture.
std::vector<std::uint32_t> snapshot(cairo_surface_t* s) {
  std::vector<std::uint32_t> pixels;
  for (int y = 0; y < cairo_image_surface_get_height(s); ++y)
    for (int x = 0; x < cairo_image_surface_get_width(s); ++x) pixels.push_back(raw(s, x, y));
  return pixels;
}

// The bounds of the pixels where two pictures of the pedal differ.
struct Box {
  // The starting values lie outside any picture, so the first differing pixel replaces all four.
  // Checking right alone is enough for any(), because every difference sets it to 0 or more.
  int left = 1 << 20, right = -1, top = 1 << 20, bottom = -1;
  bool any() const { return right >= 0; }
};

// Both snapshots must hold STOMPA_WIDTH * STOMPA_HEIGHT pixels, as nothing checks their length.
// The bounds are inclusive: differences at 30,40 and 35,42 alone give left 30, right 35, top 40
// and bottom 42.
Box difference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  Box box;
  for (int y = 0; y < STOMPA_HEIGHT; ++y)
    for (int x = 0; x < STOMPA_WIDTH; ++x)
      if (a[y * STOMPA_WIDTH + x] != b[y * STOMPA_WIDTH + x]) {
        box.left = std::min(box.left, x);
        box.right = std::max(box.right, x);
        box.top = std::min(box.top, y);
        box.bottom = std::max(box.bottom, y);
      }
  return box;
}

bool near(int a, int b, int tolerance) { return std::abs(a - b) <= tolerance; }

// How much of a faded pedal's own picture is kept.
constexpr double kDisabledShare = 0.4;

// Points outside the texts and the list: the LED and footswitch, the
// screenshot area, the body and its corners.
const int kFacePoints[][2] = {{128, 428}, {128, 470}, {128, 80}, {5, 300}, {250, 510}, {0, 0}, {60, 180}};

// Compares the picture with a skin image pixel for pixel at the chosen points. The ASSERT leaves
// only this helper when the image cannot be loaded; the calling test is marked failed but carries
// on.
void expectFace(cairo_surface_t* picture, const std::string& file) {
  Png face(pedalFile(file));
  ASSERT_TRUE(face.ok()) << file;
  for (const auto& p : kFacePoints)
    EXPECT_EQ(raw(picture, p[0], p[1]), raw(face.surface, p[0], p[1])) << file << " at " << p[0] << "," << p[1];
}

TEST(PedalWidget, RendersTheOnOrOffFaceIntoOnePicture) {
  Pedal pedal;
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(pedal.w), "GtkStompa");
  EXPECT_TRUE(GTK_IS_FIXED(pedal.w));
  EXPECT_FALSE(gtk_widget_get_has_window(GTK_WIDGET(pedal.w)));
  stompa_set_style(pedal.w, "Default");
  cairo_surface_t* picture = pedal.render();
  ASSERT_EQ(cairo_surface_get_type(picture), CAIRO_SURFACE_TYPE_IMAGE);
  EXPECT_EQ(cairo_image_surface_get_format(picture), CAIRO_FORMAT_ARGB32);
  EXPECT_EQ(cairo_image_surface_get_width(picture), 256);
  EXPECT_EQ(cairo_image_surface_get_height(picture), 519);
  expectFace(picture, "Default.png");

  stompa_set_state(pedal.w, 0);
  EXPECT_EQ(pedal.render(), picture) << "the pedal record's reference stays valid";
  expectFace(picture, ".Default.png");
  Png on(pedalFile("Default.png"));
  // Proves that the two face images differ at the LED; otherwise both face checks could pass with
  // the same image shown for either state.
  EXPECT_NE(raw(picture, 128, 428), raw(on.surface, 128, 428)) << "the LED is dark when off";

  GtkRequisition r;
  gtk_widget_size_request(GTK_WIDGET(pedal.w), &r);
  EXPECT_EQ(r.width, 256);
  EXPECT_EQ(r.height, 519);
}

struct StyleCase {
  const char* style;     // nullptr: none given
  const char* face;      // the image the pedal must show
  const char* listKey;   // the resource style its colours come from
};

TEST(PedalWidget, StyleFindsItsImagesAndResourceStylesOrFallsBack) {
  // Spaces in a style name become underscores in its resource key. An unknown name ends in the key
  // with a lower-case "default", while no name at all uses the capitalised one, though both show
  // the same face.
  const StyleCase cases[] = {
      {"Blue Skies", "Blue Skies.png", "pedal_list_style_Blue_Skies"},
      {"Red House", "Red House.png", "pedal_list_style_Red_House"},
      {"No Such Style", "Default.png", "pedal_list_style_default"},
      {nullptr, "Default.png", "pedal_list_style_Default"},
  };
  for (const StyleCase& c : cases) {
    SCOPED_TRACE(c.style != nullptr ? c.style : "(none)");
    Pedal pedal;
    stompa_set_style(pedal.w, c.style);
    expectFace(pedal.render(), c.face);
    // The lookup goes by widget path only and returns null when no resource style matches, hence
    // the ASSERT before the style is read.
    GtkStyle* s = gtk_rc_get_style_by_paths(gtk_settings_get_default(), c.listKey, nullptr, G_TYPE_NONE);
    ASSERT_NE(s, nullptr);
    // GTK colours run from 0 to 65535 and the widget keeps them as fractions, so 65535 becomes
    // 1.0. List and title share the ACTIVE foreground, the current item takes NORMAL and the dim
    // colour INSENSITIVE; one channel of each is sampled.
    EXPECT_NEAR(pedal.w->list_colour[0], s->fg[GTK_STATE_ACTIVE].red / 65535.0, 1e-6);
    EXPECT_NEAR(pedal.w->title_colour[2], s->fg[GTK_STATE_ACTIVE].blue / 65535.0, 1e-6);
    EXPECT_NEAR(pedal.w->current_item_colour[1], s->fg[GTK_STATE_NORMAL].green / 65535.0, 1e-6);
    EXPECT_NEAR(pedal.w->dim_colour[0], s->fg[GTK_STATE_INSENSITIVE].red / 65535.0, 1e-6);
    EXPECT_STREQ(pedal.w->list_font_family, pango_font_description_get_family(s->font_desc));
  }
  // Named styles carry their own colours, so the fallback above is real.
  Pedal blue, unknown;
  stompa_set_style(blue.w, "Blue Skies");
  stompa_set_style(unknown.w, "No Such Style");
  // The weights 1, 2 and 4 keep colours apart that merely swap channels: pure red gives 1 and pure
  // blue 4, where a plain sum would give 1 for both.
  EXPECT_NE(blue.w->list_colour[0] + 2 * blue.w->list_colour[1] + 4 * blue.w->list_colour[2],
            unknown.w->list_colour[0] + 2 * unknown.w->list_colour[1] + 4 * unknown.w->list_colour[2]);
}

TEST(PedalWidget, KeepsCopiesOfItsTextsAndTheVendorUpperCase) {
  Pedal pedal;
  gchar* vendor = g_strdup("Acme Tone Works");
  gchar* title = g_strdup("Big Muff");
  stompa_set_vendor(pedal.w, vendor);
  stompa_set_title(pedal.w, title);
  stompa_set_list_title(pedal.w, "SCENE");
  // The caller's buffer is overwritten before it is freed, so a widget that had kept the pointer
  // would show the x's instead of passing on memory that happens to be intact.
  std::strcpy(vendor, "xxxxxxxxxxxxxxx");
  g_free(vendor);
  g_free(title);
  EXPECT_STREQ(pedal.w->vendor, "ACME TONE WORKS");
  EXPECT_STREQ(pedal.w->title, "Big Muff");
  // What a plug-in names as its maker, shown without an e-mail address.
  const struct {
    const char* given;
    const char* shown;
  } vendors[] = {{"Steve Harris <steve@plugin.org.uk>", "STEVE HARRIS"},
                 {"Tom Szilagyi", "TOM SZILAGYI"},
                 {"Jane Doe (jane@example.org)", "JANE DOE"},
                 {"Fons, <fons@example.org>", "FONS"},
                 {"<team@example.org>", ""}};
  // The blank or comma before an address goes with it, whether the address stands in angle or
  // round brackets. A name without an address stays whole, and an address alone leaves an empty
  // text, not a null one.
  for (const auto& v : vendors) {
    stompa_set_vendor(pedal.w, v.given);
    EXPECT_STREQ(pedal.w->vendor, v.shown) << v.given;
  }
  EXPECT_STREQ(pedal.w->list_title, "SCENE");
  stompa_set_vendor(pedal.w, "\xe9t\xe9 fuzz");  // Latin-1, not UTF-8: still drawable
  stompa_set_style(pedal.w, "Default");
  ASSERT_TRUE(g_utf8_validate(pedal.w->vendor, -1, nullptr));
  // Only the plain ASCII word is looked for, which leaves open what the widget puts in place of
  // the bytes that are not UTF-8.
  EXPECT_NE(std::strstr(pedal.w->vendor, "FUZZ"), nullptr);
  const char* list[] = {"ONE"};
  stompa_set_program_list(pedal.w, list, 1, 0);
  // A context created on a surface in an error state takes over that error, so its status tells
  // whether rendering the converted text left the picture usable.
  cairo_t* cr = cairo_create(pedal.render());
  EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
  cairo_destroy(cr);
}

TEST(PedalWidget, ProgramListIsCopiedAndTheCurrentIndexMovesOnlyWithinIt) {
  Pedal pedal;
  gchar* texts[] = {g_strdup("CLEAN"), g_strdup("CRUNCH"), g_strdup("LEAD"), g_strdup("SOLO")};
  stompa_set_program_list(pedal.w, texts, 4, 2);
  for (gchar* t : texts) g_free(t);
  ASSERT_EQ(pedal.w->program_count, 4);
  EXPECT_STREQ(pedal.w->program_texts[3], "SOLO");
  EXPECT_EQ(pedal.w->user_program_count, 2);
  EXPECT_EQ(stompa_get_cur_program(pedal.w), 0);

  // The requests run in order on one pedal, so each expected value depends on the one before.
  // After 2 is set, -1, 4 and 100 are refused and leave 2 standing; 4 is refused because four
  // entries end at index 3.
  const int requests[][2] = {{2, 2}, {-1, 2}, {4, 2}, {100, 2}, {3, 3}, {0, 0}};
  for (const auto& r : requests) {
    stompa_set_program(pedal.w, r[0]);
    EXPECT_EQ(stompa_get_cur_program(pedal.w), r[1]) << "set_program " << r[0];
  }

  stompa_set_program(pedal.w, 3);
  const char* shorter[] = {"A", "B"};
  stompa_set_program_list(pedal.w, shorter, 2, 0);
  EXPECT_EQ(stompa_get_cur_program(pedal.w), 3) << "a new list keeps the current index";
  stompa_set_items_after_and_before(pedal.w, 1);
  pedal.render();  // index 3 of two entries: nothing of the list is read
  // Only the requested index has to lie within the list. The current one is still 3 here, beyond
  // both entries, and that must not stop the move back to 1.
  stompa_set_program(pedal.w, 1);
  EXPECT_EQ(stompa_get_cur_program(pedal.w), 1);
  stompa_set_program_list(pedal.w, nullptr, 0, 0);
  EXPECT_EQ(pedal.w->program_count, 0);
  pedal.render();
}

TEST(PedalWidget, ListTitleSitsAboveTheListOrItsNeighbours) {
  // Each pair holds the number of neighbours and the expected baseline of the title. One neighbour
  // above the current item lifts the title by 40 pixels, from 244 to 204.
  const int cases[][2] = {{0, 244}, {1, 204}};
  for (const auto& c : cases) {
    SCOPED_TRACE("neighbours " + std::to_string(c[0]));
    Pedal pedal;
    stompa_set_style(pedal.w, "Default");
    stompa_set_items_after_and_before(pedal.w, c[0]);
    EXPECT_EQ(pedal.w->list_title_position, c[1]);
    const char* one[] = {"ONLY"};
    stompa_set_program_list(pedal.w, one, 1, 0);
    // The reference picture has the same list but an empty title, so the difference holds only the
    // title and the rules drawn with it, not the list text.
    stompa_set_list_title(pedal.w, "");
    const auto without = snapshot(pedal.render());
    stompa_set_list_title(pedal.w, "PROGRAM");
    const Box ink = difference(without, snapshot(pedal.render()));
    ASSERT_TRUE(ink.any());
    // The title and the rules beside it, whose gap and height follow it.
    EXPECT_LE(ink.bottom, c[1] + 3) << ink.top << ".." << ink.bottom;
    EXPECT_GE(ink.top, c[1] - 11) << "a 10 point title on its baseline";
    EXPECT_TRUE(near((ink.left + ink.right) / 2, 128, 2)) << ink.left << ".." << ink.right;
  }
}

// A title fits the plate: centred at its size when it can, smaller on one
// line down to a floor, then on two lines broken between words; only a
// single word too long even then is cut, from its start.
TEST(PedalWidget, TitleFitsThePlateSmallerOrOnTwoLines) {
  struct Case {
    const char* text;
    int lines;
    bool smaller;  // drawn below the title size
    bool cut;
  };
  const Case cases[] = {{"Fuzz", 1, false, false},
                        {"TAP Sigmoid Booster", 1, true, false},
                        {"Tape Delay Simulation", 1, true, false},
                        {"An Extremely Long Plug-in Title Indeed", 2, true, false},
                        {"Supercalifragilisticexpialidociouslyloud", 1, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Pedal pedal;
    stompa_set_style(pedal.w, "Default");
    const auto without = snapshot(pedal.render());
    stompa_set_title(pedal.w, c.text);
    const Box ink = difference(without, snapshot(pedal.render()));
    ASSERT_TRUE(ink.any());
    EXPECT_EQ(pedal.w->title_lines_drawn, c.lines);
    // The size actually drawn is compared with the nominal title size, so the test notices
    // shrinking without fixing the size chosen. The values describe the last render, which is why
    // the title is rendered before they are read.
    EXPECT_EQ(pedal.w->title_size_drawn < pedal.w->title_font_size, c.smaller) << pedal.w->title_size_drawn;
    EXPECT_TRUE(near((ink.top + ink.bottom) / 2, 392, 6)) << ink.top << ".." << ink.bottom;
    EXPECT_GE(ink.top, 366) << "clear of the vendor line";
    EXPECT_LE(ink.bottom, 414) << "on the plate";
    if (c.lines == 2) {
      EXPECT_GT(ink.bottom - ink.top, 30) << "two lines";
    }
    // A cut title begins near the plate's left margin and fills it to the right, so centring can
    // be asked only of titles that fit.
    if (c.cut) {
      EXPECT_TRUE(near(ink.left, 25, 2)) << ink.left;
      EXPECT_LE(ink.right, 235);
    } else {
      EXPECT_GE(ink.left, 20);
      EXPECT_LE(ink.right, 236);
      EXPECT_TRUE(near((ink.left + ink.right) / 2, 128, 3)) << ink.left << ".." << ink.right;
    }
  }
}

// Returns an opaque magenta surface with one reference, which belongs to the caller. Tests that
// hand it to a pedal with auto-destroy on pass that reference on and must not destroy it
// themselves.
cairo_surface_t* solid(int width, int height) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 0, 1);
  cairo_paint(cr);
  cairo_destroy(cr);
  return s;
}

// The constant is full alpha, red and blue with no green. Since the match is exact, a pixel
// blended at a scaled edge does not count as magenta.
bool isMagenta(cairo_surface_t* s, int x, int y) { return raw(s, x, y) == 0xffff00ffu; }

TEST(PedalWidget, ScreenshotIsScaledIntoItsAreaAndCentred) {
  struct Case {
    int width, height;
    int left, right, top, bottom;  // where it lands in the picture
  };
  // The area is 228 x 130 and starts at 12,14. A 100 x 50 picture is centred at 12 + (228 - 100) /
  // 2 = 76 and 14 + (130 - 50) / 2 = 54, so it ends at 175 and 103. The halved 228 x 65 one would
  // start at 46.5, between two rows.
  const Case cases[] = {
      {100, 50, 76, 175, 54, 103},    // smaller: as it is
      {456, 130, 12, 239, 46, 111},   // wider: halved to 228 x 65
      {100, 260, 101, 150, 14, 143},  // taller: halved to 50 x 130
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    Pedal pedal;
    stompa_set_style(pedal.w, "Default");
    stompa_set_screenshot_surface(pedal.w, solid(c.width, c.height));
    cairo_surface_t* picture = pedal.render();
    const int midX = (c.left + c.right) / 2, midY = (c.top + c.bottom) / 2;
    // Probes sit one pixel inside and two pixels outside each edge, leaving room for the blended
    // row or column a scaled picture can have at its border.
    EXPECT_TRUE(isMagenta(picture, c.left + 1, midY));
    EXPECT_TRUE(isMagenta(picture, c.right - 1, midY));
    EXPECT_TRUE(isMagenta(picture, midX, c.top + 1));
    EXPECT_TRUE(isMagenta(picture, midX, c.bottom - 1));
    EXPECT_FALSE(isMagenta(picture, c.left - 2, midY));
    EXPECT_FALSE(isMagenta(picture, c.right + 2, midY));
    EXPECT_FALSE(isMagenta(picture, midX, c.top - 2));
    EXPECT_FALSE(isMagenta(picture, midX, c.bottom + 2));
  }
}

// A surface that records when cairo frees it, so a test never has to look
// at freed memory to know.
struct Watched {
  // cairo tells user data apart by the address of the key, so the key must be static. The callback
  // writes into this object, which therefore has to outlive the surface and stay where it is.
  // There is no destructor: whoever holds the reference releases the surface.
  Watched() : surface(solid(10, 10)) {
    static cairo_user_data_key_t key;
    cairo_surface_set_user_data(surface, &key, &freed, [](void* flag) { *static_cast<bool*>(flag) = true; });
  }
  cairo_surface_t* surface;
  bool freed = false;
};

TEST(PedalWidget, ScreenshotIsFreedOnceWithAutoDestroyAndLeftToItsOwnerWithout) {
  // On: the widget takes over the caller's reference.
  Watched first, second;
  {
    Pedal pedal;
    stompa_set_screenshot_surface(pedal.w, first.surface);
    // Handing over the surface the widget already holds must not release it as the previous one,
    // or the widget would be left with a dead pointer.
    stompa_set_screenshot_surface(pedal.w, first.surface);
    EXPECT_FALSE(first.freed) << "setting it again keeps it";
    stompa_set_screenshot_surface(pedal.w, second.surface);
    EXPECT_TRUE(first.freed) << "the previous one is released";
    EXPECT_FALSE(second.freed);
    EXPECT_EQ(cairo_surface_get_reference_count(second.surface), 1u);
  }
  EXPECT_TRUE(second.freed) << "destroy releases the current one";

  // Off: a module reusing its own two pictures keeps them.
  Watched stop, play;
  {
    Pedal pedal;
    stompa_set_auto_destroy_previous_screenshot(pedal.w, 0);
    // Six changes in a row would let a reference lost or leaked on each one add up. Afterwards the
    // counts must still be 1 for the picture not shown and 2 for the one shown: the module's
    // reference and the widget's.
    for (int round = 0; round < 3; ++round) {
      stompa_set_screenshot_surface(pedal.w, stop.surface);
      stompa_set_screenshot_surface(pedal.w, play.surface);
    }
    ASSERT_FALSE(stop.freed || play.freed);
    EXPECT_EQ(cairo_surface_get_reference_count(stop.surface), 1u);
    EXPECT_EQ(cairo_surface_get_reference_count(play.surface), 2u);
    stompa_set_screenshot_surface(pedal.w, nullptr);
    EXPECT_EQ(cairo_surface_get_reference_count(play.surface), 1u);
    // A picture is set again so that destroying the pedal has a reference to give back; the count
    // of 1 after the block shows that only the widget's own was dropped.
    stompa_set_screenshot_surface(pedal.w, stop.surface);
  }
  ASSERT_FALSE(stop.freed || play.freed) << "the module's references are left to it";
  EXPECT_EQ(cairo_surface_get_reference_count(stop.surface), 1u);
  cairo_surface_destroy(stop.surface);
  cairo_surface_destroy(play.surface);
  EXPECT_TRUE(stop.freed && play.freed);
}

TEST(PedalWidget, CpuIndicatorLightsTheLedForTheUsage) {
  // The values stand on both sides of each change: green up to 40, yellow from 41 to 79, red from
  // 80.
  const struct {
    int percent;
    const char* led;
  } cases[] = {{0, ".ledgreen.png"}, {40, ".ledgreen.png"}, {41, ".ledyellow.png"},
               {79, ".ledyellow.png"}, {80, ".ledred.png"}, {100, ".ledred.png"}};
  Pedal pedal;
  stompa_set_style(pedal.w, "Default");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.percent);
    stompa_set_cpu_usage(pedal.w, c.percent);
    EXPECT_EQ(pedal.w->cpu_usage, c.percent);
    Png led(pedalFile(c.led));
    ASSERT_TRUE(led.ok());
    const int centre = cairo_image_surface_get_width(led.surface) / 2;
    // The lamp is drawn 8 rows down in the indicator's surface. A lamp whose centre is 6 is read
    // there at 6,14 and in its own image at 6,6.
    EXPECT_EQ(raw(pedal.w->cpu_surface, centre, 8 + centre), raw(led.surface, centre, centre));
  }
  // The three lamps are told apart at their centres.
  Png green(pedalFile(".ledgreen.png")), yellow(pedalFile(".ledyellow.png")), red(pedalFile(".ledred.png"));
  EXPECT_NE(raw(green.surface, 6, 6), raw(yellow.surface, 6, 6));
  EXPECT_NE(raw(yellow.surface, 6, 6), raw(red.surface, 6, 6));
}

// The server's xruns: a badge of light text on a dark box left of the CPU
// lamp, "XRUNS n", and in the named look "since the board was loaded"
// under it; in either look clear of the list title the edit view raises.
TEST(PedalWidget, XrunsShowAsABadgeClearOfTheLampAndTheListTitle) {
  Pedal pedal;
  stompa_set_style(pedal.w, "Red House");
  const char* list[] = {"CLEAN", "CRUNCH"};
  stompa_set_program_list(pedal.w, list, 2, 0);
  stompa_set_items_after_and_before(pedal.w, 1);
  stompa_set_cpu_usage(pedal.w, 10);
  // List, neighbours and CPU usage are all set before this reference picture is taken, so any
  // difference found later belongs to the badge alone. One neighbour puts the list title in its
  // raised place, the tightest fit for the badge.
  const auto without = snapshot(pedal.render());
  const struct {
    int count;
    int look;
    bool shown;
    int lowest;  // the badge's bottom at most
  } cases[] = {{0, STOMPA_XRUNS_SHORT, false, 0},
               {3, STOMPA_XRUNS_HIDDEN, false, 0},
               {3, STOMPA_XRUNS_SHORT, true, 184},
               {3, STOMPA_XRUNS_NAMED, true, 193}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " xruns, look " << c.look);
    stompa_set_xruns(pedal.w, c.count, c.look);
    EXPECT_EQ(pedal.w->dirty, 1);
    const Box badge = difference(without, snapshot(pedal.render()));
    EXPECT_EQ(badge.any(), c.shown);
    if (!c.shown) continue;
    EXPECT_GE(badge.left, 16);
    EXPECT_LT(badge.right, 256 - 55) << "left of the CPU lamp";
    EXPECT_GE(badge.top, 164) << "under the stripe";
    EXPECT_LE(badge.bottom, c.lowest) << "clear of the list title's rule at y 200";
    // Light red text on a dark box, whatever the pedal's colour.
    const int light = [&] {
      int n = 0;
      for (int y = badge.top; y <= badge.bottom; ++y)
        for (int x = badge.left; x <= badge.right; ++x) {
          const std::uint32_t p = raw(pedal.w->picture, x, y);
          n += ((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) > 90;
        }
      return n;
    }();
    EXPECT_GT(light, 20);
  }
  allocate(GTK_WIDGET(pedal.w), 0, 0, 256, 519);
  Canvas canvas(256, 519);
  stompa_draw(pedal.w, canvas.cr);
  canvas.save("pedal_xruns_named.png");
  // This setter takes no look and derives it from the count: a positive count selects the short
  // badge, zero hides it.
  stompa_set_xrun_count(pedal.w, 5);
  EXPECT_EQ(pedal.w->xrun_look, STOMPA_XRUNS_SHORT);
  stompa_set_xrun_count(pedal.w, 0);
  EXPECT_EQ(pedal.w->xrun_look, STOMPA_XRUNS_HIDDEN);
}

// Without a screenshot the area shows the face the owner gives: a dial per
// control with its name and text, moving with its position; a screenshot
// takes its place.
TEST(PedalWidget, FaceDrawsItsControlsWhereThereIsNoScreenshot) {
  Pedal pedal;
  stompa_set_style(pedal.w, "Blue Skies");
  const auto bare = snapshot(pedal.render());
  EXPECT_TRUE(stompa_set_face_count(pedal.w, 3));
  EXPECT_FALSE(stompa_set_face_count(pedal.w, 3)) << "no change, nothing to draw again";
  const char* names[] = {"Frequency", "L/R Phase Shift", "Depth"};
  const char* texts[] = {"0.80 Hz", "90.0 deg", "60.0%"};
  // The setters return whether anything changed, so the owner can skip a redraw. The positions are
  // 0, 0.25 and 0.5, which is why the repeated call for control 2 with 0.5 below must return
  // false.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(stompa_set_face_control(pedal.w, i, names[i], 0.25 * i, texts[i]));
  EXPECT_FALSE(stompa_set_face_control(pedal.w, 2, "Depth", 0.5, "60.0%"));
  // Cleared by hand so that the check after the dial moves shows what stompa_set_face_position
  // does to the flag, not what the earlier setters left behind.
  pedal.w->dirty = 0;
  const auto drawn = snapshot(pedal.render());
  const Box face = difference(bare, drawn);
  ASSERT_TRUE(face.any());
  EXPECT_GE(face.left, 12);
  EXPECT_LE(face.right, 12 + 228);
  EXPECT_GE(face.top, 14);
  EXPECT_LE(face.bottom, 14 + 130);
  EXPECT_GT(face.right - face.left, 180) << "three controls across the area";
  // One dial moved: only its column changes.
  EXPECT_TRUE(stompa_set_face_position(pedal.w, 2, 0.9));
  EXPECT_EQ(pedal.w->dirty, 1);
  const Box moved = difference(drawn, snapshot(pedal.render()));
  ASSERT_TRUE(moved.any());
  // Three controls share the 228 pixels in columns of 76, so the third begins at 12 + 152 = 164
  // and nothing left of it may change.
  EXPECT_GE(moved.left, 12 + 2 * 76);
  allocate(GTK_WIDGET(pedal.w), 0, 0, 256, 519);
  Canvas canvas(256, 519);
  stompa_draw(pedal.w, canvas.cr);
  canvas.save("pedal_face.png");
  // A screenshot shows instead of the face.
  cairo_surface_t* shot = solid(100, 50);
  stompa_set_screenshot_surface(pedal.w, shot);
  EXPECT_TRUE(isMagenta(pedal.render(), 128, 79));
  EXPECT_FALSE(isMagenta(stompa_get_picture(pedal.w), 40, 30)) << "no face left beside it";
}

// Disabled, the pedal is mixed with the skin's board colour inside its own
// shape: nothing painted under it (an empty slot's drawing) shows through.
TEST(PedalWidget, PaintsAtItsAllocationFadedWhenDisabled) {
  Pedal pedal;
  stompa_set_style(pedal.w, "Default");
  stompa_set_cpu_usage(pedal.w, 90);
  // The widget has no window of its own and must add its allocation's origin when it paints. An
  // offset of 30,10 exposes a drawing that starts at 0,0.
  allocate(GTK_WIDGET(pedal.w), 30, 10, 256, 519);
  const double* faded = pedal.w->faded_colour;
  for (int enabled : {1, 0}) {
    SCOPED_TRACE(enabled);
    stompa_set_enabled(pedal.w, enabled);
    Canvas canvas(320, 540);
    cairo_set_source_rgb(canvas.cr, 1, 0, 1);  // what lies under the pedal
    cairo_paint(canvas.cr);
    stompa_draw(pedal.w, canvas.cr);
    EXPECT_EQ(pedal.w->dirty, 0);
    EXPECT_EQ(canvas.at(29, 300).r, 255) << "outside the allocation nothing is painted";
    const Pixel picture = pixelAt(stompa_get_picture(pedal.w), 128, 300);
    const Pixel painted = canvas.at(30 + 128, 10 + 300);
    EXPECT_EQ(painted.a, 255);
    const double keep = enabled ? 1.0 : kDisabledShare;
    // The expected channel is a weighted mean. With 0.4 kept, a picture value of 100 and a faded
    // colour of 0.2 give 40 + 0.6 * 51 = 70.6, so 71. Enabled, the weight is 1 and the picture
    // must come through unchanged; the tolerance of 3 covers rounding.
    auto mixed = [&](int channel, double fadedChannel) {
      return static_cast<int>(std::lround(keep * channel + (1 - keep) * fadedChannel * 255));
    };
    EXPECT_TRUE(near(painted.r, mixed(picture.r, faded[0]), 3) && near(painted.g, mixed(picture.g, faded[1]), 3) &&
                near(painted.b, mixed(picture.b, faded[2]), 3))
        << painted.r << "," << painted.g << "," << painted.b;
    int showingThrough = 0;
    // Every fourth pixel is enough to find the magenta ground. The scan stays 12 columns and at
    // least 10 rows inside the allocation, clear of the pedal's outline.
    for (int y = 20; y < 500; y += 4)
      for (int x = 30 + 12; x < 30 + 244; x += 4) {
        const Pixel p = canvas.at(x, y);
        showingThrough += p.r > 200 && p.b > 200 && p.g < 60;
      }
    EXPECT_EQ(showingThrough, 0) << "the board shows through the pedal";
    // The indicator sits at 201,173 in the pedal and the lamp's centre at 6,14 within it; the
    // allocation's 30,10 is added on top. Red must still lead when the lamp is faded with the
    // rest.
    const Pixel lamp = canvas.at(30 + 256 - 55 + 6, 10 + 173 + 14);
    EXPECT_GT(lamp.r, lamp.g) << "red at 90 per cent";
    if (!enabled) canvas.save("pedal_faded.png");
  }
}

void runMainLoopFor(int milliseconds) {
  // GLib's monotonic clock counts microseconds, so 100 ms becomes 100000. The iterations do not
  // block, which lets the loop end on time even when no source is due; the short sleep keeps it
  // from spinning.
  const gint64 end = g_get_monotonic_time() + milliseconds * 1000;
  while (g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE), g_usleep(2000);
}

// The list part of the picture.
std::vector<std::uint32_t> listArea(cairo_surface_t* picture) {
  // Takes 214 x 100 pixels around the list, so that comparisons ignore the rest of the pedal.
  std::vector<std::uint32_t> pixels;
  for (int y = 220; y < 320; ++y)
    for (int x = 20; x < 234; ++x) pixels.push_back(raw(picture, x, y));
  return pixels;
}

void threeProgramsWithNeighbours(Pedal& pedal) {
  stompa_set_style(pedal.w, "Default");
  const char* list[] = {"CLEAN", "CRUNCH", "LEAD"};
  stompa_set_program_list(pedal.w, list, 3, 0);
  stompa_set_items_after_and_before(pedal.w, 1);
}

// The list of a pedal with three programs resting on `index`.
std::vector<std::uint32_t> restingList(int index) {
  // A fresh pedal put straight on the index, without any slide, gives the picture a finished slide
  // must match. Pixels are returned, not the surface, because the pedal is gone when the function
  // returns.
  Pedal resting;
  threeProgramsWithNeighbours(resting);
  stompa_set_program(resting.w, index);
  return listArea(resting.render());
}

TEST(PedalWidget, SlideStartsFromTheOldItemAndRestsOnTheNewOne) {
  const struct {
    int from, step;
  } cases[] = {{0, 1}, {2, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " by " + std::to_string(c.step));
    Pedal pedal;
    threeProgramsWithNeighbours(pedal);
    stompa_set_program(pedal.w, c.from);
    stompa_set_program_changed(pedal.w, 1);
    // Both steps leave the list of three from either start: 0 gives -3 and 3, and 2 gives 5 and
    // -1. They are ignored, not clamped to the nearest end, and the changed mark stays too.
    stompa_scroll(pedal.w, -3 * c.step);
    stompa_scroll(pedal.w, 3 * c.step);
    EXPECT_EQ(pedal.w->sliding, 0) << "steps leaving the list do nothing";
    EXPECT_EQ(pedal.w->changed, 1);

    stompa_scroll(pedal.w, c.step);
    const int to = c.from + c.step;
    EXPECT_EQ(stompa_get_cur_program(pedal.w), to);
    EXPECT_EQ(pedal.w->changed, 0);
    EXPECT_EQ(pedal.w->sliding, 1);
    // The index moves at once and only the drawing lags: the list is shown at index minus offset.
    // Going from 0 to 1 starts at 1 - 1 = 0, and from 2 to 1 at 1 + 1 = 2, the old item in both
    // cases.
    EXPECT_FLOAT_EQ(pedal.w->slide_offset, c.step);
    EXPECT_EQ(listArea(pedal.render()), restingList(c.from))
        << "the first frame still shows the old item current, the new one beside it";

    // Drive the real timer through the animation's 400 ms, with room for load.
    const gint64 start = g_get_monotonic_time();
    // The blocking iteration sleeps until a source such as the slide's timer is ready. The limit
    // of five seconds ends the loop if the slide keeps ticking without finishing.
    while (pedal.w->sliding && g_get_monotonic_time() - start < 5 * G_USEC_PER_SEC)
      g_main_context_iteration(nullptr, TRUE);
    const gint64 took = (g_get_monotonic_time() - start) / 1000;
    EXPECT_EQ(pedal.w->sliding, 0);
    EXPECT_GE(took, 350) << "ten ticks of 40 ms";
    EXPECT_EQ(pedal.w->slide_timer, 0u);
    EXPECT_FLOAT_EQ(pedal.w->slide_offset, 0.0f);
    EXPECT_EQ(stompa_get_cur_program(pedal.w), to);
    EXPECT_EQ(listArea(pedal.render()), restingList(to)) << "the list rests as if set directly";
  }
}

TEST(PedalWidget, SlideTicksFollowTheEasingAndAStepRestartsThem) {
  Pedal pedal;
  threeProgramsWithNeighbours(pedal);
  stompa_scroll(pedal.w, 1);
  // The offset is the square of the remaining countdown, which drops from 100 by 10 a tick: 0.9 *
  // 0.9 = 0.81, then 0.64 and 0.49. The steps shrink towards the end.
  const float eased[] = {0.81f, 0.64f, 0.49f};
  for (float e : eased) {
    EXPECT_TRUE(stompa_slide_tick(pedal.w));
    EXPECT_NEAR(pedal.w->slide_offset, e, 1e-6);
  }
  stompa_scroll(pedal.w, -1);  // back up mid-slide: one timer, a fresh countdown
  EXPECT_EQ(pedal.w->slide_countdown, 100);
  EXPECT_FLOAT_EQ(pedal.w->slide_offset, -1.0f);
  const guint timer = pedal.w->slide_timer;
  EXPECT_NE(timer, 0u);
  // Nine ticks leave a countdown of 10, so the offset is 0.1 squared with the sign of the step,
  // -0.01. The tenth tick ends the slide and returns false, which tells GLib to remove a timer.
  for (int tick = 0; tick < 9; ++tick) {
    ASSERT_TRUE(stompa_slide_tick(pedal.w));
    EXPECT_LT(pedal.w->slide_offset, 0.0f);
    pedal.render();
  }
  EXPECT_NEAR(pedal.w->slide_offset, -0.01f, 1e-6);
  EXPECT_FALSE(stompa_slide_tick(pedal.w));
  EXPECT_EQ(pedal.w->sliding, 0);
  EXPECT_EQ(stompa_get_cur_program(pedal.w), 0);

  stompa_scroll(pedal.w, 2);
  stompa_set_program(pedal.w, 0);
  EXPECT_EQ(pedal.w->sliding, 0) << "setting a program stops the slide";
  EXPECT_EQ(pedal.w->slide_timer, 0u);
  // Long enough for two ticks of 40 ms, so a timer that had survived would have run and touched
  // the countdown.
  runMainLoopFor(100);
  EXPECT_EQ(pedal.w->slide_countdown, 0) << "and its timer";
}

TEST(PedalWidget, SettersMarkThePictureDirtyExceptEnabledAutoDestroyAndCpu) {
  Pedal pedal;
  const char* list[] = {"A", "B"};
  const struct {
    const char* name;
    bool dirties;
    void (*set)(GtkStompa*);
  } cases[] = {
      {"enabled", false, [](GtkStompa* w) { stompa_set_enabled(w, 0); }},
      {"auto-destroy", false, [](GtkStompa* w) { stompa_set_auto_destroy_previous_screenshot(w, 0); }},
      {"cpu", false, [](GtkStompa* w) { stompa_set_cpu_usage(w, 50); }},
      {"state", true, [](GtkStompa* w) { stompa_set_state(w, 0); }},
      {"title", true, [](GtkStompa* w) { stompa_set_title(w, "T"); }},
      {"vendor", true, [](GtkStompa* w) { stompa_set_vendor(w, "V"); }},
      {"style", true, [](GtkStompa* w) { stompa_set_style(w, "Default"); }},
      {"changed", true, [](GtkStompa* w) { stompa_set_program_changed(w, 1); }},
      {"neighbours", true, [](GtkStompa* w) { stompa_set_items_after_and_before(w, 1); }},
      {"program", true, [](GtkStompa* w) { stompa_set_program(w, 1); }},
  };
  // Two entries make index 1 a valid choice for the program case below; a refused index would be
  // no test of the flag.
  stompa_set_program_list(pedal.w, list, 2, 0);
  Canvas canvas(256, 519);
  for (const auto& c : cases) {
    // Drawing clears the flag, so each setter is judged alone although all of them act on the same
    // pedal. The three that leave it clear affect the fading at paint time, the indicator's
    // separate surface or just ownership, not the stored picture.
    stompa_draw(pedal.w, canvas.cr);
    ASSERT_EQ(pedal.w->dirty, 0);
    c.set(pedal.w);
    EXPECT_EQ(pedal.w->dirty != 0, c.dirties) << c.name;
  }
}

TEST(PedalWidget, EmptyListWithTheChangedMarkShowsOnlyTheMark) {
  Pedal pedal;
  stompa_set_style(pedal.w, "Default");
  const auto plain = snapshot(pedal.render());
  stompa_set_program_changed(pedal.w, 1);
  const Box mark = difference(plain, snapshot(pedal.render()));
  ASSERT_TRUE(mark.any());
  // The list starts at 20,220. The mark has to lie in the 20 columns that begin 107 to the right
  // of it, and between 20 and 70 rows below its top.
  EXPECT_GE(mark.left, 20 + 107);
  EXPECT_LE(mark.right, 20 + 107 + 20);
  EXPECT_GE(mark.top, 220 + 20);
  EXPECT_LE(mark.bottom, 220 + 70);
}

TEST(PedalWidget, HandlersWarnAboutWhatIsNotAPedal) {
  Pedal pedal;
  GtkWidget* other = g_object_ref_sink(gtk_label_new("x"));
  // Peeking returns the class without taking a reference, and null if it was never created; the
  // pedal made above guarantees that it exists. The handlers are called through the class because
  // the public GTK functions would do checks of their own first.
  GtkWidgetClass* handlers = GTK_WIDGET_CLASS(g_type_class_peek(GTK_TYPE_STOMPA));
  GtkWidget* mine = GTK_WIDGET(pedal.w);
  // The size starts at -1, which no handler would request, so the check at the end shows that the
  // refused calls wrote nothing.
  GtkRequisition r{-1, -1};
  const struct {
    const char* handler;
    const char* check;
    std::function<void()> call;
  } cases[] = {
      {"stompa_size_request", "widget != NULL", [&] { handlers->size_request(nullptr, &r); }},
      {"stompa_size_request", "GTK_IS_STOMPA (widget)", [&] { handlers->size_request(other, &r); }},
      {"stompa_size_request", "requisition != NULL", [&] { handlers->size_request(mine, nullptr); }},
      {"stompa_size_allocate", "allocation != NULL", [&] { handlers->size_allocate(mine, nullptr); }},
      {"stompa_size_allocate", "GTK_IS_STOMPA (widget)", [&] { handlers->size_allocate(other, nullptr); }},
      {"stompa_realize", "widget != NULL", [&] { handlers->realize(nullptr); }},
      {"stompa_realize", "GTK_IS_STOMPA (widget)", [&] { handlers->realize(other); }},
  };
  for (const auto& c : cases) {
    // A new log for each case catches only that call's messages and puts the previous handler back
    // at the end of the turn. GLib's message names both the function and the failed expression, so
    // searching for both shows which check stopped the call.
    CriticalLog log;
    c.call();
    EXPECT_TRUE(log.contains(c.handler) && log.contains(c.check)) << c.handler << ": " << c.check;
  }
  EXPECT_EQ(r.width, -1) << "nothing was written";
  EXPECT_FALSE(gtk_widget_get_realized(other));
  gtk_widget_destroy(other);
  g_object_unref(other);
}

}  // namespace
}  // namespace kelvo::test
