// scripts/run as a person runs it, headless: a second run without changes
// has the host up within seconds, and the demo plays its board end to end
// (four pedals on the screen, the sound changing when footswitch 1 switches
// the drive off, the expression pedal moving the chorus, the second board
// loaded through the menus and playing as loud as the first). The system commands the appliance runs reach
// the stand-ins the script puts first in PATH.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/demo/phrase.h"
#include "tests/support/paths.h"
#include "tests/support/process.h"
#include "tests/support/temp_home.h"
#include "tests/ui/screen_shot.h"
#include "tests/support/bounds.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kBuildDir = KELVO_TEST_BUILD_DIR;
constexpr double kBar = kelvo::demo::kPhraseSeconds;

// The number of times `text` occurs in `all`.
std::size_t occurrences(const std::string& all, const std::string& text) {
  std::size_t n = 0;
  for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
  return n;
}

// The script run with its standard input on a pipe, headless: without a
// DISPLAY it starts its own Xvfb.
ChildProcess startScript(const std::vector<std::string>& arguments, const std::string& outputPath,
                         const Environment& extra = {}) {
  ChildProcess::Options options;
  options.argv = {std::string(kSourceDir) + "/scripts/run"};
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  options.environment = {{"DISPLAY", ""}};
  for (const auto& [name, value] : extra) options.environment[name] = value;
  options.outputPath = outputPath;
  options.pipeInput = true;
  return ChildProcess(std::move(options));
}

// Ends a run as a person does, with the end of input; the script's status.
std::optional<int> endOfInput(ChildProcess& script) {
  script.closeInput();
  return script.wait(120000);
}

long long modified(const fs::path& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return -1;
  return static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
}

// The promised bound: the command to the host's control board bring-up
// ("READY" from the virtual board) within 10 s. The first run only warms
// the machine's caches (and builds what is not yet built); the second,
// with nothing changed, is timed and may relink no program.
TEST(RunScript, ASecondRunWithoutChangesStartsTheHostWithinTenSeconds) {
  TempHome scratch(false);
  const std::string demo = scratch.path("demo-home");
  const std::vector<std::string> arguments = {"--build-dir", kBuildDir, "--home", demo};
  const fs::path host = fs::path(kBuildDir) / "bin" / "KelvoHost";

  ChildProcess warming = startScript(arguments, scratch.path("first.out"));
  ASSERT_TRUE(warming.waitForOutput("\nREADY\n", 240000)) << warming.output();
  EXPECT_EQ(endOfInput(warming), 0) << warming.output();
  const long long built = modified(host);

  const auto command = Clock::now();
  ChildProcess timed = startScript(arguments, scratch.path("second.out"));
  ASSERT_TRUE(timed.waitForOutput("\nREADY\n", 60000)) << timed.output();
  const auto started = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - command);
  EXPECT_EQ(endOfInput(timed), 0) << timed.output();

  std::printf("second run: the host was up %lld ms after the command\n", static_cast<long long>(started.count()));
  ::testing::Test::RecordProperty("second_run_start_ms", static_cast<int>(started.count()));
  EXPECT_LT(started.count(), 10000) << timed.output();
  EXPECT_EQ(modified(host), built) << "the second run relinked the host";
  EXPECT_EQ(occurrences(timed.output(), "Linking"), 0u) << timed.output();
}

// Four pedals on the board view: each slot's column shows a pedal, its
// title and program boxes drawn (an empty slot is the plain background).
bool fourPedalsShown(const Shot& shot, std::string& why) {
  for (int slot = 0; slot < 4; ++slot) {
    const int x0 = 20 + 256 * slot, x1 = 236 + 256 * slot;
    const double program = shot.contrast(x0, 240, x1, 345);
    const double title = shot.contrast(x0, 395, x1, 430);
    if (program < 20.0 || title < 12.0)
      why += "slot " + std::to_string(slot) + ": program " + std::to_string(program) + ", title " +
             std::to_string(title) + "; ";
  }
  return why.empty();
}

// The level meters at the top of the screen show a signal: their bars are
// coloured (green to red), not the dark trough of a silent meter.
int meterPixelsLit(const Shot& shot) {
  return shot.count(364, 2, 672, 18, [](const Pixel& p) {
    const int high = std::max({p.r, p.g, p.b});
    const int low = std::min({p.r, p.g, p.b});
    return high > 150 && high - low > 100;
  });
}

