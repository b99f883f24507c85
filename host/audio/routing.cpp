// Audio wiring of the board, under the chain lock. Every rewiring starts
// from scratch: it removes the connections it owns, then connects again.
#include <libintl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/audio/chain.h"

namespace {

std::string portOf(const Pedal* pedal, const char* port) { return std::string(pedal->clientName) + ":" + port; }

bool portExists(jack_client_t* client, const std::string& name) {
  return !name.empty() && jack_port_by_name(client, name.c_str()) != nullptr;
}

// 0 also when the connection is there already (a pass that only adds).
int connect(jack_client_t* client, const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return -1;
  const int result = jack_connect(client, from.c_str(), to.c_str());
  return result == EEXIST ? 0 : result;
}

// Connections to remove, as (source, destination) port names. They are all
// read before the first is removed: reading a port's connections right
// after a change waits for the server to take the change in.
using Edges = std::vector<std::pair<std::string, std::string>>;

void collectConnections(jack_client_t* client, const std::string& name, Edges& edges) {
  jack_port_t* port = name.empty() ? nullptr : jack_port_by_name(client, name.c_str());
  if (port == nullptr) return;
  const bool input = (jack_port_flags(port) & JackPortIsInput) != 0;
  JackPortList peers = jackConnections(client, port);
  for (std::size_t i = 0; i < peers.size(); ++i) {
    std::pair<std::string, std::string> edge = input ? std::make_pair(std::string(peers[i]), name)
                                                     : std::make_pair(name, std::string(peers[i]));
    if (std::find(edges.begin(), edges.end(), edge) == edges.end()) edges.push_back(std::move(edge));
  }
}

void setDownmix(Pedal* pedal, int factor) {
  if (pedal->ops.setDownmixAttenuationFactor != nullptr) pedal->ops.setDownmixAttenuationFactor(pedal, factor);
}

// Where the running signal of a wiring pass began: split output sends a
// guitar branch (and a generator's, which starts its own) to the left
// master input, a microphone branch to the right one, and a branch that
// took the master mix in back to both.
enum class Branch { kNone, kLeft, kRight, kBoth };

// The working state of one wiring pass.
struct AudioPass {
  Chain* chain = nullptr;
  jack_client_t* client = nullptr;
  int mode = kOutputStereo;
  std::string capture1, capture2;
  std::string current1, current2;  // the running signal
  Branch branch = Branch::kNone;
  bool first = true;
  std::vector<std::string> mixLeft, mixRight;  // where a branch ending at a slot goes

