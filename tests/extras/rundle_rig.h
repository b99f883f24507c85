// The looper's engine driven period by period by the test itself, without
// a server: the looper is built into the test, its clock is the test's, and
// a small transport follows what the host's timebase does (a start rolls
// two periods after the request at frame 0; the chain's loop length wraps
// it, keeping the frames it ran over).
//
// The input carries the ramp of rundle_ramp.h: what comes out of a loop
// says which input frame it was recorded from.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "extras/looper/looper.h"
#include "tests/extras/rundle_ramp.h"

extern "C" Pedal* extraInit(HostContext* context, int* editorButtonAction, char* moduleDir);
extern "C" void extraDestroy(Pedal* pedal);
extern "C" int extraMainButtonHandler(Pedal* pedal, int released);
extern "C" int switchButtonHandler(Pedal* pedal, int paramIndex, int value, int* stateOut);

namespace kelvo::test {

namespace lo = kelvo::looper;


class EngineRig {
 public:
  explicit EngineRig(jack_nframes_t period, int rate = 48000) : n_(period), rate_(rate) {
    context_.loopLength = &chainLoop;
    fakeNowMs.store(0);
    pedal = extraInit(&context_, actions_, nullptr);
    reinterpret_cast<ExtraPedal*>(pedal)->hostContextRef = &context_;
    shared().nowMs = [] { return fakeNowMs.load(); };
    shared().sampleRate = rate;
    // A handler that waits for the JACK thread sees the test's periods run
    // (it holds the looper's lock: the worker's part waits for the next).
    shared().drivePeriod = [this] { run(false); };
  }
  ~EngineRig() {
    extraDestroy(pedal);
    std::free(pedal);
  }
  lo::Shared& shared() { return lo::sharedOf(pedal); }
  lo::Looper& looper() { return lo::looperOf(pedal); }

  // The input plays the ramp from input frame `from` on, silence before
  // and from `to` on.
  void feed(std::int64_t from, std::int64_t to) {
    rampFrom_ = from;
    rampTo_ = to;
  }
  std::int64_t fed() const { return fed_; }
  float inputLeft(std::int64_t g) const { return g >= rampFrom_ && g < rampTo_ ? rampLeft(g) : 0.0f; }

  void period() { run(true); }
  void periods(std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) period();
  }
  // Periods until the input has been fed up to frame `g` (exclusive).
  void until(std::int64_t g) {
    while (fed_ < g) period();
  }
  // Milliseconds pass on the looper's clock (the periods do not move it).
  static void later(std::int64_t ms) { fakeNowMs.fetch_add(ms); }
  // A constant level on both channels in place of the ramp (negative: the ramp).
  void level(float value) { level_ = value; }

  void run(bool serveWorker) {
    std::vector<float> in[2] = {std::vector<float>(n_), std::vector<float>(n_)};
    std::vector<float> out[2] = {std::vector<float>(n_), std::vector<float>(n_)};
    for (jack_nframes_t i = 0; i < n_; ++i) {
      const std::int64_t g = fed_ + i;
      const bool on = g >= rampFrom_ && g < rampTo_;
      in[0][i] = !on ? 0.0f : level_ >= 0.0f ? level_ : rampLeft(g);
      in[1][i] = !on ? 0.0f : level_ >= 0.0f ? level_ : rampRight(g);
    }
    lo::Period p;
    p.frames = n_;
    p.in[0] = in[0].data();
    p.in[1] = in[1].data();
    p.out[0] = out[0].data();
    p.out[1] = out[1].data();
    p.midi = midi_.data();
    p.midiCount = static_cast<std::uint32_t>(midi_.size());
    p.transport = transport;
    p.position = position_;
    p.position.frame = frame;
    lo::runPeriod(shared(), p);
    midi_.clear();
    if (p.startTransport) {
      ++starts;
      lastStart = p.startAt;
      position_ = p.startAt;
      startIn_ = 2;
    }
    moveTransport();
    fed_ += n_;
    heardLeft.insert(heardLeft.end(), out[0].begin(), out[0].end());
    heardRight.insert(heardRight.end(), out[1].begin(), out[1].end());
    // What the worker does between periods, done before the next one.
    if (serveWorker) lo::serveRealTimeHandOffs(shared());
  }

  void press() { extraMainButtonHandler(pedal, 0); }
  void release() { extraMainButtonHandler(pedal, 1); }
  void tap() {
    press();
    release();
  }
  void midi(std::initializer_list<std::uint8_t> bytes) {
    lo::MidiMessage m;
    m.size = static_cast<std::uint8_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), m.bytes);
    midi_.push_back(m);
  }
  // The transport rolls from `at`, wrapping at `loop` frames.
  void roll(jack_nframes_t at, std::uint32_t loop) {
    transport = JackTransportRolling;
    frame = at;
    chainLoop = loop;
  }

  int state() { return looper().state.load(); }
  std::int64_t loop() { return looper().loopLength.load(); }
  const lo::Bank& playingBank() { return looper().banks[looper().playingBank.load()]; }
  float bankLeft(const lo::Bank& bank, std::int64_t q) { return *bank.at(0, q) * bank.gain.load(); }

  std::uint32_t chainLoop = 0xFFFFFFFFu;
  jack_transport_state_t transport = JackTransportStopped;
  jack_nframes_t frame = 0;
  int starts = 0;
  jack_position_t lastStart{};
  std::vector<float> heardLeft, heardRight;  // every output frame since the start
  Pedal* pedal = nullptr;

 private:
  void moveTransport() {
    if (transport == JackTransportRolling) {
      frame += n_;
      if (chainLoop != 0xFFFFFFFFu && frame >= chainLoop) frame = (frame - chainLoop) % chainLoop;
    }
    if (startIn_ > 0 && --startIn_ == 0) {
      transport = JackTransportRolling;
      frame = 0;
    }
  }

  jack_nframes_t n_;
  int rate_;
  HostContext context_{};
  int actions_[EDITOR_BUTTON_COUNT] = {3, 3, 3, 3, 3};
  std::int64_t fed_ = 0;
  std::int64_t rampFrom_ = 0;
  std::int64_t rampTo_ = INT64_MAX;
  float level_ = -1.0f;
  jack_position_t position_{};
  int startIn_ = 0;
  std::vector<lo::MidiMessage> midi_;
};

}  // namespace kelvo::test
