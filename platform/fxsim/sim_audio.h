// The simulated plug-in's JACK side: ports "in1", "in2", "out1", "out2" as
// described and "midi-in" when it takes MIDI. Switched on, each output
// carries its input times the gain, the output level and the downmix
// attenuation; switched off, the input passes unchanged. A MIDI control
// change n (any channel) moves parameter n, as a plug-in's MIDI learn would.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace fxsim {

// What the link sets and the process callback reads.
struct AudioSettings {
  std::atomic<bool> active{false};
  std::atomic<float> gain{1.0f};        // linear, from the gain parameter
  std::atomic<float> level{1.0f};       // linear, from the output level
  std::atomic<float> inputScale{1.0f};  // 1 / the downmix factor

  // Filled before the client starts. The process callback leaves each
  // control change here (0..127; -1: none) for the link side to take, and
  // sets the gain itself when the gain parameter moves.
  std::unique_ptr<std::atomic<int>[]> midiControls;
  std::size_t midiControlCount = 0;
  int gainControl = -1;
  float gainMinDb = 0.0f;
  float gainMaxDb = 0.0f;
};

class SimAudio {
 public:
  // Opens the JACK client (JACK makes `name` unique), registers the ports
  // and starts processing. `wakeFd` is written to ('j') when the server
  // goes away.
  static std::unique_ptr<SimAudio> start(const std::string& name, int inputs, int outputs, bool midi,
                                         AudioSettings& settings, int wakeFd, std::string& error);
  ~SimAudio();
  SimAudio(const SimAudio&) = delete;
  SimAudio& operator=(const SimAudio&) = delete;

  const std::string& clientName() const { return clientName_; }

  // A JACK name may not hold ":" (it separates the port) and is at most
  // jack_client_name_size() long, with room for JACK's "-NN".
  static std::string clientNameFor(const std::string& name);

 private:
  explicit SimAudio(AudioSettings& settings) : settings_(settings) {}
  static int processCallback(jack_nframes_t frames, void* self);
  static void shutdownCallback(void* self);
  void takeMidi(void* buffer);

  AudioSettings& settings_;
  jack_client_t* client_ = nullptr;
  std::string clientName_;
  int wakeFd_ = -1;
  std::vector<jack_port_t*> inputs_, outputs_;
  jack_port_t* midiIn_ = nullptr;
};

}  // namespace fxsim
