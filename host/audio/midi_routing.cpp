// MIDI wiring, under the chain lock: the lists of MIDI sources and
// destinations the screens offer, each slot's MIDI input, and where the
// master client's clock goes.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/audio/chain.h"

namespace {

constexpr const char* kMasterClock = "master:clock";

// Removes every connection of the named port (when it exists).
void disconnectAll(jack_client_t* client, const std::string& name) {
  jack_port_t* port = jack_port_by_name(client, name.c_str());
  if (port == nullptr) return;
  const bool input = (jack_port_flags(port) & JackPortIsInput) != 0;
  JackPortList peers = jackConnections(client, port);
  for (std::size_t i = 0; i < peers.size(); ++i) {
    if (input)
      jack_disconnect(client, peers[i], name.c_str());
    else
      jack_disconnect(client, name.c_str(), peers[i]);
  }
}

std::string secondAliasOf(jack_client_t* client, const char* portName) {
  jack_port_t* port = jack_port_by_name(client, portName);
  if (port == nullptr) return std::string();
  const std::size_t size = static_cast<std::size_t>(jack_port_name_size());
  std::vector<char> first(size, '\0'), second(size, '\0');
  char* aliases[2] = {first.data(), second.data()};
  if (jack_port_get_aliases(port, aliases) < 2) return std::string();
  return std::string(second.data());
}

// Fills one MIDI list from the ports that match `flags`: entry 0 is "-",
// then the ports in server order.
void buildMidiList(Chain* chain, unsigned long flags, const char* hardwarePrefix, JackPortList& ports,
                   std::vector<std::string>& names, int& count, std::string* defaultName) {
  jack_client_t* client = chain->client.get();
  ports = client != nullptr ? jackPorts(client, JACK_DEFAULT_MIDI_TYPE, flags) : JackPortList();
  names.clear();
  if (defaultName != nullptr) defaultName->clear();
  if (ports.empty()) {
    count = 0;
    return;
  }
  count = static_cast<int>(ports.size()) + 1;
  names.push_back("-");
  for (std::size_t i = 0; i < ports.size(); ++i) {
    bool hardware = false;
    const bool maybeHardware = std::strncmp(ports[i], hardwarePrefix, std::strlen(hardwarePrefix)) == 0;
    std::string display = midiPortDisplayName(ports[i], maybeHardware ? secondAliasOf(client, ports[i]) : std::string(),
                                              hardwarePrefix, &hardware);
    if (hardware && defaultName != nullptr && defaultName->empty()) *defaultName = display;
    names.push_back(std::move(display));
  }
}

// A list of MIDI sources as the screens offer it: entry 0 is "-", entry k
// the server's port k - 1.
struct MidiSources {
  const JackPortList& ports;
  const std::vector<std::string>& names;
  int count;

  int indexOf(const std::string& name) const {
    const int n = std::min<int>(count, static_cast<int>(names.size()));
    for (int i = 0; i < n; ++i)
      if (names[static_cast<std::size_t>(i)] == name) return i;
    return 0;
  }
  // Source k, none for "-" and anything outside the list.
  const char* port(int index) const {
    if (index < 1 || index >= count || static_cast<std::size_t>(index) > ports.size()) return nullptr;
    return ports[static_cast<std::size_t>(index) - 1];
  }
};

int sourceIndexOf(const ChainLock& lock, const char* name) {
  const Chain* chain = lock.chain();
  if (name == nullptr) return 0;
  return MidiSources{chain->midiSourcePorts, chain->midiSourceNames, chain->midiSourceCount}.indexOf(name);
}

std::string midiInOf(const Pedal* pedal) { return std::string(pedal->clientName) + ":midi-in"; }

// What each pedal's MIDI input is fed from, by slot order: clones share one
// input, and a later slot's source replaces an earlier one's; empty for
// none. Each slot's source index goes into `indices` when given.
std::map<std::string, std::string> planMidi(const std::vector<Pedal*>& pedals,
                                            const std::vector<std::string>& slotSources, const MidiSources& sources,
                                            std::vector<int>* indices) {
  std::map<std::string, std::string> planned;
  const std::size_t slots = std::min(pedals.size(), slotSources.size());
  for (std::size_t i = 0; i < slots; ++i) {
    Pedal* pedal = pedals[i];
    const int index = pedal != nullptr && pedal->clientName != nullptr ? sources.indexOf(slotSources[i]) : 0;
    if (indices != nullptr && i < indices->size()) (*indices)[i] = index;
    if (pedal == nullptr || pedal->clientName == nullptr) continue;
    const char* source = sources.port(index);
    planned[midiInOf(pedal)] = source != nullptr ? source : "";
  }
  return planned;
}

// Every input is read before any is changed: a read right after a change
// may not see it yet. Then only what differs changes.
void applyMidi(jack_client_t* client, const std::map<std::string, std::string>& planned) {
  std::vector<std::pair<std::string, std::string>> remove, make;
  for (const auto& [midiIn, source] : planned) {
    jack_port_t* port = jack_port_by_name(client, midiIn.c_str());
    if (port == nullptr) continue;
    bool present = false;
    JackPortList peers = jackConnections(client, port);
    for (std::size_t k = 0; k < peers.size(); ++k) {
      if (source == peers[k])
        present = true;
      else
        remove.emplace_back(peers[k], midiIn);
    }
    if (!present && !source.empty()) make.emplace_back(source, midiIn);
  }
  for (const auto& [from, to] : remove) jack_disconnect(client, from.c_str(), to.c_str());
  for (const auto& [from, to] : make) jack_connect(client, from.c_str(), to.c_str());
}

}  // namespace

