// What kelvo-fx-sim answers on the plug-in link for its simulated plug-in:
// the described name, parameters, programs, chunk and editor, and the
// described faults (late answers, garbage, death after some calls, no JACK
// client, a quit that is ignored).
#pragma once

#include <json-c/json.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/fxsim/plugin_description.h"
#include "platform/fxsim/sim_audio.h"
#include "platform/fxsim/sim_editor.h"

namespace fxsim {

class SimPlugin {
 public:
  // `wakeFd` is written to ('f') when the JACK client cannot be opened and
  // ('j') when the JACK server goes away.
  SimPlugin(PluginDescription description, int wakeFd);
  ~SimPlugin();
  SimPlugin(const SimPlugin&) = delete;
  SimPlugin& operator=(const SimPlugin&) = delete;

  const PluginDescription& description() const { return d_; }

  // The slow part, on a thread of its own while the link already serves:
  // the described delay, then the JACK client.
  void setUp();
  // Ends a set-up still waiting.
  void stopSetUp();
  // Ends a set-up still waiting and closes the JACK client.
  void shutDown();

  // The response to one request, empty for one left unanswered; sets
  // `quit` for the quit method (unless quits are ignored) and after the
  // last call before dying.
  std::string answer(json_object* request, bool& quit);
  // True once the calls the plug-in survives are used up.
  bool dying() const { return dying_; }

  // The chunk for a set of values, and the values a chunk holds (none when
  // it is not one of ours or holds the wrong number of values).
  static std::string chunkFor(const std::vector<double>& values, int padding);
  static std::optional<std::vector<double>> valuesOf(const std::string& chunk, std::size_t count);

 private:
  std::string answerUsable(int method, json_object* params);
  // Whether this call is one of those described as never answered (each
  // is left unanswered once).
  bool takeUnanswered(int method, long long first);
  // Parameters moved by MIDI since the last request.
  void takeMidiControls();
  void setValue(std::size_t index, double value);
  void applyGain();

  PluginDescription d_;
  int wakeFd_;
  std::vector<double> values_;
  int calls_ = 0;
  bool dying_ = false;
  bool editorChanged_ = false;
  int lastTouched_ = -1;
  SimEditor editor_;
  AudioSettings settings_;

  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::string clientName_;  // empty until registered
  std::unique_ptr<SimAudio> audio_;
};

}  // namespace fxsim
