// Audio wiring of the board, under the chain lock. Every pass works the
// whole wiring out from the slots first, then changes only what differs:
// the connections it owns that the board no longer needs go, those it
// lacks are made. So a pass that changes nothing changes nothing on the
// server, and a board's own connections can be made before it is heard.
#include <libintl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "host/audio/chain.h"

namespace {

using Edge = std::pair<std::string, std::string>;  // (source, destination) port names

std::string portOf(const Pedal* pedal, const char* port) { return std::string(pedal->clientName) + ":" + port; }

constexpr const char* kMasterIn1 = "master:in1";
constexpr const char* kMasterIn2 = "master:in2";

// The server's ports, read once a pass: a look-up by name searches the
// server's whole port table each time.
class PortNames {
 public:
  explicit PortNames(jack_client_t* client) {
    JackPortList all = jackPorts(client, nullptr, 0);
    for (std::size_t i = 0; i < all.size(); ++i) names_.insert(all[i]);
  }
  bool has(const std::string& name) const { return !name.empty() && names_.count(name) != 0; }

 private:
  std::unordered_set<std::string> names_;
};

// A pedal that takes sound in and gives none back (a tuner, an analyser):
// it is fed where its slot says, and the board's sound goes on past it.
bool listensOnly(const Pedal* pedal) { return pedal->numInputs > 0 && pedal->numOutputs == 0; }

// The wiring of one board, worked out before anything is connected.
struct AudioPlan {
  std::vector<Edge> edges;  // in the order the pass makes them
  std::set<Edge> planned;
  std::set<Edge> reported;  // a failure to make one of these is printed
  int unmadeReported = 0;   // such connections whose ports are missing
  std::vector<std::optional<std::string>> labels;  // per slot; none leaves the slot's label
  std::map<Pedal*, int> downmix;                   // per pedal wired: the factor it gets
  std::vector<Pedal*> wired;                       // every pedal wired (clones are not)
};

// Where the running signal of a wiring pass began: split output sends a
// guitar branch (and a generator's, which starts its own) to the left
// master input, a microphone branch to the right one, and a branch that
// took the master mix in back to both.
enum class Branch { kNone, kLeft, kRight, kBoth };

// Where a branch ending at a slot goes: the sum at the next master point,
// and the inputs of the listeners that take the mix in on the way there.
struct MixPoint {
  std::string left, right;
  std::vector<std::pair<std::string, std::string>> listeners;
};

// The working state of one pass.
struct AudioPass {
  AudioPass(const std::vector<Pedal*>& p, const std::vector<int>& types, const PortNames& names)
      : pedals(p), sourceType(types), ports(names) {}
  const std::vector<Pedal*>& pedals;
  const std::vector<int>& sourceType;
  const PortNames& ports;
  int mode = kOutputStereo;
  bool muteGuitar = false;
  std::string capture1, capture2;
  std::string current1, current2;  // the running signal
  Branch branch = Branch::kNone;
  bool first = true;
  std::vector<MixPoint> mix;
  std::set<const void*> wiredClients;  // clones share one client and are wired once
  AudioPlan plan;

  bool somePedalRan() const { return current1 != capture1; }
  int typeOf(std::size_t slot) const { return slot < sourceType.size() ? sourceType[slot] : kSourcePrevious; }

