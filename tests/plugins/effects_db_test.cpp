// The effects database and the system database against real files in a
// temporary HOME: every lookup, outside names that would break a statement
// built by pasting, name clashes, bundles, orphans, screenshots and
// databases that cannot be opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "host/core/globals.h"
#include "host/plugins/effects_db.h"
#include "tests/support/temp_home.h"

namespace fs = std::filesystem;

namespace kelvo::test {
namespace {

using Names = std::vector<std::string>;

// Renders a solid red picture entirely in memory, so the screenshot test knows both the size and
// the colour it must read back. Cairo hands the encoded PNG out piece by piece through a write
// callback, and the pieces joined together are the returned bytes.
std::vector<unsigned char> makePng(int width, int height) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::vector<unsigned char> png;
  cairo_surface_write_to_png_stream(
      surface,
      [](void* closure, const unsigned char* data, unsigned int length) {
        // A lambda passed as a C callback cannot capture, so the output vector travels through the
        // closure pointer. The callback may run several times for one picture, so each piece goes
        // at the end.
        auto* out = static_cast<std::vector<unsigned char>*>(closure);
        out->insert(out->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(surface);
  return png;
}

// Builds the smallest useful record. Vendor and category are derived from the name, so a lookup
// that returned the wrong column would show: "Big Amp" gives "Vendor of Big Amp" and "Category of
// Big Amp". The editor flag and the screenshot callback are left for the test that needs them.
EffectInstallRecord plugin(const std::string& name, const std::string& path) {
  EffectInstallRecord r;
  r.name = name;
  r.vendor = "Vendor of " + name;
  r.category = "Category of " + name;
  r.path = path;
  return r;
}

// Gives every test its own home folder and freshly opened databases, since gtest builds a new
// fixture object per test. The handles effectsDB and mainDB are globals, so each test must leave
// them closed for the next one.
class EffectsDb : public testing::Test {
 protected:
  void SetUp() override {
    // The paths come first because the folder, the copied main.db and dB_Open() all depend on
    // them.
    setHostPaths(home_.home());
    fs::create_directories(APP_PREFIX);
    // The test rows replace the main.db the installation ships.
    fs::copy_file(KELVO_MAIN_DB_FIXTURE, HOST_PREFIX + "/main.db", fs::copy_options::overwrite_existing);
    dB_Open();
    // A fatal failure here skips the test body, so the tests may use both handles without checking
    // them. TearDown() still runs.
    ASSERT_NE(effectsDB, nullptr);
    ASSERT_NE(mainDB, nullptr);
  }
  // Runs before home_ is destroyed, so the files are closed before their folder goes. Some tests
  // have already called dB_Close() themselves, so a repeated close has to be harmless.
  void TearDown() override { dB_Close(); }

  // Installs without uninstall text and bundle, expecting it stored.
  std::string install(const std::string& name, const std::string& path,
                      const std::optional<std::string>& bundle = std::nullopt) {
    // The result is the name actually stored, which after a clash is not the one asked for, so the
    // clash tests compare it. The check below is not fatal: a refused install is reported and
    // yields "".
    std::optional<std::string> stored = dB_Install_Effect(plugin(name, path), "u;", "Classic", bundle);
    EXPECT_TRUE(stored) << name;
    return stored.value_or("");
  }

  Names allNames() {
    // Sorting by path rather than name lets the clash tests tell which file ended up with which
    // name.
    return dbQueryTexts(effectsDB, "SELECT Name FROM effects ORDER BY Bin", {}, 1000);
  }

  TempHome home_;
};

TEST_F(EffectsDb, InstalledRowIsReadBackByEveryLookup) {
  std::optional<std::string> stored =
      dB_Install_Effect(plugin("Big Amp", "c:/Plugins/BigAmp.dll"), "c:\\un.exe /x;", "Amp", "Amp Pack");
  EXPECT_EQ(stored, "Big Amp");
  EXPECT_EQ(dB_Get_Effect_Name("c:/Plugins/BigAmp.dll"), "Big Amp");
  EXPECT_EQ(dB_Get_Effect_Vendor("c:/Plugins/BigAmp.dll"), "Vendor of Big Amp");
  EXPECT_EQ(dB_Get_Effect_Category("c:/Plugins/BigAmp.dll"), "Category of Big Amp");
  EXPECT_EQ(dB_Get_Effect_Binary("big amp"), "c:/Plugins/BigAmp.dll");  // names ignore case
  EXPECT_EQ(dB_Get_Uninstall_String("Big Amp"), "c:\\un.exe /x;");
  EXPECT_EQ(dB_Get_Effect_Pedal_Style("c:/Plugins/BigAmp.dll"), "Amp");
  EXPECT_EQ(dB_Get_Effect_Compatibility_Flags("c:/Plugins/BigAmp.dll"),
            "L_ENABLE_PIPE_SYNC_FOR_APP DOWNMIX_TO_STEREO");
  // The parameter file is the whole path with ".prg" appended, extension included. Comparing with
  // a one-element list also proves that there is exactly one row.
  EXPECT_EQ(dbQueryTexts(effectsDB, "SELECT Params FROM effects", {}, 10), Names{"c:/Plugins/BigAmp.dll.prg"});
  EXPECT_EQ(dbQueryTexts(effectsDB, "SELECT Bundle FROM effects", {}, 10), Names{"Amp Pack"});

  // The style is set and read by path, while the uninstall text, the binary and the removal go by
  // name.
  dB_Set_Effect_Pedal_Style("c:/Plugins/BigAmp.dll", "Wood");
  EXPECT_EQ(dB_Get_Effect_Pedal_Style("c:/Plugins/BigAmp.dll"), "Wood");

  // Unknown keys give none; lookups by Bin are exact.
  EXPECT_EQ(dB_Get_Effect_Name("c:/plugins/bigamp.dll"), std::nullopt);
  EXPECT_EQ(dB_Get_Effect_Binary("Small Amp"), std::nullopt);
  EXPECT_EQ(dB_Get_Effect_Compatibility_Flags("c:/none.dll"), std::nullopt);
  EXPECT_EQ(dB_Get_Effect_Screenshot("c:/Plugins/BigAmp.dll"), nullptr);  // no editor, no picture

  dB_Remove_Effect("BIG AMP");
  EXPECT_EQ(dB_Get_Effect_Name("c:/Plugins/BigAmp.dll"), std::nullopt);
}

TEST_F(EffectsDb, MissingUninstallTextAndBundleAreStoredAsBefore) {
  EXPECT_TRUE(dB_Install_Effect(plugin("Plain", "c:/p/Plain.dll"), std::nullopt, "Classic", std::nullopt));
  // A missing uninstall text comes back as the literal text "(NULL)", not as nullopt, so callers
  // must tell it apart from a real command. A missing bundle reads back as an empty string.
  EXPECT_EQ(dB_Get_Uninstall_String("Plain"), "(NULL)");
  EXPECT_EQ(dbQueryTexts(effectsDB, "SELECT Bundle FROM effects", {}, 10), Names{""});
  EXPECT_EQ(dB_Get_Effect_Compatibility_Flags("c:/p/Plain.dll"), std::nullopt);  // known effect, no flags
}

TEST_F(EffectsDb, ExtrasComeFromTheReadOnlySystemDatabase) {
  EXPECT_EQ(dB_Get_Extra_Binary("Looper"), "extra:Rundle/Rundle.ex");
  EXPECT_EQ(dB_Get_Extra_Binary("O'Brien's Tap"), "extra:Tikka/Tikka.ex");
  EXPECT_EQ(dB_Get_Extra_Binary("Missing"), std::nullopt);
  EXPECT_EQ(dbQueryCounter(mainDB, "SELECT COUNT(Name) AS 'counter' FROM extras"), 4);
  // The write has to fail in SQLite itself, through a handle opened read-only, and not merely be
  // avoided by the callers.
  EXPECT_EQ(sqlite3_exec(mainDB, "DELETE FROM extras", nullptr, nullptr, nullptr), SQLITE_READONLY);
}

TEST_F(EffectsDb, CreatingTheTableKeepsExistingRows) {
  install("Keep Me", "c:/k/Keep.dll");
  // Closing and opening again runs the table creation against a file that already holds the row.
  dB_Close();
  dB_Open();
  EXPECT_EQ(dB_Get_Effect_Binary("Keep Me"), "c:/k/Keep.dll");
}

// Texts that change a statement built by pasting them between quotes.
const char* const kHostileNames[] = {
    "Joe's Fuzz",
    "x' OR '1'='1",
    "'; DROP TABLE effects; --",
    "\"Double\" quoted",
    "100% %q %s %n",
    "back\\slash ; semi",
    "Ünïcödé Délay",
};

TEST_F(EffectsDb, OutsideNamesAreStoredFoundAndDeletedExactly) {
  install("Bystander", "c:/b/Bystander.dll");
  int index = 0;
  for (const char* name : kHostileNames) {
    SCOPED_TRACE(name);
    // The hostile text goes into the path as well, with a running number in front: the first one
    // becomes "c:/Plugins/0 Joe's Fuzz.dll". Name, path, bundle and pedal style are thus all
    // exercised with the same text.
    std::string path = std::string("c:/Plugins/") + std::to_string(index++) + " " + name + ".dll";
    EXPECT_EQ(install(name, path, std::string(name) + " bundle"), name);
    EXPECT_EQ(dB_Get_Effect_Binary(name), path);
    EXPECT_EQ(dB_Get_Effect_Name(path), name);
    dB_Set_Effect_Pedal_Style(path, name);
    EXPECT_EQ(dB_Get_Effect_Pedal_Style(path), name);
    // Each bundle here holds a single effect, so the count is 1.
    EXPECT_EQ(dB_Check_Remove_Effect(name, nullptr, nullptr), 1);
  }
  // The apostrophe in this path must also survive the lookup of flags in the system database,
  // which has an entry for it.
  EXPECT_EQ(dB_Get_Effect_Compatibility_Flags("c:/Plugins/0 Joe's Fuzz.dll"), "DOWNMIX_TO_STEREO");
  // Seven hostile names and the bystander make eight; a statement broken by one of the names would
  // lose or miss rows.
  EXPECT_EQ(dbQueryCounter(effectsDB, "SELECT COUNT(Name) AS 'counter' FROM effects"), 8);

  for (const char* name : kHostileNames) {
    SCOPED_TRACE(name);
    int before = dbQueryCounter(effectsDB, "SELECT COUNT(Name) AS 'counter' FROM effects");
    // One name is removed through its bundle and the others by name, so both delete statements
    // meet hostile text.
    if (std::string(name).find("100%") == 0)
      dB_Remove_Effect_Bundle(std::string(name) + " bundle");
    else
      dB_Remove_Effect(name);
    // Exactly one row may go each time. A condition such as '1'='1' taken as SQL would empty the
    // table instead.
    EXPECT_EQ(dbQueryCounter(effectsDB, "SELECT COUNT(Name) AS 'counter' FROM effects"), before - 1);
    EXPECT_EQ(dB_Get_Effect_Binary(name), std::nullopt);
  }
  EXPECT_EQ(allNames(), Names{"Bystander"});
}

TEST_F(EffectsDb, CaseOnlyClashRenamesBothToTheirFileNames) {
  // The names differ only in case, so neither effect keeps its name: each takes its file name
  // without folder and extension. Afterwards "Comp" finds nothing.
  install("Comp", "c:/a/Alpha.dll");
  EXPECT_EQ(install("COMP", "c:/b/Beta.dll"), "Beta");
  EXPECT_EQ(dB_Get_Effect_Name("c:/a/Alpha.dll"), "Alpha");
  EXPECT_EQ(dB_Get_Effect_Name("c:/b/Beta.dll"), "Beta");
  EXPECT_EQ(dB_Get_Effect_Binary("Comp"), std::nullopt);
}

struct ClashCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> installed;  // name, Bin, in order
  std::pair<std::string, std::string> added;
  std::string expectedAdded;
  Names expectedAll;  // ordered by Bin, the new one included
};

TEST_F(EffectsDb, NoOtherPluginsRowDisappearsOnANameClash) {
  // In the first case "comp" clashes with "Comp", which becomes "Alpha" after its file. The new
  // effect should become "Beta", but c:/z/Other.dll already has that name, so it gets "Beta (2)".
  // In the third case it is the older row that needs the number, because "Alpha" belongs to
  // c:/y/Zeta.dll. The last case has the same path on both sides, so it is an update and not a
  // clash, and the new spelling wins.
  const ClashCase cases[] = {
      {"the file name is another effect's name",
       {{"Beta", "c:/z/Other.dll"}, {"Comp", "c:/a/Alpha.dll"}},
       {"comp", "c:/b/Beta.dll"},
       "Beta (2)",
       {"Alpha", "Beta (2)", "Beta"}},
      {"both files have the same name",
       {{"Comp", "c:/a/Comp.dll"}},
       {"COMP", "c:/b/comp.dll"},
       "comp (2)",
       {"Comp", "comp (2)"}},
      {"the found row's file name is taken",
       {{"Alpha", "c:/y/Zeta.dll"}, {"Comp", "c:/a/Alpha.dll"}},
       {"Comp", "c:/b/Beta.dll"},
       "Beta",
       {"Alpha (2)", "Beta", "Alpha"}},
      {"a reinstall keeps the row and its name",
       {{"Comp", "c:/a/Alpha.dll"}},
       {"comp", "c:/a/Alpha.dll"},
       "comp",
       {"comp"}},
  };
  for (const ClashCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one database, so rows left from the previous case would cause clashes of
    // their own.
    sqlite3_exec(effectsDB, "DELETE FROM effects", nullptr, nullptr, nullptr);
    for (const auto& [name, bin] : c.installed) install(name, bin);
    EXPECT_EQ(install(c.added.first, c.added.second), c.expectedAdded);
    EXPECT_EQ(allNames(), c.expectedAll);
  }
}

TEST_F(EffectsDb, BundleCountHandsOutTheBundleOnlyForTwoOrMore) {
  install("Solo", "c:/s/Solo.dll");
  install("Lonely", "c:/l/Lonely.dll", "One Pack");
  for (const char* name : {"Red", "Green", "Blue"}) install(name, std::string("c:/rgb/") + name + ".dll", "RGB's Pack");

  struct Case {
    const char* name;
    int count;
    std::optional<std::string> bundle;
    Names names;
  } cases[] = {
      {"Solo", 1, std::nullopt, {}},
      {"Lonely", 1, std::nullopt, {}},
      {"Unknown", 1, std::nullopt, {}},
      {"green", 3, "RGB's Pack", {"Blue", "Green", "Red"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> bundle;
    Names names;
    // For a count of 1 both outputs stay untouched, whether the effect has no bundle, is alone in
    // its bundle or is unknown. A count of 1 is therefore no proof that the effect exists.
    EXPECT_EQ(dB_Check_Remove_Effect(c.name, &bundle, &names), c.count);
    // The order of the names is not part of what is checked, so they are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(bundle, c.bundle);
    EXPECT_EQ(names, c.names);
  }
  // Without both places only the count comes back.
  std::optional<std::string> bundle;
  EXPECT_EQ(dB_Check_Remove_Effect("Red", &bundle, nullptr), 3);
  EXPECT_EQ(bundle, std::nullopt);

  dB_Remove_Effect_Bundle("RGB's Pack");
  EXPECT_EQ(dbQueryTexts(effectsDB, "SELECT Name FROM effects ORDER BY Name", {}, 10), (Names{"Lonely", "Solo"}));
}

TEST_F(EffectsDb, ListReadsStopAtTheirCapacity) {
  for (int i = 0; i < 5; ++i) install("E" + std::to_string(i), "c:/e/" + std::to_string(i) + ".dll");
  // Five rows against a capacity of three give the first three in query order, and a capacity of
  // zero gives an empty list.
  EXPECT_EQ(dbQueryTexts(effectsDB, "SELECT Name FROM effects ORDER BY Name", {}, 3), (Names{"E0", "E1", "E2"}));
  EXPECT_TRUE(dbQueryTexts(effectsDB, "SELECT Name FROM effects", {}, 0).empty());
}

// Each row is judged by its own kind: a Windows plug-in below the wine
// drive, a LADSPA plug-in where its client looks (a path as given, a bare
// name in the LADSPA folders). A row of a kind not known here is kept.
TEST_F(EffectsDb, OrphansAreRowsWhoseFileIsNotWhereTheRowSays) {
  const std::string first = home_.path("ladspa-a"), second = home_.path("ladspa-b");
  home_.writeFile(APP_PREFIX + "/wine/drive_c/Plugins/Here.dll", "x");
  home_.writeFile(APP_PREFIX + "/wine/drive_c/Plugins/It's here.dll", "x");
  home_.writeFile(second + "/amp.so", "x");
  home_.writeFile(first + "/LOUD.SO", "x");
  home_.writeFile(home_.path("lib/abs.so"), "x");
  home_.writeFile(APP_PREFIX + "/wine/drive_c/gone.so", "x");  // a LADSPA name is never looked for there
  struct Row {
    const char* name;
    std::string bin;
    bool kept;
  };
  const Row rows[] = {
      {"Here", "c:/Plugins/Here.dll", true},
      {"Quoted", "c:/Plugins/It's here.dll", true},
      {"Gone", "c:/Plugins/Gone.dll", false},
      {"Amp", "amp.so", true},
      {"Loud", "LOUD.SO", true},
      {"Absolute", home_.path("lib/abs.so"), true},
      {"Lost", "gone.so", false},
      {"Moved", home_.path("lib/moved.so"), false},
      {"Short", "c:", true},
      {"Other kind", "c:/Plugins/readme.txt", true},
  };
  // The doubled colon leaves an empty entry in the middle of the search path. amp.so lies only in
  // the second folder, so the search has to get past that entry.
  setenv("LADSPA_PATH", (first + "::" + second).c_str(), 1);
  Names kept;
  for (const Row& row : rows) {
    install(row.name, row.bin);
    if (row.kept) kept.push_back(row.name);
  }
  std::sort(kept.begin(), kept.end());
  // Gone, Lost and Moved are removed. "c:" is too short to name a plug-in file and readme.txt is
  // of no known kind, so both rows stay although no such file exists.
  EXPECT_EQ(dB_Remove_Orphan_Effects(), 3);
  Names left = allNames();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, kept);
  EXPECT_EQ(dB_Remove_Orphan_Effects(), 0);
  // The environment belongs to the whole process, so the variable would otherwise reach later
  // tests.
  unsetenv("LADSPA_PATH");
}

TEST_F(EffectsDb, ScreenshotsRoundTripAsImageSurfaces) {
  std::vector<unsigned char> png = makePng(6, 3);
  int taken = 0;
  EffectInstallRecord withEditor = plugin("Shown", "c:/s/Shown.dll");
  withEditor.hasEditor = true;
  // The counter is captured by reference, so it shows whether installing really called the
  // callback. Both records carry one, and only hasEditor differs.
  withEditor.takeScreenshot = [&] { ++taken; return png; };
  EffectInstallRecord noEditor = plugin("Hidden", "c:/s/Hidden.dll");
  noEditor.takeScreenshot = [&] { ++taken; return png; };
  ASSERT_TRUE(dB_Install_Effect(withEditor, std::nullopt, "Classic", std::nullopt));
  ASSERT_TRUE(dB_Install_Effect(noEditor, std::nullopt, "Classic", std::nullopt));
  EXPECT_EQ(taken, 1);  // only the plug-in with an editor is photographed

  cairo_surface_t* image = dB_Get_Effect_Screenshot("c:/s/Shown.dll");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(cairo_image_surface_get_width(image), 6);
  EXPECT_EQ(cairo_image_surface_get_height(image), 3);
  // Cairo requires a flush before the pixels are read directly.
  cairo_surface_flush(image);
  auto* pixel = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(image));
  // An RGB24 pixel is a 32-bit value whose top byte is unused, so it is masked off; full red is
  // then 0xff0000.
  EXPECT_EQ(pixel[0] & 0xffffffu, 0xff0000u);
  cairo_surface_destroy(image);
  EXPECT_EQ(dB_Get_Effect_Screenshot("c:/s/Hidden.dll"), nullptr);
  EXPECT_EQ(dB_Get_Effect_Screenshot("c:/s/Unknown.dll"), nullptr);

  // Replaced, cleared, truncated and not a PNG at all.
  std::vector<unsigned char> wide = makePng(9, 2);
  // A picture can be stored later even for an effect installed without one. A null pointer with
  // size 0, as used further down, removes it again.
  dB_Update_Effect_Screenshot("c:/s/Hidden.dll", wide.data(), wide.size());
  image = dB_Get_Effect_Screenshot("c:/s/Hidden.dll");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(cairo_image_surface_get_width(image), 9);
  cairo_surface_destroy(image);
  dB_Update_Effect_Screenshot("c:/s/Hidden.dll", nullptr, 0);
  EXPECT_EQ(dB_Get_Effect_Screenshot("c:/s/Hidden.dll"), nullptr);
  // Half a PNG starts like a valid one and fails only while being decoded. The result must be a
  // null pointer, not a surface in an error state.
  dB_Update_Effect_Screenshot("c:/s/Shown.dll", png.data(), png.size() / 2);
  EXPECT_EQ(dB_Get_Effect_Screenshot("c:/s/Shown.dll"), nullptr);
  const unsigned char junk[] = "not a picture";
  dB_Update_Effect_Screenshot("c:/s/Shown.dll", junk, sizeof junk);
  EXPECT_EQ(dB_Get_Effect_Screenshot("c:/s/Shown.dll"), nullptr);
}

// Every call on a database that could not be opened gives an empty result.
void expectEverythingEmpty() {
  EXPECT_EQ(dB_Install_Effect(plugin("A", "c:/a.dll"), "u;", "Classic", "B"), std::nullopt);
  EXPECT_EQ(dB_Get_Effect_Name("c:/a.dll"), std::nullopt);
  EXPECT_EQ(dB_Get_Effect_Vendor("c:/a.dll"), std::nullopt);
  EXPECT_EQ(dB_Get_Effect_Category("c:/a.dll"), std::nullopt);
  EXPECT_EQ(dB_Get_Effect_Binary("A"), std::nullopt);
  EXPECT_EQ(dB_Get_Effect_Compatibility_Flags("c:/a.dll"), std::nullopt);
  EXPECT_EQ(dB_Get_Uninstall_String("A"), std::nullopt);
  EXPECT_EQ(dB_Get_Effect_Pedal_Style("c:/a.dll"), std::nullopt);
  EXPECT_EQ(dB_Get_Effect_Screenshot("c:/a.dll"), nullptr);
  // The count is 1 even without a database, the same answer as for an unknown effect.
  EXPECT_EQ(dB_Check_Remove_Effect("A", nullptr, nullptr), 1);
  EXPECT_EQ(dB_Remove_Orphan_Effects(), 0);
  // These calls return nothing to compare; they only have to come back without crashing on the
  // null handle.
  dB_Set_Effect_Pedal_Style("c:/a.dll", "x");
  dB_Update_Effect_Screenshot("c:/a.dll", nullptr, 0);
  dB_Remove_Effect("A");
  dB_Remove_Effect_Bundle("B");
}

TEST_F(EffectsDb, UnopenableDatabasesLeaveNoHandleAndEmptyResults) {
  dB_Close();
  std::string blocked = APP_PREFIX + "/effects.db";
  // The regular file has to go first, because a folder cannot be created under a name that a file
  // occupies.
  fs::remove(blocked);
  fs::create_directories(blocked);  // a folder where the file should be
  // SQLite reads a file's header only on first use, so opening this text file would by itself
  // succeed. A null mainDB therefore means that the content was checked too. The temporary stream
  // closes at the end of the statement, so the text is on disk before dB_Open() runs.
  std::ofstream(HOST_PREFIX + "/main.db", std::ios::trunc) << "this is no database file, only text";

  testing::internal::CaptureStdout();
  dB_Open();
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(effectsDB, nullptr);
  EXPECT_EQ(mainDB, nullptr);
  // Each failure must name its file, so that the user can see which database is affected.
  EXPECT_NE(printed.find(blocked), std::string::npos) << printed;
  EXPECT_NE(printed.find(HOST_PREFIX + "/main.db"), std::string::npos) << printed;

  expectEverythingEmpty();
  EXPECT_EQ(dB_Get_Extra_Binary("Looper"), std::nullopt);
  EXPECT_EQ(dbQueryCounter(mainDB, "SELECT COUNT(Name) AS 'counter' FROM extras"), 0);
  EXPECT_TRUE(dbQueryTexts(mainDB, "SELECT Name FROM extras", {}, 10).empty());
  dB_Close();
}

TEST_F(EffectsDb, MissingSystemDatabaseIsNotCreated) {
  dB_Close();
  fs::remove(HOST_PREFIX + "/main.db");
  testing::internal::CaptureStdout();
  dB_Open();
  testing::internal::GetCapturedStdout();
  // SQLite's plain open creates a missing file, which would leave an empty system database behind;
  // here the handle stays null and no file appears.
  EXPECT_EQ(mainDB, nullptr);
  EXPECT_FALSE(fs::exists(HOST_PREFIX + "/main.db"));
  ASSERT_NE(effectsDB, nullptr);  // the effects database is independent of it
  install("Big Amp", "c:/p/BigAmp.dll");
  // The effect itself is stored, but its flags come from the system database, so there are none to
  // return.
  EXPECT_EQ(dB_Get_Effect_Compatibility_Flags("c:/p/BigAmp.dll"), std::nullopt);
  EXPECT_EQ(dB_Get_Extra_Binary("Looper"), std::nullopt);
}

}  // namespace
}  // namespace kelvo::test

namespace kelvo::test {
namespace {

// Stands outside the fixture, whose SetUp() would overwrite main.db with test rows. What is
// checked here is the installation's own database: it lists the extra modules and has no
// compatibility entries.
TEST(ShippedSystemDatabase, InstallationBringsTheExtraModules) {
  TempHome home;
  setHostPaths(home.home());
  fs::create_directories(APP_PREFIX);
  dB_Open();
  ASSERT_NE(mainDB, nullptr);
  EXPECT_EQ(dB_Get_Extra_Binary("Tuner"), "extra:Tuner/Tuner.ex");
  EXPECT_EQ(dB_Get_Extra_Binary("Flipso 3"), "extra:Flipso3/Flipso3.ex");
  EXPECT_EQ(dbQueryCounter(mainDB, "SELECT COUNT(Name) AS 'counter' FROM compatibility"), 0);
  dB_Close();
}

}  // namespace
}  // namespace kelvo::test
