// The main menu and the screens behind it on the real window: the menu
// walked through the virtual board with its LED bytes, every entry's
// target, the global settings rows, the utility entries with the harmless
// stand-ins on PATH (df, wine, sudo, the scripts of the test's own
// installation), the maintenance questions and their hand-overs, and the
// boot menu; screenshots of each kept under build/artefacts/ui.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/core/popup_message.h"
#include "host/core/workers.h"
#include "host/plugins/content_scans.h"
#include "host/plugins/effects_db.h"
#include "host/storage/board_files.h"
#include "host/storage/global_settings.h"
#include "host/ui/function_buttons.h"
#include "host/ui/screen_handlers.h"
#include "host/ui/screens/global_settings.h"
#include "host/ui/screens/list_chooser.h"
#include "host/ui/screens/maintenance.h"
#include "host/ui/screens/menu_screens.h"
#include "host/ui/screens/menus.h"
#include "host/ui/screens/message.h"
#include "host/ui/screens/questions.h"
#include "tests/audio/chain_fixture.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/process.h"
#include "tests/ui/ui_fixture.h"
#include "widgets/animated_list.h"
#include "widgets/round_label.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

const bool registered = registerUiDisplay();

struct HandedOver {
  HandOver what;
  std::string argument;
  bool operator==(const HandedOver&) const = default;
};
std::vector<HandedOver> handOvers;  // what the screens asked for, in order
void recordHandOver(HandOver what, const std::string& argument) { handOvers.push_back({what, argument}); }

const TempHome& home() { return UiDisplay::instance->home(); }

void tap(int n) {
  press(n);
  release(n);
}

// The text a message shows, as markup.
std::string messageMarkup() {
  PopupMessage* popup = uiShownMessagePopup();
  return popup != nullptr ? gtk_label_get_label(GTK_LABEL(popup->label)) : "";
}

std::string popupMarkup(State& s) {
  PopupMessage* popup = questionPopup(s).get();
  return popup != nullptr ? gtk_label_get_label(GTK_LABEL(popup->label)) : "";
}

std::string buttonLabel(int i) { return gtk_button_get_label(GTK_BUTTON(butFunc[i])); }

std::string settingName(int row) {
  const char* text = ROUND_LABEL(screenWidgets.settingNames[row])->text;
  return text != nullptr ? text : "";
}
std::string settingValue(int row) { return gtk_button_get_label(GTK_BUTTON(screenWidgets.settingValues[row])); }

bool waitForState(const State* s, int timeoutMs = 20000) {
  return pumpUntil([s] { return currentState() == s; }, timeoutMs);
}

std::vector<std::string> listItems() {
  std::vector<std::string> items;
  GtkAniList* list = GTK_ANILIST(listChooser);
  for (int i = 0; i < list->count; ++i) items.emplace_back(list->items[i]);
  return items;
}

// The list's slide has come to rest, as a person would look at it.
void settleList() {
  pumpUntil(underGdkLock([] { return GTK_ANILIST(listChooser)->animating == 0; }), 5000);
}

// A recording script in the test's installation folder: it writes its
// arguments, one a line, to `log`, what it read on its standard input to
// `log`.in, and fails while `failFlag` exists.
void writeRecordingScript(const std::string& name, const std::string& log, const std::string& failFlag = "") {
  const std::string path = HOST_PREFIX + "/" + name;
  std::string script =
      "#!/bin/sh\n# kelvo-test-stand-in\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + log + "'\n" +
      "cat > '" + log + ".in'\n";
  if (!failFlag.empty()) script += "[ -e '" + failFlag + "' ] && exit 1\n";
  script += "exit 0\n";
  home().writeFile(path, script);
  fs::permissions(path, fs::perms::owner_all);
}

void fakeDiskUsage(int percent, long usedKb, long totalKb) {
  const std::string file = home().path("df.out");
  home().writeFile(file, "Filesystem     1024-blocks      Used Available Capacity Mounted on\n/dev/sda1 " +
                             std::to_string(totalKb) + " " + std::to_string(usedKb) + " " +
                             std::to_string(totalKb - usedKb) + " " + std::to_string(percent) + "% /\n");
  setenv("KELVO_FAKE_DF", file.c_str(), 1);
}

class MenuScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uiSetHandOverStarter(recordHandOver);
    handOvers.clear();
    State_Message.cursor = 0;
    NUM_PEDAL_SLOTS = 12;
    const std::string alsa = home().path("alsa.conf");
    home().writeFile(alsa, "");
    setenv("ALSA_CONFIG_PATH", alsa.c_str(), 1);  // never the machine's sound card
    unsetenv("KELVO_FAKE_DF");
    fs::create_directories(APP_PREFIX);
    fs::create_directories(BOARDS_PATH);
    {
      GdkLock gdk;
      loadConfig();
      uiBuildMenuLabelTables(globalSettings.skinName);
    }
    updateAvailSkins();
    boardName = "LIVE";
    switchTo(&State_Menu);
  }
  void TearDown() override {
    uiWaitForWorkers();  // none may still run while the process ends
    uiSetHandOverStarter(nullptr);
  }

  void openUtility(int entry) {
    {
      GdkLock gdk;
      State_Utility.cursor = 0;
      switchState(&State_Utility);
    }
    for (int i = 0; i < entry; ++i) tap(1);
    ASSERT_EQ(State_Utility.cursor, entry);
    tap(4);
  }
};

