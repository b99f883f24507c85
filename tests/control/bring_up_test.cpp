// Bring-up of the control board against the virtual board on a
// pseudo-terminal, and the running link until shutdown.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include "host/control/control_board.h"
#include "host/control/board_protocol.h"
#include "host/core/globals.h"
#include "platform/board/virtual_board.h"
#include "tests/support/proc_threads.h"
#include "tests/support/recorded_events.h"
#include "tests/support/temp_home.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class BringUpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { installGdkLockProbe(); }

  void SetUp() override {
    setHostPaths(home.home());
    // Set anew for each test because controlClose leaves it at 0.
    HOST_RUNNING = 1;
    BOOTING = 0;
    takeEvents();
  }
  void TearDown() override {
    // Runs after failed bring-ups too, and a second time after the test that closes the board
    // itself. The variable is removed so that a later test does not open a pseudo-terminal that is
    // gone.
    controlClose();
    unsetenv("KELVO_CONTROL_PORT");
  }

  board::Options options() {
    board::Options o;
    // The simulated board starts from the image in the host's own prefix, so by default both sides
    // hold the same firmware and no upload is due.
    o.image = board::readImage(HOST_PREFIX + "/firmware.bin");
    return o;
  }

  // Runs controlInit against `sim`; returns its result and what it printed.
  int bringUp(board::VirtualBoard& sim, std::string* errors = nullptr, double* seconds = nullptr) {
    EXPECT_TRUE(sim.start());
    setenv("KELVO_CONTROL_PORT", sim.portPath().c_str(), 1);
    testing::internal::CaptureStderr();
    auto began = Clock::now();
    int result = controlInit(recordedBoardEvents());
    if (seconds) *seconds = std::chrono::duration<double>(Clock::now() - began).count();
    std::string printed = testing::internal::GetCapturedStderr();
    if (errors) *errors = printed;
    return result;
  }

  // How many descriptors of this process are open on `path`.
  static int openDescriptors(const std::string& path) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      // The error code matters: a descriptor may close between listing and reading. The call then
      // gives an empty path, which does not match, instead of throwing.
      if (fs::read_symlink(entry.path(), ec) == path) count++;
    }
    return count;
  }

  TempHome home;
};

TEST_F(BringUpTest, MatchingFirmwareAtNormalSpeedNeedsNoUpload) {
  board::VirtualBoard sim(options());
  double seconds = 0;
  std::string errors;
  ASSERT_EQ(bringUp(sim, &errors, &seconds), 0) << errors;
  ASSERT_TRUE(sim.waitReady(2000));
  board::Stats stats = sim.stats();
  EXPECT_EQ(stats.lastHelloBaud, 76800);
  EXPECT_EQ(stats.identifications, 1);
  EXPECT_EQ(stats.identificationsValid, 1);
  EXPECT_TRUE(stats.hostSumValid);
  EXPECT_EQ(stats.blocksReceived, 0);
  EXPECT_EQ(sim.hostBaud(), 76800);
  EXPECT_EQ(errors.find("timeout"), std::string::npos) << errors;
  // All LEDs lit at the end of bring-up. About 0.4 s of fixed pauses.
  EXPECT_EQ(sim.leds(), std::vector<std::uint8_t>{0x9F});
  EXPECT_LT(seconds, 5.0);  // an upload of the 112 blocks would take far longer
  std::printf("bring-up without upload: %.3f s\n", seconds);
}

TEST_F(BringUpTest, BoardAnsweringOnlyAtLoaderSpeed) {
  board::Options o = options();
  o.loaderOnly = true;
  board::VirtualBoard sim(o);
  std::string errors;
  ASSERT_EQ(bringUp(sim, &errors), 0) << errors;
  // The attempt at normal speed has to time out first; the hello that is answered comes at 20480
  // baud.
  EXPECT_NE(errors.find("Firmware reply error: timeout"), std::string::npos) << errors;
  EXPECT_EQ(sim.stats().lastHelloBaud, 20480);
  ASSERT_TRUE(sim.waitReady(2000));
  EXPECT_EQ(sim.hostBaud(), 76800);  // back to normal speed for running
}

TEST_F(BringUpTest, DifferentFirmwareIsUploadedAndARejectedBlockSentAgain) {
  board::Options o = options();
  o.firmwareId = "KELVO CTRL FW 1.00";
  o.rejectBlock = 7;
  board::VirtualBoard sim(o);
  std::string errors;
  ASSERT_EQ(bringUp(sim, &errors), 0) << errors;
  ASSERT_TRUE(sim.waitReady(2000));
  board::Stats stats = sim.stats();
  EXPECT_TRUE(stats.uploadComplete);
  EXPECT_TRUE(stats.imageMatches);
  // The image has 112 blocks; the rejected one is sent twice, which makes 113.
  EXPECT_EQ(stats.blocksReceived, 113);
  EXPECT_EQ(stats.blocksRejected, 1);
}

TEST_F(BringUpTest, NoIdentificationAnswerFails) {
  board::Options o = options();
  o.answerIdentification = false;
  board::VirtualBoard sim(o);
  std::string errors;
  EXPECT_EQ(bringUp(sim, &errors), 1);
  EXPECT_NE(errors.find("Firmware string reply error: timeout"), std::string::npos) << errors;
  EXPECT_FALSE(sim.ready());
}

