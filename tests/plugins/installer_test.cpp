// The installer over a real memory-stick folder and a real wine drive, with
// the setup programs, the registry tools and the uninstallers played by the
// wine stand-in: what the panes offer, the setup runs and their analysis
// (uninstall text, product name, new plug-in files), copies with their
// question, and hostile names from the stick and the registry, none of
// which may ever be run.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/core/globals.h"
#include "host/plugins/installer.h"
#include "tests/support/temp_home.h"
#include "tests/widgets/gtk_display.h"

namespace fs = std::filesystem;

namespace kelvo::test {
namespace {

const auto* const kDisplay = ::testing::AddGlobalTestEnvironment(new GtkDisplay);

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Row {
  std::string icon, name, size;
  int type;
  bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& r) {
  return out << "{" << r.icon << ", " << r.name << ", " << r.size << ", " << r.type << "}";
}

class InstallerTest : public testing::Test {
 protected:
  void SetUp() override {
    home_.applyToThisProcess();
    APP_PREFIX = home_.appPrefix();
    wineRoot_ = APP_PREFIX + "/wine/drive_c";
    fs::create_directories(wineRoot_);
    setenv("WINEPREFIX", (APP_PREFIX + "/wine").c_str(), 1);
    usb_ = home_.usbRoot();
    fs::create_directories(usb_);
  }
  void TearDown() override {
    if (installer_ != nullptr) {
      installerWaitForBackgroundThread(installer_);
      installerDestroy(installer_);
    }
  }
  void create() {
    installer_ = installerCreate(usb_, wineRoot_);
    installer_->askOverwrite = [this](const std::string& name) {
      asked_.push_back(name);
      return overwrite_;
    };
  }
  void stick(const std::string& relative, const std::string& contents) const {
    fs::create_directories(fs::path(usb_ + "/" + relative).parent_path());
    std::ofstream(usb_ + "/" + relative) << contents;
  }
  static std::vector<Row> rows(const InstallerPane& pane) {
    std::vector<Row> rows;
    GtkTreeModel* model = GTK_TREE_MODEL(pane.store);
    GtkTreeIter iter;
    for (bool more = gtk_tree_model_get_iter_first(model, &iter); more; more = gtk_tree_model_iter_next(model, &iter)) {
      gchar *icon = nullptr, *name = nullptr, *size = nullptr;
      int type = -1;
      gtk_tree_model_get(model, &iter, 0, &icon, 1, &name, 2, &size, 3, &type, -1);
      rows.push_back({icon, name, size, type});
      g_free(icon);
      g_free(name);
      g_free(size);
    }
    return rows;
  }
  // Moves the USB pane's selection to the row named `name`.
  void select(const std::string& name) {
    const std::vector<Row> all = rows(installer_->usb);
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].name != name) continue;
      GtkTreePath* path = gtk_tree_path_new_from_indices(static_cast<int>(i), -1);
      gtk_tree_selection_select_path(gtk_tree_view_get_selection(GTK_TREE_VIEW(installer_->usb.view)), path);
      gtk_tree_path_free(path);
      return;
    }
    FAIL() << name << " is not listed";
  }
  // Runs the entry named `name` and waits for what it started. The jobs
  // take the GDK lock, which this test thread does not hold.
  void run(const std::string& name) {
    select(name);
    installerExecute(installer_);
    installerWaitForBackgroundThread(installer_);
  }
  std::string log() const { return readFile(home_.fakeLog()); }
  // Every file of the test's folder but the stick's, the wine drive's and
  // the stand-ins' log and registry.
  std::set<std::string> filesOutsideTheDrives() const {
    std::set<std::string> files;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(home_.root())) {
      const std::string p = e.path().string();
      if (p.rfind(usb_, 0) == 0 || p.rfind(wineRoot_, 0) == 0 || p == home_.fakeLog() ||
          p == APP_PREFIX + "/wine/kelvo-registry")
        continue;
      files.insert(p);
    }
    return files;
  }

  TempHome home_;
  std::string wineRoot_;
  std::string usb_;
  Installer* installer_ = nullptr;
  std::vector<std::string> asked_;
  bool overwrite_ = false;
};

// A scripted plug-in as kelvo-fx-sim plays it.
std::string pluginDescription(const std::string& name) {
  return R"({"name": ")" + name + R"(", "vendor": "Kelvo Lab", "inputs": 2, "outputs": 2})";
}