// The dial and footswitches 0 and 1 walk the six entries and wrap; the
// entry under the cursor is the active toggle. Footswitch 1 held repeats
// after 16 ticks and then every tick. Everything arrives as the board's
// bytes, and the LED byte of each screen reaches the board once.
TEST_F(MenuScreensTest, TheMenuWalkedWithTheBoardsDialAndFootswitches) {
  ConnectedBoard board;
  ASSERT_TRUE(board.connect());
  const std::size_t atStart = board->leds().size();
  auto ledsSince = [&] {
    std::vector<std::uint8_t> all = board->leds();
    return std::vector<std::uint8_t>(all.begin() + static_cast<long>(atStart), all.end());
  };
  inputReset();  // the LED byte as the board starts
  switchTo(&State_Menu);
  ticks(1);
  ASSERT_TRUE(eventually([&] { return ledsSince().size() == 1; }));
  EXPECT_EQ(ledsSince(), std::vector<std::uint8_t>{0x9B});

  struct Step {
    const char* control;  // "dial+", "dial-", "fs0", "fs1"
    int cursor;
  };
  const Step steps[] = {{"fs0", 5}, {"fs1", 0}, {"dial-", 5}, {"dial+", 0}, {"dial+", 1},
                        {"fs1", 2}, {"fs1", 3}, {"dial+", 4}, {"fs0", 3}, {"dial-", 2}};
  int sent = 0;
  for (const Step& step : steps) {
    const std::string control = step.control;
    if (control == "dial+") board->dial(1);
    if (control == "dial-") board->dial(-1);
    if (control == "fs0" || control == "fs1") {
      const int n = control == "fs0" ? 0 : 1;
      board->press(n);
      board->release(n);
    }
    ++sent;
    ASSERT_TRUE(pumpUntil(underGdkLock([&] { return State_Menu.cursor == step.cursor; }), 5000))
        << "after " << sent << " controls, " << step.control << ": cursor " << State_Menu.cursor;
    GdkLock gdk;
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(screenWidgets.menuEntries[step.cursor])));
  }
  EXPECT_EQ(curState, &State_Menu);

  // Held: one step on the press, the next after 16 ticks, then every tick.
  board->press(1);
  ASSERT_TRUE(pumpUntil(underGdkLock([] { return State_Menu.cursor == 3; }), 5000));
  ticks(15);
  EXPECT_EQ(State_Menu.cursor, 3);
  ticks(1);
  EXPECT_EQ(State_Menu.cursor, 4);
  ticks(1);
  EXPECT_EQ(State_Menu.cursor, 5);
  board->release(1);
  ASSERT_TRUE(eventually([] {
    GdkLock gdk;
    return uiButtonPressedTime(1) == -1;
  }));
  ticks(3);
  EXPECT_EQ(State_Menu.cursor, 5);

  // Select on UTILITY, CLEAR ALL DATA asks first (two answers lit), BACK
  // returns, BACK twice more reaches the board view.
  board->press(4);
  board->release(4);
  ASSERT_TRUE(waitForState(&State_Utility, 5000));
  ticks(1);
  for (int i = 0; i < 10; ++i) board->dial(1);
  ASSERT_TRUE(pumpUntil(underGdkLock([] { return State_Utility.cursor == 10; }), 5000));
  board->press(4);
  board->release(4);
  ASSERT_TRUE(waitForState(&State_Clear_All_Data_First_Confirmation, 5000));
  ticks(1);
  board->press(3);
  board->release(3);
  ASSERT_TRUE(waitForState(&State_Utility, 5000));
  ticks(1);
  board->press(3);
  board->release(3);
  ASSERT_TRUE(waitForState(&State_Menu, 5000));
  ticks(1);
  board->press(3);
  board->release(3);
  ASSERT_TRUE(waitForState(&State_ProgramMode, 5000));
  ticks(1);
  ASSERT_TRUE(eventually([&] { return ledsSince().size() >= 4; }));
  EXPECT_EQ(ledsSince(), (std::vector<std::uint8_t>{0x9B, 0x99, 0x9B, 0x90}));
  EXPECT_TRUE(handOvers.empty());
}

// Each entry leads to its screen with the next and cancel screens the
// menu sets; a click on an entry selects it at once.
TEST_F(MenuScreensTest, EveryEntryLeadsToItsScreen) {
  for (const char* board : {"AAA", "GIG", "ZED"}) home().writeFile(BOARDS_PATH + "/" + board + ".brd", "<Board/>");
  boardName = "GIG";
  auto choose = [](int entry) {
    switchTo(&State_Menu);
    {
      GdkLock gdk;
      State_Menu.cursor = entry;
    }
    tap(4);
  };

  choose(1);  // LOAD BOARD: on the board in use
  EXPECT_EQ(curState, &State_Load_Board_List);
  EXPECT_EQ(State_Load_Board_List.cancelState, &State_Menu);
  EXPECT_EQ(State_Load_Board_List.nextState, &State_ProgramMode);
  EXPECT_EQ(State_Load_Board_List.cursor, 1);
  boardName = "GONE";
  choose(1);
  EXPECT_EQ(State_Load_Board_List.cursor, 0);

  boardName = "GIG";
  choose(2);  // SAVE BOARD: the name input with the board's name
  EXPECT_EQ(curState, &State_Input_Name);
  EXPECT_STREQ(inputString, "GIG");
  EXPECT_EQ(State_Input_Name.cancelState, &State_Menu);
  EXPECT_EQ(State_Input_Name.nextState, &State_Save_Board_Check);
  EXPECT_EQ(State_Save_Board.nextState, &State_ProgramMode);
  EXPECT_EQ(labelText(lbPage), "SAVE BOARD");
  boardName = "ELEVENCHARS";  // named outside the name input: refused, the menu stays
  choose(2);
  EXPECT_EQ(curState, &State_Message);
  EXPECT_EQ(State_Message.nextState, &State_Menu);
  tap(3);

  choose(3);
  EXPECT_EQ(curState, &State_Edit_Board);
  EXPECT_EQ(State_Edit_Board.nextState, &State_Menu);

  choose(4);
  EXPECT_EQ(curState, &State_Global_Settings);
  EXPECT_EQ(State_Global_Settings.nextState, &State_Menu);

  {
    GdkLock gdk;
    State_Utility.cursor = 7;
  }
  choose(5);
  EXPECT_EQ(curState, &State_Utility);
  EXPECT_EQ(State_Utility.cursor, 0);
  EXPECT_EQ(anilist_get_cur_item(listChooser), 0);

  choose(0);  // TUNER without an audio chain: no tuner, back at once
  EXPECT_EQ(State_Tuner.nextState, &State_ProgramMode);
  EXPECT_EQ(curState, &State_ProgramMode);

  // A click: the entry becomes the cursor and is chosen.
  switchTo(&State_Menu);
  {
    GdkLock gdk;
    gtk_button_clicked(GTK_BUTTON(screenWidgets.menuEntries[4]));
    gtk_button_released(GTK_BUTTON(screenWidgets.menuEntries[4]));
  }
  EXPECT_EQ(State_Menu.cursor, 4);
  EXPECT_EQ(curState, &State_Global_Settings);

  // The menu keeps its cursor between visits.
  switchTo(&State_Menu);
  EXPECT_EQ(State_Menu.cursor, 4);
  EXPECT_EQ(labelText(lbPage), "MENU");
  EXPECT_EQ(labelText(lbDialFunc), "");
  EXPECT_EQ(gtk_notebook_get_current_page(topPageBook), kPageMenu);
  EXPECT_EQ(buttonLabel(3), "BACK");
}

