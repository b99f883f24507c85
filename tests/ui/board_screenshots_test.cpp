// What the musician sees of program mode, in the skin this test is built
// for (KELVO_TEST_SKIN): the board view with four real pedals (on, a clone
// sharing its plug-in and off, off, on) and the edit view of the first,
// with its neighbouring programs and the other pedals faded. Both kept
// under build/artefacts/ui and checked by region.
#include <gtest/gtest.h>

#include <string>

#include "host/storage/user_programs.h"
#include "tests/ui/program_mode_fixture.h"
#include "tests/ui/screen_shot.h"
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

using KELVO_SHOT_SUITE = BoardPageTest;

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
