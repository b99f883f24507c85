// Installing and uninstalling plug-ins through the screens, on the real
// window with a real chain: a memory stick in the temporary HOME, setup
// programs, registry tools and uninstallers played by the wine stand-in,
// every probed plug-in a real kelvo-fx-sim client whose editor is a real X
// window, so the pictures in the database are real ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/effects/effect_editor.h"
#include "host/plugins/effects_db.h"
#include "host/plugins/installer.h"
#include "host/ui/main_window.h"
#include "host/ui/screens/plugin_install.h"
#include "tests/ui/chain_screens_fixture.h"
#include "widgets/database_list.h"

namespace fs = std::filesystem;

namespace kelvo::test {
namespace {

const bool registered = registerUiDisplay();

constexpr const char* kUninstallKey = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

std::string plugin(const std::string& name, const std::string& extra = "") {
  return R"({"name": ")" + name + R"(", "vendor": "Kelvo Lab", "jack_name": ")" + name +
         R"(", "parameters": [{"name": "Gain", "format": "percent"}])" + extra + "}";
}

std::string editor(const char* colour) {
  return std::string(R"(, "editor": {"width": 320, "height": 200, "color": ")") + colour + R"("})";
}

class PluginInstallTest : public ChainScreensTest {
 protected:
  void SetUp() override {
    ChainScreensTest::SetUp();
    setenv("WINEPREFIX", (APP_PREFIX + "/wine").c_str(), 1);
    wineRoot = APP_PREFIX + "/wine/drive_c";
    fs::create_directories(wineRoot);
    fs::remove_all(home().usbRoot());
    fs::create_directories(home().usbRoot());
    fs::remove(APP_PREFIX + "/effects.db");
    dB_Open();
  }
  void TearDown() override {
    ChainScreensTest::TearDown();
    dB_Close();
  }

  void stick(const std::string& relative, const std::string& contents) const {
    const std::string path = home().usbRoot() + "/" + relative;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << contents;
  }
  void drive(const std::string& relative, const std::string& contents) const {
    const std::string path = wineRoot + "/" + relative;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << contents;
  }
  std::string trace() const { return readText(home().path("ui.trace")); }
  bool traced(const std::string& text) const {
    return pumpUntil([&] { return trace().find(text) != std::string::npos; });
  }
  static int rows() { return dbQueryCounter(effectsDB, "SELECT COUNT(Name) AS 'counter' FROM effects"); }
  static bool editorShown() {
    return pumpUntilLocked(
        [] { return effEditorSocket != nullptr && gtk_socket_get_plug_window(GTK_SOCKET(effEditorSocket)) != nullptr; });
  }
  static Installer* installer() { return uiShownInstaller(); }

  void openInstaller() {
    State_Install_Effect.nextState = &State_Utility;
    switchTo(&State_Install_Effect);
    pump();
  }
  // Selects the USB pane's row named `name` with the dial, as a person would.
  void dialTo(const std::string& name) {
    for (int step = 0; step < 50; ++step) {
      {
        GdkLock gdk;
        if (installerSelectedRow() == name) return;
      }
      dial(1);
    }
    ADD_FAILURE() << name << " not reached";
  }
  static std::string installerSelectedRow() {
    GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(installer()->usb.view));
    GtkTreeModel* model = nullptr;
    GtkTreeIter iter;
    if (!gtk_tree_selection_get_selected(selection, &model, &iter)) return "";
    gchar* name = nullptr;
    gtk_tree_model_get(model, &iter, 1, &name, -1);
    std::string s = name != nullptr ? name : "";
    g_free(name);
    return s;
  }

  std::string wineRoot;
};

// A setup program installing three plug-ins of one bundle: two with
// editors, one that needs a registration first.
std::string bundleSetup() {
  const std::string key = std::string(kUninstallKey) + "AmpBundle";
  return "KELVO-SETUP\n"
         "copy\ta.json\tProgram Files/VstPlugins/AmpA.dll\n"
         "copy\tb.json\tProgram Files/VstPlugins/AmpB.dll\n"
         "copy\treg.json\tProgram Files/VstPlugins/Reg.dll\n"
         "copy\tuninst.txt\tProgram Files/Amp Bundle/uninst.exe\n"
         "reg\t" + key + "\tUninstallString\tREG_SZ\t\"c:\\Program Files\\Amp Bundle\\uninst.exe\" /S\n"
         "reg\t" + key + "\tDisplayName\tREG_SZ\tAmp Bundle\n";
}