// The rows, changed with the dial within their ranges: the volumes and
// the output at once, the rest after a restart through the maintenance
// program; leaving saves the settings either way.
TEST_F(MenuScreensTest, GlobalSettingsRows) {
  for (const char* skin : {"Amber", "Zinc"}) fs::create_directories(HOST_PREFIX + "/skins/" + skin);
  updateAvailSkins();
  ASSERT_EQ(availSkins, (std::vector<std::string>{"Amber", "Kelvo Classic", "Zinc"}));
  switchTo(&State_Global_Settings);
  EXPECT_EQ(labelText(lbPage), "GLOBAL SETUP");
  EXPECT_EQ(labelText(lbDialFunc), "VALUE");
  EXPECT_EQ(gtk_notebook_get_current_page(topPageBook), kPageSettings);
  const std::vector<std::pair<std::string, std::string>> start = {
      {"Audio output:", "STEREO"},  {"Aux input volume:", "0"}, {"Headphones volume:", "100"},
      {"HDMI audio output:", "AUTO"}, {"Sample rate:", "44.1 kHz"}, {"Current skin:", "Kelvo Classic"},
      {"Restart crashed plug-ins:", "OFF"}};
  for (int row = 0; row < kSettingsTableRows; ++row) {
    EXPECT_EQ(settingName(row), start[row].first) << row;
    EXPECT_EQ(settingValue(row), start[row].second) << row;
  }

  struct Case {
    int row;
    int step;
    int times;
    const char* shown;
    bool restart;  // a setting that needs a restart has changed so far
  };
  const Case cases[] = {
      {0, 1, 1, "MONO", false},           {0, 1, 5, "GUIT/KEYB→L / MIC→R", false},
      {0, -1, 1, "MONO", false},          {1, 1, 3, "3", false},
      {1, -1, 9, "0", false},             {2, 1, 2, "100", false},  // 100 upward is ignored
      {2, -1, 100, "0", false},           {2, -1, 1, "0", false},   // and 0 downward
      {2, 1, 42, "42", false},            {3, -1, 1, "AUTO", false},
      {5, 1, 1, "Zinc", true},            {5, 1, 3, "Zinc", true},  // stops at the last skin
      {5, -1, 5, "Amber", true},          {4, 1, 1, "48 kHz", true},
      {4, 1, 1, "48 kHz", true},          {3, 1, 1, "DISABLED", true},
      {6, -1, 1, "OFF", true},            {6, 1, 2, "ON", true},  // at once, no restart of its own
  };
  for (const Case& c : cases) {
    while (State_Global_Settings.cursor < c.row) tap(1);
    while (State_Global_Settings.cursor > c.row) tap(0);
    {
      GdkLock gdk;
      EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(screenWidgets.settingValues[c.row])));
    }
    for (int i = 0; i < c.times; ++i) dial(c.step);
    EXPECT_EQ(settingValue(c.row), c.shown) << "row " << c.row;
    EXPECT_EQ(uiGlobalSettingsNeedRestart(), c.restart) << "row " << c.row;
  }
  tap(1);
  tap(1);
  EXPECT_EQ(State_Global_Settings.cursor, 6);  // the last row is 6
  EXPECT_EQ(globalSettings.restartCrashedPlugins, 1);
  EXPECT_EQ(globalSettings.audioOutput, 1);
  EXPECT_EQ(globalSettings.headphonesVolume, 42);
  EXPECT_EQ(globalSettings.sampleRate, 1);
  EXPECT_EQ(globalSettings.skinName, "Amber");
  keepScreenshot("menu_global_settings");

  tap(4);
  EXPECT_EQ(curState, &State_Wait);
  EXPECT_EQ(labelText(lbWait), "Restarting application...");
  EXPECT_EQ(handOvers, (std::vector<HandedOver>{{HandOver::kOfflineCommand, "-restart"}}));
  const std::string saved = readText(APP_PREFIX + "/global.xml");
  for (const char* setting : {"<AudioOutput value=\"1\"/>", "<HeadphonesVolume value=\"42\"/>",
                              "<HDMIAudioOutput value=\"1\"/>", "<SampleRate value=\"1\"/>",
                              "<RestartCrashedPlugins value=\"1\"/>"})
    EXPECT_NE(saved.find(setting), std::string::npos) << setting << "\n" << saved;
  EXPECT_EQ(readText(APP_PREFIX + "/current_skin"), "Amber");
  struct stat info {};
  ASSERT_EQ(stat((APP_PREFIX + "/global.xml").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);  // it holds the Wi-Fi password
}

