#include "host/control/control_board.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "host/control/board_port.h"
#include "host/control/board_reader.h"
#include "host/control/board_protocol.h"
#include "host/core/globals.h"
#include "host/core/utils.h"

namespace kelvo::control {
namespace {

namespace fw = kelvo::firmware;

using namespace kelvo::board_protocol;
// Eleven reads with ten gaps of 50 ms give the board about half a second to answer.
constexpr int kReplyTries = 11;
constexpr int kReplyGapMs = 50;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The reader's wake-up call: readable once written, until the next board
// starts. One for the whole run, so a late call never meets a closed one.
class WakeDescriptor {
 public:
  WakeDescriptor() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  WakeDescriptor(const WakeDescriptor&) = delete;
  WakeDescriptor& operator=(const WakeDescriptor&) = delete;
  int fd() const { return fd_; }
  // Async-signal-safe.
  void wake() const {
    const std::uint64_t one = 1;
    ssize_t ignored = ::write(fd_, &one, sizeof one);
    (void)ignored;
  }
  void reset() const {
    std::uint64_t count = 0;
    ssize_t ignored = ::read(fd_, &count, sizeof count);
    (void)ignored;
  }

 private:
  int fd_;
};

const WakeDescriptor& readerWake() {
  static const WakeDescriptor wake;
  return wake;
}

// The open board: written by the UI timer and read by the reader thread.
// libftdi and a serial device both allow one reader beside one writer;
// the mutex only keeps writers apart.
struct Board {
  std::unique_ptr<BoardPort> port;
  std::mutex writeLock;
  std::thread reader;
};

std::mutex boardLock;  // guards `board` itself (open, close)
std::unique_ptr<Board> board;

enum class Reply { kByte, kTimeout, kDeviceLost };

// The byte has meaning only with kByte. A stopping host is reported as kDeviceLost too, so an
// endless wait still ends at shutdown.
struct ReplyResult {
  Reply kind;
  std::uint8_t byte = 0;
};

// Tries `tries` reads, `gapMs` apart; tries 0 waits without limit, for as
// long as the device is there and the host runs.
ReplyResult readReply(BoardPort& port, int tries, int gapMs) {
  for (int i = 0; tries == 0 || i < tries; ++i) {
    std::uint8_t byte = 0;
    int n = port.read(&byte, 1);
    if (n == 1) return {Reply::kByte, byte};
    if (n < 0 || !HOST_RUNNING) return {Reply::kDeviceLost};
    if (tries == 0 || i + 1 < tries) sleepMs(gapMs);
  }
  return {Reply::kTimeout};
}

bool sendByte(BoardPort& port, std::uint8_t byte) { return port.write(&byte, 1); }

std::unique_ptr<BoardPort> openPort() {
  const char* device = std::getenv("KELVO_CONTROL_PORT");
  // A variable that is set but empty counts as unset and selects the FTDI converter.
  if (device != nullptr && *device != '\0') return openSerialPort(device);
  return openFtdiPort();
}

// Reads firmware.bin; the bring-up needs the whole image.
std::optional<std::vector<std::uint8_t>> loadImage() {
  std::string path = HOST_PREFIX + "/firmware.bin";
  std::vector<std::uint8_t> image;
  std::size_t size = readFile(path, image);
  if (size < fw::kImageSize) {
    std::fprintf(stderr, "Firmware image %s is missing or shorter than %zu bytes\n", path.c_str(),
                 fw::kImageSize);
    return std::nullopt;
  }
  // Whatever else the file holds would be written into the board's memory.
  if (!fw::idReadsAsOne(image.data() + fw::kIdOffset)) {
    std::fprintf(stderr, "Firmware image %s holds no identification string; it is not a firmware image\n",
                 path.c_str());
    return std::nullopt;
  }
  return image;
}

// Sends the hello until the board answers, falling back to the loader
// speed after the first silence.
bool handshake(BoardPort& port) {
  for (;;) {
    if (!sendByte(port, kHello)) return false;
    sleepMs(100);
    ReplyResult reply = readReply(port, kReplyTries, kReplyGapMs);
    if (reply.kind == Reply::kByte) return true;
    if (reply.kind == Reply::kDeviceLost) return false;
    std::fputs("Firmware reply error: timeout\n", stderr);
    // Later rounds stay at the loader speed; bringUp restores the normal one once the board is
    // ready.
    port.setBaudRate(kLoaderBaud);
  }
}

// Sends 33 bytes: the text padded with zeros to 32, then its sum. The padding adds nothing, so the
// sum of the text equals the sum of the whole field. A wrong echo sends the message again, while
// silence or a lost device gives up.
bool identify(BoardPort& port, const std::string& id) {
  std::uint8_t message[fw::kIdSize + 1] = {};
  std::memcpy(message, id.data(), id.size());
  const std::uint8_t sum = fw::sum8(id);
  message[fw::kIdSize] = sum;
  for (;;) {
    if (!port.write(message, sizeof message)) return false;
    sleepMs(50);
    ReplyResult reply = readReply(port, kReplyTries, kReplyGapMs);
    if (reply.kind == Reply::kTimeout) std::fputs("Firmware string reply error: timeout\n", stderr);
    if (reply.kind != Reply::kByte) return false;
    if (reply.byte == sum) return true;
  }
}

// Reads the board's own 32-byte string and acknowledges it with its sum.
std::optional<std::string> readBoardId(BoardPort& port) {
  std::uint8_t field[fw::kIdSize] = {};
  std::size_t have = 0;
  while (have < fw::kIdSize) {
    int n = port.read(field + have, 1);
    if (n < 0 || !HOST_RUNNING) return std::nullopt;
    have += static_cast<std::size_t>(n);
    if (n == 0) sleepMs(1);
  }
  // The sum covers all 32 bytes, including those after the terminator, although the returned
  // string stops at the first zero.
  if (!sendByte(port, fw::sum8(field, fw::kIdSize))) return std::nullopt;
  sleepMs(50);
  return std::string(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), fw::kIdSize));
}

