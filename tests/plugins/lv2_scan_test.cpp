// The LV2 content scan against Debian's installed plug-ins and bundles the
// tests write: rows entered with name, vendor, category and pedal skin;
// faulty bundles left out with their reason and nothing of them entered;
// what the user changed kept across scans; a scan only when a bundle
// changed; orphaned LV2 rows removed.
#include <gtest/gtest.h>
#include <utime.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "host/core/globals.h"
#include "host/plugins/effects_db.h"
#include "host/plugins/lv2_scan.h"
#include "tests/support/temp_home.h"

namespace fs = std::filesystem;

namespace kelvo::test {
namespace {

constexpr const char* kBalance = "lv2:http://gareus.org/oss/lv2/balance";

// A plug-in description with one audio output, in a bundle of its own.
void writeBundle(const std::string& folder, const std::string& uri, const std::string& extra) {
  fs::create_directories(folder);
  std::ofstream(folder + "/manifest.ttl") << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                             "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                             "<" << uri << "> a lv2:Plugin ; rdfs:seeAlso <plugin.ttl> .\n";
  std::ofstream(folder + "/plugin.ttl") << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                           "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                                           "<" << uri << "> a lv2:ReverbPlugin ; doap:name \"Test " << uri
                                        << "\" ; lv2:binary <plugin.so> ; " << extra
                                        << " lv2:port [ a lv2:AudioPort, lv2:OutputPort ; lv2:index 0 ; "
                                           "lv2:symbol \"out\" ; lv2:name \"Out\" ] .\n";
}

void setMtime(const std::string& path, long seconds) {
  utimbuf times{seconds, seconds};
  utime(path.c_str(), &times);
}

class Lv2Scan : public testing::Test {
 protected:
  void SetUp() override {
    setHostPaths(home_.home());
    fs::create_directories(APP_PREFIX);
    dB_Open();
    ASSERT_NE(effectsDB, nullptr);
  }
  void TearDown() override {
    dB_Close();
    unsetenv("LV2_PATH");
  }
  int rows() const { return dbQueryCounter(effectsDB, "SELECT COUNT(Name) AS 'counter' FROM effects"); }
  // Only the bundles of `folder` (and the data folder's), not the system's
  // plug-ins; LV2's core bundle gives the plug-in classes their names.
  void searchOnly(const std::string& folder) {
    fs::create_directories(folder);
    fs::create_directory_symlink("/usr/lib/lv2/core.lv2", folder + "/core.lv2");
    setenv("LV2_PATH", folder.c_str(), 1);
  }

