// What the client's audio engine and link answers need from the one
// plug-in it hosts, whatever its standard (LADSPA or LV2): its description,
// its ports in the roles the client gives them, and its real-time run.
#pragma once

#include <json-c/json.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linfxrunner/control_range.h"

namespace linfx {

class AudioEngine;

// A control input as the host sees it: a parameter mapped onto the port.
struct ControlPort {
  unsigned long index;  // the port's number in the plug-in
  std::string name;
  ControlRange range;
};

// MIDI bytes that arrived during one run, with their frame in it.
struct MidiEvent {
  std::uint32_t frame;
  std::uint32_t size;
  const unsigned char* data;
};

class HostedPlugin {
 public:
  virtual ~HostedPlugin() = default;

  virtual std::string name() const = 0;
  virtual std::string vendor() const = 0;
  virtual std::string category() const = 0;

  virtual std::size_t audioInputCount() const = 0;
  virtual std::size_t audioOutputCount() const = 0;
  virtual bool takesMidi() const { return false; }
  // Control inputs only: the host's parameters, in port order. Their
  // ranges are final once instantiated.
  virtual const std::vector<ControlPort>& controls() const = 0;

  // Makes the instance; `maxBlock` is the most frames one run may get.
  virtual bool instantiate(double sampleRate, std::uint32_t maxBlock, std::string& error) = 0;
  virtual void connectAudioInput(std::size_t i, float* data) = 0;
  virtual void connectAudioOutput(std::size_t i, float* data) = 0;
  // The control's value lives at `data` (owned by the engine).
  virtual void connectControl(std::size_t i, float* data) = 0;
  virtual void activate() = 0;

  // Real-time: processes `frames` frames on the connected buffers, with
  // the MIDI events that arrived for them (empty when it takes none).
  virtual void run(std::uint32_t frames, const MidiEvent* midi, std::size_t midiCount) = 0;

  // Frames the plug-in delays its output by (read after a run).
  virtual std::uint32_t latency() const { return 0; }

  // The answer to a link method beyond the ones every client answers the
  // same (programs, chunk, editor), or none for the neutral answer. Runs on
  // the link's thread; `engine` is the one running this plug-in.
  virtual std::optional<std::string> answer(int /*method*/, json_object* /*params*/, AudioEngine& /*engine*/) {
    return std::nullopt;
  }
};

}  // namespace linfx
