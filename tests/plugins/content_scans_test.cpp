// The content lists rebuilt from folder scans, and the plug-in path to
// file conversion.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>

#include "host/core/globals.h"
#include "host/plugins/content_scans.h"
#include "host/storage/global_settings.h"
#include "tests/support/temp_home.h"

namespace fs = std::filesystem;

namespace kelvo::test {
namespace {

using Names = std::vector<std::string>;

// Gives each test a temporary home with empty content folders. The lists under test are globals,
// so they are freed after each test to keep one from seeing the entries of another.
class ContentScans : public testing::Test {
 protected:
  void SetUp() override {
    // The paths must point into the temporary home before the calls below, which delete whole
    // folder trees.
    home_.applyToThisProcess();
    setHostPaths(home_.home());
    // Expected orders go by byte value unless a test says otherwise. This also undoes the locale
    // that an earlier test in the same process may have set.
    std::setlocale(LC_COLLATE, "C");
    // The staged installation may bring its own skins and extras; start empty.
    fs::remove_all(HOST_PREFIX + "/skins");
    fs::remove_all(EXTRAS_PATH);
  }
  void TearDown() override { freeAvailLists(); }

  void touch(const std::string& path) const { home_.writeFile(path, "x"); }
  void folder(const std::string& path) const { fs::create_directories(path); }

