// The client's JACK side: one JACK client with the ports "in1", "in2",
// "out1", "out2" as the plug-in has audio ports, running the plug-in in its
// process callback. Settings from the link reach the callback through
// atomics and are smoothed there, so no change clicks.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/linfxrunner/ladspa_plugin.h"

namespace linfx {

class AudioEngine {
 public:
  // Opens a JACK client named after the plug-in (JACK makes the name
  // unique), instantiates the plug-in at the server's rate, sets every
  // control to its default and starts processing. `wakeFd` is written to
  // when the server goes away.
  static std::unique_ptr<AudioEngine> start(LadspaPlugin& plugin, int wakeFd, std::string& error);
  ~AudioEngine();
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  const std::string& clientName() const { return clientName_; }
  int inputCount() const { return static_cast<int>(inputs_.size()); }
  int outputCount() const { return static_cast<int>(outputs_.size()); }

  // Parameters 0.0..1.0 in the order of the plug-in's control inputs.
  std::size_t parameterCount() const { return parameters_.size(); }
  void setParameter(std::size_t index, double value);
  double parameter(std::size_t index) const { return parameters_[index]; }
  std::string parameterDisplay(std::size_t index) const;

  // The plug-in (true) or the dry signal (false), crossfaded.
  void setActive(bool active);
  bool active() const { return wetTarget_.load() > 0.5f; }
  // Output level in dB of the plug-in's signal; RPC_MUTE_LEVEL mutes.
  void setOutputLevel(int decibels);
  // Both channels summed into one input arrive `factor` times too loud.
  void setDownmixFactor(int factor);

  // The JACK name for a plug-in name: ":" separates ports, so it is
  // replaced, and the name is cut to leave JACK room for a number.
  static std::string clientNameFor(const std::string& pluginName);

 private:
  static constexpr std::size_t kBlock = 1024;  // the callback works in slices of this

  AudioEngine(LadspaPlugin& plugin) : plugin_(plugin) {}
  static int processCallback(jack_nframes_t frames, void* self);
  static void shutdownCallback(void* self);
  void process(jack_nframes_t frames);
  void processSlice(const float* const* in, float* const* out, std::size_t offset, std::size_t frames);

  // Moves a value towards its target, sample by sample, in about 5 ms.
  struct Smoothed {
    float current = 0.0f;
    void fill(float target, float coefficient, float* curve, std::size_t frames);
  };

  LadspaPlugin& plugin_;
  jack_client_t* client_ = nullptr;
  bool activated_ = false;
  std::string clientName_;
  int wakeFd_ = -1;
  std::vector<jack_port_t*> inputs_, outputs_;

  std::vector<double> parameters_;  // as the host set them
  std::unique_ptr<std::atomic<float>[]> portTargets_;
  std::atomic<float> wetTarget_{0.0f};
  std::atomic<float> levelTarget_{1.0f};
  std::atomic<float> inputScaleTarget_{1.0f};

  // Owned by the process callback once it runs.
  std::vector<LADSPA_Data> portValues_;
  std::vector<LADSPA_Data> controlOutputs_;
  std::vector<std::vector<float>> inScratch_, outScratch_;
  std::vector<float> silence_, discard_, wetCurve_, levelCurve_, scaleCurve_;
  Smoothed wet_, level_, inputScale_;
  float coefficient_ = 1.0f;
};

}  // namespace linfx
