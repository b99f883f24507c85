/*
 * Makes and measures test signals through small JACK clients: a sine source, a level meter, a
 * recorder and a MIDI note source, on a shared base that opens, names and connects them. Each
 * start opens the client, registers its ports and activates last, because the process callbacks
 * use the ports unchecked. After that the test thread and the real-time thread work together
 * through atomics: requests go in, and sums, counts and positions come back. The callbacks neither
 * lock nor allocate.
 */
#include "tests/platform/jack_signal.h"

#include <jack/midiport.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "host/audio/jack_clients.h"
#include "tests/support/bounds.h"

namespace kelvo::test {

TestJackClient::~TestJackClient() { jackClientClose(client_); }

bool TestJackClient::open(const std::string& name, JackProcessCallback process) {
  client_ = jackClientOpen(name.c_str());
  if (client_ == nullptr) return false;
  // JACK may alter a name that is already taken, so the name actually given is read back. The
  // connect methods build their port names from it.
  name_ = jack_get_client_name(client_);
  return jackClientSetProcess(client_, process, this) == 0;
}

jack_port_t* TestJackClient::addPort(const std::string& name, unsigned long flags) {
  return jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, flags, 0);
}

bool TestJackClient::connectTo(const std::string& ourPort, const std::string& theirs) {
  return jack_connect(client_, (name_ + ":" + ourPort).c_str(), theirs.c_str()) == 0;
}

bool TestJackClient::connectFrom(const std::string& theirs, const std::string& ourPort) {
  return jack_connect(client_, theirs.c_str(), (name_ + ":" + ourPort).c_str()) == 0;
}

bool SinePlayer::start(const std::string& name, float amplitude, float frequency) {
  if (!open(name, &SinePlayer::process)) return false;
  amplitude_ = amplitude;
  // The phase advance per sample in radians: 997 Hz at a rate of 48000 gives about 0.1305.
  step_ = 2.0 * M_PI * frequency / jack_get_sample_rate(client());
  out_[0] = addPort("out1", JackPortIsOutput);
  out_[1] = addPort("out2", JackPortIsOutput);
  return out_[0] != nullptr && out_[1] != nullptr && jackClientActivate(client()) == 0;
}

// Real-time.
int SinePlayer::process(jack_nframes_t frames, void* self) {
  auto* player = static_cast<SinePlayer*>(self);
  auto* left = static_cast<float*>(jack_port_get_buffer(player->out_[0], frames));
  auto* right = static_cast<float*>(jack_port_get_buffer(player->out_[1], frames));
  for (jack_nframes_t i = 0; i < frames; ++i) {
    left[i] = right[i] = player->amplitude_ * static_cast<float>(std::sin(player->phase_));
    // Wrapping keeps the phase small, so a long run does not lose precision. It carries over
    // between periods, which keeps the sine free of jumps.
    player->phase_ = std::fmod(player->phase_ + player->step_, 2.0 * M_PI);
  }
  return 0;
}

bool LevelMeter::start(const std::string& name) {
  if (!open(name, &LevelMeter::process)) return false;
  in_ = addPort("in1", JackPortIsInput);
  return in_ != nullptr && jackClientActivate(client()) == 0;
}

// Real-time.
int LevelMeter::process(jack_nframes_t frames, void* self) {
  auto* meter = static_cast<LevelMeter*>(self);
  const auto* in = static_cast<const float*>(jack_port_get_buffer(meter->in_, frames));
  double sum = meter->sum_.load(std::memory_order_relaxed);
  unsigned long long count = meter->count_.load(std::memory_order_relaxed);
  int request = meter->resetRequest_.load(std::memory_order_acquire);
  // A request number that differs from the last one done means that a new measurement has begun,
  // so the old totals are dropped before this period is added.
  if (request != meter->resetDone_.load(std::memory_order_relaxed)) {
    sum = 0.0;
    count = 0;
  }
  for (jack_nframes_t i = 0; i < frames; ++i) sum += static_cast<double>(in[i]) * in[i];
  meter->sum_.store(sum, std::memory_order_relaxed);
  meter->count_.store(count + frames, std::memory_order_relaxed);
  // Stored last and with release order, so a measureDb that sees its request done also sees totals
  // that start from the reset.
  meter->resetDone_.store(request, std::memory_order_release);
  return 0;
}

