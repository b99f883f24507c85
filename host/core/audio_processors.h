// The processors the audio graph runs on. Waking a real-time thread on an
// idle processor costs far more than handing over on the same one, so the
// audio server, every plug-in client and the host's own JACK threads share
// a small set of processors, and the host's other threads stay off it.
//
// Nothing is pinned until configureAudioProcessors has been called (the
// global settings do it at start); with an empty set nothing ever is.
#pragma once

#include <jack/jack.h>
#include <sched.h>

#include <optional>
#include <string>
#include <vector>

using ProcessorList = std::vector<int>;

// A list in the kernel's notation ("3", "2-3", "0,2,5-6"), sorted and
// without repeats; none when the text is not such a list. "none" is the
// empty list (pinning off).
std::optional<ProcessorList> parseProcessorList(const std::string& text);

// The same notation, for messages ("none" for the empty list).
std::string formatProcessorList(const ProcessorList& processors);

// The last processor of `available` when there are two or more; none (no
// pinning) on one.
ProcessorList defaultAudioProcessors(const ProcessorList& available);

// The set for `setting` (the text stored in the settings file; none when
// the file holds no such setting): the default when absent, and the
// default with a line on standard output when it does not parse or names
// a processor outside `available`. A single available processor means no
// pinning whatever the setting.
ProcessorList resolveAudioProcessors(const std::optional<std::string>& setting, const ProcessorList& available);

// The processors this process may use that are online, as seen at the
// first call (before any pinning of ours).
ProcessorList availableProcessors();

// Resolves `setting` against the available processors and makes the
// result the set in force for the run.
void configureAudioProcessors(const std::optional<std::string>& setting);

// The set in force; empty when nothing is pinned.
ProcessorList audioProcessors();

// The available processors outside the audio set; empty when the set is
// empty or covers them all (then the other threads are left alone).
ProcessorList otherProcessors();

// Moves every thread of this process that is not already on exactly the
// audio set onto the other processors, repeating until a pass finds
// nothing to move (threads started meanwhile inherit their creator's
// set). Threads started afterwards inherit it too. Does nothing when
// there are no other processors.
void moveHostThreadsOffAudioProcessors();

// Puts the calling thread back on every available processor: before the
// host replaces itself with another program, which would otherwise inherit
// the narrower set (and a host it restarts would take that for the machine).
void releaseThisThreadToAllProcessors();

// JACK thread-init callback, its argument the client: puts the client's
// process thread on the audio processors before its first period. JACK
// also calls it on the client's notification thread, which stays where it
// is: only the real-time process thread is moved.
void audioThreadInit(void* client);

// For a client whose process thread already runs (a module opened and
// activated it itself): moves that thread onto the audio processors.
void pinJackClientThread(jack_client_t* client);

// For a client process of the audio graph (a plug-in client) once its
// JACK client runs: moves its real-time threads onto the audio processors
// and leaves the rest where they started, so that many clients starting at
// once do their start-up work side by side on the other processors. A
// process without a real-time thread (its server runs without real-time
// scheduling) is moved there whole. Works from outside, for any client
// program, ours or not.
void pinProcessAudioThreads(pid_t pid);

// While it lives, the calling thread is on the audio processors, so that a
// child spawned meanwhile starts there, before it executes its program;
// the thread's own set comes back afterwards.
class AudioSpawnAffinity {
 public:
  AudioSpawnAffinity();
  ~AudioSpawnAffinity();
  AudioSpawnAffinity(const AudioSpawnAffinity&) = delete;
  AudioSpawnAffinity& operator=(const AudioSpawnAffinity&) = delete;

 private:
  bool changed_ = false;
  cpu_set_t previous_;
};