// Only volumes and the output changed: leaving saves and goes back, with
// no restart; BACK and select leave alike.
TEST_F(MenuScreensTest, GlobalSettingsWithoutARestart) {
  for (int leaveWith : {3, 4}) {
    switchTo(&State_Global_Settings);
    dial(-1);  // audio output: already the first
    tap(1);
    tap(1);
    dial(-1);
    tap(0);
    for (int i = 0; i < 5; ++i) dial(1);
    EXPECT_FALSE(uiGlobalSettingsNeedRestart());
    tap(leaveWith);
    EXPECT_EQ(curState, &State_Menu);
  }
  EXPECT_TRUE(handOvers.empty());
  EXPECT_EQ(globalSettings.headphonesVolume, 98);
  EXPECT_EQ(globalSettings.auxInputVolume, 10);
  EXPECT_NE(readText(APP_PREFIX + "/global.xml").find("<HeadphonesVolume value=\"98\"/>"), std::string::npos);
}

// Failed saves are told once per kind of failure while it lasts, and
// saving goes on at every change: once there is room again the latest
// settings reach the disk. The skin file is never left cut short.
TEST_F(MenuScreensTest, FailedSavesAreToldOncePerKind) {
  int volume = globalSettings.headphonesVolume;
  auto changeTheVolume = [&volume] {
    switchTo(&State_Global_Settings);
    tap(1);
    tap(1);
    dial(-1);
    --volume;
    tap(3);  // leaving the page saves
    EXPECT_EQ(curState, &State_Menu);
    ticks(1);
  };
  const std::string settings = APP_PREFIX + "/global.xml", skin = APP_PREFIX + "/current_skin";
  const std::string full = "The data folder is full: changes are not being saved!";
  changeTheVolume();
  EXPECT_EQ(curState, &State_Menu);  // saved: nothing to tell
  ASSERT_EQ(readText(skin), "Kelvo Classic");
  const std::string saved = readText(settings);

  {
    FileSizeLimit noRoom(8);
    changeTheVolume();
    ASSERT_EQ(curState, &State_Message);
    EXPECT_EQ(messageMarkup(), full);
  }
  keepScreenshot("menu_data_folder_full");
  tap(0);
  EXPECT_EQ(curState, &State_Menu);
  {
    FileSizeLimit noRoom(8);
    changeTheVolume();
    changeTheVolume();
    EXPECT_EQ(curState, &State_Menu);  // told once
  }
  EXPECT_EQ(readText(skin), "Kelvo Classic");
  EXPECT_EQ(readText(settings), saved);

  changeTheVolume();  // room again
  EXPECT_EQ(curState, &State_Menu);
  EXPECT_NE(readText(settings).find("<HeadphonesVolume value=\"" + std::to_string(volume) + "\"/>"), std::string::npos);
  EXPECT_EQ(readText(skin), "Kelvo Classic");

  // Another kind of failure, after saves worked again: told again.
  const std::string real = APP_PREFIX + ".real";
  fs::rename(APP_PREFIX, real);
  fs::create_directory_symlink(real, APP_PREFIX);  // saves never write through a linked folder
  changeTheVolume();
  ASSERT_EQ(curState, &State_Message);
  EXPECT_EQ(messageMarkup(), "The data folder cannot be written: changes are not being saved!");
  tap(0);
  fs::remove(APP_PREFIX);
  fs::rename(real, APP_PREFIX);
  {
    FileSizeLimit noRoom(8);
    changeTheVolume();
    ASSERT_EQ(curState, &State_Message);  // the worse kind is told too
    EXPECT_EQ(messageMarkup(), full);
    tap(0);
  }
}

// The skin in use is not installed: the row starts from the end of the
// list.
TEST_F(MenuScreensTest, AnUninstalledSkinStepsFromTheEndOfTheList) {
  globalSettings.skinName = "Gone";
  switchTo(&State_Global_Settings);
  for (int i = 0; i < 5; ++i) tap(1);
  dial(1);
  EXPECT_EQ(settingValue(5), "Gone");
  EXPECT_FALSE(uiGlobalSettingsNeedRestart());
  dial(-1);
  EXPECT_EQ(settingValue(5), availSkins.back());
  EXPECT_TRUE(uiGlobalSettingsNeedRestart());
}

TEST_F(MenuScreensTest, TheUtilityList) {
  {
    GdkLock gdk;
    State_Utility.cursor = 0;
    switchState(&State_Utility);
  }
  EXPECT_EQ(listItems(), (std::vector<std::string>{"INSTALL PLUG-INS", "UNINSTALL PLUG-INS", "MANAGE BOARDS",
                                                    "BACKUP DATA", "RESTORE DATA", "SYSTEM INFO", "SOFTWARE UPDATE",
                                                    "REMOTE WI-FI CONTROL", "REMOTE ASSISTANCE", "ENTER COMMAND",
                                                    "CLEAR ALL DATA", "BRIGHT SUN MODE"}));
  EXPECT_EQ(labelText(lbPage), "UTILITY");
  EXPECT_EQ(labelText(lbDialFunc), "SCROLL");
  tap(0);  // the list does not wrap
  EXPECT_EQ(State_Utility.cursor, 0);
  for (int i = 0; i < 15; ++i) dial(1);
  EXPECT_EQ(State_Utility.cursor, 11);
  EXPECT_EQ(anilist_get_cur_item(listChooser), 11);
  for (int i = 0; i < 4; ++i) tap(0);
  EXPECT_EQ(State_Utility.cursor, 7);
  settleList();
  keepScreenshot("menu_utility");
  tap(3);
  EXPECT_EQ(curState, &State_Menu);

  // The skin in use decides the last entry.
  GdkLock gdk;
  uiBuildMenuLabelTables("ZodozoViv");
  EXPECT_EQ(availUtilities.back(), "NORMAL VIEW MODE");
}

