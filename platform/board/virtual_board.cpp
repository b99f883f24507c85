/*
 * Plays the board's end of the serial link on the master side of a pseudo-terminal. One thread
 * reads the host's bytes and feeds them singly, with the line speed, to a state machine: hello,
 * identification, the host's sum, then an upload if the two id strings differ, and at last normal
 * operation. Control messages come from other threads and share one write lock with the protocol's
 * answers, while a second lock covers the counters, LED bytes and line handler. The terminal
 * exists only between a successful start and stop.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "host/control/board_protocol.h"
#include "host/control/raw_serial.h"
#include "platform/board/virtual_board.h"

namespace kelvo::board {
namespace {

namespace fw = kelvo::firmware;

using namespace kelvo::board_protocol;
constexpr std::uint8_t kHelloAnswer = 0x55;
// Carries no block number: it asks for the next block, or for the same one again after a
// rejection.
constexpr std::uint8_t kBlockRequest = 0x42;

std::string idOfImage(const std::vector<std::uint8_t>& image) {
  // An image too short to hold the id field gives an empty string instead of a read past its end.
  if (image.size() < fw::kIdOffset + fw::kIdSize) return {};
  return fw::xorId(image.data() + fw::kIdOffset);
}

}  // namespace

std::vector<std::uint8_t> readImage(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // If the file did not open, the first iterator already equals the end iterator, so the result is
  // empty.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

VirtualBoard::VirtualBoard(Options options) : options_(std::move(options)) {
  imageId_ = idOfImage(options_.image);
  boardId_ = options_.firmwareId.value_or(imageId_);
  // The string is later copied into fixed fields of kIdSize bytes, so a longer one from the
  // options must be cut here.
  if (boardId_.size() > fw::kIdSize) boardId_.resize(fw::kIdSize);
}

VirtualBoard::~VirtualBoard() { stop(); }

bool VirtualBoard::start() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // A failed start leaves open descriptors in the members; stop, which the destructor also calls,
  // closes them.
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
  char name[128] = {};
  if (ptsname_r(master_, name, sizeof name) != 0) return false;
  portPath_ = name;
  // Keeping the slave open means the host may close and reopen its side
  // (a restart) without the master seeing a hang-up.
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) return false;
  // Without raw mode the terminal could echo the board's bytes back or translate some of them,
  // such as carriage returns.
  serial::makeRaw(slave_);
  // Must be set before the thread exists, since serve tests it first and would return at once.
  running_ = true;
  thread_ = std::thread(&VirtualBoard::serve, this);
  return true;
}

void VirtualBoard::stop() {
  // The exchange lets only one call join. The descriptors are closed after the join because serve
  // still polls the master until then.
  if (running_.exchange(false) && thread_.joinable()) thread_.join();
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
  slave_ = master_ = -1;
}

void VirtualBoard::setLineHandler(std::function<void(const std::string&)> handler) {
  std::lock_guard<std::mutex> lock(lock_);
  handler_ = std::move(handler);
}

bool VirtualBoard::waitReady(int timeoutMs) {
  std::unique_lock<std::mutex> lock(lock_);
  // Returns at once if the board is already up; after a timeout the result is false.
  return readyChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return ready_.load(); });
}

int VirtualBoard::hostBaud() const { return master_ < 0 ? 0 : serial::baudRate(master_); }

std::vector<std::uint8_t> VirtualBoard::leds() const {
  std::lock_guard<std::mutex> lock(lock_);
  return leds_;
}

Stats VirtualBoard::stats() const {
  std::lock_guard<std::mutex> lock(lock_);
  return stats_;
}

void VirtualBoard::write(const std::uint8_t* bytes, std::size_t count) {
  // Held until the whole message is out, so a control's two bytes cannot be split by an answer
  // from the board's thread. Short writes continue where they stopped.
  std::lock_guard<std::mutex> lock(writeLock_);
  std::size_t done = 0;
  while (done < count && master_ >= 0) {
    ssize_t n = ::write(master_, bytes + done, count - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      return;
    }
  }
}

void VirtualBoard::emit(const std::string& line) {
  // The handler is copied under the lock and called without it, so it may itself call stats or
  // leds, which take the same lock.
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard<std::mutex> lock(lock_);
    handler = handler_;
  }
  if (handler) handler(line);
}

// The first byte names the control and the second its state: press(2) sends 92 7F and release(2)
// sends 92 00.
void VirtualBoard::press(int button) { sendBytes({static_cast<std::uint8_t>(0x90 + button), 0x7F}); }
void VirtualBoard::release(int button) { sendBytes({static_cast<std::uint8_t>(0x90 + button), 0x00}); }
void VirtualBoard::dial(int step) { sendBytes({0x80, static_cast<std::uint8_t>(step > 0 ? 1 : 0)}); }
void VirtualBoard::pedal(int input, int raw) {
  // The mask keeps the value to seven bits: input 1 at 64 sends A1 40.
  sendBytes({static_cast<std::uint8_t>(0xA0 + input), static_cast<std::uint8_t>(raw & 0x7F)});
}
void VirtualBoard::jack(char which, int bits) {
  sendBytes({static_cast<std::uint8_t>(which == 'B' ? 0xB1 : 0xB0), static_cast<std::uint8_t>(bits & 3)});
}
void VirtualBoard::sendBytes(const std::vector<std::uint8_t>& bytes) { write(bytes.data(), bytes.size()); }

bool VirtualBoard::command(const std::string& line, std::string& error) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  auto number = [&](int low, int high, int& out) {
    if (!(in >> out) || out < low || out > high) {
      error = "expected a number " + std::to_string(low) + ".." + std::to_string(high);
      return false;
    }
    return true;
  };
  int a = 0;
  int b = 0;
  if (verb == "press" || verb == "release") {
    if (!number(0, 4, a)) return false;
    verb == "press" ? press(a) : release(a);
  } else if (verb == "dial") {
    std::string step;
    in >> step;
    if (step != "+1" && step != "-1" && step != "1") {
      error = "dial takes +1 or -1";
      return false;
    }
    dial(step == "-1" ? -1 : 1);
  } else if (verb == "pedal") {
    if (!number(0, 3, a) || !number(0, 127, b)) return false;
    pedal(a, b);
  } else if (verb == "jack") {
    std::string which;
    in >> which;
    if (which != "A" && which != "B") {
      error = "jack takes A or B";
      return false;
    }
    if (!number(0, 3, b)) return false;
    jack(which[0], b);
  } else if (verb == "bytes") {
    std::vector<std::uint8_t> bytes;
    std::string hex;
    // All words are converted before anything is sent, so one bad word means no bytes go out. The
    // test of end refuses words converted only in part, such as 7g.
    while (in >> hex) {
      char* end = nullptr;
      long value = std::strtol(hex.c_str(), &end, 16);
      if (*end != '\0' || value < 0 || value > 0xFF) {
        error = "not a hex byte: " + hex;
        return false;
      }
      bytes.push_back(static_cast<std::uint8_t>(value));
    }
    sendBytes(bytes);
  } else {
    error = "unknown command: " + verb;
    return false;
  }
  return true;
}

void VirtualBoard::serve() {
  std::uint8_t buffer[256];
  while (running_) {
    pollfd p{master_, POLLIN, 0};
    // The short timeout lets the loop notice a cleared running_ even when the host is silent.
    if (poll(&p, 1, 10) <= 0) continue;
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    // The host sets its speed before it writes, so the speed now is the
    // one these bytes were sent at.
    int baud = hostBaud();
    for (ssize_t i = 0; i < n; ++i) onByte(buffer[i], baud);
  }
}

void VirtualBoard::enter(Phase phase) {
  phase_ = phase;
  // Identification and upload both count bytes from an empty buffer, so leftovers would shift the
  // next message.
  pending_.clear();
}

void VirtualBoard::onByte(std::uint8_t byte, int baud) {
  switch (phase_) {
    case Phase::kHello: {
      int wanted = options_.loaderOnly ? kLoaderBaud : kNormalBaud;
      // Any other byte, or a hello at the wrong speed, is dropped without an answer and the phase
      // stays.
      if (byte != kHello || baud != wanted) return;
      {
        std::lock_guard<std::mutex> lock(lock_);
        stats_.hellosAnswered++;
        stats_.lastHelloBaud = baud;
      }
      writeByte(kHelloAnswer);
      enter(Phase::kIdentification);
      return;
    }
    case Phase::kIdentification:
      pending_.push_back(byte);
      if (pending_.size() == fw::kIdSize + 1) onIdentification();
      return;
    case Phase::kHostSum: {
      std::uint8_t field[fw::kIdSize] = {};
      std::memcpy(field, boardId_.data(), boardId_.size());
      std::lock_guard<std::mutex> lock(lock_);
      // A wrong sum is only recorded; the string comparison below alone decides the next phase.
      stats_.hostSumValid = byte == fw::sum8(field, fw::kIdSize);
    }
      if (hostId_ == boardId_) {
        enter(Phase::kWaitRun);
      } else {
        enter(Phase::kUpload);
        block_ = 0;
        // Sized in full up front, because onBlock copies each block to its own offset.
        received_.assign(fw::kImageSize, 0);
        writeByte(kBlockRequest);
      }
      return;
    case Phase::kUpload:
      pending_.push_back(byte);
      if (pending_.size() == fw::kBlockSize + 1) onBlock();
      return;
    case Phase::kWaitRun:
    case Phase::kRunning:
      if (byte == kHandshakeStart) {  // the host starts over
        ready_ = false;
        enter(Phase::kHello);
      } else if (phase_ == Phase::kWaitRun && byte == kHello && baud == kNormalBaud) {
        enter(Phase::kRunning);
        {
          std::lock_guard<std::mutex> lock(lock_);
          stats_.bringUps++;
          // Set under the lock so that waitReady cannot test the flag, miss the notification and
          // then sleep.
          ready_ = true;
        }
        readyChanged_.notify_all();
        emit("READY");
        // What a person holds while the board powers up (the boot keys).
        if (stats_.bringUps == 1)
          for (int button : options_.heldAtPowerOn) press(button);
      } else if (phase_ == Phase::kRunning && (byte & 0xF0) == kLedBase) {
        {
          std::lock_guard<std::mutex> lock(lock_);
          leds_.push_back(byte);
        }
        char line[16];
        std::snprintf(line, sizeof line, "LED 0x%02X", byte);
        emit(line);
      }
      return;
  }
}

void VirtualBoard::onIdentification() {
  // The sum covers only the text before the first zero byte, or the whole field if there is none.
  const std::size_t length = strnlen(reinterpret_cast<const char*>(pending_.data()), fw::kIdSize);
  const std::uint8_t sum = fw::sum8(pending_.data(), length);
  const bool valid = sum == pending_[fw::kIdSize];
  {
    std::lock_guard<std::mutex> lock(lock_);
    stats_.identifications++;
    if (valid) stats_.identificationsValid++;
  }
  hostId_.assign(reinterpret_cast<const char*>(pending_.data()), length);
  pending_.clear();
  // The phase is unchanged here, so a repeated identification is collected and counted again.
  if (!options_.answerIdentification) return;
  writeByte(sum);
  if (!valid) return;  // the host sees a different sum and sends again
  std::uint8_t field[fw::kIdSize] = {};
  std::memcpy(field, boardId_.data(), boardId_.size());
  write(field, sizeof field);
  enter(Phase::kHostSum);
}

void VirtualBoard::onBlock() {
  const std::uint8_t sum = fw::sum8(pending_.data(), fw::kBlockSize);
  const bool last = block_ + 1 == fw::kBlockCount;
  bool accept = sum == pending_[fw::kBlockSize];
  // The last block is exempt: it gets no answer, so the host could not learn of a rejection and
  // resend it.
  if (accept && static_cast<int>(block_) == options_.rejectBlock && !rejectedOnce_ && !last) {
    rejectedOnce_ = true;
    accept = false;
  }
  {
    std::lock_guard<std::mutex> lock(lock_);
    stats_.blocksReceived++;
    if (!accept) stats_.blocksRejected++;
  }
  if (accept) std::memcpy(received_.data() + block_ * fw::kBlockSize, pending_.data(), fw::kBlockSize);
  pending_.clear();
  if (last) {
    // The host does not wait for an answer to the last block.
    {
      std::lock_guard<std::mutex> lock(lock_);
      stats_.uploadComplete = true;
      // The size test comes first because std::equal reads as many bytes from the image as were
      // received.
      stats_.imageMatches = options_.image.size() >= fw::kImageSize &&
                            std::equal(received_.begin(), received_.end(), options_.image.begin());
    }
    // After a new handshake the host's string is compared with this one, so a host offering the
    // same firmware skips the upload.
    boardId_ = idOfImage(received_);  // the board now runs the new firmware
    enter(Phase::kWaitRun);
    return;
  }
  // The inverted sum can never equal the real one: 3C is answered with C3. block_ then stays put,
  // so the resend lands at the same offset.
  writeByte(accept ? sum : static_cast<std::uint8_t>(~sum));
  if (accept) block_++;
  writeByte(kBlockRequest);
}

}  // namespace kelvo::board