// A setup program installing two plug-ins of one bundle with their
// uninstaller, registering the bundle and a runtime beside it.
std::string bundleSetup(const std::string& exitStatus = "0") {
  const std::string key = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  return "KELVO-SETUP\n"
         "copy\tampA.json\tProgram Files/VstPlugins/AmpA.dll\n"
         "copy\tampB.json\tProgram Files/VstPlugins/AmpB.DLL\n"
         "copy\tuninstall.txt\tProgram Files/Amp Bundle/uninst.exe\n"
         "reg\t" + key + "AmpBundle\tUninstallString\tREG_SZ\t\"c:\\Program Files\\Amp Bundle\\uninst.exe\" /S\n"
         "reg\t" + key + "AmpBundle\tDisplayName\tREG_SZ\tAmp Bundle 2\n"
         "reg\t" + key + "VCRedist\tDisplayName\tREG_SZ\tMicrosoft Visual C++ 2019\n"
         "exit\t" + exitStatus + "\n";
}

TEST_F(InstallerTest, TheUsbPaneOffersFoldersSetupsPluginsAndTexts) {
  stick("Setup.EXE", std::string(1536, 'x'));
  stick("readme.NFO", std::string(2048, 'x'));
  stick("plugin.dll", "");
  stick("a.txt", "xyz");
  stick("x.dl", "");
  stick("notes.doc", "x");
  stick("Vendor/inside.dll", "");
  stick(".hidden/secret.dll", "");
  create();
  const std::vector<Row> expected = {
      {"gtk-directory", "Vendor", "", kEntryFolder},   {"gtk-file", "a.txt", "3 B", kEntryText},
      {"gtk-execute", "plugin.dll", "0", kEntryFile},  {"gtk-file", "readme.NFO", "2 KiB", kEntryText},
      {"gtk-execute", "Setup.EXE", "1.5 KiB", kEntrySetup},
  };
  std::vector<Row> listed = rows(installer_->usb);
  std::sort(listed.begin() + 1, listed.end(), [](const Row& a, const Row& b) {
    return g_ascii_strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
  });
  EXPECT_EQ(listed, expected);

  // With the wine pane shown every file of five characters or more is offered.
  installerShowLocalPane(installer_, 1);
  bool doc = false;
  for (const Row& r : rows(installer_->usb)) doc = doc || (r.name == "notes.doc" && r.type == kEntryFile);
  EXPECT_TRUE(doc);

  // A text opens in wine's viewer by its D: path.
  run("a.txt");
  EXPECT_NE(log().find("wine notepad d:/a.txt\n"), std::string::npos) << log();

  // Into a folder and back: ".." first, and the folder left selected again.
  run("Vendor");
  EXPECT_EQ(rows(installer_->usb).front().name, "..");
  EXPECT_FALSE(installerAtTop(installer_));
  installerGoBack(installer_);
  EXPECT_TRUE(installerAtTop(installer_));
}

TEST(InstallerTexts, SizesAndRegistryAnswers) {
  const std::pair<unsigned long long, const char*> sizes[] = {
      {0, "0"}, {3, "3 B"}, {1536, "1.5 KiB"}, {2048, "2 KiB"}, {5ULL << 20, "5 MiB"}, {(1ULL << 30) + (1ULL << 29), "1.5 GiB"},
  };
  for (const auto& [size, text] : sizes) EXPECT_EQ(installerSizeText(size), text) << size;

  const std::string answers =
      "\r\nHKEY_LOCAL_MACHINE\\...\\Amp\r\n    UninstallString\tREG_SZ\t\"c:\\Amp\\uninst.exe\" /S\r\n"
      "    UninstallString\tREG_EXPAND_SZ\tc:\\Amp\\second.exe\r\n"
      "    NoValueHere\r\n";
  EXPECT_EQ(installerUninstallText(answers), "\"c:\\Amp\\uninst.exe\" /S;c:\\Amp\\second.exe;");
  EXPECT_EQ(installerProductName("    DisplayName\tREG_SZ\tAmp\r\n    DisplayName\tREG_SZ\tmicrosoft visual C++\r\n"), "Amp");
  EXPECT_EQ(installerProductName(""), "");
}

TEST_F(InstallerTest, PathButtonsShowTheLastSixFolders) {
  std::string deep = "1/2/3/4/5/6/7/8/9";
  stick(deep + "/Setup.exe", "");
  create();
  installerSetPath(installer_, 0, usb_ + "/" + deep);
  EXPECT_EQ(installer_->usb.depth, 9);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(installer_->usb.pathButtons[1])), "4");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(installer_->usb.pathButtons[6])), "9");
  gchar* tooltip = gtk_widget_get_tooltip_text(installer_->usb.pathButtons[6]);
  EXPECT_STREQ(tooltip, "1/2/3/4/5/6/7/8/9");
  g_free(tooltip);
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(installer_->usb.pathButtons[6])));
  // A folder outside the pane's root is not shown: the pane stays at its root.
  installerSetPath(installer_, 0, usb_ + "/../..");
  EXPECT_TRUE(installerAtTop(installer_));
}

