// The client's JACK side: one JACK client with the ports "in1", "in2",
// "out1", "out2" as the plug-in has audio ports and "midi-in" when it takes
// MIDI, running the plug-in in its process callback. Settings from the link
// reach the callback through atomics and are smoothed there, so no change
// clicks; the plug-in's latency is reported on the ports.
#pragma once

#include <jack/jack.h>

#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/linfxrunner/hosted_plugin.h"

namespace linfx {

class AudioEngine {
 public:
  // Opens a JACK client named after the plug-in (JACK makes the name
  // unique), instantiates the plug-in at the server's rate, sets every
  // control to its default and starts processing. `wakeFd` is written to
  // when the server goes away.
  static std::unique_ptr<AudioEngine> start(HostedPlugin& plugin, int wakeFd, std::string& error);
  ~AudioEngine();
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  const std::string& clientName() const { return clientName_; }
  int inputCount() const { return static_cast<int>(inputs_.size()); }
  int outputCount() const { return static_cast<int>(outputs_.size()); }

  double sampleRate() const { return sampleRate_; }
  std::uint32_t maxBlock() const { return static_cast<std::uint32_t>(kBlock); }

  // Parameters 0.0..1.0 in the order of the plug-in's control inputs.
  std::size_t parameterCount() const { return parameterCount_; }
  void setParameter(std::size_t index, double value);
  // The same, given as the port's own value (a preset, a state, an editor).
  void setPortValue(std::size_t index, float value);
  float portValue(std::size_t index) const;
  double parameter(std::size_t index) const { return parameters_[index].load(); }
  std::string parameterDisplay(std::size_t index) const;

  // The plug-in (true) or the dry signal (false), crossfaded.
  void setActive(bool active);
  bool active() const { return wetTarget_.load() > 0.5f; }
  // Output level in dB of the plug-in's signal; RPC_MUTE_LEVEL mutes.
  void setOutputLevel(int decibels);
  // Both channels summed into one input arrive `factor` times too loud.
  void setDownmixFactor(int factor);

  // Holds the plug-in out of its run (the engine passes the dry signal
  // meanwhile) for work that must not overlap it; false when the audio
  // thread did not answer within `limit`, and then nothing is held.
  bool pause(std::chrono::milliseconds limit);
  void resume();

  // Tells the server when the plug-in's latency changed since the last
  // call (link thread; the process callback must not).
  void refreshLatency();

  // The JACK name for a plug-in name: ":" separates ports, so it is
  // replaced, and the name is cut to leave JACK room for a number.
  static std::string clientNameFor(const std::string& pluginName);

 private:
  static constexpr std::size_t kBlock = 1024;  // the callback works in slices of this

  explicit AudioEngine(HostedPlugin& plugin);
  static int processCallback(jack_nframes_t frames, void* self);
  static void latencyCallback(jack_latency_callback_mode_t mode, void* self);
  void collectMidi(jack_nframes_t frames);
  static void shutdownCallback(void* self);
  void process(jack_nframes_t frames);
  void processSlice(const float* const* in, float* const* out, std::size_t offset, std::size_t frames);

  // Moves a value towards its target, sample by sample, in about 5 ms.
  struct Smoothed {
    float current = 0.0f;
    void fill(float target, float coefficient, float* curve, std::size_t frames);
  };

  static constexpr std::size_t kMaxMidiEvents = 512;

  HostedPlugin& plugin_;
  jack_client_t* client_ = nullptr;
  double sampleRate_ = 48000.0;
  bool activated_ = false;
  std::string clientName_;
  int wakeFd_ = -1;
  std::vector<jack_port_t*> inputs_, outputs_;
  jack_port_t* midiInput_ = nullptr;

  // As the host (or an editor, on its own thread) set them.
  std::size_t parameterCount_ = 0;
  std::unique_ptr<std::atomic<double>[]> parameters_;
  std::unique_ptr<std::atomic<float>[]> portTargets_;
  std::atomic<float> wetTarget_{0.0f};
  std::atomic<float> levelTarget_{1.0f};
  std::atomic<float> inputScaleTarget_{1.0f};

  std::atomic<std::uint32_t> reportedLatency_{0};  // what the plug-in said in its last run
  std::atomic<std::uint32_t> announcedLatency_{0};  // what the ports say (set on the link thread)
  std::atomic<bool> pauseWanted_{false};
  std::atomic<bool> paused_{false};
  sem_t pauseAnswered_;  // posted by the audio thread: it stays out of the plug-in

  // Owned by the process callback once it runs.
  std::vector<float> portValues_;
  std::vector<MidiEvent> midiEvents_, sliceEvents_;
  std::size_t midiCount_ = 0;
  std::vector<std::vector<float>> inScratch_, outScratch_;
  std::vector<float> silence_, discard_, wetCurve_, levelCurve_, scaleCurve_;
  Smoothed wet_, level_, inputScale_;
  float coefficient_ = 1.0f;
};

}  // namespace linfx