// How far right the board's name in the top left corner reaches: "DEMO"
// ends before x = 70, "AMBIENT" beyond it.
int boardNameEnd(const Shot& shot) {
  int end = 0;
  for (int x = 0; x < 300; ++x)
    if (shot.count(x, 2, x + 1, 18, [](const Pixel& p) { return p.r > 170 && p.g > 170 && p.b > 170; }) > 0) end = x;
  return end;
}

// jack_capture's recording of the master output. While it runs, its size
// tells how many frames it holds; its header is complete once it stopped.
// Positions are frames of the recording, never the wall clock: on a loaded
// machine the dummy driver may fall behind the clock.
constexpr std::size_t kFrameBytes = 2 * sizeof(float);
constexpr std::size_t kHeaderBytesAtMost = 128;  // jack_capture's WAV header is 88 bytes

long long framesWritten(const std::string& wav) {
  std::error_code error;
  const auto size = static_cast<long long>(fs::file_size(wav, error));
  return error ? 0 : std::max(0LL, (size - static_cast<long long>(kHeaderBytesAtMost)) / static_cast<long long>(kFrameBytes));
}

// Until the recording holds `frames` frames (or the time is up).
bool waitForFrames(const std::string& wav, long long frames, int timeoutMs) {
  const auto deadline = Clock::now() + bound(timeoutMs);
  while (framesWritten(wav) < frames) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

struct Recording {
  int rate = 0;
  std::vector<float> frames;  // interleaved stereo

  long long framesOf(double seconds) const { return std::llround(seconds * rate); }
  // RMS level in dBFS of both channels over `count` frames from `first`;
  // NaN when the recording does not hold them.
  double levelDb(long long first, long long count) const {
    if (first < 0 || (first + count) * 2 > static_cast<long long>(frames.size())) return std::nan("");
    double sum = 0.0;
    for (long long i = first * 2; i < (first + count) * 2; ++i) sum += static_cast<double>(frames[i]) * frames[i];
    return 10.0 * std::log10(sum / static_cast<double>(count * 2) + 1e-20);
  }
};

bool readRecording(const std::string& wav, Recording& recording, std::string& why) {
  SF_INFO info{};
  SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
  if (file == nullptr || info.channels != 2) {
    why = "not a stereo recording: " + wav;
    if (file != nullptr) sf_close(file);
    return false;
  }
  recording.rate = info.samplerate;
  recording.frames.resize(static_cast<std::size_t>(info.frames) * 2);
  const sf_count_t read = sf_readf_float(file, recording.frames.data(), info.frames);
  recording.frames.resize(static_cast<std::size_t>(read) * 2);
  sf_close(file);
  return true;
}

class DemoRunTest : public ::testing::Test {
 protected:
  using Seen = std::function<bool(const Shot&, std::string&)>;

  std::string demoFile(const std::string& name) const { return demo + "/" + name; }
  // What the demo and its host said, for a recording that stopped growing.
  std::string stalled() const {
    return "demo:\n" + script.output() + "\nhost:\n" + readText(demoFile("host.out"));
  }
  std::string artefact(const std::string& name) const {
    fs::create_directories(fs::path(kArtefactDir) / "demo");
    return (fs::path(kArtefactDir) / "demo" / (name + ".png")).string();
  }
  void send(const std::string& command) { ASSERT_TRUE(script.writeLine(command)) << command; }
  bool traced(const std::string& text, int timeoutMs) {
    return waitForFileText(demoFile("ui.trace"), text, timeoutMs);
  }
  // Until the link trace holds `request` after its first `skip` bytes.
  bool requested(const std::string& request, std::size_t skip, int timeoutMs) {
    const auto deadline = Clock::now() + bound(timeoutMs);
    while (Clock::now() < deadline) {
      const std::string trace = readText(demoFile("link.trace"));
      if (trace.size() > skip && trace.find(request, skip) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Has the script take screenshots until one shows what `seen` looks for
  // (the screen draws itself just after it switched); that one is kept
  // under build/artefacts/demo.
  bool screenshotShowing(const std::string& name, const Seen& seen, std::string& why) {
    const std::string announced = "screenshot of the screen: " + demoFile("screenshot.png");
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    for (;;) {
      const std::size_t taken = occurrences(script.output(), announced);
      {
        Shot shot(demoFile("screenshot.png"));
        why.clear();
        if (shot.valid() && seen(shot, why)) {
          fs::copy_file(demoFile("screenshot.png"), artefact(name), fs::copy_options::overwrite_existing);
          return true;
        }
      }
      if (Clock::now() > deadline) return false;
      send("screenshot");
      while (occurrences(script.output(), announced) == taken && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  TempHome scratch{false};
  std::string demo = scratch.path("demo-home");
  ChildProcess script;
};

TEST_F(DemoRunTest, PlaysItsBoardChangesItsSoundAtFootswitchOneAndLoadsTheOtherBoard) {
  const std::string wav = demoFile("master.wav");
  script = startScript({"--no-build", "--build-dir", kBuildDir, "--home", demo}, scratch.path("run.out"),
                       {{"KELVO_LINK_TRACE", demoFile("link.trace")}});
  ASSERT_TRUE(script.waitForOutput("screenshot of the screen: " + demoFile("screenshot.png"), 180000))
      << script.output();
  ASSERT_TRUE(script.waitForOutput("Ctrl-D (end of input) or Ctrl-C stops.", 10000)) << script.output();
  const long long boardShown = framesWritten(wav);

  // The board view: the demo board's four pedals, the meters moving.
  std::string why;
  EXPECT_TRUE(screenshotShowing(
      "demo_board",
      [](const Shot& shot, std::string& why) {
        if (meterPixelsLit(shot) < 200) why = "the level meters show no signal; ";
        if (boardNameEnd(shot) > 70) why += "not the DEMO board; ";
        return fourPedalsShown(shot, why);
      },
      why))
      << why;

  // Two bars of the whole board playing (echo and reverb settled), then
  // footswitch 1 switches the drive off; its LED goes out.
  const long long bar = std::llround(kBar * 48000);
  ASSERT_TRUE(waitForFrames(wav, boardShown + 2 * bar + 48000, 60000)) << "the recording does not grow\n" << stalled();
  const long long pressed = framesWritten(wav);
  send("press 0");
  send("release 0");
  ASSERT_TRUE(script.waitForOutput("LED 0x9E", 10000)) << script.output();
  const long long switched = framesWritten(wav);
  ASSERT_TRUE(waitForFrames(wav, switched + 48000 + 2 * bar + 24000, 60000)) << "the recording does not grow\n" << stalled();

  // Expression pedal 1 (the board's input 3, read upside down) sets the
  // chorus depth, parameter 2 of the second pedal, from none to full.
  const std::size_t skip = readText(demoFile("link.trace")).size();
  send("pedal 3 0");
  EXPECT_TRUE(requested("{\"method\":12,\"params\":[2,1000000]}", skip, 10000)) << "no full depth";
  send("pedal 3 127");
  EXPECT_TRUE(requested("{\"method\":12,\"params\":[2,0]}", skip, 10000)) << "no depth back at none";

  // The second board through the screens: hold select for the menu, its
  // second entry (LOAD BOARD), the list's first board (AMBIENT).
  send("press 4");
  ASSERT_TRUE(traced(" state State_Menu\n", 10000)) << readText(demoFile("ui.trace"));
  send("release 4");
  send("dial +1");
  send("press 4");
  send("release 4");
  ASSERT_TRUE(traced(" state State_Load_Board_List\n", 10000)) << readText(demoFile("ui.trace"));
  send("dial -1");
  send("press 4");
  send("release 4");
  ASSERT_TRUE(traced(" title AMBIENT\n", 60000)) << readText(demoFile("ui.trace"));
  // The second board as loaded: a second and a bar for its echo and
  // reverb to build up, then two bars measured.
  const long long ambientShown = framesWritten(wav);
  const long long ambientFirst = ambientShown + 48000 + bar;
  ASSERT_TRUE(waitForFrames(wav, ambientFirst + 2 * bar + 24000, 60000)) << "the recording does not grow\n" << stalled();
  EXPECT_TRUE(screenshotShowing(
      "ambient_board",
      [](const Shot& shot, std::string& why) {
        if (boardNameEnd(shot) <= 70) why = "not the AMBIENT board; ";
        return fourPedalsShown(shot, why);
      },
      why))
      << why;

  EXPECT_EQ(endOfInput(script), 0) << script.output();
  EXPECT_NE(script.output().find("the master output was recorded to " + wav), std::string::npos);
  // The appliance's kill of any old audio server reached the stand-in.
  EXPECT_NE(readText(demoFile("system-commands.log")).find("pkill -SIGKILL jackd\n"), std::string::npos);

  // The sound, bar by bar (the phrase repeats each bar, so a bar's level
  // is steady while the board is): two bars before the press, two after
  // the LED went out (and a second for what the recorder had not yet
  // written), and a clear drop between them.
  Recording recording;
  ASSERT_TRUE(readRecording(wav, recording, why)) << why;
  const double before[2] = {recording.levelDb(pressed - 2 * bar, bar), recording.levelDb(pressed - bar, bar)};
  const double after[2] = {recording.levelDb(switched + 48000, bar), recording.levelDb(switched + 48000 + bar, bar)};
  std::printf("master output: %.1f, %.1f dBFS with the drive on; %.1f, %.1f dBFS after footswitch 1\n", before[0],
              before[1], after[0], after[1]);
  ::testing::Test::RecordProperty("drive_off_change_db", std::to_string(after[0] - before[1]));
  for (double level : {before[0], before[1], after[0], after[1]}) ASSERT_FALSE(std::isnan(level)) << "not recorded";
  EXPECT_GT(before[1], -40.0) << "the board is silent";
  EXPECT_NEAR(before[0], before[1], 1.5) << "the sound was not steady before the press";
  EXPECT_NEAR(after[0], after[1], 1.5) << "the sound was not steady after the press";
  EXPECT_LT(after[0], before[1] - 4.0) << "switching the drive off did not change the sound";

  // Both boards as loaded play about as loud: a musician switching boards
  // hears the sound change, not the level drop.
  const double ambient[2] = {recording.levelDb(ambientFirst, bar), recording.levelDb(ambientFirst + bar, bar)};
  std::printf("master output: DEMO %.1f dBFS, AMBIENT %.1f, %.1f dBFS\n", before[1], ambient[0], ambient[1]);
  ::testing::Test::RecordProperty("ambient_minus_demo_db", std::to_string(ambient[1] - before[1]));
  for (double level : ambient) ASSERT_FALSE(std::isnan(level)) << "not recorded";
  EXPECT_NEAR(ambient[0], ambient[1], 1.5) << "the second board's sound was not steady";
  EXPECT_NEAR(ambient[1], before[1], 2.0) << "the two boards are not level-matched";
}

// scripts/run --boot-menu: the virtual board powers up with footswitches 0
// and 3 held, so the host opens its boot menu; its entries work from the
// commands (REMOTE ASSISTANCE runs the remote tool, says how that went and comes back, START
// WITH EMPTY BOARD starts the host on the empty board, and the recording
// begins once the audio server is up). A start says once that this
// machine runs no Windows plug-ins, not that a copy failed.
TEST_F(DemoRunTest, TheBootMenuShowsAndItsEntriesWorkFromTheCommands) {
  script = startScript({"--boot-menu", "--no-build", "--build-dir", kBuildDir, "--home", demo}, scratch.path("run.out"));
  ASSERT_TRUE(script.waitForOutput("The boot menu shows", 180000)) << script.output();
  ASSERT_TRUE(traced(" state State_Boot_Menu\n", 10000)) << readText(demoFile("ui.trace"));
  std::string why;
  const auto orange = [](const Pixel& p) { return p.r > 200 && p.g > 110 && p.g < 200 && p.b < 100; };
  EXPECT_TRUE(screenshotShowing(
      "boot_menu",
      [&](const Shot& shot, std::string& why) {
        if (shot.count(180, 262, 840, 296, orange) < 15000) why = "no entry highlighted; ";
        return why.empty();
      },
      why))
      << why;

  send("dial +1");
  send("dial +1");
  send("press 4");
  send("release 4");  // REMOTE ASSISTANCE
  // The demo runs the real remote.sh: launched, or said why not (no x11vnc
  // or no VNC password on this machine).
  ASSERT_TRUE(traced(" message Remote tool ", 20000)) << readText(demoFile("ui.trace"));
  send("press 3");
  send("release 3");  // back to the menu, on its first entry again
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (occurrences(readText(demoFile("ui.trace")), " state State_Boot_Menu\n") < 2 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(occurrences(readText(demoFile("ui.trace")), " state State_Boot_Menu\n"), 2u);
  send("dial +1");
  send("press 4");
  send("release 4");  // START WITH EMPTY BOARD
  ASSERT_TRUE(traced(" title EMPTYBOARD\n", 120000)) << readText(demoFile("ui.trace"));
  const std::string wav = demoFile("master.wav");
  EXPECT_TRUE(waitForFrames(wav, 48000, 60000)) << "nothing is recorded after the start";
  EXPECT_EQ(endOfInput(script), 0) << script.output();

  const std::string host = readText(demoFile("host.out"));
  EXPECT_EQ(occurrences(host, "No factory wine tree"), 1u) << host;
  EXPECT_EQ(host.find("Cannot copy"), std::string::npos) << host;
  EXPECT_EQ(host.find("cp: "), std::string::npos) << host;
}

}  // namespace
}  // namespace kelvo::test
