#pragma once

// The start-up thread: brings the audio chain and the interface up while
// the main loop shows the wait page.
void uiStartup();
