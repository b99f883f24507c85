/*
 * Pairs the board's bytes into status and data and routes each pair to the button, dial, switch or
 * pedal handlers. A byte with the top bit set is a status; the next byte without it completes the
 * message. State kept between messages lets the jack contacts be compared with their last readings
 * and the two boot keys be collected while the host is booting.
 */
#include "host/control/board_reader.h"

#include <cstdio>

#include "host/control/controllers.h"
#include "host/core/gdk_lock.h"
#include "host/core/globals.h"
#include "host/ui/input.h"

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

void BoardReader::feed(std::uint8_t byte) {
  if (byte & 0x80) {
    lastByte_ = byte;
    statusSeen_ = true;
    return;
  }
  if (!statusSeen_) return;  // a data byte with no status before it
  // Each status serves one data byte, so a second data byte in a row is dropped by the check
  // above.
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

// With both last values 0, data 3 reports the tip alone and leaves lastRing_ at 0. A second 3
// finds the tip unchanged and reports the ring, whose value is 2 rather than 1.
void BoardReader::externalSwitch(int jack, std::uint8_t data) {
  int tip = data & 1;
  int ring = data & 2;
  if (tip != lastTip_[jack]) {
    // One contact per message: a ring change waits for the next message.
    switchPedalValueChanged(kTipController[jack], tip, &switchState_);
    lastTip_[jack] = tip;
    return;
  }
  if (ring != lastRing_[jack]) switchPedalValueChanged(kRingController[jack], ring, &switchState_);
  lastRing_[jack] = ring;
}

void BoardReader::dispatch(std::uint8_t status, std::uint8_t data) {
  if (status >= kFootswitch0 && status <= kFootswitch3) {
    if (BOOTING) {
      bootKey(status);
      return;
    }
    GdkLock lock;
    if (data != 0)
      buttonPressed(status - kFootswitch0);
    else
      buttonReleased(status - kFootswitch0);
    return;
  }
  switch (status) {
    case kDial: {
      GdkLock lock;
      dialValueChanged(data != 0 ? 1 : -1);
      return;
    }
    case kSelect: {
      GdkLock lock;
      if (data != 0)
        buttonPressed(4);
      else
        buttonReleased(4);
      return;
    }
    case kJackA:
      externalSwitch(0, data);
      return;
    case kJackB:
      externalSwitch(1, data);
      return;
    default:
      break;
  }
  // Controller numbers run against the status order and the travel is inverted: 0xA0 with data 40
  // becomes controller 4 at value 87, and 0xA3 becomes controller 1.
  if (status >= kPedal0 && status <= kPedal3) exprPedalValueChanged(4 - (status - kPedal0), 127 - data);
}

}  // namespace kelvo::control
