// What the musician sees of program mode, in the skin this test is built
// for (KELVO_TEST_SKIN): the board view with four real pedals (on, a clone
// sharing its plug-in and off, off, on) and the edit view of the first,
// with its neighbouring programs and the other pedals faded; and the demo's
// board of editor-less plug-ins, whose pedals show their first parameters.
// Kept under build/artefacts/ui and checked by region.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "host/storage/user_programs.h"
#include "tests/ui/program_mode_fixture.h"
#include "tests/ui/screen_shot.h"
#include "host/ui/main_window.h"
#include "widgets/pedal_widget.h"

#ifndef KELVO_TEST_SKIN
#error "KELVO_TEST_SKIN names the skin"
#endif

namespace kelvo::test {
namespace {

const bool registered = registerUiDisplay(KELVO_TEST_SKIN);

constexpr const char* kGain = "/usr/lib/ladspa/amp_1181.so";
constexpr const char* kFilter = "/usr/lib/ladspa/ls_filter_1908.so";
constexpr const char* kDcRemover = "/usr/lib/ladspa/dc_remove_1207.so";

std::string fileNameOfSkin() {
  std::string name = KELVO_TEST_SKIN;
  for (char& c : name)
    if (c == ' ') c = '_';
  return name;
}

// The title band of the pedal in visible slot `slot`.
double titleContrast(const Shot& shot, int slot) { return shot.contrast(20 + 256 * slot, 395, 236 + 256 * slot, 430); }
// A row of the program list (its centre at y), inside the list's box.
double listRowContrast(const Shot& shot, int slot, int y) {
  return shot.contrast(40 + 256 * slot, y - 12, 216 + 256 * slot, y + 12);
}
// Lit LED pixels around the pedal's footswitch LED.
int litLedPixels(const Shot& shot, int slot) {
  return shot.count(116 + 256 * slot, 436, 140 + 256 * slot, 460,
                    [](const Pixel& p) { return p.r > 200 && p.g < 140 && p.b < 140; });
}

void setStyle(Pedal* pedal, const char* style) {
  GdkLock gdk;
  stompa_set_style(GTK_STOMPA(pedal->widget), style);
  gtk_widget_queue_draw(pedal->widget);
}

// Where the pedal's picture stands on the screen.
struct Origin {
  int x = 0, y = 0;
};
Origin screenOrigin(Pedal* pedal) {
  GdkLock gdk;
  Origin o;
  gtk_widget_translate_coordinates(pedal->widget, GTK_WIDGET(window), 0, 0, &o.x, &o.y);
  return o;
}

// Every texts of the face has come from the plug-in.
bool faceComplete(Pedal* pedal) {
  GdkLock gdk;
  GtkStompa* w = GTK_STOMPA(pedal->widget);
  for (int i = 0; i < w->face_count; ++i)
    if (w->face_texts[i] == nullptr || w->face_texts[i][0] == '\0') return false;
  return w->face_count > 0;
}

// Columns of the pedal's title band (x from the pedal's left) where text
// is drawn: how far its ink reaches either way.
struct Ink {
  int left = 1 << 20, right = -1;
};
Ink titleInk(const Shot& shot, Origin o) {
  Ink ink;
  for (int x = 17; x < 240; ++x)  // inside the plate's own edges
    if (shot.contrast(o.x + x, o.y + 374, o.x + x + 1, o.y + 412) > 18) {
      ink.left = std::min(ink.left, x);
      ink.right = std::max(ink.right, x);
    }
  return ink;
}

// A faded pedal is its own picture mixed with the faded colour, so nothing
// of the board under it (an empty slot's "+", ring and dashed edge) can
// show: at those places the screen must hold exactly that mix.
int pointsShowingThrough(const Shot& shot, Pedal* pedal, Origin o) {
  GdkLock gdk;
  GtkStompa* w = GTK_STOMPA(pedal->widget);
  std::vector<std::pair<int, int>> points;
  for (int y = 226; y <= 262; y += 2) points.emplace_back(128, y);       // the "+", upright
  for (int x = 110; x <= 146; x += 2) points.emplace_back(x, 244);       // and across
  for (int a = 0; a < 360; a += 15)                                      // the ring
    points.emplace_back(128 + static_cast<int>(30 * std::cos(a * M_PI / 180)),
                        450 + static_cast<int>(30 * std::sin(a * M_PI / 180)));
  for (int y = 20; y <= 500; y += 7)
    if (y < 170 || y > 200) points.emplace_back(10, y), points.emplace_back(245, y);  // the dashed edge
  int through = 0;
  for (const auto& [x, y] : points) {
    const Pixel pic = pixelAt(w->picture, x, y);
    if (pic.a < 255) continue;  // the pedal's own soft shadow lets the board show
    const Pixel seen = pixelAt(shot.surface, o.x + x, o.y + y);
    auto mixed = [&](int c, double faded) { return 0.4 * c + 0.6 * faded * 255; };
    if (std::fabs(seen.r - mixed(pic.r, w->faded_colour[0])) > 5 || std::fabs(seen.g - mixed(pic.g, w->faded_colour[1])) > 5 ||
        std::fabs(seen.b - mixed(pic.b, w->faded_colour[2])) > 5)
      ++through;
  }
  return through;
}

using KELVO_SHOT_SUITE = BoardPageTest;

// The demo's first board: LADSPA effects without editor pictures. Each
// pedal shows its first parameters, a title that fits, a vendor without an
// e-mail address; in the edit view the faded pedals cover the empty-slot
// drawing and footswitches 0 and 1 say they scroll the programs.
TEST_F(KELVO_SHOT_SUITE, TheDemoBoardsPedalsLookFinished) {
  const char* const plugins[] = {"tap_sigmoid.so", "tap_chorusflanger.so", "tap_echo.so", "tape_delay_1211.so"};
  const char* const styles[] = {"Red House", "Blue Skies", "Orange Crush", "Steel Rain"};
  std::filesystem::create_directories(USERPROGRAM_PATH);
  UiDisplay::instance->home().writeFile(
      userProgramFilePath("tap_sigmoid.so"),
      "<?xml version=\"1.0\"?>\n<Effect>\n"
      "<UserProgram index=\"0\" name=\"CRUNCH\" id=\"0\"><Param index=\"0\" value=\"0.600\"/></UserProgram>\n"
      "<UserProgram index=\"1\" name=\"FUZZ\" id=\"1\"><Param index=\"0\" value=\"0.800\"/></UserProgram>\n"
      "</Effect>\n");
  for (int slot = 0; slot < 4; ++slot) {
    ASSERT_EQ(load(std::string("/usr/lib/ladspa/") + plugins[slot], slot), slot) << plugins[slot];
    setStyle(pedalAt(slot), styles[slot]);
    GdkLock gdk;
    chainSetPedalActive(chain, slot, 1);
  }
  for (int slot = 0; slot < 4; ++slot) ASSERT_TRUE(pumpUntil([&] { return faceComplete(pedalAt(slot)); })) << slot;
  switchTo(&State_ProgramMode);
  ticks(1);
  const std::string boardShot = keepScreenshot("demo_board_" + fileNameOfSkin());
  {
    Shot shot(boardShot);
    ASSERT_TRUE(shot.valid());
    for (int slot = 0; slot < 4; ++slot) {
      SCOPED_TRACE(plugins[slot]);
      Pedal* pedal = pedalAt(slot);
      const Origin o = screenOrigin(pedal);
      // The screen of the pedal shows its controls: not an even black.
      EXPECT_GT(shot.contrast(o.x + 12, o.y + 14, o.x + 240, o.y + 144), 15.0) << "the screenshot area is empty";
      EXPECT_GT(shot.count(o.x + 12, o.y + 14, o.x + 240, o.y + 144, [](const Pixel& p) { return p.r + p.g + p.b > 450; }),
                100)
          << "no names or texts on the face";
      const Ink ink = titleInk(shot, o);
      EXPECT_GE(ink.left, 20) << "the title leaves its area";
      EXPECT_LE(ink.right, 236) << "the title leaves its area";
      GdkLock gdk;
      GtkStompa* w = GTK_STOMPA(pedal->widget);
      EXPECT_LE(w->title_text_extents.width, 209.0) << "cut, not fitted: " << w->title;
      EXPECT_EQ(std::strchr(w->vendor, '@'), nullptr) << w->vendor;
      EXPECT_EQ(std::strchr(w->vendor, '<'), nullptr) << w->vendor;
    }
  }

  holdFootswitch(0);
  ASSERT_EQ(curState, &State_ProgramMode_Edit);
  pump();
  const std::string editShot = keepScreenshot("demo_edit_view_" + fileNameOfSkin());
  Shot shot(editShot);
  ASSERT_TRUE(shot.valid());
  for (int slot = 1; slot < 4; ++slot)
    EXPECT_EQ(pointsShowingThrough(shot, pedalAt(slot), screenOrigin(pedalAt(slot))), 0)
        << "the empty-slot drawing shows through the faded pedal in slot " << slot;
  GdkLock gdk;
  EXPECT_EQ(gtk_image_get_pixbuf(GTK_IMAGE(butFuncImage[0])), pixbuf[0]) << "footswitch 0 scrolls up";
  EXPECT_EQ(gtk_image_get_pixbuf(GTK_IMAGE(butFuncImage[1])), pixbuf[1]) << "footswitch 1 scrolls down";
}

TEST_F(KELVO_SHOT_SUITE, TheBoardViewAndTheEditView) {
  std::filesystem::create_directories(USERPROGRAM_PATH);
  UiDisplay::instance->home().writeFile(
      userProgramFilePath("amp_1181.so"),
      "<?xml version=\"1.0\"?>\n<Effect>\n"
      "<UserProgram index=\"0\" name=\"CLEAN\" id=\"0\"><Param index=\"0\" value=\"0.500\"/></UserProgram>\n"
      "<UserProgram index=\"1\" name=\"CRUNCH\" id=\"1\"><Param index=\"0\" value=\"0.550\"/></UserProgram>\n"
      "<UserProgram index=\"2\" name=\"LEAD\" id=\"2\"><Param index=\"0\" value=\"0.600\"/></UserProgram>\n"
      "</Effect>\n");
  ASSERT_EQ(load(kGain, 0), 0);
  ASSERT_EQ(load(kGain, 1), 1);  // the clone
  ASSERT_EQ(load(kFilter, 2), 2);
  ASSERT_EQ(load(kDcRemover, 3), 3);
  setStyle(pedalAt(0), "Blue Skies");
  setStyle(pedalAt(2), "Orange Crush");
  setStyle(pedalAt(3), "Red House");
  {
    GdkLock gdk;
    chainSetPedalActive(chain, 0, 1);
    chainSetPedalActive(chain, 3, 1);
  }
  switchTo(&State_ProgramMode);
  const std::string boardShot = keepScreenshot("board_view_" + fileNameOfSkin());
  {
    Shot shot(boardShot);
    ASSERT_TRUE(shot.valid());
    for (int slot = 0; slot < 4; ++slot) {
      EXPECT_GT(titleContrast(shot, slot), 8) << "the title of the pedal in slot " << slot;
      EXPECT_EQ(litLedPixels(shot, slot) > 10, slot == 0 || slot == 3) << "the LED of slot " << slot;
    }
    EXPECT_GT(listRowContrast(shot, 0, 270), 2 * listRowContrast(shot, 2, 270) + 5)
        << "the current program's name on the first pedal; the filter has no programs";
  }

  // The edit view of slot 0, one program on: both neighbours show.
  holdFootswitch(0);
  ASSERT_EQ(curState, &State_ProgramMode_Edit);
  tap(1);
  ASSERT_TRUE(pumpUntil([&] {
    GdkLock gdk;
    return GTK_STOMPA(pedalAt(0)->widget)->sliding == 0;
  }));
  const std::string editShot = keepScreenshot("edit_view_" + fileNameOfSkin());
  Shot shot(editShot);
  ASSERT_TRUE(shot.valid());
  for (int slot = 1; slot < 4; ++slot)
    EXPECT_GT(titleContrast(shot, 0), 1.5 * titleContrast(shot, slot)) << "slot " << slot << " is faded";
  for (int y : {230, 270, 310})
    EXPECT_GT(listRowContrast(shot, 0, y), 1.5 * listRowContrast(shot, 1, y)) << "a program at y " << y;
  EXPECT_EQ(labelText(lbPage), "GIG (SLOT 1)");
}

}  // namespace
}  // namespace kelvo::test
