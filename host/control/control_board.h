// The control board link: bring-up with the firmware check and upload, the
// reader thread, and the LED byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/control/board_events.h"

// Brings the board up and starts the reader thread, which makes its events
// through `events`; 0 on success, 1 on failure. HOST_RUNNING must be 1:
// clearing it later (and waking the reader) stops the reader, which then
// switches the LEDs off and closes the device.
int controlInit(const BoardEvents& events);

// Writes the bytes to the board if it is open (the LED byte).
void controlSend(const std::uint8_t* bytes, std::size_t count);

// Wakes the reader, which waits for the board's bytes, so that it sees
// HOST_RUNNING cleared: it then switches the LEDs off and closes the
// board. Async-signal-safe; nothing happens without a board.
void controlWakeReader();

// Clears HOST_RUNNING and waits until the board is closed.
void controlClose();
