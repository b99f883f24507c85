// The global settings file: defaults, reading, saving, and surviving a bad
// file or a power cut.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <random>
#include <thread>

#include "host/core/audio_processors.h"
#include "host/core/globals.h"
#include "host/storage/atomic_file.h"
#include "host/storage/global_settings.h"
#include "tests/support/temp_home.h"

// Stands in for the real volume call at global scope, outside the test namespaces, so that loading
// settings records each volume here instead of touching the sound card. SetUp empties the list, so
// a test sees only its own calls.
std::vector<int> headphoneCalls;
void setAlsaHeadphonesVolume(int volume) { headphoneCalls.push_back(volume); }

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

class GlobalSettingsTest : public ::testing::Test {
 protected:
  // The paths come first because the next line already uses APP_PREFIX. The 12 slots are what the
  // default document test counts on: 12 slot elements with indexes 0 to 11.
  void SetUp() override {
    setHostPaths(home.home());
    fs::create_directories(APP_PREFIX);
    NUM_PEDAL_SLOTS = 12;
    headphoneCalls.clear();
  }
  void TearDown() override { freeGlobalSettings(); }
  std::string file() const { return APP_PREFIX + "/global.xml"; }
  // Wraps the fragment in a document whose root and board are valid, so a test varies only the
  // settings. An empty string gives a file with no Settings element at all.
  void writeSettings(const std::string& settings) {
    home.writeFile(file(), "<?xml version=\"1.0\"?>\n<Global><Board name=\"B\"/>" + settings + "</Global>\n");
  }
  TempHome home{false};
};

// Turns a missing attribute into "(none)", so it can be told apart from one that is present but
// empty, such as the effect of an unused slot. xmlGetProp hands back a copy that the caller must
// free.
std::string textOf(xmlNodePtr node, const char* attribute) {
  xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(attribute));
  std::string s = v ? reinterpret_cast<char*>(v) : "(none)";
  xmlFree(v);
  return s;
}

TEST_F(GlobalSettingsTest, MissingFileWritesTheDefaultDocumentOwnerOnly) {
  loadConfig();
  ASSERT_TRUE(fs::exists(file()));
  // The mask keeps only the nine read, write and execute bits, so the check is for exactly 0600.
  // The file can hold the control password, which other users must not read.
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(globalSettings.audioOutput, 0);
  EXPECT_EQ(globalSettings.headphonesVolume, 100);
  EXPECT_EQ(globalSampleRateHz(), 44100);

  // Parses the file afresh from disk, so the checks cover what was written and not the tree
  // loadConfig keeps in memory.
  xmlDocPtr doc = xmlReadFile(file().c_str(), nullptr, 0);
  ASSERT_NE(doc, nullptr);
  xmlNodePtr board = xmlFirstElementChild(xmlDocGetRootElement(doc));
  EXPECT_EQ(textOf(board, "name"), "LIVE");
  EXPECT_EQ(textOf(board, "source_type"), "0");
  EXPECT_EQ(xmlChildElementCount(board), 12u);
  xmlNodePtr last = xmlLastElementChild(board);
  EXPECT_EQ(textOf(last, "index"), "11");
  EXPECT_EQ(textOf(last, "effect"), "");
  for (const char* a : {"prog_type", "prog_index", "active", "edited"}) EXPECT_EQ(textOf(last, a), "0") << a;
  EXPECT_STREQ(reinterpret_cast<const char*>(xmlNextElementSibling(board)->name), "Settings");
  xmlFreeDoc(doc);
}

