// Builds firmware.bin: the board's program image with its identification
// string stored scrambled at the end. The program bytes are a fixed
// pseudo-random pattern; only the string and the size matter to the host.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/control/board_protocol.h"

namespace fw = kelvo::firmware;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: make-firmware OUTPUT ID-STRING\n", stderr);
    return 2;
  }
  std::string id = argv[2];
  if (id.empty() || id.size() >= fw::kIdSize) {
    std::fputs("make-firmware: the id string needs 1 to 31 characters\n", stderr);
    return 2;
  }
  for (unsigned char c : id) {
    if (c < 0x20 || c > 0x7E) {
      std::fputs("make-firmware: the id string must be printable ASCII\n", stderr);
      return 2;
    }
  }

  std::vector<std::uint8_t> image(fw::kImageSize, 0xFF);
  std::uint32_t state = 0x4B454C56;  // fixed seed: the image is the same every build
  for (std::size_t i = 0; i < fw::kIdOffset; ++i) {
    state = state * 1664525u + 1013904223u;
    image[i] = static_cast<std::uint8_t>(state >> 24);
  }
  std::uint8_t plain[fw::kIdSize] = {};
  std::memcpy(plain, id.data(), id.size());
  std::string scrambled = fw::xorId(plain);  // the same exclusive-or scrambles
  std::memset(image.data() + fw::kIdOffset, 0, fw::kIdSize);
  std::memcpy(image.data() + fw::kIdOffset, scrambled.data(), scrambled.size());
  if (fw::xorId(image.data() + fw::kIdOffset) != id) {
    std::fputs("make-firmware: scrambled string does not read back\n", stderr);
    return 1;
  }

  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  return out ? 0 : 1;
}
