// How LADSPA port hints become a 0.0..1.0 parameter and a display text.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/linfxrunner/control_range.h"

namespace linfx {
namespace {

// Checks how LADSPA port hints become a sweep. ControlRange::fromHint takes a hint and a sample
// rate and yields bounds and a default, toPort maps a 0..1 parameter to a port value, and
// toParameter maps it back. display makes its text from a port value, so a parameter has to pass
// through toPort first. The tests cover the derived numbers, the ends of the sweep, the round trip
// and the text.
constexpr LADSPA_PortRangeHintDescriptor kBounded = LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE;

TEST(ControlRange, HintsGiveBoundsDefaultsAndTheSweep) {
  struct Case {
    const char* what;
    LADSPA_PortRangeHint hint;
    float lower, upper, defaultValue;
    float atQuarter, atHalf;  // port values at parameter 0.25 and 0.5
    const char* shownDefault;
  };
  // Logarithmic sweeps go by equal ratios: 20..20000 spans a factor of 1000, so a quarter gives 20
  // * 1000^0.25 = 112.468. An integer port rounds: a quarter of 0..3 is 0.75 and becomes 1.
  const std::vector<Case> cases = {
      {"linear with a fixed default", {kBounded | LADSPA_HINT_DEFAULT_1, 0, 5}, 0, 5, 1, 1.25f, 2.5f, "1.00"},
      {"symmetric dB range", {kBounded | LADSPA_HINT_DEFAULT_0, -70, 70}, -70, 70, 0, -35, 0, "0.0"},
      {"default high", {kBounded | LADSPA_HINT_DEFAULT_HIGH, 0, 100}, 0, 100, 75, 25, 50, "75.0"},
      {"logarithmic middle", {kBounded | LADSPA_HINT_LOGARITHMIC | LADSPA_HINT_DEFAULT_MIDDLE, 20, 20000}, 20,
       20000, 632.456f, 112.468f, 632.456f, "632"},
      {"logarithmic low", {kBounded | LADSPA_HINT_LOGARITHMIC | LADSPA_HINT_DEFAULT_LOW, 1, 10000}, 1, 10000, 10,
       10, 100, "10.0"},
      // A gain with no upper bound, logarithmic from zero: 0..10, sweeping
      // from -60 dB below the top.
      {"unbounded logarithmic gain", {LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_LOGARITHMIC | LADSPA_HINT_DEFAULT_1, 0, 0},
       0, 10, 1, 0.0562341f, 0.316228f, "1.00"},
      {"integer", {kBounded | LADSPA_HINT_INTEGER | LADSPA_HINT_DEFAULT_MAXIMUM, 0, 3}, 0, 3, 3, 1, 2, "3"},
      {"toggled", {LADSPA_HINT_TOGGLED | LADSPA_HINT_DEFAULT_1, 0, 0}, 0, 1, 1, 0, 1, "On"},
      {"toggled off", {LADSPA_HINT_TOGGLED | LADSPA_HINT_DEFAULT_0, 0, 0}, 0, 1, 0, 0, 1, "Off"},
      {"fraction of the sample rate",
       {kBounded | LADSPA_HINT_SAMPLE_RATE | LADSPA_HINT_LOGARITHMIC | LADSPA_HINT_DEFAULT_MINIMUM, 0.0001f, 0.5f},
       4.8f, 24000, 4.8f, 40.3632f, 339.411f, "4.80 Hz"},
      {"no hints at all", {0, 0, 0}, 0, 10, 0, 2.5f, 5, "0.0"},
      {"upper bound only", {LADSPA_HINT_BOUNDED_ABOVE | LADSPA_HINT_DEFAULT_MAXIMUM, 0, -6}, -7, -6, -6, -6.75f,
       -6.5f, "-6.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rate matters for the sample rate hint, whose bounds are fractions of it: 0.0001 * 48000
    // = 4.8 and 0.5 * 48000 = 24000.
    ControlRange range = ControlRange::fromHint(c.hint, 48000);
    EXPECT_NEAR(range.lower, c.lower, 1e-3);
    EXPECT_NEAR(range.upper, c.upper, 1e-3);
    EXPECT_NEAR(range.defaultValue, c.defaultValue, 1e-3 * std::max(1.0f, c.defaultValue));
    // The unbounded gain sweeps up from 0.01, yet parameter 0 has to give 0 itself: 0.01 would
    // miss this tolerance.
    EXPECT_NEAR(range.toPort(0.0), c.lower, 1e-3);
    EXPECT_NEAR(range.toPort(0.25), c.atQuarter, 1e-3 * std::max(1.0f, std::fabs(c.atQuarter)));
    EXPECT_NEAR(range.toPort(0.5), c.atHalf, 1e-3 * std::max(1.0f, std::fabs(c.atHalf)));
    EXPECT_NEAR(range.toPort(1.0), c.upper, 1e-3 * std::max(1.0f, c.upper));
    EXPECT_EQ(range.display(range.defaultValue), c.shownDefault);
    // A default sits where the host will read it back from.
    EXPECT_NEAR(range.toPort(range.toParameter(range.defaultValue)), range.defaultValue,
                1e-3 * std::max(1.0f, std::fabs(range.defaultValue)));
  }
}

TEST(ControlRange, ParametersOutsideTheSweepAreHeldAtTheEnds) {
  // Without the hold at the ends, -0.5 would run on to -48 and 7.0 to 312, and port value 100
  // would read back as about 2.58.
  ControlRange range = ControlRange::fromHint({kBounded, -24, 24}, 48000);
  EXPECT_EQ(range.toPort(-0.5), -24.0f);
  EXPECT_EQ(range.toPort(7.0), 24.0f);
  EXPECT_EQ(range.toParameter(100.0f), 1.0);
}

TEST(ControlRange, SweepOfAContinuousRangeComesBackToTheSameParameter) {
  // Integer and toggled ports are left out because rounding loses the parameter: on 0..3, 0.25
  // becomes 1, which lies at a third of the sweep.
  for (LADSPA_PortRangeHintDescriptor kind : {kBounded, kBounded | LADSPA_HINT_LOGARITHMIC}) {
    ControlRange range = ControlRange::fromHint({kind, 20, 20000}, 48000);
    for (double p : {0.0, 0.1, 0.37, 0.5, 0.9, 1.0}) EXPECT_NEAR(range.toParameter(range.toPort(p)), p, 1e-5) << kind;
  }
}

TEST(ControlRange, DisplayShowsEachHundredthStepOfTheParameter) {
  struct Case {
    LADSPA_PortRangeHint hint;
    double parameter;
    const char* shown;
  };
  // The decimals depend on the range as well as the value: zero reads 0.00 on -1..1 here but 0.0
  // on -70..70 in the first test. The integer row rounds 1 + 0.51 * 15 = 8.65 to 9.
  const std::vector<Case> cases = {
      {{kBounded, 0, 1}, 0.37, "0.37"},
      {{kBounded, 0, 2000}, 0.05, "100"},
      {{kBounded, -70, 10}, 0.0, "-70.0"},
      {{kBounded, -1, 1}, 0.5, "0.00"},  // never "-0.00"
      {{kBounded | LADSPA_HINT_LOGARITHMIC, 0.001f, 1}, 0.0, "0.001"},
      {{kBounded | LADSPA_HINT_INTEGER, 1, 16}, 0.51, "9"},
  };
  for (const Case& c : cases) {
    ControlRange range = ControlRange::fromHint(c.hint, 48000);
    EXPECT_EQ(range.display(range.toPort(c.parameter)), c.shown) << c.hint.LowerBound << ".." << c.hint.UpperBound;
  }
}

}  // namespace
}  // namespace linfx
