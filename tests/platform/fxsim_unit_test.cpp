// The parts of kelvo-fx-sim that need no process: its descriptions, its
// chunks and its reading of Windows paths.
#include <gtest/gtest.h>

#include "platform/fxsim/plugin_description.h"
#include "platform/fxsim/sim_plugin.h"
#include "tests/platform/fxsim_fixture.h"

namespace kelvo::test {
namespace {

// Checks the chunk text in both directions without a process. Values are written as millionths, so
// 0.25 becomes 250000, and the five dots after the semicolon are the requested padding, which
// reading ignores.
TEST(FxSimChunk, ValuesSurviveTheChunkAndForeignTextIsRefused) {
  const std::vector<double> values = {0.0, 0.25, 1.0};
  std::string chunk = fxsim::SimPlugin::chunkFor(values, 5);
  EXPECT_EQ(chunk, "fxsim-chunk v=0,250000,1000000;.....");
  EXPECT_EQ(fxsim::SimPlugin::valuesOf(chunk, 3), values);
  // In order: no text, no values, no closing semicolon, an empty field, a field that is not a
  // number, and a well-formed chunk with two values where three are expected.
  for (const char* bad : {"", "fxsim-chunk v=", "fxsim-chunk v=1,2,3", "fxsim-chunk v=1,,3;", "fxsim-chunk v=1,x,3;",
                          "fxsim-chunk v=1,2;"})
    EXPECT_FALSE(fxsim::SimPlugin::valuesOf(bad, 3).has_value()) << bad;
}

TEST(FxSimDescription, BadDescriptionsAreRefusedWithAReason) {
  struct Case {
    const char* text;
    const char* reason;
  };
  // Each reason is only a part of the message, so the wording around it may change. The
  // gain_parameter row is out of range because that description has no parameters for index 0 to
  // point at.
  for (const Case& c : std::vector<Case>{{"", "not a JSON object"},
                                         {"[1, 2]", "not a JSON object"},
                                         {R"({"name": 5})", "\"name\" has the wrong type"},
                                         {R"({"inputs": 3})", "\"inputs\" is out of range"},
                                         {R"({"parameters": [{"format": "dial"}]})", "unknown format"},
                                         {R"({"parameters": [{"format": "choice"}]})", "a choice without choices"},
                                         {R"({"gain_parameter": 0})", "\"gain_parameter\" is out of range"},
                                         {R"({"editor": {"width": 10}})", "needs a width and a height"},
                                         {R"({"editor": {"width": 1, "height": 1, "color": "blue"}})", "#rrggbb"},
                                         {R"({"faults": {"delay_methods": ["12"]}})", "not a method number"},
                                         {R"({"faults": {"unanswered": [{"param": 3}]}})", "needs a method"}}) {
    fxsim::PluginDescription d;
    std::string error;
    EXPECT_FALSE(fxsim::parsePluginDescription(c.text, d, error)) << c.text;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << " gave " << error;
  }
  fxsim::PluginDescription d;
  std::string error;
  ASSERT_TRUE(fxsim::parsePluginDescription(kSimGain, d, error)) << error;
  EXPECT_EQ(d.parameters.size(), 3u);
  // The second program holds one value for three parameters. This is allowed, and applying it
  // leaves the other two alone.
  EXPECT_EQ(d.programs[1].values, std::vector<double>{0.75});
}

TEST(FxSimDescription, WindowsPathsNameFilesInTheWineDrive) {
  struct Case {
    const char* given;
    const char* file;
  };
  // Drive c maps to drive_c and z to the root of the file system; D goes through dosdevices with
  // its letter in lower case. A Linux path, or a drive without a slash after it, comes back
  // unchanged.
  for (const Case& c : std::vector<Case>{{"c:\\Program Files\\VstPlugins\\a.dll", "/p/drive_c/Program Files/VstPlugins/a.dll"},
                                         {"C:/VstPlugins/b.dll", "/p/drive_c/VstPlugins/b.dll"},
                                         {"z:\\tmp\\c.dll", "/tmp/c.dll"},
                                         {"D:\\d.dll", "/p/dosdevices/d:/d.dll"},
                                         {"/home/u/e.dll", "/home/u/e.dll"},
                                         {"c:", "c:"}})
    EXPECT_EQ(fxsim::linuxPathOf(c.given, "/p"), c.file) << c.given;
}

}  // namespace
}  // namespace kelvo::test
