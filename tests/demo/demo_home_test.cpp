// The demo's data folder read back by the host's own readers: the host
// opens on the first board, each board file holds four different effects,
// every plug-in's programs come back as written (the expression pedal's
// assignment with them), and the effects database names the pedals. Tables
// with slips in them are refused with the reason.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <set>

#include "host/core/globals.h"
#include "host/pedals/pedal.h"
#include "host/plugins/content_scans.h"
#include "host/plugins/effects_db.h"
#include "host/storage/global_settings.h"
#include "host/storage/user_programs.h"
#include "host/storage/xml_nodes.h"
#include "platform/demo/demo_home.h"
#include "platform/linfxrunner/ladspa_plugin.h"
#include "tests/storage/board_test_chain.h"
#include "tests/support/temp_home.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;
using kelvo::demo::DemoBoard;
using kelvo::demo::DemoEffect;
using kelvo::demo::demoBoards;
using kelvo::demo::kLadspaFolder;
using kelvo::xml::attribute;
using kelvo::xml::named;

// Writes the demo's data folder into a temporary home and reads it back through the host's own
// loaders, with the demo tables serving as both the source and the expected values. The fixture
// writes the folder and points the host at it before each of its tests. The helpers compare one
// board's slots, or one stored port value, with the table. The last test does without the fixture,
// because it expects the writing to fail and needs an untouched home for each faulty table. The
// deleter here lets a parsed document be freed even when an assertion leaves the test early.
struct XmlDocFree {
  void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
using Document = std::unique_ptr<xmlDoc, XmlDocFree>;

std::string pluginPath(const DemoEffect& effect) { return kelvo::demo::demoPluginPath(kLadspaFolder, effect.plugin); }

// Takes direct children only, in document order, and passes over other nodes such as the
// whitespace between elements. The pointers belong to the document and must not outlive it.
std::vector<xmlNodePtr> slotsOf(xmlNodePtr board) {
  std::vector<xmlNodePtr> slots;
  for (xmlNodePtr child = board->children; child != nullptr; child = child->next)
    if (named(child, "Slot")) slots.push_back(child);
  return slots;
}

// A missing attribute reads as "(none)", so it cannot pass for an empty one: an empty slot must
// carry effect="" and not leave it out.
std::string text(xmlNodePtr node, const char* name) { return attribute(node, name).value_or("(none)"); }

// A board's slots as the host reads them: the effects from slot 0 on, each
// switched on with its first program (a user program, id 0), slot 0 on
// the guitar, every other slot empty.
void expectBoardSlots(xmlNodePtr board, const DemoBoard& demo) {
  const std::vector<xmlNodePtr> slots = slotsOf(board);
  // A failed assertion here leaves only this helper; the calling test carries on.
  ASSERT_EQ(slots.size(), static_cast<std::size_t>(kelvo::demo::kDemoSlots)) << demo.name;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    // With four effects, slots 0 to 3 are filled. From slot 4 on, the effect is empty and
    // prog_type and source are "0", but active is still "1".
    const bool filled = i < demo.slots.size();
    EXPECT_EQ(text(slots[i], "index"), std::to_string(i)) << demo.name;
    EXPECT_EQ(text(slots[i], "effect"), filled ? pluginPath(demo.slots[i]) : "") << demo.name << " slot " << i;
    EXPECT_EQ(text(slots[i], "prog_type"), filled ? "1" : "0") << demo.name << " slot " << i;
    EXPECT_EQ(text(slots[i], "prog_index"), "0") << demo.name << " slot " << i;
    EXPECT_EQ(text(slots[i], "active"), "1") << demo.name << " slot " << i;
    EXPECT_EQ(text(slots[i], "source"), filled && i == 0 ? "1" : "0") << demo.name << " slot " << i;
  }
}

class DemoHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // If the folder cannot be written, the failure in SetUp keeps the test body from running on a
    // half-made home.
    ASSERT_TRUE(kelvo::demo::writeDemoHome(home.home(), demoBoards(), kLadspaFolder, error)) << error;
    // loadConfig and the other readers take no folder argument, so the host's paths have to be set
    // before any of them is called.
    setHostPaths(home.home());
  }
  TempHome home;  // with the installation: the system database is there
};

