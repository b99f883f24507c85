// Helpers for tests that run the real chain: a temporary HOME applied to
// this process with a private server name, so chainCreate starts its own
// dummy server through the jackd stub; and small JACK clients that feed
// and read the master client.
#pragma once

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/audio/chain.h"
#include "host/audio/jack_clients.h"
#include "host/core/globals.h"
#include "tests/support/chain_environment.h"
#include "tests/support/jack_server.h"
#include "tests/support/temp_home.h"
#include "tests/support/bounds.h"

namespace kelvo::test {

// Polls `condition` every 5 ms until it holds or `timeoutMs` passes.
inline bool eventually(const std::function<bool()>& condition, int timeoutMs = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + bound(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

inline void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A chain created on a private server and destroyed afterwards.
//
// The chain (and with it the server) goes last, once a derived fixture's
// own JACK clients are closed: libjack can hang for good closing a client
// whose server has already gone.
class ChainTest : public ::testing::Test {
 protected:
  ~ChainTest() override { chainDestroy(chain); }
  void createChain(int mode = kOutputStereo, int rate = 48000) {
    chain = chainCreate(mode, rate, 1);
    ASSERT_NE(chain, nullptr);
  }
  void TearDown() override {
    if (chain != nullptr)
      for (int slot = 0; slot < chain->numSlots; ++slot) chainSetSlotPedal(ChainLock(chain), slot, nullptr);
  }

  ChainEnvironment env;
  Chain* chain = nullptr;
};

// A fixture's chain, destroyed with the fixture. Declared before the
// fixture's own JACK clients it goes after them, as it must: libjack can
// hang for good closing a client whose server has already gone.
class ChainOwner {
 public:
  ChainOwner() = default;
  ChainOwner(const ChainOwner&) = delete;
  ChainOwner& operator=(const ChainOwner&) = delete;
  ~ChainOwner() { chainDestroy(chain_); }
  ChainOwner& operator=(Chain* chain) {
    chain_ = chain;
    return *this;
  }
  operator Chain*() const { return chain_; }
  Chain* operator->() const { return chain_; }

 private:
  Chain* chain_ = nullptr;
};

// A JACK client of the test, closed on destruction (through the host's
// roster, so closing it never meets another client taking a departure in).
class TestClient {
 public:
  explicit TestClient(const std::string& name) { client_ = jackClientOpen(name.c_str()); }
  ~TestClient() { close(); }
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  void close() {
    jackClientClose(client_);
    client_ = nullptr;
  }
  jack_client_t* get() const { return client_; }
  std::string name() const { return jack_get_client_name(client_); }

  jack_port_t* addPort(const char* name, const char* type, unsigned long flags) {
    return jack_port_register(client_, name, type, flags, 0);
  }
  bool connect(const std::string& from, const std::string& to) {
    return jack_connect(client_, from.c_str(), to.c_str()) == 0;
  }
  // The ports connected to `port`, sorted.
  std::vector<std::string> connections(const std::string& port) const {
    std::vector<std::string> names;
    jack_port_t* p = jack_port_by_name(client_, port.c_str());
    if (p == nullptr) return names;
    JackPortList list = jackConnections(client_, p);
    for (std::size_t i = 0; i < list.size(); ++i) names.emplace_back(list[i]);
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  jack_client_t* client_ = nullptr;
};

// A fake effect record standing in a slot; no operations.
struct FakePedal {
  explicit FakePedal(const std::string& client, int kind = PEDAL_KIND_EFFECT, int instances = 1) : name(client) {
    pedal.kind = kind;
    pedal.clientName = name.data();
    pedal.path = name.data();
    pedal.title = name.data();
    pedal.numInputs = 2;
    pedal.numOutputs = 2;
    instanceCount = instances;
    pedal.instanceCount = &instanceCount;
    pedal.wired = &wired;
  }
  FakePedal(const FakePedal&) = delete;
  FakePedal& operator=(const FakePedal&) = delete;

  std::string name;
  int instanceCount = 1;
  int wired = 0;
  Pedal pedal{};
};

// A pedal of the test standing in a slot for a scope: out of the slot, with
// no reader left on it (the audio thread, a departure notice), before the
// pedal goes. Declared after the pedal.
class PlacedPedal {
 public:
  PlacedPedal(Chain* chain, int slot, Pedal* pedal) : chain_(chain), slot_(slot) {
    chainSetSlotPedal(ChainLock(chain_), slot_, pedal);
  }
  ~PlacedPedal() {
    chainSetSlotPedal(ChainLock(chain_), slot_, nullptr);
    chainWaitForSlotReaders(chain_);
  }
  PlacedPedal(const PlacedPedal&) = delete;
  PlacedPedal& operator=(const PlacedPedal&) = delete;

 private:
  Chain* chain_;
  int slot_;
};

}  // namespace kelvo::test