// Installing is refused on a disk 95 % full or more; below, the entry
// leads to the installer's screen.
TEST_F(MenuScreensTest, InstallingIsRefusedOnAFullDisk) {
  fakeDiskUsage(95, 950, 1000);
  openUtility(0);
  ASSERT_TRUE(waitForState(&State_Message));
  EXPECT_EQ(messageMarkup(),
            "The disk usage is over <b>95%</b> of the total.\nPlease uninstall some plugins before installing new ones.");
  EXPECT_EQ(State_Message.nextState, &State_Utility);
  EXPECT_NE(readText(home().fakeLog()).find("df -P -- " + APP_PREFIX + "\n"), std::string::npos);
  tap(2);
  EXPECT_EQ(curState, &State_Utility);

  fakeDiskUsage(94, 940, 1000);
  openUtility(0);
  ASSERT_TRUE(waitForState(&State_Install_Effect));
  EXPECT_EQ(State_Install_Effect.nextState, &State_Utility);
  // BACK at the stick's top folder with nothing found returns to the list.
  tap(3);
  ASSERT_TRUE(waitForState(&State_Utility));
}

TEST_F(MenuScreensTest, ManageBoardsReturnsToTheUtilities) {
  openUtility(2);
  EXPECT_EQ(curState, &State_Manage_Boards);
  EXPECT_EQ(State_Manage_Boards.nextState, &State_Utility);
}

TEST_F(MenuScreensTest, SystemInformation) {
  fakeDiskUsage(41, 12582912, 31457280);
  openUtility(5);
  ASSERT_TRUE(waitForState(&State_Message));
  EXPECT_EQ(messageMarkup(),
            "<u>Kelvo System Information</u>\n\nVersion:\t\t<b>1.1.34</b>\nLayer:\t\t<b>9.0</b>\n"
            "Disk usage:\t<b>41%</b> (12.0 of 30.0 Gb)\nPedal slots:\t<b>12</b>");
  EXPECT_NE(readText(home().fakeLog()).find("wine --version\n"), std::string::npos);
  EXPECT_EQ(gtk_notebook_get_current_page(topPageBook), kPageListChooser);  // over the list
  settleList();
  keepScreenshot("menu_system_info");
  tap(4);
  EXPECT_EQ(curState, &State_Utility);
}

// The service codes come from the settings file, the factory codes being
// the defaults; case and trailing spaces do not matter; anything else
// just returns.
TEST_F(MenuScreensTest, EnterCommandCodes) {
  auto command = [this](const char* typed) {
    openUtility(9);
    EXPECT_EQ(curState, &State_Input_Name);
    EXPECT_STREQ(inputString, "");
    EXPECT_EQ(labelText(lbPage), "ENTER COMMAND");
    EXPECT_EQ(State_Input_Name.cancelState, &State_Utility);
    {
      GdkLock gdk;
      std::snprintf(inputString, sizeof inputString, "%s", typed);
    }
    tap(4);
  };
  auto wineConfigurationRuns = [] {
    const std::string log = readText(home().fakeLog());
    std::size_t n = 0;
    for (std::size_t at = log.find("wine winecfg\n"); at != std::string::npos; at = log.find("wine winecfg\n", at + 1)) ++n;
    return n;
  };

  // Installed plug-ins of both kinds, each with its file gone or still there.
  dB_Open();
  home().writeFile(APP_PREFIX + "/wine/drive_c/Plugins/here.dll", "");
  home().writeFile(home().path("ladspa/here.so"), "");
  const std::string hereDll = "c:/Plugins/here.dll", goneDll = "c:/Plugins/gone.dll";
  const std::string hereSo = home().path("ladspa/here.so"), goneSo = home().path("ladspa/gone.so");
  for (const std::string& path : {goneDll, hereDll, hereSo, goneSo}) {
    EffectInstallRecord record;
    record.name = path;
    record.path = path;
    ASSERT_TRUE(dB_Install_Effect(record, std::nullopt, "Default", std::nullopt).has_value());
  }
  command("EQOZBYU   ");
  ASSERT_EQ(curState, &State_Message);
  EXPECT_EQ(messageMarkup(), "2 orphans deleted from database");
  EXPECT_TRUE(dB_Get_Effect_Name(hereDll).has_value());
  EXPECT_TRUE(dB_Get_Effect_Name(hereSo).has_value());
  EXPECT_FALSE(dB_Get_Effect_Name(goneDll).has_value());
  EXPECT_FALSE(dB_Get_Effect_Name(goneSo).has_value());
  dB_Close();
  EXPECT_EQ(State_Message.nextState, &State_Utility);
  tap(3);
  EXPECT_EQ(curState, &State_Utility);

  command("WINCFG");
  ASSERT_TRUE(waitForState(&State_Utility));
  EXPECT_EQ(wineConfigurationRuns(), 1u);

  command("HELLO");
  EXPECT_EQ(curState, &State_Utility);

  // Codes of this appliance's own, from the settings file.
  home().writeFile(APP_PREFIX + "/global.xml",
                   "<?xml version=\"1.0\"?>\n<Global><Board name=\"LIVE\"/><Settings>"
                   "<ServiceCodeRemoveOrphans value=\"Orph4n\"/><ServiceCodeWineConfiguration value=\"W1\"/>"
                   "</Settings></Global>\n");
  {
    GdkLock gdk;
    loadConfig();
  }
  command("EQOZBYU");
  EXPECT_EQ(curState, &State_Utility);
  command("WINCFG");
  EXPECT_EQ(curState, &State_Utility);
  command("ORPH4N");
  EXPECT_EQ(curState, &State_Message);
  tap(3);
  command("w1");
  ASSERT_TRUE(waitForState(&State_Utility));
  EXPECT_EQ(wineConfigurationRuns(), 2u);
}

