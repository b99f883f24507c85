/*
 * Runs a hosted plug-in as a JACK client. Control methods only store targets in atomics; the
 * process callback picks them up, cuts each period into slices of at most kBlock frames, runs the
 * plug-in on scratch buffers and blends its output with the dry input. Level, bypass and input
 * scale glide to their targets, which avoids clicks. The plug-in must be instantiated, fully
 * connected and activated before the JACK client is, because processing may begin at that moment.
 * To keep the callback out of the plug-in for a while, pause waits for the callback's own
 * confirmation and resume lets it back in.
 */
#include "platform/linfxrunner/audio_engine.h"

#include <jack/midiport.h>
#include <time.h>
#include <unistd.h>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <cmath>

#include "host/effects/rpc_methods.h"

namespace linfx {

// Turns a plug-in name into one JACK accepts: "A:B" becomes "A-B", and a name made only of blanks,
// dashes or colons becomes "Plugin". Trimming comes before the length check, so stripped
// characters do not use up room.
std::string AudioEngine::clientNameFor(const std::string& pluginName) {
  std::string name;
  for (char c : pluginName) name += (c == ':' || static_cast<unsigned char>(c) < 0x20) ? '-' : c;
  while (!name.empty() && (name.back() == ' ' || name.back() == '-')) name.pop_back();
  std::size_t start = name.find_first_not_of(" -");
  name = start == std::string::npos ? std::string() : name.substr(start);
  if (name.empty()) name = "Plugin";
  // JACK appends "-NN" to a name that is taken.
  std::size_t room = static_cast<std::size_t>(jack_client_name_size()) - 1 - 4;
  if (name.size() > room) {
    // Walks back over UTF-8 continuation bytes so that the cut never splits a character. If the
    // limit falls inside a three-byte character, the whole character goes.
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return name;
}

// The semaphore starts at 0, so a pause blocks until the process callback posts.
AudioEngine::AudioEngine(HostedPlugin& plugin) : plugin_(plugin) { sem_init(&pauseAnswered_, 0, 0); }

// On failure the half-built engine is destroyed on return, and its destructor closes whatever was
// opened. The caller must pass an empty error, since a text already in it counts as a failure at
// the check after the ports.
std::unique_ptr<AudioEngine> AudioEngine::start(HostedPlugin& plugin, int wakeFd, std::string& error) {
  std::unique_ptr<AudioEngine> engine(new AudioEngine(plugin));
  engine->wakeFd_ = wakeFd;
  jack_status_t status;
  // Uses a server that is already running and does not start one.
  engine->client_ = jack_client_open(clientNameFor(plugin.name()).c_str(), JackNoStartServer, &status);
  if (engine->client_ == nullptr) {
    error = "cannot open a JACK client (status " + std::to_string(static_cast<int>(status)) + ")";
    return nullptr;
  }
  // Asked back from JACK, which may have altered the requested name to make it unique.
  engine->clientName_ = jack_get_client_name(engine->client_);
  const jack_nframes_t rate = jack_get_sample_rate(engine->client_);
  engine->sampleRate_ = rate;
  // The rate comes from the JACK server, so the client has to be open first. kBlock is the longest
  // run the plug-in will be asked for.
  if (!plugin.instantiate(rate, static_cast<std::uint32_t>(kBlock), error)) {
    if (error.empty()) error = "the plug-in could not be instantiated";
    return nullptr;
  }

  // At most two channels each way are routed; process relies on this with its arrays of two.
  const std::size_t inputs = std::min<std::size_t>(plugin.audioInputCount(), 2);
  const std::size_t outputs = std::min<std::size_t>(plugin.audioOutputCount(), 2);
  for (std::size_t i = 0; i < inputs; ++i) {
    std::string name = "in" + std::to_string(i + 1);
    engine->inputs_.push_back(jack_port_register(engine->client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
  }
  for (std::size_t i = 0; i < outputs; ++i) {
    std::string name = "out" + std::to_string(i + 1);
    engine->outputs_.push_back(jack_port_register(engine->client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
  }
  for (jack_port_t* port : engine->inputs_)
    if (port == nullptr) error = "cannot register the JACK ports";
  for (jack_port_t* port : engine->outputs_)
    if (port == nullptr) error = "cannot register the JACK ports";
  if (plugin.takesMidi()) {
    engine->midiInput_ = jack_port_register(engine->client_, "midi-in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (engine->midiInput_ == nullptr) error = "cannot register the JACK ports";
    // Sized here because the process callback may not allocate.
    engine->midiEvents_.resize(kMaxMidiEvents);
    engine->sliceEvents_.resize(kMaxMidiEvents);
  }
  if (!error.empty()) return nullptr;

  // Every port of the plug-in is connected before it first runs; those the
  // client does not route read silence or write into a discard buffer.
  engine->silence_.assign(kBlock, 0.0f);
  engine->discard_.assign(kBlock, 0.0f);
  engine->wetCurve_.assign(kBlock, 0.0f);
  engine->levelCurve_.assign(kBlock, 0.0f);
  engine->scaleCurve_.assign(kBlock, 0.0f);
  // The plug-in is given pointers into these buffers below, so they must not be resized or
  // reassigned while it may run.
  engine->inScratch_.assign(2, std::vector<float>(kBlock, 0.0f));
  engine->outScratch_.assign(2, std::vector<float>(kBlock, 0.0f));
  for (std::size_t i = 0; i < plugin.audioInputCount(); ++i)
    plugin.connectAudioInput(i, i < inputs ? engine->inScratch_[i].data() : engine->silence_.data());
  for (std::size_t i = 0; i < plugin.audioOutputCount(); ++i)
    plugin.connectAudioOutput(i, i < outputs ? engine->outScratch_[i].data() : engine->discard_.data());

  const std::vector<ControlPort>& controls = plugin.controls();
  engine->parameterCount_ = controls.size();
  engine->parameters_ = std::make_unique<std::atomic<double>[]>(controls.size());
  // Must reach its final size before connectControl takes addresses of its elements; growing it
  // later would leave the plug-in with dangling pointers.
  engine->portValues_.resize(controls.size());
  engine->portTargets_ = std::make_unique<std::atomic<float>[]>(controls.size());
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const ControlRange& range = controls[i].range;
    engine->parameters_[i].store(range.toParameter(range.defaultValue));
    engine->portValues_[i] = range.defaultValue;
    // Each control is held three ways: the parameter value for the host, this target written by
    // the control side, and the port value the plug-in reads. Only the process callback copies
    // targets to port values once it runs.
    engine->portTargets_[i].store(range.defaultValue);
    plugin.connectControl(i, &engine->portValues_[i]);
  }
  plugin.activate();

  // About 5 ms to follow a change of level, bypass or input scale.
  engine->coefficient_ = 1.0f - std::exp(-1.0f / (0.005f * static_cast<float>(rate)));
  engine->level_.current = 1.0f;
  engine->inputScale_.current = 1.0f;
  jack_set_process_callback(engine->client_, &AudioEngine::processCallback, engine.get());
  jack_set_latency_callback(engine->client_, &AudioEngine::latencyCallback, engine.get());
  jack_on_shutdown(engine->client_, &AudioEngine::shutdownCallback, engine.get());
  // The process callback can run from here on, even before this call returns, so everything it
  // reads must be ready above.
  if (jack_activate(engine->client_) != 0) {
    error = "cannot activate the JACK client";
    return nullptr;
  }
  engine->activated_ = true;
  return engine;
}

// Deactivating first makes sure no process callback is running while the buffers and the semaphore
// go away. An engine whose start failed comes through here too, perhaps without a client.
AudioEngine::~AudioEngine() {
  if (client_ != nullptr) {
    if (activated_) jack_deactivate(client_);
    jack_client_close(client_);
  }
  sem_destroy(&pauseAnswered_);
}

void AudioEngine::setParameter(std::size_t index, double value) {
  if (index >= parameterCount_) return;
  value = std::clamp(value, 0.0, 1.0);
  const ControlRange& range = plugin_.controls()[index].range;
  const float port = range.toPort(value);
  // A port of steps reads back the step it took.
  const bool stepped = range.toggled || range.integer || range.enumeration;
  // Kept apart from the port target so that reading a continuous parameter returns exactly what
  // was set, without a trip through the port's range.
  parameters_[index].store(stepped ? range.toParameter(port) : value);
  portTargets_[index].store(port);
}

// The reverse of setParameter: the caller gives the port's own unit and the parameter value is
// derived from it.
void AudioEngine::setPortValue(std::size_t index, float value) {
  if (index >= parameterCount_) return;
  const ControlRange& range = plugin_.controls()[index].range;
  parameters_[index].store(range.toParameter(value));
  portTargets_[index].store(std::clamp(value, range.lower, range.upper));
}

// The value last asked for, which the plug-in sees from its next slice on. An unknown index reads
// as 0.
float AudioEngine::portValue(std::size_t index) const {
  return index < parameterCount_ ? portTargets_[index].load() : 0.0f;
}

// True means the process callback has left the plug-in and will not enter it until resume. False
// means it did not confirm in time and the request has been withdrawn.
bool AudioEngine::pause(std::chrono::milliseconds limit) {
  // A confirmation that came just after an earlier pause gave up would still be counted here and
  // end this wait too soon, so leftovers are drained before the new request is made.
  while (sem_trywait(&pauseAnswered_) == 0) {
  }
  pauseWanted_.store(true);
  timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  // Nanoseconds must stay below one second. From 900000000 with a limit of 200 ms the sum is
  // 1100000000, which carries one second and leaves 100000000.
  const long long ns = until.tv_nsec + static_cast<long long>(limit.count()) * 1000000LL;
  until.tv_sec += static_cast<time_t>(ns / 1000000000LL);
  until.tv_nsec = static_cast<long>(ns % 1000000000LL);
  while (sem_timedwait(&pauseAnswered_, &until) != 0) {
    // The deadline is absolute, so waiting again after a signal does not lengthen the limit.
    if (errno == EINTR) continue;
    pauseWanted_.store(false);
    return false;
  }
  return true;
}

void AudioEngine::resume() { pauseWanted_.store(false); }

std::string AudioEngine::parameterDisplay(std::size_t index) const {
  if (index >= parameterCount_) return {};
  const ControlRange& range = plugin_.controls()[index].range;
  // Formats the port value rather than the parameter, so a stepped control shows the step it took.
  return range.display(portTargets_[index].load());
}

// Sets only where the blend is heading; the plug-in keeps running while bypassed.
void AudioEngine::setActive(bool active) { wetTarget_.store(active ? 1.0f : 0.0f); }

void AudioEngine::setOutputLevel(int decibels) {
  // Anything this low is silence; the top is capped so a wild value cannot
  // blast the speakers.
  if (decibels <= -144) {
    levelTarget_.store(0.0f);
    return;
  }
  // -20 dB gives 0.1, and the cap of 24 dB limits the factor to about 15.8.
  levelTarget_.store(std::pow(10.0f, static_cast<float>(std::min(decibels, 24)) / 20.0f));
}

void AudioEngine::setDownmixFactor(int factor) {
  // A factor of 2 halves the input. Zero and negative factors leave it unscaled, which also avoids
  // a division by zero.
  inputScaleTarget_.store(factor >= 1 ? 1.0f / static_cast<float>(factor) : 1.0f);
}

void AudioEngine::shutdownCallback(void* self) {
  auto* engine = static_cast<AudioEngine*>(self);
  // Only wakes the owner through the descriptor; the engine itself is not torn down from inside a
  // JACK callback.
  char byte = 'j';
  (void)!write(engine->wakeFd_, &byte, 1);
}

// The plug-in's delay is added to what reaches its outputs.
void AudioEngine::latencyCallback(jack_latency_callback_mode_t mode, void* self) {
  auto* engine = static_cast<AudioEngine*>(self);
  const std::uint32_t delay = engine->announcedLatency_.load();
  jack_latency_range_t range;
  // Capture latency travels from inputs to outputs. With inputs at 256 and 512 frames and a delay
  // of 64, the outputs are given the range 320 to 576; without inputs it is the delay alone.
  if (mode == JackCaptureLatency) {
    jack_nframes_t lowest = 0, highest = 0;
    bool any = false;
    for (jack_port_t* in : engine->inputs_) {
      jack_port_get_latency_range(in, mode, &range);
      lowest = any ? std::min(lowest, range.min) : range.min;
      highest = any ? std::max(highest, range.max) : range.max;
      any = true;
    }
    range.min = lowest + delay;
    range.max = highest + delay;
    for (jack_port_t* out : engine->outputs_) jack_port_set_latency_range(out, mode, &range);
  } else {
    // Playback latency goes the other way, from what follows the outputs back to the inputs.
    jack_nframes_t lowest = 0, highest = 0;
    bool any = false;
    for (jack_port_t* out : engine->outputs_) {
      jack_port_get_latency_range(out, mode, &range);
      lowest = any ? std::min(lowest, range.min) : range.min;
      highest = any ? std::max(highest, range.max) : range.max;
      any = true;
    }
    range.min = lowest + delay;
    range.max = highest + delay;
    for (jack_port_t* in : engine->inputs_) jack_port_set_latency_range(in, mode, &range);
  }
}

// Real-time: no allocation, no locks, no I/O.
int AudioEngine::processCallback(jack_nframes_t frames, void* self) {
  static_cast<AudioEngine*>(self)->process(frames);
  return 0;
}

// Real-time.
void AudioEngine::Smoothed::fill(float target, float coefficient, float* curve, std::size_t frames) {
  // The usual case once a change has settled: the curve is flat and no per-frame arithmetic is
  // needed.
  if (current == target) {
    std::fill(curve, curve + frames, current);
    return;
  }
  for (std::size_t i = 0; i < frames; ++i) {
    current += (target - current) * coefficient;
    // The steps shrink with the distance, so the target is only approached; snapping to it lets
    // the next call take the short path above.
    if (std::fabs(target - current) < 1e-6f) current = target;
    curve[i] = current;
  }
}

// Real-time.
void AudioEngine::process(jack_nframes_t frames) {
#if defined(__SSE__)
  // Plug-in filters decaying into denormals would cost far more than their work.
  _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
  const float* in[2] = {nullptr, nullptr};
  float* out[2] = {nullptr, nullptr};
  for (std::size_t c = 0; c < inputs_.size(); ++c)
    in[c] = static_cast<const float*>(jack_port_get_buffer(inputs_[c], frames));
  for (std::size_t c = 0; c < outputs_.size(); ++c) out[c] = static_cast<float*>(jack_port_get_buffer(outputs_[c], frames));
  // Also done while paused, where the events are dropped: the table starts afresh each period.
  collectMidi(frames);
  // Held out of the plug-in: the dry signal passes, the smoothing stands.
  if (pauseWanted_.load(std::memory_order_acquire)) {
    // Only the first held period posts; later ones find the flag already set, so confirmations do
    // not pile up.
    if (!paused_.exchange(true)) sem_post(&pauseAnswered_);
    for (std::size_t c = 0; c < outputs_.size(); ++c) {
      // An output without an input of its own takes the first input, so a mono source reaches both
      // sides; with no inputs at all it is silent.
      const float* dry = c < inputs_.size() ? in[c] : !inputs_.empty() ? in[0] : nullptr;
      for (jack_nframes_t i = 0; i < frames; ++i) out[c][i] = dry != nullptr ? dry[i] : 0.0f;
    }
    return;
  }
  paused_.store(false);
  // The scratch buffers and the plug-in take at most kBlock frames. A period of two and a half
  // blocks runs as two full slices and one half slice.
  for (std::size_t offset = 0; offset < frames; offset += kBlock)
    processSlice(in, out, offset, std::min<std::size_t>(kBlock, frames - offset));
  // Only noted here, because telling JACK is not work for the real-time thread; refreshLatency
  // does that from outside it.
  reportedLatency_.store(plugin_.latency(), std::memory_order_relaxed);
}

void AudioEngine::refreshLatency() {
  const std::uint32_t delay = reportedLatency_.load();
  if (delay == announcedLatency_.load()) return;
  // Stored before the recompute, since latencyCallback reads it from there. An unchanged delay has
  // already returned above, which spares JACK a needless recompute.
  announcedLatency_.store(delay);
  jack_recompute_total_latencies(client_);
}

// Real-time: the period's MIDI events, kept in a fixed table.
void AudioEngine::collectMidi(jack_nframes_t frames) {
  midiCount_ = 0;
  if (midiInput_ == nullptr) return;
  void* buffer = jack_port_get_buffer(midiInput_, frames);
  const std::uint32_t count = jack_midi_get_event_count(buffer);
  // Events beyond the table's size are dropped, because enlarging it would allocate.
  for (std::uint32_t i = 0; i < count && midiCount_ < midiEvents_.size(); ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) != 0) continue;
    // The event's bytes are not copied. They stay in JACK's port buffer, so the entry is good for
    // this period only.
    midiEvents_[midiCount_++] = MidiEvent{event.time, static_cast<std::uint32_t>(event.size), event.buffer};
  }
}

// Real-time.
void AudioEngine::processSlice(const float* const* in, float* const* out, std::size_t offset, std::size_t frames) {
  // This slice's MIDI events, their frames counted from its start.
  std::size_t sliceCount = 0;
  for (std::size_t i = 0; i < midiCount_; ++i) {
    const MidiEvent& event = midiEvents_[i];
    // For a slice starting at frame 256 and 256 long, an event at frame 300 is passed on as frame
    // 44, while one at 512 belongs to the next slice. The slice table is as large as the period's,
    // so it cannot overflow.
    if (event.frame < offset || event.frame >= offset + frames) continue;
    sliceEvents_[sliceCount] = event;
    sliceEvents_[sliceCount++].frame = static_cast<std::uint32_t>(event.frame - offset);
  }
  // Copied between runs only, so a control never changes under the plug-in in the middle of a
  // slice.
  for (std::size_t i = 0; i < portValues_.size(); ++i) portValues_[i] = portTargets_[i].load(std::memory_order_relaxed);

  inputScale_.fill(inputScaleTarget_.load(std::memory_order_relaxed), coefficient_, scaleCurve_.data(), frames);
  for (std::size_t c = 0; c < inputs_.size(); ++c)
    for (std::size_t i = 0; i < frames; ++i) inScratch_[c][i] = in[c][offset + i] * scaleCurve_[i];

  plugin_.run(static_cast<std::uint32_t>(frames), sliceEvents_.data(), sliceCount);

  // Each curve is computed once per slice and shared by the outputs. Filling it per channel would
  // advance the glide twice and make the channels differ.
  wet_.fill(wetTarget_.load(std::memory_order_relaxed), coefficient_, wetCurve_.data(), frames);
  level_.fill(levelTarget_.load(std::memory_order_relaxed), coefficient_, levelCurve_.data(), frames);
  for (std::size_t c = 0; c < outputs_.size(); ++c) {
    // The dry signal of an output: its own input, else the first one.
    const float* dry = c < inputs_.size() ? inScratch_[c].data() : !inputs_.empty() ? inScratch_[0].data() : silence_.data();
    const float* wet = outScratch_[c].data();
    float* target = out[c] + offset;
    // The level acts on the plug-in's signal alone, so a bypassed plug-in passes the dry signal at
    // its own loudness. With the blend at 0.25 and a level of 0.5, a frame is 0.125 of the wet
    // plus 0.75 of the dry signal.
    for (std::size_t i = 0; i < frames; ++i)
      target[i] = wetCurve_[i] * levelCurve_[i] * wet[i] + (1.0f - wetCurve_[i]) * dry[i];
  }
}

}  // namespace linfx
