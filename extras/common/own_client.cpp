// The module's own JACK client. Apart from the rest of the kit: it calls
// the host's client functions, which only a program with the host's JACK
// code (the host, the module tests) provides.
#include <cstdio>

#include "extras/common/module_kit.h"
#include "host/audio/jack_clients.h"

namespace kelvo::extras {

bool openOwnClient(Pedal* pedal, const OwnClientRequest& request, OwnClientPorts& ports) {
  jack_client_t* client = jackClientOpen(request.name.c_str(), JackNullOption);
  if (client == nullptr) {
    std::printf("%s: cannot open its JACK client\n", request.name.c_str());
    return false;
  }
  OwnClientPorts opened;
  if (request.midiIn)
    opened.midiIn = jack_port_register(client, "midi-in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  char portName[16];
  for (int i = 0; i < request.inputs && i < 2; ++i) {
    std::snprintf(portName, sizeof portName, "in%d", i + 1);
    opened.in[i] = jack_port_register(client, portName, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  }
  for (int i = 0; i < request.outputs && i < 2; ++i) {
    std::snprintf(portName, sizeof portName, "out%d", i + 1);
    opened.out[i] = jack_port_register(client, portName, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  }
  for (const std::string& name : request.midiOutputs)
    opened.midiOut.push_back(jack_port_register(client, name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0));
  if (request.process != nullptr)
    jackClientSetProcess(client, request.process,
                         request.processArgument != nullptr ? request.processArgument : static_cast<void*>(pedal));
  // The ports are there before the first period can use them.
  ports = opened;
  if (jackClientActivate(client) != 0) {
    std::printf("%s: cannot activate its JACK client\n", request.name.c_str());
    jackClientClose(client);
    ports = OwnClientPorts{};
    return false;
  }
  extraOf(pedal)->jackClient = client;
  renameClient(pedal, jack_get_client_name(client), request.titleFromClient);
  return true;
}

}  // namespace kelvo::extras