  TempHome home_;
};

TEST_F(Lv2Scan, EntersTheInstalledPlugInsWithVendorCategoryAndAPedalSkinByClass) {
  updateAvailLv2Effects();
  struct Row {
    std::string bin, name, vendor, category, style;
  };
  const std::vector<Row> expected = {
      {"lv2:http://guitarix.sourceforge.net/plugins/gx_amp#GUITARIX", "GxAmplifier-X", "Guitarix team",
       "Simulator Plugin", "Red House"},
      {"lv2:https://github.com/michaelwillis/dragonfly-reverb", "Dragonfly Hall Reverb",
       "Michael Willis and Rob vd Berg", "Reverb Plugin", "Steel Rain"},
      {"lv2:http://drobilla.net/plugins/mda/EPiano", "MDA ePiano", "David Robillard", "Instrument Plugin",
       "Blue Skies"},
      {kBalance, "Stereo Balance Control", "Robin Gareus", "Spatial Plugin", "Default"},
  };
  for (const Row& r : expected) {
    SCOPED_TRACE(r.bin);
    EXPECT_EQ(dB_Get_Effect_Name(r.bin), r.name);
    EXPECT_EQ(dB_Get_Effect_Vendor(r.bin), r.vendor);
    EXPECT_EQ(dB_Get_Effect_Category(r.bin), r.category);
    EXPECT_EQ(dB_Get_Effect_Pedal_Style(r.bin), r.style);
    // What the effect lists look up when the user picks it.
    EXPECT_EQ(dB_Get_Effect_Binary(r.name), r.bin);
  }
  // Debian's packages hold a few hundred; a plug-in without audio output
  // (a MIDI filter) is not offered.
  EXPECT_GT(rows(), 250);
  EXPECT_EQ(dB_Get_Effect_Name("lv2:http://gareus.org/oss/lv2/midifilter#channelfilter"), std::nullopt);
}

TEST_F(Lv2Scan, LeavesOutFaultyBundlesWithTheirReasonAndKeepsWhatTheUserChanged) {
  const std::string plugins = home_.path("lv2");
  writeBundle(plugins + "/good.lv2", "urn:kelvo:test:good", "");
  writeBundle(plugins + "/magic.lv2", "urn:kelvo:test:magic", "lv2:requiredFeature <urn:kelvo:test:feature> ;");
  // Data that stops half-way.
  fs::create_directories(plugins + "/cut.lv2");
  std::ofstream(plugins + "/cut.lv2/manifest.ttl") << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                                      "<urn:kelvo:test:cut> a lv2:Plugin ; lv2:binary <x.so> ;\n";
  searchOnly(plugins);

  testing::internal::CaptureStdout();
  updateAvailLv2Effects();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(dB_Get_Effect_Name("lv2:urn:kelvo:test:good"), "Test urn:kelvo:test:good");
  EXPECT_EQ(dB_Get_Effect_Pedal_Style("lv2:urn:kelvo:test:good"), "Steel Rain");
  EXPECT_EQ(dB_Get_Effect_Name("lv2:urn:kelvo:test:magic"), std::nullopt);
  EXPECT_EQ(dB_Get_Effect_Name("lv2:urn:kelvo:test:cut"), std::nullopt);
  EXPECT_NE(printed.find("Test urn:kelvo:test:magic <urn:kelvo:test:magic> left out: it requires the feature "
                         "<urn:kelvo:test:feature>"),
            std::string::npos)
      << printed;
  EXPECT_EQ(rows(), 1);

  // The user's pedal skin and picture stay through a rescan after a change.
  const unsigned char png[] = {1, 2, 3};
  dB_Set_Effect_Pedal_Style("lv2:urn:kelvo:test:good", "Blue Skies");
  dB_Update_Effect_Screenshot("lv2:urn:kelvo:test:good", png, sizeof png);
  writeBundle(plugins + "/second.lv2", "urn:kelvo:test:second", "");
  updateAvailLv2Effects();
  EXPECT_EQ(dB_Get_Effect_Pedal_Style("lv2:urn:kelvo:test:good"), "Blue Skies");
  EXPECT_EQ(dbQueryCounter(effectsDB, "SELECT length(Screenshot) AS 'counter' FROM effects WHERE Bin=?",
                           {"lv2:urn:kelvo:test:good"}),
            3);
  EXPECT_EQ(rows(), 2);

  // A bundle that went takes its row with it.
  fs::remove_all(plugins + "/second.lv2");
  updateAvailLv2Effects();
  EXPECT_EQ(dB_Get_Effect_Name("lv2:urn:kelvo:test:second"), std::nullopt);
  EXPECT_EQ(rows(), 1);
}

TEST_F(Lv2Scan, ScansOnlyWhenABundleChangedAndNeverTouchesOtherRows) {
  const std::string plugins = home_.path("lv2");
  writeBundle(plugins + "/good.lv2", "urn:kelvo:test:good", "");
  setMtime(plugins + "/good.lv2/plugin.ttl", 1000000000);
  searchOnly(plugins);
  EffectInstallRecord windows;
  windows.name = "Test urn:kelvo:test:good";  // the same name as the LV2 plug-in's
  windows.path = "c:/Program Files/Vst/Good.dll";
  ASSERT_TRUE(dB_Install_Effect(windows, std::nullopt, "Default", std::nullopt));

  updateAvailLv2Effects();
  EXPECT_EQ(dB_Get_Effect_Name("lv2:urn:kelvo:test:good"), "Test urn:kelvo:test:good (2)");
  EXPECT_EQ(dB_Get_Effect_Name(windows.path), windows.name);

  // Unchanged bundles: no scan, so a row removed by hand stays away...
  dB_Remove_Effect("Test urn:kelvo:test:good (2)");
  updateAvailLv2Effects();
  EXPECT_EQ(dB_Get_Effect_Name("lv2:urn:kelvo:test:good"), std::nullopt);
  // ...until a file of a bundle changes.
  setMtime(plugins + "/good.lv2/plugin.ttl", 1000000100);
  updateAvailLv2Effects();
  EXPECT_EQ(dB_Get_Effect_Name("lv2:urn:kelvo:test:good"), "Test urn:kelvo:test:good (2)");
  EXPECT_EQ(dB_Get_Effect_Name(windows.path), windows.name);
}

TEST_F(Lv2Scan, OrphanRemovalDropsLv2RowsWhosePlugInIsGone) {
  const std::string plugins = home_.path("lv2");
  writeBundle(plugins + "/good.lv2", "urn:kelvo:test:good", "");
  writeBundle(plugins + "/gone.lv2", "urn:kelvo:test:gone", "");
  searchOnly(plugins);
  updateAvailLv2Effects();
  ASSERT_EQ(rows(), 2);
  fs::remove_all(plugins + "/gone.lv2");
  EXPECT_EQ(dB_Remove_Orphan_Effects(), 1);
  EXPECT_EQ(dB_Get_Effect_Name("lv2:urn:kelvo:test:gone"), std::nullopt);
  EXPECT_TRUE(dB_Get_Effect_Name("lv2:urn:kelvo:test:good"));
}

}  // namespace
}  // namespace kelvo::test
