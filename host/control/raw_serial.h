// termios2 on a serial device or pseudo-terminal: raw mode and any speed
// (the board's 76 800 and 20 480 baud are not standard rates). Kept apart
// because <asm/termbits.h> cannot be mixed with <termios.h>.
#pragma once

namespace kelvo::serial {

bool isSerial(int fd);
void makeRaw(int fd);
bool setBaudRate(int fd, int baud);
// The output speed set on the device; read on a pseudo-terminal's master
// side it is the speed the other side chose. 0 on failure.
int baudRate(int fd);

}  // namespace kelvo::serial
