// The extras' audio layer: audio files decoded into streams, and stereo
// float mixers that a module pulls from its JACK process callback.
//
// Each stream has a reader thread of its own, which opens the file, decodes
// it (libsndfile: ".wav", ".flac", ".ogg", ".mp3", ".mp2", ".mp1") and keeps
// a ring buffer filled ahead, plus the stream's first second, kept for good
// so that a seek near the start (a loop starting again, a bar re-aligning
// it) is served at once. The pull on the JACK thread only resamples (the
// playback rate; libsamplerate, no allocation) and mixes from those
// buffers: it never opens a file, allocates, or waits for a lock. A stream
// whose buffer ran dry plays silence for the rest of the period and counts
// an underrun. A stream freed while a pull may still see it is deleted by
// its reader thread once no pull can.
//
// Handles are numbers, 0 for none; a freed handle is refused, not followed.
// Thread classes as extras/common/kelvo_threads.h gives them: [rt-safe]
// callable from a JACK process callback and from any other thread; [any]
// not from a real-time thread (it allocates or waits briefly); [worker]
// may wait for long (a file to open, a reader to catch up).
#pragma once

#include <cstdint>

namespace kelvo::audio_layer {

using Handle = std::uint32_t;
inline constexpr Handle kNone = 0;

enum class Error {
  kNone = 0,
  kNotStarted,   // the layer has not been started
  kOpen,         // the file cannot be opened
  kFormat,       // not an audio file the decoder reads
  kStalled,      // the file did not open in time (a device or pipe that stalls)
  kHandle,       // no such handle (never made, or freed)
  kMixer,        // the stream belongs to another mixer
  kAlready,      // the stream is in the mixer already
  kFull,         // the mixer has no room for another source
  kDecode,       // the decoder failed on the file's data
  kMemory,
};
const char* errorText(Error error);

// Started by the first user and stopped by the last: `users` is a count the
// users share (the host context's word for it). [any]
bool acquire(std::intptr_t* users);
void release(std::intptr_t* users);
bool started();

// A decoding stereo float mixer at `sampleRate` (the JACK rate). [any]
Handle mixerCreate(int sampleRate, Error* error = nullptr);
// Frees the mixer, and the streams made for it, once no pull runs on it.
// Not while a pull of it may run on another thread: close the JACK client
// that pulls it first. [any]
void mixerFree(Handle mixer);

// Mixes the next `frames` frames into `interleaved` (left, right, ...),
// overwriting it. Sources end, pause and change at the exact frame asked
// for, end handlers run inside it (in mixing time). Returns `frames`, 0 for
// no such mixer (the buffer is then left as it is). One pull at a time per
// mixer. [rt]
std::uint32_t mixerPull(Handle mixer, float* interleaved, std::uint32_t frames);
// The same, but waits for the sources' data instead of playing silence:
// for reading a whole track through the mixer. [worker]
std::uint32_t mixerRead(Handle mixer, float* interleaved, std::uint32_t frames);
// Frames mixed so far; inside an end handler, the frame at which the
// stream ended. [rt-safe]
std::int64_t mixerPosition(Handle mixer);

struct MixerStats {
  std::uint64_t pulls = 0;
  std::uint64_t underruns = 0;     // periods in which some source ran dry
  std::uint64_t maxPullNs = 0;     // longest pull so far
  std::uint64_t lastPullNs = 0;
};
MixerStats mixerStats(Handle mixer);  // [rt-safe]

// The stream joins the mix running or paused. kNone when it did; the
// stream's decoding error, if it met one, otherwise. [rt-safe]
Error mixerAdd(Handle mixer, Handle stream, bool paused);
// The stream leaves the mix (it keeps its position). [rt-safe]
bool mixerRemove(Handle stream);
// The mixer the stream is in, kNone when it is in none. [rt-safe]
Handle mixerOf(Handle stream);
bool setPaused(Handle stream, bool paused);  // [rt-safe]
bool paused(Handle stream);                  // [rt-safe]

struct StreamOptions {
  bool loop = false;          // starts again at its end (the end handler still runs)
  int openTimeoutMs = 2000;   // how long streamCreate waits for the file to open
};
// A stream of the file for `mixer` (a stream only ever joins the mixer it
// was made for). Returns once the file is open and its format known, or
// kNone with the reason. The reader keeps decoding ahead from then on.
// [worker]: it waits up to the open timeout.
Handle streamCreate(Handle mixer, const char* path, Error* error = nullptr, StreamOptions options = {});
// Leaves the mix and is freed once no pull can see it. [rt-safe]
void streamFree(Handle stream);

struct StreamInfo {
  int sampleRate = 0;       // the file's own rate
  int channels = 0;         // the file's channels (mixed as stereo)
  std::int64_t frames = 0;  // length in frames at the file's own rate; -1 unknown
};
StreamInfo streamInfo(Handle stream);  // [rt-safe]; all 0 for no such stream
std::int64_t streamLength(Handle stream);  // [rt-safe] frames at the file's own rate; -1 unknown or none
double framesToSeconds(Handle stream, std::int64_t frames);  // [rt-safe]
std::int64_t secondsToFrames(Handle stream, double seconds);  // [rt-safe]

// Plays on from `frame` (at the file's own rate) from the next frame mixed,
// or at once inside an end handler; starts an ended stream again. [rt-safe]
bool streamSeek(Handle stream, std::int64_t frame);
bool setVolume(Handle stream, float gain);  // [rt-safe] linear gain
float volume(Handle stream);                // [rt-safe]
// Playback rate in Hz: the file's own rate plays at normal speed, twice it
// at double speed and pitch. [rt-safe]
bool setRate(Handle stream, double hz);
double rate(Handle stream);  // [rt-safe]

// Called in mixing time, on the pulling thread, inside the pull, when the
// stream has played its last frame: at that point mixerPosition gives the
// frame after it, and whatever the handler changes (seek, add, pause,
// remove, free) takes effect from that frame on. [rt] code only.
using EndHandler = void (*)(Handle stream, void* user);
bool setEndHandler(Handle stream, EndHandler handler, void* user);  // [any]

struct StreamStats {
  std::uint64_t underruns = 0;   // periods in which it ran dry
  std::int64_t buffered = 0;     // frames in its ring, decoded ahead
  bool startDecoded = false;     // the part kept from its start is decoded
  bool ended = false;
};
StreamStats streamStats(Handle stream);  // [rt-safe]

}  // namespace kelvo::audio_layer
