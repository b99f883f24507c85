// How MIDI ports are named in the source and destination lists.
#include <gtest/gtest.h>

#include "host/audio/chain.h"

namespace kelvo::test {
namespace {

TEST(MidiPortNames, HardwareByAliasClientOutputsByClientOthersInFull) {
  struct Case {
    const char* port;
    const char* secondAlias;
    const char* prefix;
    const char* shown;
    bool hardware;
  };
  const Case cases[] = {
      // A hardware input: the card's name from the second alias and the alias's last character.
      {"system:midi_capture_1", "USB-Keys:midi/capture_1", "system:midi_capture", "USB-Keys1", true},
      {"system:midi_capture_2", "alsa_pcm:Midi-Through/midi_capture_2", "system:midi_capture", "alsa_pcm2", true},
      {"system:midi_playback_3", "Synth:out_3", "system:midi_playback", "Synth3", true},
      // An alias without ':' is taken whole before its last character.
      {"system:midi_capture_1", "Pad", "system:midi_capture", "Padd", true},
      // Without a second alias a hardware port keeps its own name.
      {"system:midi_capture_1", "", "system:midi_capture", "system:midi_capture_1", true},
      // A client's single "midi-out" port shows as the client.
      {"Zonara:midi-out", "", "system:midi_capture", "Zonara", false},
      {"a:b:midi-out", "", "system:midi_capture", "a:b:midi-out", false},
      // Anything else in full, including ports that only resemble the rule.
      {"Zonara:midi-out-2", "", "system:midi_capture", "Zonara:midi-out-2", false},
      {"master:clock", "", "system:midi_capture", "master:clock", false},
      {"keys:midi-out", "", "system:midi_playback", "keys", false},
      // The prefix of the other list is not hardware here.
      {"system:midi_capture_1", "USB:x_1", "system:midi_playback", "system:midi_capture_1", false},
  };
  for (const Case& c : cases) {
    bool hardware = !c.hardware;
    EXPECT_EQ(midiPortDisplayName(c.port, c.secondAlias, c.prefix, &hardware), c.shown) << c.port;
    EXPECT_EQ(hardware, c.hardware) << c.port;
  }
}

}  // namespace
}  // namespace kelvo::test