// Only an image that reads as one is ever sent to the board.
TEST_F(BringUpTest, MissingShortOrForeignImageRefusesBringUp) {
  const std::string image = HOST_PREFIX + "/firmware.bin";
  std::string randomBytes(firmware::kImageSize, '\0');
  std::uint32_t state = 12345;
  // A fixed start value gives the same bytes on every run. The unsigned arithmetic wraps around,
  // and the shift keeps the top byte of each state.
  for (char& c : randomBytes) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  struct Case {
    const char* what;
    std::optional<std::string> contents;
  };
  const Case cases[] = {{"missing", std::nullopt},
                        {"short", std::string(firmware::kImageSize - 1, 'x')},
                        {"random bytes", randomBytes},
                        {"zeros", std::string(firmware::kImageSize, '\0')}};
  for (const Case& c : cases) {
    fs::remove(image);
    if (c.contents) home.writeFile(image, *c.contents);
    board::VirtualBoard sim(options());
    std::string errors;
    EXPECT_EQ(bringUp(sim, &errors), 1) << c.what;
    // No hello was answered, so the refusal must come before the host makes contact with the
    // board.
    EXPECT_EQ(sim.stats().hellosAnswered, 0) << c.what;
    EXPECT_NE(errors.find("Firmware image"), std::string::npos) << c.what << ": " << errors;
  }
}

TEST(BringUpWithoutBoard, NoFtdiDeviceFails) {
  unsetenv("KELVO_CONTROL_PORT");
  HOST_RUNNING = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(controlInit(recordedBoardEvents()), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ftdi_open failed\n"), std::string::npos);
}

TEST_F(BringUpTest, ReaderDeliversMessagesAndShutdownClosesTheBoard) {
  board::VirtualBoard sim(options());
  ASSERT_EQ(bringUp(sim), 0);
  ASSERT_TRUE(sim.waitReady(2000));

  sim.press(2);
  sim.release(2);
  sim.dial(-1);
  sim.pedal(2, 27);
  sim.sendBytes({0x42, 0x94, 0x7F});  // a lone data byte, then select
  // Messages arrive asynchronously, so the test waits up to five seconds for five events. Pedal
  // input 2 at 27 becomes controller 4 - 2 = 2 with value 127 - 27 = 100, and the lone 0x42 gives
  // no event.
  std::vector<Event> events = waitForEvents(5, 5000);
  EXPECT_EQ(events, (std::vector<Event>{{"press", 2}, {"release", 2}, {"dial", -1}, {"expr", 2, 100}, {"press", 4}}));

  const std::uint8_t led = 0x95;
  controlSend(&led, 1);
  EXPECT_EQ(openDescriptors(sim.portPath()), 2);  // ours and the board's own

  testing::internal::CaptureStderr();
  controlClose();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Closing control board..."), std::string::npos);
  EXPECT_EQ(HOST_RUNNING, 0);
  EXPECT_EQ(openDescriptors(sim.portPath()), 1);
  controlSend(&led, 1);  // closed: nothing more reaches the board
  // Gives a byte sent by mistake time to arrive; reading the LEDs at once could miss it.
  usleep(50 * 1000);
  // 0x9F comes from bring-up, 0x95 from the first send and 0x90 from closing. A second 0x95 would
  // mean the send after closing got through.
  EXPECT_EQ(sim.leds(), (std::vector<std::uint8_t>{0x9F, 0x95, 0x90}));
}

// The threads of this process that were not there before.
std::vector<pid_t> newThreads(const std::vector<pid_t>& before) {
  const std::set<pid_t> old(before.begin(), before.end());
  std::vector<pid_t> added;
  for (pid_t tid : procNumbers("/proc/self/task"))
    if (old.count(tid) == 0) added.push_back(tid);
  return added;
}

long voluntarySwitches(pid_t tid) {
  std::istringstream status(procText("/proc/self/task/" + std::to_string(tid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::atol(line.c_str() + 24);
  return -1;
}

// The reader sleeps until bytes come (no rounds while the board is quiet),
// answers them at once, and a teardown's wake-up ends it without
// controlClose: it switches the LEDs off and closes the board by itself.
TEST_F(BringUpTest, ReaderWaitsForBytesAndShutdownWakesIt) {
  board::VirtualBoard sim(options());
  ASSERT_TRUE(sim.start());
  setenv("KELVO_CONTROL_PORT", sim.portPath().c_str(), 1);
  const std::vector<pid_t> before = procNumbers("/proc/self/task");
  testing::internal::CaptureStderr();
  ASSERT_EQ(controlInit(recordedBoardEvents()), 0);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(sim.waitReady(2000));
  const std::vector<pid_t> started = newThreads(before);
  ASSERT_EQ(started.size(), 1u) << "the reader is the one thread bring-up leaves";
  const pid_t reader = started.front();

  // A quiet board: the reader wakes only for the bytes. Waking every
  // millisecond, it would have switched hundreds of times in this window.
  sim.press(1);
  ASSERT_EQ(waitForEvents(1, 5000).size(), 1u);
  const long quietFrom = voluntarySwitches(reader);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long quiet = voluntarySwitches(reader) - quietFrom;
  EXPECT_LT(quiet, 30) << "the reader runs rounds while nothing comes";
  RecordProperty("reader_switches_in_300ms_quiet", std::to_string(quiet));
  sim.release(1);
  EXPECT_EQ(waitForEvents(1, 5000), (std::vector<Event>{{"release", 1}}));

  testing::internal::CaptureStderr();
  const auto stopped = Clock::now();
  HOST_RUNNING = 0;
  controlWakeReader();
  const auto deadline = stopped + std::chrono::seconds(20);
  while (sim.leds().back() != 0x90 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - stopped).count();
  EXPECT_EQ(sim.leds().back(), 0x90) << "the reader did not end when woken";
  RecordProperty("reader_end_after_wake_ms", std::to_string(ms));
  controlClose();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Closing control board..."), std::string::npos);
}

}  // namespace
}  // namespace kelvo::test