TEST_F(GlobalSettingsTest, ReadingSettings) {
  struct Case {
    std::string settings;
    int audioOutput, headphones, hdmi, rateHz;
    std::string password;
    int restartPlugins = 0;  // off in a file without it
  };
  // Values are read from the value attribute only: AudioOutput with the text 1 but no attribute
  // stays at 0. Of two AudioOutput elements the later one wins, hence 2.
  const Case cases[] = {
      {"<Settings><SampleRate value=\"1\"/></Settings>", 0, 100, 0, 48000, ""},
      {"<Settings><AudioOutput value=\"1\"/><AudioOutput value=\"2\"/></Settings>", 2, 100, 0, 44100, ""},
      {"<Settings><HeadphonesVolume/><AudioOutput>1</AudioOutput></Settings>", 0, 100, 0, 44100, ""},
      {"<Settings><HeadphonesVolume value=\"35\"/><HDMIAudioOutput value=\"1\"/>"
       "<WifiControlPassword value=\"a&amp;b &lt;c&gt;\"/><RestartCrashedPlugins value=\"1\"/></Settings>",
       0, 35, 1, 44100, "a&b <c>", 1},
      // Out of range or not numbers: the defaults stay.
      {"<Settings><SampleRate value=\"7\"/><AudioOutput value=\"x\"/><HeadphonesVolume value=\"900\"/>"
       "<RestartCrashedPlugins value=\"2\"/></Settings>",
       0, 100, 0, 44100, ""},
      {"", 0, 100, 0, 44100, ""},  // no Settings at all
  };
  // The cases share one process and their order matters: the row with volume 35 and password "a&b
  // <c>" is followed by one expecting 100 and an empty password, which shows that each load starts
  // from the defaults and not from the previous file.
  for (const Case& c : cases) {
    writeSettings(c.settings);
    testing::internal::CaptureStdout();
    loadConfig();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(globalSettings.audioOutput, c.audioOutput) << c.settings;
    EXPECT_EQ(globalSettings.headphonesVolume, c.headphones) << c.settings;
    EXPECT_EQ(globalSettings.hdmiAudioOutput, c.hdmi) << c.settings;
    EXPECT_EQ(globalSampleRateHz(), c.rateHz) << c.settings;
    EXPECT_EQ(wiFiControlPassword, c.password) << c.settings;
    EXPECT_EQ(globalSettings.restartCrashedPlugins, c.restartPlugins) << c.settings;
    EXPECT_NE(globalBoardNode, nullptr);
  }
  // The headphone volume is applied as soon as it is read; a child without
  // a value counts as absent, an out-of-range one applies the kept volume.
  EXPECT_EQ(headphoneCalls, (std::vector<int>{35, 100}));
}