// The script's status decides what is shown, and its output says why it
// failed. A tool it leaves running in the background (holding its output
// open) does not hold the screen.
TEST_F(MenuScreensTest, RemoteAssistance) {
  const std::string ran = home().path("remote.args"), background = home().path("remote.background");
  struct Case {
    std::string script;
    const char* shown;
  };
  const Case cases[] = {
      {"printf '%s\\n' \"$0\" > '" + ran + "'\nsleep 120 &\necho $! > '" + background + "'\n",
       "Remote tool launched"},
      {"echo starting\necho 'remote.sh: no VNC password in /home/x/.vnc/passwd' >&2\nexit 1\n",
       "Remote tool could not be launched!\nremote.sh: no VNC password in /home/x/.vnc/passwd"},
      {"echo '<b>&' >&2\nexit 3\n", "Remote tool could not be launched!\n&lt;b&gt;&amp;"},
      {"kill -9 $$\n", "Remote tool could not be launched!"},
  };
  for (const Case& c : cases) {
    home().writeFile(HOST_PREFIX + "/remote.sh", c.script);
    openUtility(8);
    ASSERT_TRUE(waitForState(&State_Message)) << c.script;
    EXPECT_EQ(messageMarkup(), c.shown) << c.script;
    EXPECT_EQ(State_Message.nextState, &State_Utility);
    if (&c == &cases[1]) {
      settleList();
      keepScreenshot("menu_remote_assistance_failed");
    }
    tap(0);
    EXPECT_EQ(curState, &State_Utility);
  }
  EXPECT_EQ(readText(ran), HOST_PREFIX + "/remote.sh\n");
  const std::string pid = readText(background);
  ASSERT_FALSE(pid.empty());
  kill(std::stoi(pid), SIGTERM);  // the tool the first script left running
}

// Without the optional interface remote control is not offered.
TEST_F(MenuScreensTest, NoWifiInterface) {
  openUtility(7);
  EXPECT_EQ(curState, &State_Message);
  EXPECT_EQ(messageMarkup(), "No optional Wi-Fi interface connected!");
  tap(3);
  EXPECT_EQ(curState, &State_Utility);
}

// The enable script reads the stored password on its standard input,
// exactly as stored, whatever it holds: quotes and $(...) run nothing, and
// no command line shows it. A failing
// script leaves remote control off without a word; the password input
// starts empty.
TEST_F(MenuScreensTest, RemoteWifiControl) {
  fs::create_directories(home().wifiInterface());
  const std::string canary = home().path("canary");
  const std::string enabled = home().path("enable.args");
  const std::string disabled = home().path("disable.args");
  const std::string fail = home().path("enable.fails");
  writeRecordingScript("wifi_control_enable", enabled, fail);
  writeRecordingScript("wifi_control_disable", disabled);
  const std::string password = "KEY\" '$(touch " + canary + ")' `touch " + canary + "` ;touch " + canary;
  home().writeFile(APP_PREFIX + "/global.xml",
                   "<?xml version=\"1.0\"?>\n<Global><Board name=\"LIVE\"/><Settings><WifiControlPassword value=\"KEY&quot; "
                   "'$(touch " + canary + ")' `touch " + canary + "` ;touch " + canary + "\"/></Settings></Global>\n");
  {
    GdkLock gdk;
    loadConfig();
  }
  ASSERT_EQ(wiFiControlPassword, password);

  openUtility(7);
  ASSERT_EQ(curState, &State_Remote_Wifi_Control);
  EXPECT_EQ(State_Remote_Wifi_Control.nextState, &State_Utility);
  EXPECT_EQ(listItems(), (std::vector<std::string>{"ENABLE REMOTE WI-FI", "SET REMOTE WI-FI PASSWORD"}));
  EXPECT_EQ(labelText(lbPage), "REMOTE WI-FI");

  home().writeFile(fail, "");
  tap(4);
  ASSERT_TRUE(waitForState(&State_Remote_Wifi_Control));
  EXPECT_EQ(readText(enabled), "");
  EXPECT_EQ(readText(enabled + ".in"), password + "\n");
  EXPECT_FALSE(uiRemoteWifiControlOn());
  EXPECT_EQ(listItems()[0], "ENABLE REMOTE WI-FI");

  fs::remove(fail);
  fs::remove(enabled);
  tap(4);
  ASSERT_TRUE(waitForState(&State_Message));
  EXPECT_EQ(messageMarkup(), "Remote Wi-Fi control enabled");
  EXPECT_EQ(readText(enabled + ".in"), password + "\n");
  EXPECT_NE(readText(home().fakeLog()).find("sudo -- " + HOST_PREFIX + "/wifi_control_enable\n"), std::string::npos);
  EXPECT_EQ(readText(home().fakeLog()).find("KEY"), std::string::npos);
  EXPECT_FALSE(fs::exists(canary));
  tap(3);
  ASSERT_EQ(curState, &State_Remote_Wifi_Control);
  EXPECT_EQ(listItems()[0], "DISABLE REMOTE WI-FI");
  settleList();
  keepScreenshot("menu_remote_wifi");

  tap(4);
  ASSERT_TRUE(waitForState(&State_Message));
  EXPECT_EQ(messageMarkup(), "Remote Wi-Fi control disabled");
  EXPECT_EQ(readText(disabled), "");  // no argument
  EXPECT_EQ(readText(disabled + ".in"), "");
  tap(3);
  EXPECT_EQ(listItems()[0], "ENABLE REMOTE WI-FI");

  // The password: never shown, kept as typed.
  dial(1);
  tap(4);
  ASSERT_EQ(curState, &State_Input_Name);
  EXPECT_STREQ(inputString, "");
  EXPECT_EQ(State_Input_Name.cancelState, &State_Remote_Wifi_Control);
  tap(3);
  EXPECT_EQ(curState, &State_Remote_Wifi_Control);
  EXPECT_EQ(wiFiControlPassword, password);
  dial(1);
  tap(4);
  {
    GdkLock gdk;
    std::snprintf(inputString, sizeof inputString, "%s", "SECRET 42 ");
  }
  tap(4);
  EXPECT_EQ(curState, &State_Remote_Wifi_Control);
  EXPECT_EQ(wiFiControlPassword, "SECRET 42 ");
  EXPECT_NE(readText(APP_PREFIX + "/global.xml").find("<WifiControlPassword value=\"SECRET 42 \"/>"),
            std::string::npos);
  tap(3);
  EXPECT_EQ(curState, &State_Utility);
  EXPECT_FALSE(fs::exists(canary));
}