TEST_F(InstallerTest, ASetupRunFindsItsPluginsWithTheirUninstallerAndBundle) {
  stick("Amp/Setup.exe", bundleSetup());
  stick("Amp/ampA.json", pluginDescription("Amp A"));
  stick("Amp/ampB.json", pluginDescription("Amp B"));
  stick("Amp/uninstall.txt", "KELVO-UNINSTALL\n");
  create();
  run("Amp");
  run("Setup.exe");
  ASSERT_EQ(installer_->found.size(), 2u);
  std::vector<std::string> paths{installer_->found[0].path, installer_->found[1].path};
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"c:/Program Files/VstPlugins/AmpA.dll", "c:/Program Files/VstPlugins/AmpB.DLL"}));
  for (const FoundPlugin& f : installer_->found) {
    EXPECT_EQ(f.uninstall, "\"c:\\Program Files\\Amp Bundle\\uninst.exe\" /S;");
    EXPECT_EQ(f.bundle, "Amp Bundle 2");  // not the runtime registered beside it
  }
  // The setup program ran under wine by its D: path; the registry was
  // dumped before and after and compared; no temporary file is left.
  const std::string calls = log();
  EXPECT_NE(calls.find("wine d:/Amp/Setup.exe\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("wine sherlock -dump c:\\reg_before0.dat -regdirs HKEY_LOCAL_MACHINE"), std::string::npos);
  EXPECT_NE(calls.find("wine sherlock -compare c:\\reg_before0.dat c:\\reg_after0.dat"), std::string::npos);
  for (const char* left : {"/reg_compare0", "/uninstall0", "/bundle0", "/wine/drive_c/reg_before0.dat", "/wine/drive_c/reg_after0.dat"})
    EXPECT_FALSE(fs::exists(APP_PREFIX + left)) << left;
}

TEST_F(InstallerTest, AnMsiRunsThroughMsiexecAndAFailedSetupIsNotAnalysed) {
  stick("Amp.msi", bundleSetup("3"));
  stick("ampA.json", pluginDescription("Amp A"));
  stick("ampB.json", pluginDescription("Amp B"));
  stick("uninstall.txt", "KELVO-UNINSTALL\n");
  create();
  run("Amp.msi");
  EXPECT_NE(log().find("wine msiexec /i d:/Amp.msi\n"), std::string::npos) << log();
  EXPECT_TRUE(installer_->found.empty());
  EXPECT_EQ(log().find("sherlock -compare"), std::string::npos);
  EXPECT_FALSE(fs::exists(APP_PREFIX + "/wine/drive_c/reg_before0.dat"));
  // What it left on the drive is still reported by the next analysis, here a copy's.
  stick("Other.dll", pluginDescription("Other"));
  installerSetPath(installer_, 0, usb_);
  run("Other.dll");  // asks the screens; the test answers as YES would
  installerCopySelectedPlugin(installer_);
  installerWaitForBackgroundThread(installer_);
  EXPECT_EQ(installer_->found.size(), 3u);
}

TEST_F(InstallerTest, APackageWithoutRegistryEntriesNamesItsUninstallerFile) {
  stick("Setup.exe",
        "KELVO-SETUP\ncopy\tp.json\tProgram Files/VstPlugins/Solo.dll\n"
        "copy\tu.txt\tProgram Files/Solo/Uninstall.exe\n");
  stick("p.json", pluginDescription("Solo"));
  stick("u.txt", "KELVO-UNINSTALL\n");
  create();
  run("Setup.exe");
  ASSERT_EQ(installer_->found.size(), 1u);
  EXPECT_EQ(installer_->found[0].uninstall, "c:/Program Files/Solo/Uninstall.exe");
  EXPECT_EQ(installer_->found[0].bundle, std::nullopt);
}

TEST_F(InstallerTest, ACopyAsksBeforeReplacingAFile) {
  stick("Gain.dll", pluginDescription("Gain"));
  create();
  run("Gain.dll");
  installerCopySelectedPlugin(installer_);
  installerWaitForBackgroundThread(installer_);
  const std::string target = wineRoot_ + "/Program Files/VstPlugins/Gain.dll";
  EXPECT_EQ(readFile(target), pluginDescription("Gain"));
  EXPECT_TRUE(asked_.empty());
  ASSERT_EQ(installer_->found.size(), 1u);
  EXPECT_EQ(installer_->found[0].path, "c:/Program Files/VstPlugins/Gain.dll");

  stick("Gain.dll", pluginDescription("Gain 2"));
  installerCopySelectedPlugin(installer_);  // NO keeps the file
  installerWaitForBackgroundThread(installer_);
  EXPECT_EQ(asked_, std::vector<std::string>{"Gain.dll"});
  EXPECT_EQ(readFile(target), pluginDescription("Gain"));
  overwrite_ = true;
  installerCopySelectedPlugin(installer_);
  installerWaitForBackgroundThread(installer_);
  EXPECT_EQ(readFile(target), pluginDescription("Gain 2"));
}

TEST_F(InstallerTest, OnlyWhatLiesOnTheStickCanBeDropped) {
  stick("Kit/Amp.dll", pluginDescription("Amp"));
  const std::string outside = home_.path("outside.dll");
  std::ofstream(outside) << "MZ";
  fs::create_symlink(outside, usb_ + "/link.dll");
  create();
  installerShowLocalPane(installer_, 1);
  installerSetPath(installer_, 1, wineRoot_ + "/Program Files/VstPlugins");
  for (const std::string& refused :
       {outside, usb_ + "/../outside.dll", usb_ + "/link.dll", usb_, usb_ + "/missing.dll", std::string()})
    EXPECT_FALSE(installerDropPath(installer_, refused)) << refused;
  EXPECT_TRUE(installerDropPath(installer_, usb_ + "/Kit\r\n"));  // a whole folder, as a drag hands it out
  installerWaitForBackgroundThread(installer_);
  EXPECT_EQ(readFile(wineRoot_ + "/Program Files/VstPlugins/Kit/Amp.dll"), pluginDescription("Amp"));
  EXPECT_FALSE(fs::exists(wineRoot_ + "/Program Files/VstPlugins/outside.dll"));
  ASSERT_EQ(installer_->found.size(), 1u);
  EXPECT_EQ(installer_->found[0].path, "c:/Program Files/VstPlugins/Kit/Amp.dll");
}

// Names a stick or a registry could carry, every one of which a shell would
// have read as a command.
const char* const kHostileNames[] = {
    "it's.dll",           "quote\".dll",         "$(touch CANARY).dll", "`touch CANARY`.dll",
    "semi;touch CANARY.dll", "new\nline.dll",    "back\\slash.dll",     "dollar $HOME.dll",
};

TEST_F(InstallerTest, HostileNamesAreOnlyEverData) {
  const std::string canary = home_.path("CANARY");
  const std::string key = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  std::string setup = "KELVO-SETUP\n";
  int n = 0;
  for (const char* name : kHostileNames) {
    const std::string source = "p" + std::to_string(n++) + ".json";
    stick("Hostile/" + source, pluginDescription(name));
    std::string target = name;
    std::replace(target.begin(), target.end(), '\n', '_');  // one script line per file
    setup += "copy\t" + source + "\tProgram Files/VstPlugins/" + target + "\n";
  }
  setup += "reg\t" + key + "$(touch CANARY)\tUninstallString\tREG_SZ\t\"c:\\x.exe\" `touch CANARY`;$(touch CANARY)\n";
  setup += "reg\t" + key + "a'b;touch CANARY\tDisplayName\tREG_SZ\t<b>Bold</b> & $(touch CANARY)\n";
  stick("Hostile/Setup $(touch CANARY).exe", setup);
  for (const char* name : kHostileNames) stick(std::string("Copies/") + name, pluginDescription(name));
  stick(std::string("Copies/") + std::string(300, 'L') + ".dll", pluginDescription("long"));

  // Run from the process's own folder, where a shell would have made CANARY.
  const fs::path before = fs::current_path();
  fs::current_path(home_.root());
  const std::set<std::string> filesBefore = filesOutsideTheDrives();
  create();
  run("Hostile");
  run("Setup $(touch CANARY).exe");
  ASSERT_EQ(installer_->found.size(), std::size(kHostileNames));
  for (const FoundPlugin& f : installer_->found) {
    EXPECT_EQ(f.uninstall, "\"c:\\x.exe\" `touch CANARY`;$(touch CANARY);");
    EXPECT_EQ(f.bundle, "<b>Bold</b> & $(touch CANARY)");
  }
  installerGoBack(installer_);
  run("Copies");
  for (const Row& r : rows(installer_->usb)) {
    if (r.name == "..") continue;
    select(r.name);
    installerExecute(installer_);
    installerCopySelectedPlugin(installer_);
    installerWaitForBackgroundThread(installer_);
    EXPECT_TRUE(fs::exists(wineRoot_ + "/Program Files/VstPlugins/" + r.name)) << r.name;
  }
  fs::current_path(before);
  EXPECT_FALSE(fs::exists(canary));
  // Nothing was written beside the stick and the wine drive.
  EXPECT_EQ(filesOutsideTheDrives(), filesBefore);
}

}  // namespace
}  // namespace kelvo::test