TEST_F(PluginInstallTest, ASetupProgramInstallsItsBundleWithTheEditorsPictures) {
  stick("Amp/Setup.exe", bundleSetup());
  stick("Amp/a.json", plugin("Amp A", editor("#c02020")));
  stick("Amp/b.json", plugin("Amp B", editor("#20c020")));
  stick("Amp/reg.json", plugin("Registered", R"(, "probe": 2)"));
  stick("Amp/uninst.txt", "KELVO-UNINSTALL\n");
  stick("Amp/readme.txt", "Thanks for buying");
  openInstaller();
  EXPECT_EQ(currentState(), &State_Install_Effect);
  EXPECT_EQ(labelText(lbPage), "INSTALL PLUG-INS");
  tap(4);  // into "Amp"
  keepScreenshot("installer_usb_pane");
  dialTo("Setup.exe");
  tap(4);  // the setup run starts
  tap(3);  // up to the stick's top folder
  {
    GdkLock gdk;
    EXPECT_TRUE(installerAtTop(installer()));
  }
  tap(3);  // leaving: the install worker takes over
  ASSERT_TRUE(waitForScreen(&State_Installing_Effect));

  ASSERT_TRUE(editorShown());
  keepScreenshot("installer_probe_editor");
  EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(butFunc[3])), std::string("PROCEED"));
  tap(3);
  ASSERT_TRUE(pumpUntil([] { return rows() == 1; }));
  // The first editor has gone once the next plug-in is being checked.
  ASSERT_TRUE(traced("Checking AmpB.dll..."));
  ASSERT_TRUE(editorShown());
  tap(3);
  ASSERT_TRUE(pumpUntil([] { return rows() == 2; }));

  // The third cannot be instantiated until registered: RELOAD probes it again.
  ASSERT_TRUE(traced("Reg.dll could not be instantiated.\\nMaybe it needs registration?"));
  EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(butFunc[0])), std::string("RELOAD"));
  drive("Program Files/VstPlugins/Reg.dll", plugin("Registered"));
  tap(0);
  ASSERT_TRUE(waitForScreen(&State_ProgramMode));
  EXPECT_EQ(rows(), 3);

  const std::string uninstall = "\"c:\\Program Files\\Amp Bundle\\uninst.exe\" /S;";
  for (const char* name : {"Amp A", "Amp B", "Registered"}) {
    EXPECT_EQ(dB_Get_Uninstall_String(name), uninstall) << name;
    std::optional<std::string> bundle;
    std::vector<std::string> names;
    EXPECT_EQ(dB_Check_Remove_Effect(name, &bundle, &names), 3) << name;
    EXPECT_EQ(bundle, "Amp Bundle");
  }
  // The pictures are the editors as they were shown: red and green.
  for (const auto& [bin, red] : {std::pair{"c:/Program Files/VstPlugins/AmpA.dll", true},
                                 std::pair{"c:/Program Files/VstPlugins/AmpB.dll", false}}) {
    cairo_surface_t* picture = dB_Get_Effect_Screenshot(bin);
    ASSERT_NE(picture, nullptr) << bin;
    EXPECT_EQ(cairo_image_surface_get_width(picture), 320);
    cairo_surface_flush(picture);
    const auto* pixel = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(picture) +
                                                                100 * cairo_image_surface_get_stride(picture)) + 160;
    EXPECT_EQ(*pixel & 0xFFFFFFu, red ? 0xC02020u : 0x20C020u) << bin;
    cairo_surface_destroy(picture);
  }
  EXPECT_EQ(dB_Get_Effect_Screenshot("c:/Program Files/VstPlugins/Reg.dll"), nullptr);  // no editor, no picture
  EXPECT_EQ(effEditorSocket, nullptr);
  EXPECT_EQ(installer(), nullptr);
}

