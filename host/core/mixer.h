// The two sound card controls the global settings page drives, on the
// ALSA mixer "default". Without a card or without the element they do
// nothing.
#pragma once

// "Rear Mic": the auxiliary input, 0 to 100.
void setAlsaAuxInputVolume(int volume);
// "PCM": the headphones, 0 to 100.
void setAlsaHeadphonesVolume(int volume);

// The element's playback value for a volume of 0 to 100 (clamped).
long alsaPlaybackValue(int volume, long maximum);