  bool somePedalRan() const { return current1 != capture1; }
};

AudioPass beginAudioPass(Chain* chain) {
  AudioPass pass;
  pass.chain = chain;
  pass.client = chain->client.get();
  pass.mode = chain->audioOutputMode.load();
  pass.capture1 = chainCapturePortName(chain, 0);
  pass.capture2 = chainCapturePortName(chain, 1);
  pass.current1 = pass.capture1;
  pass.current2 = pass.capture2;
  return pass;
}

void forgetWired(const std::vector<Pedal*>& pedals) {
  for (Pedal* pedal : pedals)
    if (pedal != nullptr && pedal->wired != nullptr) *pedal->wired = 0;
}

// The capture ports and the inputs of every pedal and of "master" end up
// unconnected; the master outputs keep their playback connections.
void removeOwnedConnections(AudioPass& pass, const std::vector<Pedal*>& pedals) {
  Edges edges;
  for (int k = 0; k < 2; ++k) {
    jack_port_t* in = pass.chain->masterIn[k];
    if (in != nullptr) collectConnections(pass.client, jack_port_name(in), edges);
  }
  if (std::any_of(pedals.begin(), pedals.end(), [](const Pedal* p) { return p != nullptr; })) {
    collectConnections(pass.client, pass.capture1, edges);
    collectConnections(pass.client, pass.capture2, edges);
  }
  for (Pedal* pedal : pedals) {
    if (pedal == nullptr) continue;
    collectConnections(pass.client, portOf(pedal, "in1"), edges);
    collectConnections(pass.client, portOf(pedal, "in2"), edges);
  }
  for (const auto& [from, to] : edges) jack_disconnect(pass.client, from.c_str(), to.c_str());
}

// A branch ending at slot i is summed into the next master-type pedal after
// it, or into the master inputs when none follows.
void computeMixDestinations(AudioPass& pass, const std::vector<Pedal*>& pedals) {
  const std::size_t n = pedals.size();
  pass.mixLeft.assign(n, std::string());
  pass.mixRight.assign(n, std::string());
  if (n == 0) return;
  pass.mixLeft[n - 1] = "master:in1";
  pass.mixRight[n - 1] = "master:in2";
  for (std::size_t i = n - 1; i-- > 0;) {
    pass.mixLeft[i] = pass.mixLeft[i + 1];
    pass.mixRight[i] = pass.mixRight[i + 1];
    Pedal* next = pedals[i + 1];
    if (next != nullptr && pass.chain->sourceType[i + 1] == kSourceMaster) {
      pass.mixLeft[i] = portOf(next, "in1");
      pass.mixRight[i] = portOf(next, next->numInputs >= 2 ? "in2" : "in1");
    }
  }
}

// Split output: both channels of the running branch to its side.
void sendBranch(AudioPass& pass, const std::string& left, const std::string& right) {
  switch (pass.branch) {
    case Branch::kRight:
      connect(pass.client, pass.current1, right);
      connect(pass.client, pass.current2, right);
      break;
    case Branch::kLeft:
      connect(pass.client, pass.current1, left);
      connect(pass.client, pass.current2, left);
      break;
    case Branch::kBoth:
      connect(pass.client, pass.current1, left);
      connect(pass.client, pass.current2, right);
      break;
    case Branch::kNone:
      break;
  }
}

// Sends the running branch to the mix destinations of slot i.
void endRunningBranch(AudioPass& pass, std::size_t i, bool fallBackToFirst) {
  if (!pass.somePedalRan()) return;
  const std::string& left = pass.mixLeft[i];
  const std::string& right = pass.mixRight[i];
  if (pass.mode != kOutputSplit) {
    connect(pass.client, pass.current1, left);
    if (connect(pass.client, pass.current2, right) != 0 && fallBackToFirst) connect(pass.client, pass.current1, right);
    return;
  }
  sendBranch(pass, left, right);
}

// Wires one pedal into the running signal according to its slot's source.
void wirePedal(AudioPass& pass, std::size_t i, Pedal* pedal) {
  Chain* chain = pass.chain;
  if (pedal->wired != nullptr && *pedal->wired != 0) {  // a clone wired earlier in this pass
    chain->sourceLabel[i] = "-";
    return;
  }
  setDownmix(pedal, 1);
  int type = chain->sourceType[i];
  if (pass.first && type == kSourcePrevious) type = kSourceGuitar;
  if (pedal->numInputs == 0 && pass.somePedalRan()) type = kSourceNone;

  const std::string in1 = portOf(pedal, "in1");
  const std::string in2 = portOf(pedal, "in2");
  switch (type) {
    case kSourcePrevious:
    case kSourceMaster:
      if (portExists(pass.client, in2)) {
        const std::string& second = portExists(pass.client, pass.current2) ? pass.current2 : pass.current1;
        int result = connect(pass.client, second, in2);
        if (result != 0 && result != EEXIST) std::printf("KelvoHost: chain connection error %d\n", result);
        connect(pass.client, pass.current1, in1);
      } else {
        // Both channels into the one input are halved; after a mono pedal
        // there is only one, which keeps its level.
        connect(pass.client, pass.current1, in1);
        if (portExists(pass.client, pass.current2)) {
          const int result = connect(pass.client, pass.current2, in1);
          if (result == 0 || result == EEXIST) setDownmix(pedal, 2);
        }
      }
      chain->sourceLabel[i] = gettext(type == kSourcePrevious ? "PREVIOUS" : "MASTER");
      if (type == kSourceMaster) pass.branch = Branch::kBoth;
      break;
    case kSourceGuitar:
    case kSourceMic:
      if (type == kSourceGuitar && chain->muteGuitarInput != 0) {
        chain->sourceLabel[i] = gettext("GUITAR");
        break;
      }
      endRunningBranch(pass, i, true);
      {
        const std::string& capture = type == kSourceGuitar ? pass.capture1 : pass.capture2;
        connect(pass.client, capture, in1);
        connect(pass.client, capture, in2);
      }
      chain->sourceLabel[i] = gettext(type == kSourceGuitar ? "GUITAR" : "MIC");
      pass.branch = type == kSourceGuitar ? Branch::kLeft : Branch::kRight;
      break;
    default:  // none: a generator or player starts a new branch
      endRunningBranch(pass, i, false);
      chain->sourceLabel[i] = gettext("NONE");
      pass.branch = Branch::kLeft;
      break;
  }
  pass.current1 = portOf(pedal, "out1");
  pass.current2 = portOf(pedal, "out2");
  if (pedal->wired != nullptr) *pedal->wired = 1;
  pass.first = false;
}

// The last branch goes to the master inputs. Without a pedal that ran the
// guitar goes straight there, unless it is muted: then only the microphone
// is heard, as on a board whose guitar pedals get nothing.
void endAudioPass(AudioPass& pass) {
  jack_client_t* client = pass.client;
  const bool guitarMuted = !pass.somePedalRan() && pass.chain->muteGuitarInput != 0;
  if (pass.mode != kOutputSplit) {
    if (!guitarMuted) {
      connect(client, pass.current1, "master:in1");
      if (!pass.somePedalRan()) connect(client, pass.current1, "master:in2");
    }
    if (portExists(client, pass.current2))
      connect(client, pass.current2, "master:in2");
    else if (!guitarMuted)
      connect(client, pass.current1, "master:in2");
  } else {
    sendBranch(pass, "master:in1", "master:in2");
  }
  if (pass.current2 == pass.capture2) connect(client, pass.current2, "master:in1");
}

}  // namespace

