// What the client answers on the link for its one plug-in. Set-up (loading
// the plug-in, the JACK client) runs on its own thread while the link
// already listens; requests that need the plug-in wait for it, and the JACK
// name stays empty until everything is ready.
#pragma once

#include <json-c/json.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/linfxrunner/audio_engine.h"
#include "platform/linfxrunner/hosted_plugin.h"

namespace linfx {

// Opens the plug-in (on the set-up thread); none with `error` on failure.
using PluginOpener = std::function<std::unique_ptr<HostedPlugin>(std::string& error)>;

// The opener for a command line's plug-in: "lv2:" and a URI names an LV2
// plug-in, anything else a LADSPA file.
PluginOpener pluginOpenerFor(const std::string& plugin);

class Runner {
 public:
  // `wakeFd` is written to ('f') when set-up fails outside probe mode and
  // ('j') when the JACK server goes away.
  Runner(PluginOpener open, bool probe, int wakeFd);
  ~Runner();

  void setUp();
  bool setUpFailed();
  // Stops audio and unloads the plug-in.
  void shutDown();

  // The response to one request; sets `quit` for the quit method.
  std::string answer(json_object* request, bool& quit);

 private:
  bool waitUntilSetUp();
  std::string answerReady(int method, json_object* params);

  PluginOpener open_;
  bool probe_;
  int wakeFd_;
  std::mutex mutex_;
  std::condition_variable setUpEnded_;
  bool done_ = false;
  bool ready_ = false;
  std::unique_ptr<HostedPlugin> plugin_;
  std::unique_ptr<AudioEngine> engine_;
};

}  // namespace linfx
