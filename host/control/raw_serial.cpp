/*
 * Reads and changes terminal settings through the kernel's termios2 calls. Each change fetches the
 * current settings first and alters only the fields it needs.
 */
#include "host/control/raw_serial.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace kelvo::serial {

bool isSerial(int fd) {
  termios2 t{};
  return ioctl(fd, TCGETS2, &t) == 0;
}

void makeRaw(int fd) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return;
  // ISTRIP would clear the top bit that marks status bytes, and IXON would swallow 0x11 and 0x13
  // as flow control.
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~(CSIZE | PARENB | CRTSCTS);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  // With both at zero, a read returns at once even when nothing has arrived.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  ioctl(fd, TCSETS2, &t);
}

bool setBaudRate(int fd, int baud) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  // BOTHER makes the kernel take the speeds from the numeric fields below.
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = static_cast<speed_t>(baud);
  t.c_ospeed = static_cast<speed_t>(baud);
  return ioctl(fd, TCSETS2, &t) == 0;
}

int baudRate(int fd) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return 0;
  return static_cast<int>(t.c_ospeed);
}

}  // namespace kelvo::serial
