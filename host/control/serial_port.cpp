/*
 * Reaches the control board through a serial device named by its path, as a BoardPort on a
 * non-blocking descriptor. Waiting is done in poll, for room in write and for bytes or a wake-up
 * in waitForInput, while read returns at once. The port owns the descriptor and closes it when
 * destroyed.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/control/board_port.h"
#include "host/control/raw_serial.h"

namespace kelvo::control {
namespace {

// Limits each wait for room, not the whole write, which may take longer in several parts.
constexpr int kWriteTimeoutMs = 1000;

class SerialPort : public BoardPort {
 public:
  explicit SerialPort(int fd) : fd_(fd) {}
  ~SerialPort() override { ::close(fd_); }

  bool setBaudRate(int baud) override { return serial::setBaudRate(fd_, baud); }

  bool write(const std::uint8_t* bytes, std::size_t count) override {
    std::size_t done = 0;
    while (done < count) {
      ssize_t n = ::write(fd_, bytes + done, count - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      pollfd p{fd_, POLLOUT, 0};
      if (poll(&p, 1, kWriteTimeoutMs) <= 0) return false;
    }
    return true;
  }

  int read(std::uint8_t* bytes, std::size_t count) override {
    ssize_t n = ::read(fd_, bytes, count);
    if (n >= 0) return static_cast<int>(n);
    // No bytes yet must read as 0, because the reader loop takes a negative result for a lost
    // device.
    return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
  }

  bool waitForInput(int wake) override {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake, POLLIN, 0}};
    while (poll(p, 2, -1) < 0)
      if (errno != EINTR) return true;  // the next read tells what is wrong
    // A wake-up wins over waiting bytes, which stay queued for the next read. A hang-up on the
    // device returns true, so that read meets it.
    return (p[1].revents & POLLIN) == 0;
  }

  void setLatencyTimer(int) override {}  // a plain serial device has none

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<BoardPort> openSerialPort(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "control port %s: %s\n", path.c_str(), std::strerror(errno));
    return nullptr;
  }
  if (!serial::isSerial(fd)) {
    std::fprintf(stderr, "control port %s: not a serial device\n", path.c_str());
    ::close(fd);
    return nullptr;
  }
  serial::makeRaw(fd);
  return std::make_unique<SerialPort>(fd);
}

}  // namespace kelvo::control
