/*
 * Holds two ready-made effect boards as constant data and hands them out as one shared list. Each
 * board is a name and four plugins, and each plugin has two named sets of control values to choose
 * between. One plugin per board also ties its depth control to an expression pedal. Controls are
 * named by text, so the compiler cannot catch a misspelt one.
 */
#include "platform/demo/demo_boards.h"

namespace kelvo::demo {

namespace {

// A drive that is heard at once when it goes off: louder and full of
// harmonics when on. Then a chorus the first expression pedal deepens, an
// echo and a reverb.
DemoBoard driveBoard() {
  // The braces fill fields by position, so the order within an entry matters. The gains of the
  // first plugin add up to +2 dB for CRUNCH (12 - 10) and +5 dB for FUZZ (20 - 15). DOTTED pairs
  // 375 ms with 500 ms, a dotted eighth against a quarter note at 120 beats per minute.
  return {"DEMO",
          {{"tap_sigmoid.so", "Distortion", "Red House",
            {{"CRUNCH", {{"Pre Gain [dB]", 12.0f}, {"Post Gain [dB]", -10.0f}}},
             {"FUZZ", {{"Pre Gain [dB]", 20.0f}, {"Post Gain [dB]", -15.0f}}}},
            std::nullopt},
           {"tap_chorusflanger.so", "Modulation", "Blue Skies",
            {{"CHORUS",
              {{"Frequency [Hz]", 0.8f}, {"Depth [%]", 60.0f}, {"Delay [ms]", 18.0f}, {"Wet Level [dB]", -3.0f}}},
             {"FLANGER",
              {{"Frequency [Hz]", 0.2f}, {"L/R Phase Shift [deg]", 45.0f}, {"Depth [%]", 90.0f},
               {"Delay [ms]", 3.0f}}}},
            PedalAssignment{"Depth [%]", 1, 0.0f, 100.0f}},
           {"tap_echo.so", "Delay", "Orange Crush",
            {{"SLAPBACK",
              {{"L Delay [ms]", 110.0f}, {"R/Haas Delay [ms]", 130.0f}, {"L Echo Level [dB]", -6.0f},
               {"R Echo Level [dB]", -6.0f}}},
             {"DOTTED",
              {{"L Delay [ms]", 375.0f}, {"L Feedback [%]", 35.0f}, {"R/Haas Delay [ms]", 500.0f},
               {"R/Haas Feedback [%]", 35.0f}, {"L Echo Level [dB]", -8.0f}, {"R Echo Level [dB]", -8.0f}}}},
            std::nullopt},
           {"tap_reverb.so", "Reverb", "Steel Rain",
            {{"ROOM", {{"Decay [ms]", 1200.0f}, {"Wet Level [dB]", -14.0f}}},
             {"HALL", {{"Decay [ms]", 3500.0f}, {"Wet Level [dB]", -10.0f}, {"Reverb Type", 3.0f}}}},
            std::nullopt}}};
}

// The board to switch to: guitarix's valve amplifier (LV2), a tremolo whose
// depth the pedal sets, tape echoes and guitarix's zita reverb (LV2).
DemoBoard ambientBoard() {
  // Entries starting with lv2: name a plugin by its URI, the others by library file. Tape delay
  // times follow from distance over speed: TAPE puts its taps at 1 / 2.5 = 0.4 s and 0.8 s, SHORT
  // at 1 / 8 = 0.125 s, 0.25 s and 0.375 s, each tap quieter than the one before.
  return {"AMBIENT",
          {{"lv2:http://guitarix.sourceforge.net/plugins/gx_amp#GUITARIX", "Amplifier", "Orange Crush",
            {{"CRUNCH", {{"PreGain", 6.0f}, {"Distortion", 40.0f}, {"Drive", 0.4f}, {"MasterGain", -1.0f}}},
             {"LEAD", {{"PreGain", 12.0f}, {"Distortion", 70.0f}, {"Drive", 0.6f}, {"MasterGain", -4.0f}}}},
            std::nullopt},
           {"tap_tremolo.so", "Modulation", "Steel Rain",
            {{"SLOW", {{"Frequency [Hz]", 3.0f}, {"Depth [%]", 50.0f}}},
             {"FAST", {{"Frequency [Hz]", 7.0f}, {"Depth [%]", 70.0f}}}},
            PedalAssignment{"Depth [%]", 1, 0.0f, 100.0f}},
           {"tape_delay_1211.so", "Delay", "Blue Skies",
            {{"TAPE",
              {{"Tape speed (inches/sec, 1=normal)", 2.5f}, {"Dry level (dB)", 0.0f},
               {"Tap 1 distance (inches)", 1.0f}, {"Tap 1 level (dB)", -6.0f}, {"Tap 2 distance (inches)", 2.0f},
               {"Tap 2 level (dB)", -12.0f}}},
             {"SHORT",
              {{"Tape speed (inches/sec, 1=normal)", 8.0f}, {"Dry level (dB)", 0.0f},
               {"Tap 1 distance (inches)", 1.0f}, {"Tap 1 level (dB)", -4.0f}, {"Tap 2 distance (inches)", 2.0f},
               {"Tap 2 level (dB)", -10.0f}, {"Tap 3 distance (inches)", 3.0f}, {"Tap 3 level (dB)", -16.0f}}}},
            std::nullopt},
           {"lv2:http://guitarix.sourceforge.net/plugins/gx_zita_rev1_stereo#_zita_rev1_stereo", "Reverb", "Red House",
            {{"HALL", {{"MID_RT60", 3.0f}, {"LOW_RT60", 3.5f}, {"DRY_WET_MIX", -0.4f}}},
             {"CAVE", {{"MID_RT60", 4.0f}, {"LOW_RT60", 5.0f}, {"DRY_WET_MIX", 0.0f}}}},
            std::nullopt}}};
}

}  // namespace

const std::vector<DemoBoard>& demoBoards() {
  // Built on the first call, once even if several threads call together, and kept until the
  // program exits, so callers may hold the reference. The drive board stays at index 0 and the
  // ambient one at 1.
  static const std::vector<DemoBoard> boards = {driveBoard(), ambientBoard()};
  return boards;
}

}  // namespace kelvo::demo