TEST_F(PluginInstallTest, NothingInstantiableOffersWinesUninstaller) {
  stick("Setup.exe", "KELVO-SETUP\ncopy\treg.json\tProgram Files/VstPlugins/Reg.dll\n");
  stick("reg.json", plugin("Registered", R"(, "probe": 2)"));
  openInstaller();
  dialTo("Setup.exe");
  tap(4);
  tap(3);
  ASSERT_TRUE(waitForScreen(&State_Installing_Effect));
  ASSERT_TRUE(traced("could not be instantiated"));
  tap(3);  // PROCEED skips it
  ASSERT_TRUE(waitForScreen(&State_Install_Effect_No_Plugins_Instantiable));
  EXPECT_TRUE(traced("No plugins could be installed from this bundle!"));
  EXPECT_EQ(rows(), 0);
  tap(0);
  EXPECT_EQ(currentState(), &State_Utility);
  EXPECT_TRUE(pumpUntil([&] { return readText(home().fakeLog()).find("wine uninstaller\n") != std::string::npos; }));
}

TEST_F(PluginInstallTest, APluginFileIsCopiedAfterAskingAndNeverOverwrittenUnasked) {
  stick("Gain.dll", plugin("Gain"));
  drive("Program Files/VstPlugins/Installed.dll", plugin("Installed"));
  openInstaller();
  // BROWSE warns before the wine drive is shown; DECLINE shows nothing.
  tap(2);
  ASSERT_EQ(currentState(), &State_Browse_Warning);
  EXPECT_TRUE(traced("<b>!!! WARNING !!!</b>"));
  tap(3);
  EXPECT_EQ(currentState(), &State_Install_Effect);
  EXPECT_EQ(installer()->showWinePane, 0);
  tap(2);
  tap(0);  // ACCEPT
  EXPECT_EQ(currentState(), &State_Install_Effect);
  EXPECT_EQ(installer()->showWinePane, 1);
  keepScreenshot("installer_both_panes");
  tap(2);  // hidden again
  EXPECT_EQ(installer()->showWinePane, 0);
  dialTo("Gain.dll");
  tap(4);
  ASSERT_EQ(currentState(), &State_Install_Effect_Confirmation);
  EXPECT_TRUE(traced("Do you want to install\\n<b>'Gain.dll'</b> ?"));
  tap(0);
  const std::string target = wineRoot + "/Program Files/VstPlugins/Gain.dll";
  ASSERT_TRUE(pumpUntil([&] { return readText(target) == plugin("Gain"); }));
  EXPECT_EQ(currentState(), &State_Install_Effect);

  stick("Gain.dll", plugin("Gain 2"));
  tap(4);
  tap(0);  // YES: the copy finds the file there and asks
  ASSERT_TRUE(waitForScreen(&State_Install_Effect_Overwrite_Confirmation));
  EXPECT_TRUE(traced("A file named <b>'Gain.dll'</b> already exists!"));
  tap(3);  // NO
  EXPECT_EQ(currentState(), &State_Install_Effect);
  tap(3);  // leave at the top: the copied plug-in is probed and installed (it has no editor)
  ASSERT_TRUE(waitForScreen(&State_ProgramMode));
  EXPECT_EQ(readText(target), plugin("Gain"));
  EXPECT_EQ(dB_Get_Effect_Binary("Gain"), "c:/Program Files/VstPlugins/Gain.dll");
}

// An empty stick says what to insert; the path row draws only the folders
// it holds, not blank buttons that look as if they could be chosen.
TEST_F(PluginInstallTest, AnEmptyStickSaysWhatToInsertAndThePathRowHasNoBlankButtons) {
  openInstaller();
  {
    GdkLock gdk;
    InstallerPane& usb = installer()->usb;
    EXPECT_TRUE(gtk_widget_get_visible(usb.emptyHint));
    EXPECT_NE(std::string(gtk_label_get_text(GTK_LABEL(usb.emptyHint))).find("memory stick"), std::string::npos);
    EXPECT_TRUE(gtk_widget_get_child_visible(usb.pathButtons[0])) << "USB";
    for (int b = 1; b < kInstallerPathButtons; ++b) EXPECT_FALSE(gtk_widget_get_child_visible(usb.pathButtons[b])) << b;
  }
  keepScreenshot("installer_empty_stick");
  tap(3);  // nothing was started: straight back
  ASSERT_TRUE(waitForScreen(&State_Utility));

  stick("Amp/Gain.dll", plugin("Gain"));
  openInstaller();
  tap(4);  // into "Amp"
  {
    GdkLock gdk;
    InstallerPane& usb = installer()->usb;
    EXPECT_FALSE(gtk_widget_get_visible(usb.emptyHint)) << "a stick with entries has no hint";
    EXPECT_TRUE(gtk_widget_get_child_visible(usb.pathButtons[1])) << "Amp";
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(usb.pathButtons[1])), "Amp");
    EXPECT_FALSE(gtk_widget_get_child_visible(usb.pathButtons[2]));
  }
  tap(3);  // up to the top
  tap(3);  // and out
  EXPECT_TRUE(waitForScreen(&State_Utility));
}