  TempHome home_;
};

TEST_F(ContentScans, EachListTakesItsEntries) {
  // Near misses stand among the valid names: ".brd" has nothing before the extension and "brd" has
  // no dot. "Loud.BRD" counts, as case does not matter in the extension.
  for (const char* name : {"Live.brd", "ab.brd", "x.brd", ".brd", "Loud.BRD", "notes.txt", "brd"})
    touch(BOARDS_PATH + "/" + name);
  folder(BOARDS_PATH + "/folder.brd.d");

  std::string skins = HOST_PREFIX + "/skins";
  // Both spellings of "zodozoviv" are to be left out of the list, as is the plain file README.
  for (const char* name : {"Kelvo Classic", "Night", "zodozoviv", "ZodozoViv"}) folder(skins + "/" + name);
  touch(skins + "/README");
  // Pedal skins come from the chosen skin only, so Classic.png in the other skin must not turn up.
  globalSettings.skinName = "Night";
  for (const char* name : {"Amp.png", "Drive.PNG", "x.png", ".hidden.png", "a.pn", "Fuzz.jpg"})
    touch(skins + "/Night/Pedals/" + name);
  touch(skins + "/Kelvo Classic/Pedals/Classic.png");

  std::string usb = home_.usbRoot();
  // Backups and updates share the stick, and each list picks its own. "upd.upg" has the right
  // extension but not the "Kelvo" start, which counts in either case.
  for (const char* name : {"KelvoBackup_2024-1-2_3-4-5.kpak", "old.KPAK", ".trash.kpak", "a.kpa", "Kelvo_1.2.upg",
                           "kelvo2.UPG", "upd.upg", "Kelvo.upg.txt"})
    touch(usb + "/" + name);

  // An extra lies in the folder itself or one folder down. Deeper ones, hidden folders and a bare
  // ".ex" are passed over.
  for (const char* name : {"Spinlo/Spinlo.ex", "Tuner/Tuner.ex", "Tuner/needle.png", "Flat.ex", "x/.ex", ".hidden/H.ex",
                           "Deep/inner/Deep.ex"})
    touch(EXTRAS_PATH + "/" + name);

  updateAvailBoards();
  updateAvailSkins();
  updateAvailPedalSkins();
  updateAvailBackups();
  updateAvailUpdates();
  updateAvailExtras();

  struct Case {
    const char* list;
    // A reference to the global list, while `count` is a copy, so the table must be built after
    // the scans.
    const Names& names;
    int count;
    Names expected;
  };
  // Only the last extension is cut, so "Kelvo_1.2.upg" gives "Kelvo_1.2"; extras keep theirs along
  // with their folder. Under the C locale "Loud" comes before "ab".
  const Case cases[] = {
      {"boards", availBoardsList, numAvailBoards, {"Live", "Loud", "ab", "x"}},
      {"skins", availSkins, availCount(availSkins), {"Kelvo Classic", "Night"}},
      {"pedal skins", availPedalSkins, availCount(availPedalSkins), {"Amp", "Drive", "x"}},
      {"backups", availBackupsList, numAvailBackups, {"KelvoBackup_2024-1-2_3-4-5", "old"}},
      {"updates", availUpdatesList, numAvailUpdates, {"Kelvo_1.2", "kelvo2"}},
      {"extras", availExtrasList, availCount(availExtrasList), {"Flat.ex", "Spinlo/Spinlo.ex", "Tuner/Tuner.ex"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.names, c.expected) << c.list;
    // Counts and lists are held separately, so each is checked against the expected names.
    EXPECT_EQ(c.count, static_cast<int>(c.expected.size())) << c.list;
  }
}

TEST_F(ContentScans, MissingFoldersGiveEmptyListsAndRescansReplace) {
  touch(BOARDS_PATH + "/Live.brd");
  touch(home_.usbRoot() + "/Set.kpak");
  updateAvailBoards();
  updateAvailBackups();
  // The lists must hold something first, or being empty later would not show that a rescan
  // replaced them.
  ASSERT_EQ(numAvailBoards, 1);
  ASSERT_EQ(numAvailBackups, 1);

  fs::remove_all(BOARDS_PATH);
  fs::remove_all(home_.usbRoot());  // the stick was pulled
  updateAvailBoards();
  updateAvailBackups();
  updateAvailSkins();
  updateAvailPedalSkins();
  updateAvailExtras();
  updateAvailUpdates();
  for (int count : {numAvailBoards, numAvailBackups, availCount(availSkins), availCount(availPedalSkins),
                    availCount(availExtrasList), numAvailUpdates})
    EXPECT_EQ(count, 0);
  EXPECT_TRUE(availBoardsList.empty());
  EXPECT_TRUE(availBackupsList.empty());
}

TEST_F(ContentScans, StartUpScanFillsItsFourLists) {
  touch(BOARDS_PATH + "/Live.brd");
  touch(EXTRAS_PATH + "/Tikka/Tikka.ex");
  folder(HOST_PREFIX + "/skins/Kelvo Classic");
  touch(HOST_PREFIX + "/skins/Kelvo Classic/Pedals/Amp.png");
  // A valid backup is on the stick, so the count of 0 below means that start-up did not look
  // there.
  touch(home_.usbRoot() + "/Set.kpak");
  globalSettings.skinName = "Kelvo Classic";
  updateAvailContentAtStartup();
  EXPECT_EQ(availBoardsList, Names{"Live"});
  EXPECT_EQ(availExtrasList, Names{"Tikka/Tikka.ex"});
  EXPECT_EQ(availSkins, Names{"Kelvo Classic"});
  EXPECT_EQ(availPedalSkins, Names{"Amp"});
  EXPECT_EQ(numAvailBackups, 0);  // the stick is scanned by its own screens
}

// The host collates names as en_US.UTF-8 does: case does not put capitals
// first. The locale is compiled into the test's own folder.
TEST_F(ContentScans, ListsFollowTheLocaleOrder) {
  std::string locales = home_.path("locales");
  fs::create_directories(locales);
  std::string command = "localedef -i en_US -f UTF-8 '" + locales + "/en_US.UTF-8' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << "localedef (package locales) is needed";
  // Must be set before setlocale() below, which looks for the compiled locale in this folder.
  setenv("LOCPATH", locales.c_str(), 1);
  for (const char* name : {"cherry.brd", "Banana.brd", "apple.brd"}) touch(BOARDS_PATH + "/" + name);

  updateAvailBoards();
  EXPECT_EQ(availBoardsList, (Names{"Banana", "apple", "cherry"}));  // C: by byte value

  // Were the locale not found, C would stay in force and the next comparison would fail for a
  // misleading reason.
  ASSERT_NE(std::setlocale(LC_COLLATE, "en_US.UTF-8"), nullptr);
  // The files are unchanged, but the order is made during the scan, so a new locale shows only
  // after another one.
  updateAvailBoards();
  EXPECT_EQ(availBoardsList, (Names{"apple", "Banana", "cherry"}));
}

TEST_F(ContentScans, AbsoluteBinaryPath) {
  struct Case {
    const char* path;
    // Empty when the path is not a ".dll" on drive C and there is nothing to convert.
    std::optional<std::string> file;
  };
  // Takes the place of the leading "c:/" in either case; the rest keeps its spelling, so
  // "C:/VstPlugins/LOUD.DLL" ends in "VstPlugins/LOUD.DLL". The test creates none of these files,
  // so the result comes from the text alone.
  const std::string drive = APP_PREFIX + "/wine/drive_c/";
  const Case cases[] = {
      {"c:/Program Files/VST/Amp.dll", drive + "Program Files/VST/Amp.dll"},
      {"C:/VstPlugins/LOUD.DLL", drive + "VstPlugins/LOUD.DLL"},
      {"/usr/lib/ladspa/amp.so", std::nullopt},
      {"c:/Program Files/VST/Amp.dll.txt", std::nullopt},
      {"dll", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(getAbsoluteBinaryPath(c.path), c.file) << c.path;
}

}  // namespace
}  // namespace kelvo::test