// A backup only after an explicit YES, to the stick, named by the time.
TEST_F(MenuScreensTest, Backup) {
  openUtility(3);
  ASSERT_EQ(curState, &State_Message);
  EXPECT_EQ(messageMarkup(), "Do you want to backup your data?\nPlease insert an USB drive before proceeding.");
  EXPECT_EQ(buttonLabel(0), "YES");
  EXPECT_EQ(buttonLabel(3), "NO");
  EXPECT_EQ(gtk_image_get_storage_type(GTK_IMAGE(butFuncImage[3])), GTK_IMAGE_EMPTY);
  tap(3);
  EXPECT_EQ(curState, &State_Utility);
  EXPECT_TRUE(handOvers.empty());

  openUtility(3);
  const std::time_t before = std::time(nullptr);
  tap(0);
  const std::time_t after = std::time(nullptr);
  EXPECT_EQ(curState, &State_Wait);
  EXPECT_EQ(labelText(lbWait), "Preparing for backup...");
  ASSERT_EQ(handOvers.size(), 1u);
  EXPECT_EQ(handOvers[0].what, HandOver::kBackup);
  std::vector<std::string> possible;
  for (std::time_t t = before; t <= after; ++t) {
    std::tm local{};
    localtime_r(&t, &local);
    possible.push_back(backupArchivePath(local));
  }
  EXPECT_NE(std::find(possible.begin(), possible.end(), handOvers[0].argument), possible.end()) << handOvers[0].argument;
}

TEST(BackupArchive, NumbersWithoutLeadingZeros) {
  setenv("KELVO_USB_ROOT", "/media/usb", 1);
  std::tm when{};
  when.tm_year = 2024 - 1900;
  when.tm_mon = 2;
  when.tm_mday = 5;
  when.tm_hour = 9;
  when.tm_min = 7;
  when.tm_sec = 3;
  EXPECT_EQ(backupArchivePath(when), "/media/usb/KelvoBackup_2024-3-5_9-7-3.kpak");
  when.tm_mon = 11;
  when.tm_mday = 31;
  when.tm_hour = 23;
  when.tm_min = 59;
  when.tm_sec = 58;
  EXPECT_EQ(backupArchivePath(when), "/media/usb/KelvoBackup_2024-12-31_23-59-58.kpak");
}

// The backups on the stick, a question, and the restore of the one chosen
// after YES; NO goes back to the list.
TEST_F(MenuScreensTest, Restore) {
  openUtility(4);
  ASSERT_EQ(curState, &State_List_Backup);
  EXPECT_TRUE(listItems().empty());
  tap(4);  // no backup: select does nothing
  EXPECT_EQ(curState, &State_List_Backup);
  tap(3);
  EXPECT_EQ(curState, &State_Utility);

  for (const char* name : {"KelvoBackup_2024-3-5_9-7-3.kpak", "my set $(touch x).kpak", "notes.txt"})
    home().writeFile(home().usbRoot() + "/" + name, "");
  openUtility(4);
  ASSERT_EQ(curState, &State_List_Backup);
  EXPECT_EQ(labelText(lbPage), "RESTORE DATA");
  EXPECT_EQ(listItems(), (std::vector<std::string>{"KelvoBackup_2024-3-5_9-7-3", "my set $(touch x)"}));
  tap(1);
  tap(1);
  EXPECT_EQ(State_List_Backup.cursor, 1);
  tap(4);
  ASSERT_EQ(curState, &State_Message);
  EXPECT_EQ(messageMarkup(), "Are you sure to restore data?\nCurrent data will be lost!");
  EXPECT_EQ(buttonLabel(0), "YES");
  EXPECT_EQ(buttonLabel(3), "NO");
  tap(4);  // not YES
  EXPECT_EQ(curState, &State_List_Backup);
  EXPECT_TRUE(handOvers.empty());
  EXPECT_EQ(State_List_Backup.cursor, 1);
  tap(4);
  tap(0);
  EXPECT_EQ(curState, &State_Wait);
  EXPECT_EQ(labelText(lbWait), "Preparing for restore...");
  EXPECT_EQ(handOvers, (std::vector<HandedOver>{{HandOver::kRestore, home().usbRoot() + "/my set $(touch x).kpak"}}));

  // The stick changed since: the list is read again and the cursor stays
  // on an entry that exists.
  fs::remove(home().usbRoot() + "/my set $(touch x).kpak");
  switchTo(&State_List_Backup);
  EXPECT_EQ(State_List_Backup.cursor, 0);
  EXPECT_EQ(listItems().size(), 1u);
}

TEST_F(MenuScreensTest, SoftwareUpdate) {
  openUtility(6);
  ASSERT_EQ(curState, &State_List_Update);
  tap(4);
  EXPECT_EQ(curState, &State_List_Update);
  tap(3);
  for (const char* name : {"Kelvo_1.1.35.upg", "Kelvo_1.2.0.upg", "other.upg"})
    home().writeFile(home().usbRoot() + "/" + name, "");
  openUtility(6);
  EXPECT_EQ(labelText(lbPage), "SOFTWARE UPDATE");
  EXPECT_EQ(listItems(), (std::vector<std::string>{"Kelvo_1.1.35", "Kelvo_1.2.0"}));
  dial(1);
  dial(1);
  EXPECT_EQ(State_List_Update.cursor, 1);
  tap(4);
  EXPECT_EQ(curState, &State_Wait);
  EXPECT_EQ(labelText(lbWait), "Preparing for update...");
  EXPECT_EQ(handOvers, (std::vector<HandedOver>{{HandOver::kUpgrade, home().usbRoot() + "/Kelvo_1.2.0.upg"}}));
}