class PluginUninstallTest : public PluginInstallTest {
 protected:
  void SetUp() override {
    PluginInstallTest::SetUp();
    for (const char* name : {"Amp A", "Amp B", "Amp C"}) install(name, "Amp Bundle", kCommand);
    install("Solo", "", "");
    setUninstallerStatus(0);
  }
  void install(const std::string& name, const std::string& bundle, const std::string& uninstall) {
    std::string file;
    for (char c : name)
      if (g_ascii_isalnum(c)) file += c;
    const std::string bin = "c:/Program Files/VstPlugins/" + file + ".dll";
    drive("Program Files/VstPlugins/" + file + ".dll", plugin(file));
    std::ofstream(USERPROGRAM_PATH + "/" + file + ".dll.prg") << "<programs/>";
    EffectInstallRecord record;
    record.name = name;
    record.vendor = "Kelvo Lab";
    record.path = bin;
    ASSERT_TRUE(dB_Install_Effect(record, uninstall.empty() ? std::nullopt : std::optional<std::string>(uninstall), "",
                                  bundle.empty() ? std::nullopt : std::optional<std::string>(bundle)));
  }
  void setUninstallerStatus(int status) {
    drive("Program Files/Amp Bundle/uninst.exe", "KELVO-UNINSTALL\nexit\t" + std::to_string(status) + "\n");
  }
  void openUninstaller() {
    switchTo(&State_Uninstall_Effect);
    pump();
  }
  static std::vector<std::string> listed() {
    GdkLock gdk;
    GtkDBList* list = GTK_DBLIST(uiUninstallerList());
    return std::vector<std::string>(list->items, list->items + list->count);
  }
  bool exists(const std::string& file) const { return fs::exists(wineRoot + "/Program Files/VstPlugins/" + file); }
  static bool programs(const std::string& file) { return fs::exists(USERPROGRAM_PATH + "/" + file + ".prg"); }

  static constexpr const char* kCommand = "\"c:\\Program Files\\Amp Bundle\\uninst.exe\" /S;";
};

