// An LV2 plug-in's own X11 editor, run through suil on a thread of its own
// inside a top-level X window of the client that the host embeds (XEmbed).
// The link's editor methods are posted to that thread; the values the
// editor writes reach the plug-in like the host's, and the plug-in's
// values and meters are sent back to the editor about 30 times a second.
#pragma once

#include <json-c/json.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace linfx {

class AudioEngine;
class Lv2Plugin;

class Lv2Editor {
 public:
  explicit Lv2Editor(Lv2Plugin& plugin);
  ~Lv2Editor();  // closes the editor and ends its thread
  Lv2Editor(const Lv2Editor&) = delete;
  Lv2Editor& operator=(const Lv2Editor&) = delete;

  // Whether the plug-in has an X11 editor suil can show.
  bool available() const { return !uiUri_.empty(); }

  // The editor methods of the link (has, create, show, redraw, close,
  // changed, last touched), none for any other.
  std::optional<std::string> answer(int method, json_object* params, AudioEngine& engine);

 private:
  struct Ui;  // what the editor thread owns
  void run();
  // Runs `job` on the editor thread and waits for it.
  void onThread(const std::function<void()>& job);
  unsigned long create(AudioEngine& engine);
  void close();

  Lv2Plugin& plugin_;
  std::string uiUri_, uiTypeUri_, bundlePath_, binaryPath_;

  std::mutex lock_;
  std::condition_variable wake_, done_;
  std::function<void()> job_;
  bool jobDone_ = false;
  bool stop_ = false;
  std::thread thread_;
  Ui* ui_ = nullptr;  // the editor thread's

  std::atomic<bool> changed_{false};
  std::atomic<int> lastTouched_{-1};
};

}  // namespace linfx
