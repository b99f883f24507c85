// Test JACK clients around a plug-in client: one that plays a sine on
// "out1" and "out2", and one that measures the level arriving at "in1".
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <string>

namespace kelvo::test {

// Opens a JACK client on the server named by JACK_DEFAULT_SERVER.
class TestJackClient {
 public:
  virtual ~TestJackClient();
  jack_client_t* client() const { return client_; }
  const std::string& name() const { return name_; }
  // Connects a port of ours ("out1") to a full port name, or the other way.
  bool connectTo(const std::string& ourPort, const std::string& theirs);
  bool connectFrom(const std::string& theirs, const std::string& ourPort);

 protected:
  bool open(const std::string& name, JackProcessCallback process);
  jack_port_t* addPort(const std::string& name, unsigned long flags);

 private:
  jack_client_t* client_ = nullptr;
  std::string name_;
};

class SinePlayer : public TestJackClient {
 public:
  // Both outputs carry the same sine.
  bool start(const std::string& name, float amplitude, float frequency);

 private:
  static int process(jack_nframes_t frames, void* self);
  jack_port_t* out_[2] = {nullptr, nullptr};
  float amplitude_ = 0.0f;
  double phase_ = 0.0;
  double step_ = 0.0;
};

class LevelMeter : public TestJackClient {
 public:
  bool start(const std::string& name);
  // The RMS level in dBFS of what arrives during the next `ms`; NaN when
  // the meter does not run.
  double measureDb(int ms);

 private:
  static int process(jack_nframes_t frames, void* self);
  jack_port_t* in_ = nullptr;
  std::atomic<int> resetRequest_{0};
  std::atomic<int> resetDone_{0};
  std::atomic<double> sum_{0.0};
  std::atomic<unsigned long long> count_{0};
};

// The level of a sine of `amplitude`, in dBFS RMS.
double sineLevelDb(float amplitude);

}  // namespace kelvo::test