  // Plans a connection; what the server would answer: 0, EEXIST when it is
  // planned already, -1 when a port is missing.
  int connect(const std::string& from, const std::string& to) {
    if (!ports.has(from) || !ports.has(to)) return -1;
    Edge edge(from, to);
    if (!plan.planned.insert(edge).second) return EEXIST;
    plan.edges.push_back(std::move(edge));
    return 0;
  }
  void connectReported(const std::string& from, const std::string& to) {
    const int result = connect(from, to);
    if (result == 0) plan.reported.emplace(from, to);
    if (result == -1) ++plan.unmadeReported;
  }
};

// A branch ending at slot i is summed into the next master-type pedal after
// it that gives sound back, or into the master inputs when none follows; a
// listener of master type on the way takes the same branches in.
void computeMixDestinations(AudioPass& pass) {
  const std::size_t n = pass.pedals.size();
  pass.mix.assign(n, MixPoint{});
  if (n == 0) return;
  pass.mix[n - 1].left = kMasterIn1;
  pass.mix[n - 1].right = kMasterIn2;
  for (std::size_t i = n - 1; i-- > 0;) {
    pass.mix[i] = pass.mix[i + 1];
    Pedal* next = pass.pedals[i + 1];
    if (next == nullptr || pass.typeOf(i + 1) != kSourceMaster) continue;
    const std::pair<std::string, std::string> inputs(portOf(next, "in1"), portOf(next, next->numInputs >= 2 ? "in2" : "in1"));
    if (listensOnly(next)) {
      pass.mix[i].listeners.push_back(inputs);
    } else {
      pass.mix[i].left = inputs.first;
      pass.mix[i].right = inputs.second;
      pass.mix[i].listeners.clear();
    }
  }
}

// Split output: both channels of the running branch to its side.
void sendBranch(AudioPass& pass, const std::string& left, const std::string& right) {
  switch (pass.branch) {
    case Branch::kRight:
      pass.connect(pass.current1, right);
      pass.connect(pass.current2, right);
      break;
    case Branch::kLeft:
      pass.connect(pass.current1, left);
      pass.connect(pass.current2, left);
      break;
    case Branch::kBoth:
      pass.connect(pass.current1, left);
      pass.connect(pass.current2, right);
      break;
    case Branch::kNone:
      break;
  }
}

void sendRunningBranch(AudioPass& pass, const std::string& left, const std::string& right, bool fallBackToFirst) {
  if (pass.mode != kOutputSplit) {
    pass.connect(pass.current1, left);
    if (pass.connect(pass.current2, right) != 0 && fallBackToFirst) pass.connect(pass.current1, right);
    return;
  }
  sendBranch(pass, left, right);
}

// Sends the running branch to the mix destinations of slot i.
void endRunningBranch(AudioPass& pass, std::size_t i, bool fallBackToFirst) {
  if (!pass.somePedalRan()) return;
  const MixPoint& point = pass.mix[i];
  sendRunningBranch(pass, point.left, point.right, fallBackToFirst);
  for (const auto& [left, right] : point.listeners) sendRunningBranch(pass, left, right, fallBackToFirst);
}

// The running signal into a pedal's inputs; true when both channels went
// into its one input (it then halves them).
bool feedRunningSignal(AudioPass& pass, Pedal* pedal) {
  const std::string in1 = portOf(pedal, "in1");
  const std::string in2 = portOf(pedal, "in2");
  if (pass.ports.has(in2)) {
    const std::string& second = pass.ports.has(pass.current2) ? pass.current2 : pass.current1;
    pass.connectReported(second, in2);
    pass.connect(pass.current1, in1);
    return false;
  }
  // Both channels into the one input are halved; after a mono pedal there
  // is only one, which keeps its level.
  pass.connect(pass.current1, in1);
  if (!pass.ports.has(pass.current2)) return false;
  const int result = pass.connect(pass.current2, in1);
  return result == 0 || result == EEXIST;
}

const char* labelOf(int type) {
  switch (type) {
    case kSourcePrevious: return "PREVIOUS";
    case kSourceMaster: return "MASTER";
    case kSourceGuitar: return "GUITAR";
    case kSourceMic: return "MIC";
    default: return "NONE";
  }
}

// A listener is fed as its slot says and leaves the running signal, the
// branch and the first pedal of the pass as they were. A muted guitar
// input still reaches it: it is not heard.
void wireListener(AudioPass& pass, std::size_t i, Pedal* pedal, int type) {
  bool halved = false;
  if (type == kSourcePrevious || type == kSourceMaster) {
    halved = feedRunningSignal(pass, pedal);
  } else if (type == kSourceGuitar || type == kSourceMic) {
    const std::string& capture = type == kSourceGuitar ? pass.capture1 : pass.capture2;
    pass.connect(capture, portOf(pedal, "in1"));
    pass.connect(capture, portOf(pedal, "in2"));
  }
  pass.plan.labels[i] = gettext(labelOf(type));
  pass.plan.downmix[pedal] = halved ? 2 : 1;
}

// Wires one pedal into the running signal according to its slot's source.
void wirePedal(AudioPass& pass, std::size_t i, Pedal* pedal) {
  const void* client = pedal->wired != nullptr ? static_cast<const void*>(pedal->wired) : pedal;
  if (!pass.wiredClients.insert(client).second) {  // a clone wired earlier in this pass
    pass.plan.labels[i] = "-";
    return;
  }
  pass.plan.wired.push_back(pedal);
  int type = pass.typeOf(i);
  if (pass.first && type == kSourcePrevious) type = kSourceGuitar;
  if (listensOnly(pedal)) {
    wireListener(pass, i, pedal, type);
    return;
  }
  if (pedal->numInputs == 0 && pass.somePedalRan()) type = kSourceNone;

  bool halved = false;
  switch (type) {
    case kSourcePrevious:
    case kSourceMaster:
      halved = feedRunningSignal(pass, pedal);
      if (type == kSourceMaster) pass.branch = Branch::kBoth;
      break;
    case kSourceGuitar:
    case kSourceMic:
      if (type == kSourceGuitar && pass.muteGuitar) break;
      endRunningBranch(pass, i, true);
      {
        const std::string& capture = type == kSourceGuitar ? pass.capture1 : pass.capture2;
        pass.connect(capture, portOf(pedal, "in1"));
        pass.connect(capture, portOf(pedal, "in2"));
      }
      pass.branch = type == kSourceGuitar ? Branch::kLeft : Branch::kRight;
      break;
    default:  // none: a generator or player starts a new branch
      endRunningBranch(pass, i, false);
      type = kSourceNone;
      pass.branch = Branch::kLeft;
      break;
  }
  pass.plan.labels[i] = gettext(labelOf(type));
  pass.plan.downmix[pedal] = halved ? 2 : 1;
  pass.current1 = portOf(pedal, "out1");
  pass.current2 = portOf(pedal, "out2");
  pass.first = false;
}

// The last branch goes to the master inputs. Without a pedal that ran the
// guitar goes straight there, unless it is muted: then only the microphone
// is heard, as on a board whose guitar pedals get nothing.
void endAudioPass(AudioPass& pass) {
  const bool guitarMuted = !pass.somePedalRan() && pass.muteGuitar;
  if (pass.mode != kOutputSplit) {
    if (!guitarMuted) {
      pass.connect(pass.current1, kMasterIn1);
      if (!pass.somePedalRan()) pass.connect(pass.current1, kMasterIn2);
    }
    if (pass.ports.has(pass.current2))
      pass.connect(pass.current2, kMasterIn2);
    else if (!guitarMuted)
      pass.connect(pass.current1, kMasterIn2);
  } else {
    sendBranch(pass, kMasterIn1, kMasterIn2);
  }
  if (pass.current2 == pass.capture2) pass.connect(pass.current2, kMasterIn1);
}

AudioPlan planAudio(Chain* chain, const std::vector<Pedal*>& pedals, const std::vector<int>& sourceType,
                    const PortNames& ports) {
  AudioPass pass(pedals, sourceType, ports);
  pass.mode = chain->audioOutputMode.load();
  pass.muteGuitar = chain->muteGuitarInput.load() != 0;
  pass.capture1 = chainCapturePortName(chain, 0);
  pass.capture2 = chainCapturePortName(chain, 1);
  pass.current1 = pass.capture1;
  pass.current2 = pass.capture2;
  pass.plan.labels.assign(pedals.size(), std::nullopt);
  computeMixDestinations(pass);
  for (std::size_t i = 0; i < pedals.size(); ++i) {
    Pedal* pedal = pedals[i];
    if (pedal == nullptr || (pedal->numInputs == 0 && pedal->numOutputs == 0)) continue;
    // A client that died has no ports: the signal goes on around its slot.
    if (!ports.has(chainPedalLivenessPort(pedal))) continue;
    wirePedal(pass, i, pedal);
  }
  endAudioPass(pass);
  return std::move(pass.plan);
}

// Every connection a pass over `pedals` owns: those into the master inputs
// and into the pedals' inputs. A capture port's connection to anything else
// (a pedal that has just left the board and ends with its client, a tuner
// listening beside the board) is left alone: a board change then moves the
// master inputs alone while the outputs are silent. All are read before
// anything changes: a read right after a change may not see it yet.
std::set<Edge> ownedConnections(Chain* chain, const std::vector<Pedal*>& pedals, const PortNames& ports) {
  jack_client_t* client = chain->client.get();
  std::set<std::string> inputs;
  for (int k = 0; k < 2; ++k)
    if (jack_port_t* in = chain->masterIn[k]) inputs.insert(jack_port_name(in));
  for (Pedal* pedal : pedals) {
    if (pedal == nullptr) continue;
    inputs.insert(portOf(pedal, "in1"));
    inputs.insert(portOf(pedal, "in2"));
  }
  std::set<Edge> owned;
  for (const std::string& input : inputs) {
    jack_port_t* port = ports.has(input) ? jack_port_by_name(client, input.c_str()) : nullptr;
    if (port == nullptr) continue;
    JackPortList peers = jackConnections(client, port);
    for (std::size_t i = 0; i < peers.size(); ++i) owned.emplace(peers[i], input);
  }
  return owned;
}

void makeConnection(jack_client_t* client, const AudioPlan& plan, const Edge& edge) {
  const int result = jack_connect(client, edge.first.c_str(), edge.second.c_str());
  if (result != 0 && result != EEXIST && plan.reported.count(edge) != 0)
    std::printf("KelvoHost: chain connection error %d\n", result);
}

bool intoMaster(const Edge& edge) { return edge.second == kMasterIn1 || edge.second == kMasterIn2; }

void sendDownmix(const std::map<Pedal*, int>& factors, const ChainAudioPrewiring* sent) {
  for (const auto& [pedal, factor] : factors) {
    if (sent != nullptr) {
      auto before = sent->downmix.find(pedal);
      if (before != sent->downmix.end() && before->second == factor) continue;
    }
    if (pedal->ops.setDownmixAttenuationFactor != nullptr) pedal->ops.setDownmixAttenuationFactor(pedal, factor);
  }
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

std::map<Pedal*, int> chainPrewireAudio(const ChainLock& lock, const std::vector<Pedal*>& pedals,
                                        const std::vector<int>& sourceType, ChainAudioPrewiring& prewired) {
  Chain* chain = lock.chain();
  std::map<Pedal*, int> newFactors;
  jack_client_t* client = chain->client.get();
  if (client == nullptr) return newFactors;
  const PortNames ports(client);
  const AudioPlan plan = planAudio(chain, pedals, sourceType, ports);
  for (const Edge& edge : plan.edges)
    if (!intoMaster(edge) && prewired.made.insert(edge).second) makeConnection(client, plan, edge);
  for (const auto& [pedal, factor] : plan.downmix)
    if (prewired.downmix.emplace(pedal, factor).second) newFactors.emplace(pedal, factor);
  return newFactors;
}

void chainSendDownmixFactors(const std::map<Pedal*, int>& factors) { sendDownmix(factors, nullptr); }

namespace {

// A pass over `pedals`: the connections it owns that the plan no longer
// has are cut unless `addOnly`, the missing ones made.
void wireAudio(const ChainLock& lock, const std::vector<Pedal*>& pedals, const ChainAudioPrewiring* prewired,
               bool addOnly) {
  Chain* chain = lock.chain();
  jack_client_t* client = chain->client.get();
  if (client == nullptr) return;
  const PortNames ports(client);
  const AudioPlan plan = planAudio(chain, pedals, chain->sourceType, ports);
  const std::set<Edge> owned = ownedConnections(chain, pedals, ports);
  if (!addOnly)
    for (const Edge& edge : owned)
      if (plan.planned.count(edge) == 0) jack_disconnect(client, edge.first.c_str(), edge.second.c_str());
  for (const Edge& edge : plan.edges)
    if (owned.count(edge) == 0) makeConnection(client, plan, edge);
  for (int i = 0; i < plan.unmadeReported; ++i) std::printf("KelvoHost: chain connection error %d\n", -1);

  for (std::size_t i = 0; i < plan.labels.size() && i < chain->sourceLabel.size(); ++i)
    if (plan.labels[i]) chain->sourceLabel[i] = *plan.labels[i];
  sendDownmix(plan.downmix, prewired);
  for (Pedal* pedal : pedals)
    if (pedal != nullptr && pedal->wired != nullptr) *pedal->wired = 0;
  for (Pedal* pedal : plan.wired)
    if (pedal->wired != nullptr) *pedal->wired = 1;
}

}  // namespace

void chainWireAudio(const ChainLock& lock, const std::vector<Pedal*>& pedals, const ChainAudioPrewiring* prewired) {
  wireAudio(lock, pedals, prewired, false);
}

void chainConnectAudio(const ChainLock& lock, const std::vector<Pedal*>& pedals) {
  wireAudio(lock, pedals, nullptr, true);
  chainAwaitGraphChange(lock);
}

void chainReconnectAudio(const ChainLock& lock, const std::vector<Pedal*>& pedals) {
  chainWireAudio(lock, pedals);
  chainAwaitGraphChange(lock);
}

void chainReconnectAudio(Chain* chain) {
  ChainLock lock(chain);
  chainReconnectAudio(lock, chain->pedals);
}