void chainAwaitGraphChange(const ChainLock& lock) {
  Chain* chain = lock.chain();
  if (chain->client == nullptr) return;
  const unsigned from = chain->periods.load(std::memory_order_acquire);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  while (chain->periods.load(std::memory_order_acquire) - from < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string chainPedalLivenessPort(const Pedal* pedal) {
  const char* port = pedal->numOutputs > 0 ? "out1" : pedal->numInputs > 0 ? "in1" : "midi-in";
  return portOf(pedal, port);
}

bool chainPedalIsOnServer(Chain* chain, const Pedal* pedal) {
  jack_client_t* client = chain->client.get();
  return client != nullptr && pedal != nullptr && pedal->clientName != nullptr &&
         jack_port_by_name(client, chainPedalLivenessPort(pedal).c_str()) != nullptr;
}

namespace {

// The input a slot's pedal takes as a branch start: the guitar (unless it
// is muted, when the pedal joins the running signal) or the microphone.
bool startsOwnBranch(const Chain* chain, int slot) {
  const int type = chain->sourceType[static_cast<std::size_t>(slot)];
  if (type == kSourceMic) return true;
  return type == kSourceGuitar && chain->muteGuitarInput == 0;
}

}  // namespace

bool chainSlotStandsAlone(const ChainLock& lock, int slot) {
  Chain* chain = lock.chain();
  const Pedal* pedal = chain->pedals[static_cast<std::size_t>(slot)];
  if (pedal == nullptr || pedal->numInputs == 0 || !startsOwnBranch(chain, slot)) return false;
  for (int next = slot + 1; next < chain->numSlots; ++next) {
    const Pedal* after = chain->pedals[static_cast<std::size_t>(next)];
    if (after == nullptr) continue;
    // A pedal without inputs, or one taking the running signal or the
    // mix, changes what it hears with this pedal gone.
    return after->numInputs > 0 && startsOwnBranch(chain, next);
  }
  return true;
}

std::string chainCapturePortName(const Chain* chain, int k) {
  jack_port_t* port = chain->captureSource[k];
  return port == nullptr ? std::string() : std::string(jack_port_name(port));
}

namespace {

void wireAudio(const ChainLock& lock, const std::vector<Pedal*>& pedals, bool removeFirst) {
  Chain* chain = lock.chain();
  if (chain->client == nullptr) return;
  AudioPass pass = beginAudioPass(chain);
  if (removeFirst) removeOwnedConnections(pass, pedals);
  forgetWired(pedals);
  computeMixDestinations(pass, pedals);
  for (std::size_t i = 0; i < pedals.size(); ++i) {
    Pedal* pedal = pedals[i];
    if (pedal == nullptr || (pedal->numInputs == 0 && pedal->numOutputs == 0)) continue;
    // A client that died has no ports: the signal goes on around its slot.
    if (!chainPedalIsOnServer(chain, pedal)) continue;
    wirePedal(pass, i, pedal);
  }
  endAudioPass(pass);
  chainAwaitGraphChange(lock);
}

}  // namespace

void chainReconnectAudio(const ChainLock& lock, const std::vector<Pedal*>& pedals) { wireAudio(lock, pedals, true); }

void chainConnectAudio(const ChainLock& lock, const std::vector<Pedal*>& pedals) { wireAudio(lock, pedals, false); }

void chainReconnectAudio(Chain* chain) {
  ChainLock lock(chain);
  chainReconnectAudio(lock, chain->pedals);
}