// Asks the callback to reset its totals, waits until it has, lets them build up for ms and turns
// the mean square into dB. Gives NaN if no callback takes up the request before the deadline.
double LevelMeter::measureDb(int ms) {
  int request = resetRequest_.fetch_add(1) + 1;
  auto deadline = std::chrono::steady_clock::now() + bound(5000);
  while (resetDone_.load(std::memory_order_acquire) != request) {
    if (std::chrono::steady_clock::now() > deadline) return std::nan("");  // not running
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  double sum = sum_.load();
  unsigned long long count = count_.load();
  // Silence would mean the logarithm of zero, so it gets a fixed floor of -200 dB.
  if (count == 0 || sum <= 0.0) return -200.0;
  return 10.0 * std::log10(sum / static_cast<double>(count));
}

bool SignalRecorder::start(const std::string& name, double seconds) {
  if (!open(name, &SignalRecorder::process)) return false;
  // The whole buffer is allocated before activation, so the callback never has to: 2 seconds at a
  // rate of 48000 makes 96000 samples.
  buffer_.assign(static_cast<std::size_t>(seconds * jack_get_sample_rate(client())), 0.0f);
  in_ = addPort("in1", JackPortIsInput);
  return in_ != nullptr && jackClientActivate(client()) == 0;
}

void SignalRecorder::record() {
  // Set before recording_, so a callback that sees recording switched on also sees that it must
  // start from the beginning.
  restart_.store(1, std::memory_order_release);
  recording_.store(1, std::memory_order_release);
}

void SignalRecorder::stop() {
  recording_.store(0, std::memory_order_release);
  // The period that may have been writing when the flag went is over once
  // another one has run.
  awaitPeriods(1);
}

bool SignalRecorder::awaitPeriods(unsigned n, int timeoutMs) const {
  const unsigned from = periods_.load(std::memory_order_acquire);
  const auto deadline = std::chrono::steady_clock::now() + bound(timeoutMs);
  // The unsigned difference stays right when the period counter wraps round.
  while (periods_.load(std::memory_order_acquire) - from < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::vector<float> SignalRecorder::samples() const {
  // Pairs with the release store in process: the samples up to this count are already in the
  // buffer.
  const std::size_t n = written_.load(std::memory_order_acquire);
  return std::vector<float>(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
}

// Real-time.
int SignalRecorder::process(jack_nframes_t frames, void* self) {
  auto* recorder = static_cast<SignalRecorder*>(self);
  const jack_nframes_t frame = jack_last_frame_time(recorder->client());
  // A period follows on when it starts where the last one ended: after one of 256 frames at 1000,
  // the next must start at 1256. This is kept up while not recording too.
  const bool followsOn = recorder->followsOn_ && frame == recorder->nextFrame_;
  recorder->nextFrame_ = frame + frames;
  recorder->followsOn_ = true;
  if (recorder->recording_.load(std::memory_order_acquire) == 0) {
    recorder->periods_.fetch_add(1, std::memory_order_release);
    return 0;
  }
  std::size_t written = recorder->written_.load(std::memory_order_relaxed);
  // The first period of a recording clears the counters and is not checked for a gap, since
  // nothing recorded comes before it.
  if (recorder->restart_.exchange(0, std::memory_order_acq_rel) != 0) {
    written = 0;
    recorder->gaps_.store(0, std::memory_order_relaxed);
    recorder->overflowed_.store(false, std::memory_order_relaxed);
  } else if (!followsOn) {
    recorder->gaps_.fetch_add(1, std::memory_order_relaxed);
  }
  const auto* in = static_cast<const float*>(jack_port_get_buffer(recorder->in_, frames));
  const std::size_t room = recorder->buffer_.size() - written;
  // Copies what still fits: with room for 100 samples and a period of 256, 100 are kept and the
  // recording is marked as overflowed.
  const std::size_t n = std::min<std::size_t>(frames, room);
  std::copy(in, in + n, recorder->buffer_.begin() + static_cast<std::ptrdiff_t>(written));
  if (n < frames) recorder->overflowed_.store(true, std::memory_order_relaxed);
  recorder->written_.store(written + n, std::memory_order_release);
  recorder->periods_.fetch_add(1, std::memory_order_release);
  return 0;
}

double sineLevelDb(float amplitude) { return 20.0 * std::log10(amplitude / std::sqrt(2.0)); }

}  // namespace kelvo::test

namespace kelvo::test {

bool MidiNotePlayer::start(const std::string& name) {
  if (!open(name, &MidiNotePlayer::process)) return false;
  out_ = jack_port_register(client(), "midi-out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  return out_ != nullptr && jackClientActivate(client()) == 0;
}

// Real-time.
int MidiNotePlayer::process(jack_nframes_t frames, void* self) {
  auto* player = static_cast<MidiNotePlayer*>(self);
  void* buffer = jack_port_get_buffer(player->out_, frames);
  jack_midi_clear_buffer(buffer);
  const int note = player->pending_.exchange(-1);
  // Note 0 is a valid note, so only a negative value means that nothing is waiting.
  if (note >= 0) {
    // A note-on for the first channel with velocity 100. No note-off follows it.
    const unsigned char on[3] = {0x90, static_cast<unsigned char>(note), 100};
    jack_midi_event_write(buffer, 0, on, 3);
  }
  return 0;
}

}  // namespace kelvo::test
