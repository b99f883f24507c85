// What the client answers on the link for its one LADSPA plug-in. Set-up
// (loading the plug-in, the JACK client) runs on its own thread while the
// link already listens; requests that need the plug-in wait for it, and the
// JACK name stays empty until everything is ready.
#pragma once

#include <json-c/json.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/linfxrunner/audio_engine.h"
#include "platform/linfxrunner/ladspa_plugin.h"

namespace linfx {

class Runner {
 public:
  // `wakeFd` is written to ('f') when set-up fails outside probe mode and
  // ('j') when the JACK server goes away.
  Runner(std::string pluginPath, bool probe, int wakeFd);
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

  std::string pluginPath_;
  bool probe_;
  int wakeFd_;
  std::mutex mutex_;
  std::condition_variable setUpEnded_;
  bool done_ = false;
  bool ready_ = false;
  std::unique_ptr<LadspaPlugin> plugin_;
  std::unique_ptr<AudioEngine> engine_;
};

}  // namespace linfx
