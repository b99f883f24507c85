// The byte link to the control board: the FTDI converter through libftdi,
// or any serial device named by KELVO_CONTROL_PORT (a pseudo-terminal of the
// virtual board, a USB serial adapter). Both carry the same bytes at the
// same speeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kelvo::control {

class BoardPort {
 public:
  virtual ~BoardPort() = default;
  virtual bool setBaudRate(int baud) = 0;
  // Writes every byte; false when the device failed.
  virtual bool write(const std::uint8_t* bytes, std::size_t count) = 0;
  // Reads what is there without waiting: the number of bytes, 0 for none,
  // -1 when the device is gone.
  virtual int read(std::uint8_t* bytes, std::size_t count) = 0;
  // Waits until bytes may have arrived or `wake` (a descriptor) becomes
  // readable; false when woken. A device whose reads wait by themselves
  // (the FTDI chip answers a read once per latency period, with or without
  // bytes) returns at once unless woken.
  virtual bool waitForInput(int wake) = 0;
  virtual void setLatencyTimer(int ms) = 0;
};

// Opens the FTDI FT232R (vendor 0x0403, product 0x6001). Prints the
// libftdi failure on standard error and returns none.
std::unique_ptr<BoardPort> openFtdiPort();

// Opens a serial device in raw mode. Prints the failure on standard error
// and returns none.
std::unique_ptr<BoardPort> openSerialPort(const std::string& path);

}  // namespace kelvo::control
