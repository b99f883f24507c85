// Test JACK clients around a plug-in client: one that plays a sine on
// "out1" and "out2", one that measures the level arriving at "in1", and
// one that records what arrives at "in1".
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <string>
#include <vector>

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

// Plays one note on "midi-out" when asked, from the next period on.
class MidiNotePlayer : public TestJackClient {
 public:
  bool start(const std::string& name);
  void play(unsigned char note) { pending_.store(note); }

 private:
  static int process(jack_nframes_t frames, void* self);
  jack_port_t* out_ = nullptr;
  std::atomic<int> pending_{-1};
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

// Records "in1" sample by sample between record() and stop(), into room
// set aside at start, and notes every period that did not follow on from
// the one before (a period of the server the recorder did not run in).
class SignalRecorder : public TestJackClient {
 public:
  // Room for `seconds` of recording at the server's rate.
  bool start(const std::string& name, double seconds);
  // Forgets what was recorded and records from the next period on.
  void record();
  // Ends the recording after the period under way.
  void stop();
  // Until `n` more periods have been recorded; false when they did not come
  // within `timeoutMs`.
  bool awaitPeriods(unsigned n, int timeoutMs = 20000) const;

  // What was recorded; call after stop().
  std::vector<float> samples() const;
  // How many samples have been recorded so far, at any time.
  std::size_t recorded() const { return written_.load(std::memory_order_acquire); }
  // Server periods missed between recorded ones.
  unsigned gaps() const { return gaps_.load(); }
  // The room ran out before stop().
  bool overflowed() const { return overflowed_.load(); }

 private:
  static int process(jack_nframes_t frames, void* self);
  jack_port_t* in_ = nullptr;
  std::vector<float> buffer_;
  std::atomic<int> recording_{0};
  std::atomic<int> restart_{0};
  std::atomic<std::size_t> written_{0};
  std::atomic<unsigned> periods_{0};
  std::atomic<unsigned> gaps_{0};
  std::atomic<bool> overflowed_{false};
  jack_nframes_t nextFrame_ = 0;  // the real-time thread's own
  bool followsOn_ = false;
};

// The level of a sine of `amplitude`, in dBFS RMS.
double sineLevelDb(float amplitude);

}  // namespace kelvo::test
