// A JACK client of the extras' tests that plays MIDI messages into a port.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "host/audio/jack_clients.h"
#include "tests/audio/chain_fixture.h"

namespace kelvo::test {

// Plays MIDI messages into a port, one period after they are given.
class Keys {
 public:
  ~Keys() {
    if (client_ != nullptr) jackClientClose(client_);
  }
  bool open(const std::string& to) {
    client_ = jackClientOpen("keys");
    if (client_ == nullptr) return false;
    out_ = jack_port_register(client_, "midi-out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (jackClientSetProcess(client_, &Keys::process, this) != 0 || jackClientActivate(client_) != 0) return false;
    return jack_connect(client_, "keys:midi-out", to.c_str()) == 0;
  }
  // Up to three bytes; waits until the message went out.
  void send(std::initializer_list<unsigned char> bytes) {
    std::uint32_t message = 0;
    int size = 0;
    for (unsigned char b : bytes) message |= static_cast<std::uint32_t>(b) << (8 * size++);
    pending_.store((static_cast<std::uint64_t>(size) << 32) | message);
    eventually([&] { return pending_.load() == 0; });
  }

 private:
  // Real-time.
  static int process(jack_nframes_t n, void* self) {
    auto* k = static_cast<Keys*>(self);
    void* buffer = jack_port_get_buffer(k->out_, n);
    jack_midi_clear_buffer(buffer);
    const std::uint64_t pending = k->pending_.load();
    if (pending != 0) {
      const auto size = static_cast<std::size_t>(pending >> 32);
      unsigned char bytes[4];
      for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(pending >> (8 * i));
      jack_midi_event_write(buffer, 0, bytes, size);
      k->pending_.store(0);
    }
    return 0;
  }
  jack_client_t* client_ = nullptr;
  jack_port_t* out_ = nullptr;
  std::atomic<std::uint64_t> pending_{0};
};

}  // namespace kelvo::test