TEST_F(PluginUninstallTest, OnePluginOrTheWholeBundle) {
  Pedal* amp = loadPedal("c:/Program Files/VstPlugins/AmpA.dll", 0);
  ASSERT_NE(amp, nullptr);
  openUninstaller();
  EXPECT_EQ(labelText(lbPage), "UNINSTALL PLUG-INS");
  EXPECT_EQ(listed(), (std::vector<std::string>{"Amp A", "Amp B", "Amp C", "Solo"}));
  keepScreenshot("uninstaller_list");

  // SINGLE: only that plug-in goes, without running the bundle's uninstaller.
  dial(1);
  dial(1);
  tap(4);
  ASSERT_EQ(currentState(), &State_Uninstall_Effect_Confirmation);
  tap(0);
  ASSERT_EQ(currentState(), &State_Uninstall_Effect_Single_Or_Bundle);
  EXPECT_TRUE(traced("<b>'Amp C'</b> is part of <b>'Amp Bundle'</b> :\\n\\n- Amp A\\n- Amp B\\n- Amp C\\n"));
  tap(0);
  ASSERT_TRUE(waitForScreen(&State_Uninstall_Effect));
  EXPECT_EQ(listed(), (std::vector<std::string>{"Amp A", "Amp B", "Solo"}));
  EXPECT_FALSE(exists("AmpC.dll"));
  EXPECT_FALSE(programs("AmpC.dll"));
  EXPECT_EQ(readText(home().fakeLog()).find("cmd /c"), std::string::npos);

  // ALL with an uninstaller that fails: everything stays, and it is said.
  setUninstallerStatus(1);
  dial(-1);
  dial(-1);
  tap(4);  // "Amp A"
  tap(0);
  ASSERT_EQ(currentState(), &State_Uninstall_Effect_Single_Or_Bundle);
  tap(1);
  ASSERT_TRUE(waitForScreen(&State_Message));
  EXPECT_TRUE(traced("The uninstaller of this plug-in failed."));
  EXPECT_NE(readText(home().fakeLog()).find("wine cmd /c \"c:\\Program Files\\Amp Bundle\\uninst.exe\" /S\n"),
            std::string::npos);
  EXPECT_TRUE(exists("AmpA.dll"));
  EXPECT_TRUE(exists("AmpB.dll"));
  EXPECT_EQ(chainSlotPedal(chain, 0), amp);
  EXPECT_EQ(workingSlot(0, "effect"), "c:/Program Files/VstPlugins/AmpA.dll");
  EXPECT_EQ(rows(), 3);
  tap(3);
  ASSERT_EQ(currentState(), &State_Uninstall_Effect);

  // ALL with one that succeeds: the bundle's files, programs, rows and the slot go.
  setUninstallerStatus(0);
  tap(4);
  tap(0);
  tap(1);
  ASSERT_TRUE(waitForScreen(&State_Uninstall_Effect));
  EXPECT_EQ(listed(), (std::vector<std::string>{"Solo"}));
  EXPECT_FALSE(exists("AmpA.dll"));
  EXPECT_FALSE(exists("AmpB.dll"));
  EXPECT_FALSE(programs("AmpA.dll"));
  EXPECT_EQ(chainSlotPedal(chain, 0), nullptr);
  EXPECT_EQ(workingSlot(0, "effect"), "");

  // A plug-in of its own, without an uninstaller.
  tap(4);
  tap(0);
  ASSERT_TRUE(waitForScreen(&State_Uninstall_Effect));
  EXPECT_TRUE(listed().empty());
  EXPECT_FALSE(exists("Solo.dll"));
  tap(3);
  EXPECT_EQ(currentState(), &State_Utility);
}

TEST_F(PluginUninstallTest, ASystemPluginLosesOnlyItsEntryAndPrograms) {
  const std::string file = home().path("ladspa/system_gain.so");
  fs::create_directories(fs::path(file).parent_path());
  std::ofstream(file) << "ELF";
  std::ofstream(USERPROGRAM_PATH + "/system_gain.so.prg") << "<programs/>";
  EffectInstallRecord record;
  record.name = "A System Gain";
  record.path = file;
  ASSERT_TRUE(dB_Install_Effect(record, std::nullopt, "", std::nullopt));
  openUninstaller();
  tap(4);
  EXPECT_TRUE(traced("Its file belongs to the system and stays"));
  tap(0);
  ASSERT_TRUE(waitForScreen(&State_Uninstall_Effect));
  EXPECT_TRUE(fs::exists(file));
  EXPECT_FALSE(fs::exists(USERPROGRAM_PATH + "/system_gain.so.prg"));
  EXPECT_EQ(dB_Get_Effect_Binary("A System Gain"), std::nullopt);
}

TEST_F(PluginUninstallTest, BundleNamesAreShownAsTheyAre) {
  for (int i = 0; i < 9; ++i) install("<i>" + std::to_string(i) + "</i> & co", "<b>Big</b> & Co", "");
  openUninstaller();
  tap(4);  // "<i>0</i> & co", first by name
  tap(0);
  ASSERT_EQ(currentState(), &State_Uninstall_Effect_Single_Or_Bundle);
  // Six bold names of nine, then the rest counted; every name escaped.
  EXPECT_TRUE(traced("<b>'&lt;i&gt;0&lt;/i&gt; &amp; co'</b> is part of <b>'&lt;b&gt;Big&lt;/b&gt; &amp; Co'</b> :\\n\\n"
                     "- <b>&lt;i&gt;0&lt;/i&gt; &amp; co</b>\\n"));
  EXPECT_TRUE(traced("- <b>&lt;i&gt;5&lt;/i&gt; &amp; co</b>\\nand other 3.\\n"));
  keepScreenshot("uninstaller_bundle_choice");
  tap(3);
  EXPECT_EQ(currentState(), &State_Uninstall_Effect);
}

}  // namespace
}  // namespace kelvo::test