// Sends 112 packets of 129 bytes, a 128-byte block and its sum; block 111 starts at offset 14208
// and ends the image at 14336. The waits have no time limit, so they end only with a byte, a lost
// device or a stopping host. When the echoed sum differs, the loop waits for the next request and
// sends the same block again.
bool upload(BoardPort& port, const std::vector<std::uint8_t>& image) {
  std::uint8_t packet[fw::kBlockSize + 1];
  for (std::size_t block = 0; block < fw::kBlockCount; ++block) {
    std::memcpy(packet, image.data() + block * fw::kBlockSize, fw::kBlockSize);
    const std::uint8_t sum = fw::sum8(packet, fw::kBlockSize);
    packet[fw::kBlockSize] = sum;
    const bool last = block + 1 == fw::kBlockCount;
    for (;;) {
      // The board asks for each packet with one byte.
      if (readReply(port, 0, kReplyGapMs).kind != Reply::kByte) return false;
      if (!port.write(packet, sizeof packet)) return false;
      // No sum is awaited for the last packet; the pause after the loop follows instead.
      if (last) break;
      ReplyResult reply = readReply(port, 0, kReplyGapMs);
      if (reply.kind != Reply::kByte) return false;
      if (reply.byte == sum) break;
    }
  }
  sleepMs(1000);
  return true;
}

bool bringUp(BoardPort& port, const std::vector<std::uint8_t>& image) {
  port.setBaudRate(kNormalBaud);
  if (!sendByte(port, kHandshakeStart)) return false;
  sleepMs(100);
  if (!handshake(port)) return false;

  const std::string id = fw::xorId(image.data() + fw::kIdOffset);
  if (!identify(port, id)) return false;
  std::optional<std::string> boardId = readBoardId(port);
  if (!boardId) return false;
  // Equal strings skip the upload, so an image with changed code but the same identification is
  // not sent.
  if (*boardId != id && !upload(port, image)) return false;

  port.setBaudRate(kNormalBaud);
  sendByte(port, kHello);
  sleepMs(50);
  sendByte(port, kAllLedsOn);
  sleepMs(50);
  port.setLatencyTimer(0);
  return true;
}

// Until `wake` is written: a board that is gone has nothing more to say.
void waitForWake(const WakeDescriptor& wake) {
  pollfd p{wake.fd(), POLLIN, 0};
  while (HOST_RUNNING && poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

// Reads what the board sends as it comes: the thread sleeps in the port's
// wait between messages and is woken by the bytes themselves, or by the
// wake-up call at shutdown.
void readerLoop(Board* open, BoardEvents events) {
  BoardReader reader(events);
  bool lost = false;
  while (HOST_RUNNING) {
    std::uint8_t bytes[16];
    const int n = lost ? 0 : open->port->read(bytes, sizeof bytes);
    if (n > 0) {
      for (int i = 0; i < n; ++i) reader.feed(bytes[i]);
      continue;  // drain what the board sent before waiting
    }
    if (n < 0) {
      std::fputs("Control board read error\n", stderr);
      lost = true;
    }
    if (lost) {
      waitForWake(readerWake());
    } else if (!open->port->waitForInput(readerWake().fd()) && HOST_RUNNING) {
      readerWake().reset();  // a call while still running: the loop looks again
    }
  }
  {
    std::lock_guard<std::mutex> lock(open->writeLock);
    sendByte(*open->port, kAllLedsOff);
  }
  sleepMs(10);
  std::fputs("Closing control board...\n", stderr);
  std::lock_guard<std::mutex> lock(open->writeLock);
  open->port.reset();
}

}  // namespace
}  // namespace kelvo::control

using namespace kelvo::control;

int controlInit(const BoardEvents& events) {
  std::unique_ptr<BoardPort> port = openPort();
  if (!port) return 1;
  std::optional<std::vector<std::uint8_t>> image = loadImage();
  if (!image) return 1;
  if (!bringUp(*port, *image)) return 1;

  std::lock_guard<std::mutex> lock(boardLock);
  if (readerWake().fd() < 0) {
    std::perror("control board: eventfd");
    return 1;
  }
  readerWake().reset();
  board = std::make_unique<Board>();
  board->port = std::move(port);
  board->reader = std::thread(readerLoop, board.get(), events);
  return 0;
}

void controlSend(const std::uint8_t* bytes, std::size_t count) {
  std::lock_guard<std::mutex> lock(boardLock);
  if (!board) return;
  std::lock_guard<std::mutex> write(board->writeLock);
  if (board->port) board->port->write(bytes, count);
}

void controlWakeReader() { readerWake().wake(); }

void controlClose() {
  HOST_RUNNING = 0;
  std::unique_ptr<Board> closing;
  {
    std::lock_guard<std::mutex> lock(boardLock);
    closing = std::move(board);
  }
  if (!closing) return;
  readerWake().wake();
  if (closing->reader.joinable()) closing->reader.join();
}
