// A JACK client that plays one loop over and over on its output "out" and
// feeds it to every port a followed port is connected to. The demo stands
// it in for the guitar: with the dummy driver the capture port the host
// takes the guitar from stays silent, and however the host wires that port
// (to the first pedal, or straight to "master" on an empty board), the
// phrase goes there too.
#pragma once

#include <jack/jack.h>
#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace kelvo::demo {

class PhrasePlayer {
 public:
  PhrasePlayer();
  ~PhrasePlayer();
  PhrasePlayer(const PhrasePlayer&) = delete;
  PhrasePlayer& operator=(const PhrasePlayer&) = delete;

  // Opens the client on the server named by JACK_DEFAULT_SERVER (never
  // starting one), trying again until the server is up or `wait` is over.
  bool open(const std::string& name, std::chrono::milliseconds wait, std::string& error);
  int sampleRate() const;
  // The full name of the output port.
  std::string outputName() const;

  // The port whose connections the output copies; an empty name means the
  // first physical capture port. Before start.
  bool follow(const std::string& port, std::string& error);
  // Plays `loop` from its start, over and over. The loop is not empty.
  bool start(std::vector<float> loop, std::string& error);

  // Gives the output exactly the connections of the followed port. [main]
  void mirrorConnections();
  // Waits until the graph may have changed, a stop was asked for, or
  // `timeout` passed.
  void waitForChange(std::chrono::milliseconds timeout);

  // Async-signal-safe: the next wait returns and stopRequested() is true.
  void requestStop();
  bool stopRequested() const { return stop_.load(); }
  // The server shut the client down.
  bool serverGone() const { return gone_.load(); }

 private:
  static int process(jack_nframes_t frames, void* self);  // [rt]
  static void onConnect(jack_port_id_t a, jack_port_id_t b, int connected, void* self);
  static void onShutdown(void* self);
  void wake();

  jack_client_t* client_ = nullptr;
  jack_port_t* out_ = nullptr;
  std::string followed_;
  // Touched only by the process callback once started.
  std::vector<float> loop_;
  std::size_t position_ = 0;

  sem_t changed_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> gone_{false};
};

}  // namespace kelvo::demo
