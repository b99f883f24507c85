// Makes a chain the host's masterChain for a scope, as start-up publishes
// the one it created, and puts back what was there before when the scope
// ends (or at reset()), whatever the test did in between.
#pragma once

#include <optional>

#include "host/audio/chain.h"

namespace kelvo::test {

class PublishedChain {
 public:
  explicit PublishedChain(Chain* chain) : previous_(masterChain.exchange(chain)) {}
  ~PublishedChain() { masterChain.store(previous_); }
  PublishedChain(const PublishedChain&) = delete;
  PublishedChain& operator=(const PublishedChain&) = delete;

 private:
  Chain* previous_;
};

// For fixtures that publish in SetUp and withdraw in TearDown.
using PublishedChainSlot = std::optional<PublishedChain>;

}  // namespace kelvo::test