TEST_F(DemoHomeTest, TheHostOpensOnTheFirstBoardAt48kHzRestartingCrashedPlugins) {
  loadConfig();
  EXPECT_EQ(globalSettings.restartCrashedPlugins, 1);
  ASSERT_NE(globalBoardNode, nullptr);
  EXPECT_EQ(text(globalBoardNode, "name"), demoBoards().front().name);
  EXPECT_EQ(text(globalBoardNode, "edited"), "0") << "the board would start as changed";
  expectBoardSlots(globalBoardNode, demoBoards().front());
  EXPECT_EQ(globalSampleRateHz(), kelvo::demo::kDemoSampleRate);
  // Comes after the last use of globalBoardNode, which belongs to the loaded settings.
  freeGlobalSettings();

  struct stat info {};
  ASSERT_EQ(stat((APP_PREFIX + "/global.xml").c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also holds, leaving the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the settings file is the owner's only";
}

TEST_F(DemoHomeTest, EachBoardIsABoardFileOfFourDifferentEffects) {
  std::vector<std::string> names;
  for (const DemoBoard& demo : demoBoards()) {
    names.push_back(demo.name);
    Document doc(xmlReadFile((BOARDS_PATH + "/" + demo.name + ".brd").c_str(), nullptr, XML_PARSE_NONET));
    ASSERT_TRUE(doc) << demo.name;
    xmlNodePtr board = xmlDocGetRootElement(doc.get());
    ASSERT_TRUE(named(board, "Board")) << demo.name;
    EXPECT_EQ(text(board, "name"), demo.name);
    expectBoardSlots(board, demo);
    // The set drops repeats, so a board that used one plug-in twice among its four slots would
    // count 3 and fail.
    std::set<std::string> plugins;
    for (const DemoEffect& effect : demo.slots) plugins.insert(effect.plugin);
    EXPECT_EQ(plugins.size(), 4u) << demo.name;
  }
  updateAvailBoards();  // the board list of LOAD BOARD
  // The host's list is compared in order and in full, so the table's names are sorted first; an
  // extra or missing board file fails too.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(availBoardsList, names);
}

// Ports in their own units after the trip through the parameter text: as
// close as the three decimals allow.
void expectPortValue(const linfx::ControlPort& port, float stored, float wanted, const std::string& where) {
  // The tolerance is a little over a thousandth of the range: for -70 to 70 it is 140 * 0.0011 =
  // 0.154. Logarithmic ports get ten times that, because one step of the stored value covers far
  // more near their upper end. The floor of 0.0001 keeps very narrow ranges from demanding more
  // than a float can give.
  const float step = std::max((port.range.upper - port.range.lower) * 0.0011f, 1e-4f) * (port.range.logarithmic ? 10.0f : 1.0f);
  EXPECT_NEAR(port.range.toPort(stored), wanted, step) << where << " " << port.name;
}

TEST_F(DemoHomeTest, EveryPlugInsProgramsComeBackAsWrittenWithTheExpressionPedal) {
  for (const DemoBoard& demo : demoBoards()) {
    bool pedalAssigned = false;
    for (const DemoEffect& effect : demo.slots) {
      std::string error;
      // The plug-in itself is opened because the stored values carry no port names here: value i
      // belongs to control port i, and only the plug-in knows that order.
      std::unique_ptr<linfx::HostedPlugin> plugin = kelvo::demo::openDemoPlugin(pluginPath(effect), error);
      ASSERT_TRUE(plugin) << effect.plugin << ": " << error;
      const std::vector<linfx::ControlPort>& ports = plugin->controls();

      TestPedal pedal(kelvo::demo::demoPluginFileName(pluginPath(effect)));
      // The number of parameters is set before the file is read, one for each control port.
      pedal.setParams(static_cast<int>(ports.size()));
      // -1 does not mean that nothing was loaded: the next line finds both programs in place.
      EXPECT_EQ(userProgramFileOpen(&pedal.pedal), -1) << effect.plugin;
      ASSERT_EQ(pedal.programCount, 2) << effect.plugin;
      // The boards refer to a program by id 0, so that id must lead to the first program in the
      // list.
      EXPECT_EQ(pedalGetUserProgramListIndexFromID(&pedal.pedal, 0), 0) << "the boards' program of " << effect.plugin;

      for (std::size_t n = 0; n < effect.programs.size(); ++n) {
        const UserProgram* stored = pedal.programs[n];
        ASSERT_NE(stored, nullptr) << effect.plugin;
        EXPECT_STREQ(stored->name, effect.programs[n].name.c_str());
        const std::string where = effect.plugin + " " + effect.programs[n].name;
        for (const kelvo::demo::PortValue& v : effect.programs[n].values) {
          auto port = std::find_if(ports.begin(), ports.end(), [&](const linfx::ControlPort& p) { return p.name == v.port; });
          ASSERT_NE(port, ports.end()) << where << " " << v.port;
          // The table names its ports, so the position of the port found by name picks the stored
          // value to compare.
          expectPortValue(*port, stored->values[port - ports.begin()].value, v.value, where);
        }
        for (std::size_t i = 0; i < ports.size(); ++i) {
          const PedalParam& param = stored->values[i];
          // An effect without a pedal entry matches no port, and then every parameter must have
          // controller 0. With one, only the named port may carry the controller.
          const bool assigned = effect.pedal && ports[i].name == effect.pedal->port;
          EXPECT_EQ(param.controller, assigned ? effect.pedal->controller : 0) << where << " " << ports[i].name;
          if (!assigned) continue;
          pedalAssigned = true;
          // The two ends are stored in the same form as the values, so they go through the same
          // conversion: heel is the minimum and toe the maximum.
          expectPortValue(ports[i], param.minValue, effect.pedal->heel, where + " heel");
          expectPortValue(ports[i], param.maxValue, effect.pedal->toe, where + " toe");
          EXPECT_EQ(param.pedMin, 0) << where;
          EXPECT_EQ(param.pedMax, 127) << where;
        }
      }
    }
    // The flag starts anew for each board, so one effect with a pedal is enough, but every board
    // needs its own.
    EXPECT_TRUE(pedalAssigned) << "no expression pedal on board " << demo.name;
  }
}

TEST_F(DemoHomeTest, TheEffectsDatabaseNamesThePedalsInEverySkinsStyle) {
  // The database has to be open before the lookups below, and it is closed after the last of them.
  dB_Open();
  ASSERT_NE(effectsDB, nullptr);
  for (const DemoBoard& demo : demoBoards()) {
    for (const DemoEffect& effect : demo.slots) {
      std::string error;
      std::unique_ptr<linfx::HostedPlugin> plugin = kelvo::demo::openDemoPlugin(pluginPath(effect), error);
      ASSERT_TRUE(plugin) << error;
      const std::string name = plugin->name();
      EXPECT_EQ(dB_Get_Effect_Name(pluginPath(effect)), name);
      // The way back from name to path: it fails if the name leads to some other plug-in's entry.
      EXPECT_EQ(dB_Get_Effect_Binary(name), pluginPath(effect)) << "the effect list's choice of " << name;
      EXPECT_EQ(dB_Get_Effect_Category(pluginPath(effect)), effect.category);
      EXPECT_EQ(dB_Get_Effect_Pedal_Style(pluginPath(effect)), effect.pedalStyle);
      // Each skin folder is checked, so a pedal style drawn for only some of the skins fails here.
      for (const auto& skin : fs::directory_iterator(HOST_PREFIX + "/skins"))
        EXPECT_TRUE(fs::exists(skin.path() / "Pedals" / (effect.pedalStyle + ".png"))) << skin.path() << " " << effect.pedalStyle;
    }
  }
  dB_Close();
}

TEST(DemoHome, TablesWithSlipsAreRefusedWithTheReason) {
  // A correct effect to start from. Each copy below changes one thing, so the reason reported can
  // be traced to that slip.
  const DemoEffect gain{"amp_1181.so", "Utility", "Default", {{"LOUD", {{"Amps gain (dB)", 6.0f}}}}, std::nullopt};
  struct Case {
    const char* what;
    DemoEffect effect;
    std::string reason;
  };
  DemoEffect missing = gain, port = gain, range = gain, name = gain, pedal = gain;
  missing.plugin = "no_such_plugin.so";
  port.programs[0].values[0].port = "Volume";
  range.programs[0].values[0].value = 90.0f;
  name.programs[0].name = "MUCH TOO LOUD";
  pedal.pedal = kelvo::demo::PedalAssignment{"Amps gain (dB)", 5, 0.0f, 10.0f};
  const Case cases[] = {
      {"a plug-in that is not installed", missing, "no_such_plugin.so"},
      {"a port the plug-in lacks", port, "has no control port \"Volume\""},
      {"a value beyond the port's range", range, "\"Amps gain (dB)\" 90.000 is outside -70.000 to 70.000"},
      {"a name the name input could not hold", name, "\"MUCH TOO LOUD\" is not 1 to 10 characters"},
      {"an expression pedal the board lacks", pedal, "expression pedal 5 does not exist"},
  };
  for (const Case& c : cases) {
    // A new home for each case, so that a settings file found below can only come from this
    // attempt.
    TempHome home(false);
    std::string error;
    EXPECT_FALSE(kelvo::demo::writeDemoHome(home.home(), {{"SLIPS", {c.effect}}}, kLadspaFolder, error)) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    EXPECT_FALSE(fs::exists(home.appPrefix() + "/global.xml")) << c.what << ": no working board is left behind";
  }
}

}  // namespace
}  // namespace kelvo::test