std::string midiPortDisplayName(const std::string& portName, const std::string& secondAlias,
                                const std::string& hardwarePrefix, bool* hardware) {
  *hardware = portName.compare(0, hardwarePrefix.size(), hardwarePrefix) == 0;
  if (!*hardware) {
    const std::size_t colon = portName.find(':');
    if (colon != std::string::npos && portName.compare(colon, std::string::npos, ":midi-out") == 0)
      return portName.substr(0, colon);
    return portName;
  }
  // A hardware port without a second alias keeps its own name: an empty
  // entry could not be chosen or told apart in the lists.
  if (secondAlias.empty()) return portName;
  return secondAlias.substr(0, secondAlias.find(':')) + secondAlias.back();
}

void chainUpdateMIDIInputPorts(const ChainLock& lock) {
  Chain* chain = lock.chain();
  buildMidiList(chain, JackPortIsOutput, "system:midi_capture", chain->midiSourcePorts, chain->midiSourceNames,
                chain->midiSourceCount, &chain->defaultMidiSource);
}

void chainUpdateMIDIInputPorts(Chain* chain) {
  ChainLock lock(chain);
  chainUpdateMIDIInputPorts(lock);
}

void chainUpdateMIDIOutputPorts(Chain* chain) {
  ChainLock lock(chain);
  buildMidiList(chain, JackPortIsPhysical | JackPortIsInput, "system:midi_playback", chain->midiDestPorts,
                chain->midiDestNames, chain->midiDestCount, nullptr);
}

int chainGetMIDISourceIndexFromPortName(Chain* chain, const char* name) {
  ChainLock lock(chain);
  return sourceIndexOf(lock, name);
}

void chainWireMIDI(const ChainLock& lock, const std::vector<Pedal*>& pedals) {
  Chain* chain = lock.chain();
  jack_client_t* client = chain->client.get();
  if (client == nullptr) return;
  const MidiSources sources{chain->midiSourcePorts, chain->midiSourceNames, chain->midiSourceCount};
  const std::size_t slots = std::min(pedals.size(), chain->midiSourceIndex.size());
  for (std::size_t i = 0; i < slots; ++i) chain->midiSourceIndex[i] = 0;
  applyMidi(client, planMidi(pedals, chain->midiSourcePort, sources, &chain->midiSourceIndex));
}

void chainPrewireMIDI(const ChainLock& lock, const std::vector<Pedal*>& pedals,
                      const std::vector<std::string>& midiSourcePort) {
  Chain* chain = lock.chain();
  jack_client_t* client = chain->client.get();
  if (client == nullptr) return;
  // The server's sources as they stand, the new pedals' own among them;
  // the chain's lists, which the screens read, change with the board.
  JackPortList ports;
  std::vector<std::string> names;
  int count = 0;
  buildMidiList(chain, JackPortIsOutput, "system:midi_capture", ports, names, count, nullptr);
  applyMidi(client, planMidi(pedals, midiSourcePort, MidiSources{ports, names, count}, nullptr));
}

void chainReconnectMIDI(const ChainLock& lock, const std::vector<Pedal*>& pedals) {
  chainWireMIDI(lock, pedals);
  chainAwaitGraphChange(lock);
}

void chainRewire(const ChainLock& lock, const std::vector<Pedal*>& pedals) {
  chainWireAudio(lock, pedals);
  chainWireMIDI(lock, pedals);
  chainAwaitGraphChange(lock);
}

void chainReconnectMIDI(Chain* chain) {
  ChainLock lock(chain);
  chainReconnectMIDI(lock, chain->pedals);
}

std::string chainMIDIDestName(Chain* chain, int index) {
  ChainLock lock(chain);
  if (index < 0 || index >= chain->midiDestCount || index >= static_cast<int>(chain->midiDestNames.size())) return {};
  return chain->midiDestNames[static_cast<std::size_t>(index)];
}

int chainSetMIDIClockOutput(Chain* chain, const char* name) {
  ChainLock lock(chain);
  jack_client_t* client = chain->client.get();
  if (client != nullptr) disconnectAll(client, kMasterClock);
  if (name == nullptr) return -1;
  if (chain->midiDestCount < 2) return 1;
  // "-" is the list's "none": choosing it switches the clock off, so the
  // board remembers "off" instead of its last destination.
  if (std::strcmp(name, "-") == 0) {
    chain->midiClockOutput = 0;
    return 0;
  }
  const int count = std::min<int>(chain->midiDestCount, static_cast<int>(chain->midiDestNames.size()));
  for (int d = 1; d < count; ++d) {
    if (chain->midiDestNames[static_cast<std::size_t>(d)] != name) continue;
    if (static_cast<std::size_t>(d) > chain->midiDestPorts.size()) break;
    chain->midiClockOutput = d;
    if (client != nullptr) jack_connect(client, kMasterClock, chain->midiDestPorts[static_cast<std::size_t>(d) - 1]);
    return d;
  }
  return chain->midiDestCount;
}
