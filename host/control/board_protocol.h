// What the host and the control board agree on: the link speeds, the
// bring-up bytes, the layout of the firmware image and the scrambling of its
// identification string. The build step that makes firmware.bin, the
// virtual board and the host's bring-up share these values; changing the
// key means rebuilding the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvo::board_protocol {

constexpr int kNormalBaud = 76800;
constexpr int kLoaderBaud = 20480;  // the board's loader
constexpr std::uint8_t kHandshakeStart = 0xE0;
constexpr std::uint8_t kHello = 0xA0;  // also: enter normal operation
constexpr std::uint8_t kLedBase = 0x90;  // + bit i lights footswitch i's LED
constexpr std::uint8_t kAllLedsOn = 0x9F;
constexpr std::uint8_t kAllLedsOff = 0x90;

}  // namespace kelvo::board_protocol

namespace kelvo::firmware {

constexpr std::size_t kImageSize = 14336;
constexpr std::size_t kBlockSize = 128;
constexpr std::size_t kBlockCount = kImageSize / kBlockSize;  // 112
constexpr std::size_t kIdOffset = 14304;
constexpr std::size_t kIdSize = 32;

// The key starts at kKeyStart, grows by one per byte and, once past
// kKeyUpper, goes on from kKeyRestart. All three have the top bit set, so a
// scrambled ASCII character is never zero and the stored string keeps its
// terminator.
struct ScrambleKey {
  std::uint8_t start;
  std::uint8_t upper;
  std::uint8_t restart;
};
constexpr ScrambleKey kIdKey{0xC5, 0xEE, 0xA3};

// The same exclusive-or both ways: scrambles plain text, unscrambles stored
// text. Stops at the first zero byte or after kIdSize bytes.
inline std::string xorId(const std::uint8_t* field, ScrambleKey key = kIdKey) {
  std::string out;
  std::uint8_t k = key.start;
  for (std::size_t i = 0; i < kIdSize && field[i] != 0; ++i) {
    out.push_back(static_cast<char>(field[i] ^ k));
    k = (k == key.upper) ? key.restart : static_cast<std::uint8_t>(k + 1);
  }
  return out;
}

// Whether the stored string reads as an identification: 1 to 31 printable
// ASCII characters, terminated within its 32 bytes.
inline bool idReadsAsOne(const std::uint8_t* field, ScrambleKey key = kIdKey) {
  const std::string id = xorId(field, key);
  if (id.empty() || id.size() >= kIdSize) return false;
  for (unsigned char c : id)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

inline std::uint8_t sum8(const std::uint8_t* bytes, std::size_t count) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
  return sum;
}

inline std::uint8_t sum8(const std::string& text) {
  return sum8(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace kelvo::firmware
