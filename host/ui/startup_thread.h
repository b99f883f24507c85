#pragma once

// The start-up thread: brings the audio chain and the interface up while
// the main loop shows the wait page.
void uiStartup();

// Runs uiStartup on its own thread.
void uiStartStartupThread();

// Waits for the start-up thread to end (it gives up early once
// HOST_RUNNING is cleared), so that shutdown never races it for the chain.
void uiJoinStartupThread();
