// Owners for what the JACK library hands out.
#pragma once

#include <jack/jack.h>

#include <cstddef>
#include <memory>
#include <string>

#include "host/audio/jack_clients.h"

// A NULL-terminated name array from jack_get_ports or
// jack_port_get_all_connections, freed with jack_free.
class JackPortList {
 public:
  JackPortList() = default;
  explicit JackPortList(const char** names) : names_(names) {
    while (names_ != nullptr && names_[size_] != nullptr) ++size_;
  }
  ~JackPortList() { reset(); }
  JackPortList(JackPortList&& other) noexcept : names_(other.names_), size_(other.size_) {
    other.names_ = nullptr;
    other.size_ = 0;
  }
  JackPortList& operator=(JackPortList&& other) noexcept {
    if (this != &other) {
      reset();
      names_ = other.names_;
      size_ = other.size_;
      other.names_ = nullptr;
      other.size_ = 0;
    }
    return *this;
  }
  JackPortList(const JackPortList&) = delete;
  JackPortList& operator=(const JackPortList&) = delete;

  void reset() {
    if (names_ != nullptr) jack_free(names_);
    names_ = nullptr;
    size_ = 0;
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const char* operator[](std::size_t i) const { return names_[i]; }

 private:
  const char** names_ = nullptr;
  std::size_t size_ = 0;
};

// Deactivates and closes a client opened with jackClientOpen.
struct JackClientCloser {
  void operator()(jack_client_t* client) const { jackClientClose(client); }
};
using JackClientHandle = std::unique_ptr<jack_client_t, JackClientCloser>;

// All ports of `client`'s server matching the filters, in server order.
inline JackPortList jackPorts(jack_client_t* client, const char* type, unsigned long flags) {
  return JackPortList(jack_get_ports(client, nullptr, type, flags));
}

// Every port connected to `port`.
inline JackPortList jackConnections(jack_client_t* client, const jack_port_t* port) {
  return JackPortList(jack_port_get_all_connections(client, port));
}