TEST_F(GlobalSettingsTest, SavingUpdatesTheFirstOfEachAndKeepsTheRest) {
  writeSettings("<Settings><AudioOutput value=\"1\"/><Custom keep=\"yes\"/><AudioOutput value=\"2\"/></Settings>");
  loadConfig();
  ASSERT_EQ(globalSettings.audioOutput, 2);
  globalSettings.audioOutput = 0;
  globalSettings.skinName = "ZodozoViv";
  wiFiControlPassword = "secret";
  globalSettings.restartCrashedPlugins = 1;
  ASSERT_TRUE(saveGlobalSettings());

  // Dropping the loaded state first makes the values below come from the saved file and not from
  // memory.
  freeGlobalSettings();
  loadConfig();
  EXPECT_EQ(globalSettings.audioOutput, 2);  // the later duplicate still wins on reading
  EXPECT_EQ(wiFiControlPassword, "secret");
  EXPECT_EQ(globalSettings.restartCrashedPlugins, 1);
  std::string text = readText(file());
  // Saving changed the first AudioOutput from 1 to 0 and left the second at 2, which is why the
  // reload above gives 2 and not the 0 that was set.
  EXPECT_NE(text.find("<AudioOutput value=\"0\"/>"), std::string::npos) << text;
  EXPECT_NE(text.find("<AudioOutput value=\"2\"/>"), std::string::npos) << text;
  EXPECT_NE(text.find("<Custom keep=\"yes\"/>"), std::string::npos) << text;
  EXPECT_LT(text.find("WifiControlPassword"), std::string::npos);
  EXPECT_EQ(readText(APP_PREFIX + "/current_skin"), "ZodozoViv");
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// The processors of the audio graph: older files lack the element and get
// the default; a processor the machine lacks falls back with a line; the
// element is the user's and saving leaves it as it was.
TEST_F(GlobalSettingsTest, AudioProcessorsSettingWithItsDefault) {
  const ProcessorList available = availableProcessors();
  // With a single processor the first and the last are the same, so a chosen processor could not
  // be told from the fallback. The check also guards the back() and front() calls below against an
  // empty list.
  if (available.size() < 2) GTEST_SKIP() << "one processor: never pinned";
  // The default is the last available processor, while the valid case below picks the first, so
  // the two results differ.
  const ProcessorList fallback = {available.back()};
  const std::string first = std::to_string(available.front());
  const struct {
    std::string settings;
    ProcessorList expected;
    // Whether loading must print the complaint. An unknown number or a word that is no number
    // does; "none" is a valid choice of no processors, and an element without a value counts as
    // absent, so both stay silent.
    bool line;
  } cases[] = {
      {"", fallback, false},
      {"<Settings><AudioOutput value=\"1\"/></Settings>", fallback, false},
      {"<Settings><AudioProcessors value=\"" + first + "\"/></Settings>", {available.front()}, false},
      {"<Settings><AudioProcessors value=\"none\"/></Settings>", {}, false},
      {"<Settings><AudioProcessors value=\"4000\"/></Settings>", fallback, true},
      {"<Settings><AudioProcessors value=\"fast\"/></Settings>", fallback, true},
      {"<Settings><AudioProcessors/></Settings>", fallback, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    writeSettings(c.settings);
    testing::internal::CaptureStdout();
    loadConfig();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(audioProcessors(), c.expected);
    // Compares two truth values, so an unexpected complaint fails just as a missing one does.
    EXPECT_EQ(out.find("are not processors of this machine") != std::string::npos, c.line) << out;
    ASSERT_TRUE(saveGlobalSettings());
    // The element must be in the saved file exactly when it was in the input: a fallback in use is
    // never written back as if the user had chosen it.
    EXPECT_EQ(readText(file()).find("AudioProcessors") != std::string::npos,
              c.settings.find("AudioProcessors") != std::string::npos);
    // TearDown frees again after the last case, so freeGlobalSettings has to accept a second call
    // with nothing loaded in between.
    freeGlobalSettings();
  }
}

TEST_F(GlobalSettingsTest, SavingAFileWithoutSettingsAddsThem) {
  writeSettings("");
  loadConfig();
  // The setting is an index, not a rate: 1 stands for 48000 Hz and the default gives 44100, so the
  // reload proves the value reached the file.
  globalSettings.sampleRate = 1;
  ASSERT_TRUE(saveGlobalSettings());
  freeGlobalSettings();
  loadConfig();
  EXPECT_EQ(globalSampleRateHz(), 48000);
}

TEST_F(GlobalSettingsTest, AnUnparsableFileIsKeptAsideAndTheDefaultUsed) {
  // Three ways to be unusable: XML cut off before its end tags, text that is no XML, and
  // well-formed XML with the wrong root element.
  for (const std::string broken : {"<Global><Board name=\"x\">", "not xml at all", "<Other/>"}) {
    // Clears the copy kept aside in the previous round along with the settings file, so each round
    // starts from an empty directory.
    for (const auto& e : fs::directory_iterator(APP_PREFIX)) fs::remove(e.path());
    home.writeFile(file(), broken);
    testing::internal::CaptureStdout();
    loadConfig();
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("cannot be read; kept as"), std::string::npos) << printed;
    // Counts the files that have the kept-aside prefix and still hold the broken text byte for
    // byte; what follows the prefix is left open.
    int kept = 0;
    for (const auto& e : fs::directory_iterator(APP_PREFIX))
      if (e.path().filename().string().rfind("global.xml.unreadable-", 0) == 0 && readText(e.path()) == broken) kept++;
    EXPECT_EQ(kept, 1) << broken;
    // The first broken text names its board "x", so LIVE shows that the default document replaced
    // it and nothing was salvaged.
    EXPECT_EQ(textOf(globalBoardNode, "name"), "LIVE");
    freeGlobalSettings();
  }
}

TEST_F(GlobalSettingsTest, KilledWhileSavingNeverLeavesAnUnparsableFile) {
  // A fixed seed repeats the same series of delays on each run, though where a kill lands still
  // depends on scheduling.
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    ChildProcess::Options options;
    options.argv = {KELVO_SAVE_LOOP, home.home()};
    options.outputPath = home.path("loop.out");
    ChildProcess saver(std::move(options));
    // The child prints this line after loadConfig, which writes the default file if there is none.
    // Waiting for it ensures that a file exists before the first kill, so a failed parse below
    // cannot just mean that nothing was written yet.
    ASSERT_TRUE(saver.waitForOutput("saving", 10000));
    // Up to 20 ms, so that the kills are spread over different points of the saving loop.
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(random)));
    // SIGKILL cannot be caught, so the child gets no chance to finish or clean up. The wait then
    // makes sure it is gone before the file is read.
    saver.signal(SIGKILL);
    saver.wait(5000);
    xmlDocPtr doc = xmlReadFile(file().c_str(), nullptr, XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    ASSERT_NE(doc, nullptr) << "round " << round;
    xmlFreeDoc(doc);
  }
  // The saves cut short left their temporary files; the next start clears them.
  removeStaleSaves(APP_PREFIX);
  for (const auto& entry : std::filesystem::directory_iterator(APP_PREFIX))
    EXPECT_EQ(entry.path().filename().string().find(".kelvo-save-"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace kelvo::test
