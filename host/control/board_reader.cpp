/*
 * Turns the control board's byte stream into calls on the event record. Bytes enter through feed,
 * which pairs a status with the data byte after it, and dispatch picks the handler by status.
 * Between messages the reader keeps the pending status, the last switch contacts and the boot keys
 * seen.
 */
#include "host/control/board_reader.h"

#include <cstdio>

#include "host/core/gdk_lock.h"
#include "host/core/globals.h"

namespace kelvo::control {
namespace {

constexpr std::uint8_t kDial = 0x80;
constexpr std::uint8_t kFootswitch0 = 0x90;
constexpr std::uint8_t kFootswitch3 = 0x93;
constexpr std::uint8_t kSelect = 0x94;
constexpr std::uint8_t kPedal0 = 0xA0;
constexpr std::uint8_t kPedal3 = 0xA3;
constexpr std::uint8_t kJackA = 0xB0;
constexpr std::uint8_t kJackB = 0xB1;

// Controllers fed by the tip and ring contacts of jacks A and B.
constexpr int kTipController[2] = {6, 5};
constexpr int kRingController[2] = {8, 7};

}  // namespace

// The top bit marks a status, and a newer status replaces one still waiting: 0x90 0x91 0x01
// presses footswitch 1 only. Each status serves a single data byte.
void BoardReader::feed(std::uint8_t byte) {
  if (byte & 0x80) {
    lastByte_ = byte;
    statusSeen_ = true;
    return;
  }
  if (!statusSeen_) return;  // a data byte with no status before it
  statusSeen_ = false;
  dispatch(lastByte_, byte);
}

void BoardReader::bootKey(std::uint8_t status) {
  if (status == kFootswitch0) bootKeyA_ = true;
  if (status == kFootswitch3) bootKeyB_ = true;
  if (bootKeyA_ && bootKeyB_) {
    std::puts("bootkeys");
    std::fflush(stdout);
    SHOW_BOOT_MENU = 1;
    bootKeyA_ = bootKeyB_ = false;
  }
}

// Bit 0 is the tip and bit 1 the ring, so a closed ring is handed on as 2, not 1.
void BoardReader::externalSwitch(int jack, std::uint8_t data) {
  int tip = data & 1;
  int ring = data & 2;
  if (tip != lastTip_[jack]) {
    // One contact per message: a ring change waits for the next message.
    if (events_.switchPedalValueChanged) events_.switchPedalValueChanged(kTipController[jack], tip, &switchState_);
    lastTip_[jack] = tip;
    return;
  }
  if (ring != lastRing_[jack] && events_.switchPedalValueChanged)
    events_.switchPedalValueChanged(kRingController[jack], ring, &switchState_);
  lastRing_[jack] = ring;
}

void BoardReader::button(int n, std::uint8_t data) {
  void (*call)(int) = data != 0 ? events_.buttonPressed : events_.buttonReleased;
  // Tested before locking, so an event without a handler never waits for the screens.
  if (call == nullptr) return;
  GdkLock lock;
  call(n);
}

void BoardReader::dispatch(std::uint8_t status, std::uint8_t data) {
  if (status >= kFootswitch0 && status <= kFootswitch3) {
    if (BOOTING) {
      bootKey(status);
      return;
    }
    button(status - kFootswitch0, data);
    return;
  }
  switch (status) {
    case kDial:
      if (events_.dialValueChanged != nullptr) {
        GdkLock lock;
        events_.dialValueChanged(data != 0 ? 1 : -1);
      }
      return;
    case kSelect:
      button(4, data);
      return;
    case kJackA:
      externalSwitch(0, data);
      return;
    case kJackB:
      externalSwitch(1, data);
      return;
    default:
      break;
  }
  // Numbering and travel are both reversed: status 0xA0 with data 100 becomes controller 4 at 27.
  // Since feed passes only data below 0x80, the value stays within 0 to 127.
  if (status >= kPedal0 && status <= kPedal3 && events_.exprPedalValueChanged != nullptr)
    events_.exprPedalValueChanged(4 - (status - kPedal0), 127 - data);
}

}  // namespace kelvo::control
