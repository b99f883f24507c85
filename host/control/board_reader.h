// Turns the board's two-byte messages into button, dial, switch and pedal
// events, made through the record it is given. One instance per reader
// thread; not thread-safe.
#pragma once

#include <cstdint>

#include "host/control/board_events.h"

namespace kelvo::control {

class BoardReader {
 public:
  explicit BoardReader(const BoardEvents& events) : events_(events) {}

  // Takes one byte from the board; dispatches a message when the byte
  // completes one.
  void feed(std::uint8_t byte);

 private:
  void dispatch(std::uint8_t status, std::uint8_t data);
  void button(int n, std::uint8_t data);
  void bootKey(std::uint8_t status);
  void externalSwitch(int jack, std::uint8_t data);

  BoardEvents events_;
  std::uint8_t lastByte_ = 0;
  bool statusSeen_ = false;
  int lastTip_[2] = {0, 0};
  int lastRing_[2] = {0, 0};
  bool bootKeyA_ = false;
  bool bootKeyB_ = false;
  int switchState_ = 0;
};

}  // namespace kelvo::control