// Two questions with YES on opposite footswitches: only footswitch 0 and
// then footswitch 3 clear the data.
TEST_F(MenuScreensTest, ClearingAllData) {
  struct Case {
    int first;
    int last;  // -1: the first answer already left
    bool clears;
  };
  const Case cases[] = {{0, 3, true}, {0, 0, false}, {3, -1, false}, {4, -1, false}, {0, 4, false}, {1, -1, false}};
  for (const Case& c : cases) {
    handOvers.clear();
    openUtility(10);
    ASSERT_EQ(curState, &State_Clear_All_Data_First_Confirmation);
    EXPECT_EQ(popupMarkup(State_Clear_All_Data_First_Confirmation),
              "<b>!!! WARNING !!!</b>\nDo you want to clear all data?");
    EXPECT_EQ(buttonLabel(0), "YES");
    EXPECT_EQ(buttonLabel(3), "NO");
    if (c.first == 0 && c.last == 3) {
      settleList();
      keepScreenshot("menu_clear_all_first");
    }
    tap(c.first);
    EXPECT_EQ(questionPopup(State_Clear_All_Data_First_Confirmation).get(), nullptr);
    if (c.last < 0) {
      EXPECT_EQ(curState, &State_Utility) << c.first;
      continue;
    }
    ASSERT_EQ(curState, &State_Clear_All_Data_Last_Confirmation);
    EXPECT_EQ(popupMarkup(State_Clear_All_Data_Last_Confirmation),
              "<b>!!! WARNING !!!</b>\nConfirming this operation, all data will be lost!\n<b>Are you sure?</b>");
    EXPECT_EQ(buttonLabel(0), "NO");
    EXPECT_EQ(buttonLabel(3), "YES");
    tap(c.last);
    EXPECT_EQ(questionPopup(State_Clear_All_Data_Last_Confirmation).get(), nullptr);
    if (c.clears) {
      EXPECT_EQ(curState, &State_Wait);
      EXPECT_EQ(labelText(lbWait), "Preparing for cleaning...");
      EXPECT_EQ(handOvers, (std::vector<HandedOver>{{HandOver::kCleaning, ""}}));
    } else {
      EXPECT_EQ(curState, &State_Utility) << c.first << " " << c.last;
      EXPECT_TRUE(handOvers.empty());
    }
  }
}

// A question's popup goes with the screen, whatever takes it.
TEST_F(MenuScreensTest, AQuestionsPopupGoesWithItsScreen) {
  openUtility(10);
  {
    GdkLock gdk;
    showMessage("Plugin terminated unexpectedly!\nIt will be removed from the effect chain.");
  }
  EXPECT_EQ(curState, &State_Message);
  EXPECT_EQ(questionPopup(State_Clear_All_Data_First_Confirmation).get(), nullptr);
}

TEST_F(MenuScreensTest, BrightSunAndBack) {
  openUtility(11);
  EXPECT_EQ(curState, &State_Wait);
  EXPECT_EQ(labelText(lbWait), "Switching to bright sun mode...");
  globalSettings.skinName = "ZodozoViv";
  openUtility(11);
  EXPECT_EQ(labelText(lbWait), "Switching to normal mode...");
  EXPECT_EQ(handOvers, (std::vector<HandedOver>{{HandOver::kOfflineCommand, "-brightsun"},
                                                {HandOver::kOfflineCommand, "-restart"}}));
}

// The boot menu: its three options, walked without wrapping; remote
// assistance returns to it. (Starting is the host program's test.)
TEST_F(MenuScreensTest, TheBootMenu) {
  const std::string ran = home().path("remote.ran");
  home().writeFile(HOST_PREFIX + "/remote.sh", "touch '" + ran + "'\n");
  switchTo(&State_Boot_Menu);
  EXPECT_EQ(listItems(), (std::vector<std::string>{"START NORMALLY", "START WITH EMPTY BOARD", "REMOTE ASSISTANCE"}));
  EXPECT_EQ(labelText(lbPage), "BOOT MENU");
  EXPECT_EQ(gtk_notebook_get_current_page(topPageBook), kPageListChooser);
  EXPECT_EQ(buttonLabel(3), "");
  tap(0);
  EXPECT_EQ(State_Boot_Menu.cursor, 0);
  for (int i = 0; i < 4; ++i) dial(1);
  EXPECT_EQ(State_Boot_Menu.cursor, 2);
  tap(0);
  tap(1);
  EXPECT_EQ(State_Boot_Menu.cursor, 2);
  settleList();
  keepScreenshot("menu_boot_menu");
  tap(3);  // no BACK
  EXPECT_EQ(curState, &State_Boot_Menu);
  tap(4);
  ASSERT_TRUE(waitForState(&State_Message));
  EXPECT_EQ(messageMarkup(), "Remote tool launched");
  EXPECT_TRUE(fs::exists(ran));
  tap(4);
  EXPECT_EQ(curState, &State_Boot_Menu);
  EXPECT_EQ(START_WITH_EMPTY_BOARD, 0);
}

TEST_F(MenuScreensTest, Screenshots) {
  switchTo(&State_Menu);
  {
    GdkLock gdk;
    State_Menu.cursor = 4;
  }
  switchTo(&State_Menu);
  keepScreenshot("menu_main");
  EXPECT_EQ(gtk_notebook_get_current_page(topPageBook), kPageMenu);
}

}  // namespace
}  // namespace kelvo::test
