/*
 * Shows a plug-in's X11 editor in a window of the client and keeps its values in step with the
 * audio engine. The constructor picks the first UI that suil can embed. answer turns link methods
 * into jobs, and onThread hands each to the editor thread, which the first job starts and which
 * between jobs sends changed values and calls the editor's idle function. The X and suil objects
 * in Ui are made, used and freed on that thread; changed_ and lastTouched_ are atomics because the
 * link reads them directly.
 */
#include "platform/linfxrunner/lv2_editor.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <lilv/lilv.h>
#include <lv2/data-access/data-access.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <suil/suil.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "host/effects/rpc_methods.h"
#include "platform/linfxrunner/audio_engine.h"
#include "platform/linfxrunner/link_server.h"
#include "platform/linfxrunner/lv2_plugin.h"

namespace linfx {

namespace {

constexpr std::chrono::milliseconds kFrame{33};  // values to the editor about 30 times a second
constexpr unsigned kDefaultWidth = 640, kDefaultHeight = 400;

// The host reparents and destroys the windows it embedded; a request on a
// window that went away must not end the client.
int ignoreXError(Display*, XErrorEvent* event) {
  std::fprintf(stderr, "LinFxRunner: X error %d ignored\n", event->error_code);
  return 0;
}

// The embedder sizes its socket by the window's size hints.
void setSize(Display* display, Window window, unsigned width, unsigned height) {
  XResizeWindow(display, window, width, height);
  XSizeHints hints{};
  hints.flags = PMinSize | PMaxSize | PSize;
  // Equal minimum and maximum give the window one fixed size, so the embedder has a single size to
  // follow.
  hints.width = hints.min_width = hints.max_width = static_cast<int>(width);
  hints.height = hints.min_height = hints.max_height = static_cast<int>(height);
  XSetWMNormalHints(display, window, &hints);
}

// lilv allocates the parsed path, so it is copied and then given back with lilv_free. A missing
// node or a URI that is not a file gives an empty string.
std::string pathOfFileUri(const LilvNode* uri) {
  if (uri == nullptr) return {};
  char* path = lilv_file_uri_parse(lilv_node_as_uri(uri), nullptr);
  std::string text = path != nullptr ? path : "";
  lilv_free(path);
  return text;
}

}  // namespace

// Made by create and freed by close. `features` points into `store`, and `store` points at
// `resize` and `dataAccess`, so the struct has to stay at one address while the editor lives.
struct Lv2Editor::Ui {
  Lv2Editor* editor = nullptr;
  AudioEngine* engine = nullptr;
  Display* display = nullptr;
  Window window = 0;
  SuilHost* host = nullptr;
  SuilInstance* instance = nullptr;
  const LV2UI_Idle_Interface* idle = nullptr;
  // The last value the editor is known to have, in the order of controls() and
  // controlOutputPorts(); the loop sends a value only when it differs.
  std::vector<float> sentControls, sentOutputs;
  LV2UI_Resize resize{};
  LV2_Extension_Data_Feature dataAccess{};
  std::vector<LV2_Feature> store;
  std::vector<const LV2_Feature*> features;
};

Lv2Editor::Lv2Editor(Lv2Plugin& plugin) : plugin_(plugin) {
  LilvWorld* world = plugin.world();
  LilvNode* x11 = lilv_new_uri(world, LV2_UI__X11UI);
  LilvUIs* uis = lilv_plugin_get_uis(plugin.lilvPlugin());
  LILV_FOREACH (uis, i, uis) {
    const LilvUI* ui = lilv_uis_get(uis, i);
    const LilvNode* type = nullptr;
    // Only an X11 editor embeds into an X11 window without a toolkit of ours.
    if (lilv_ui_is_supported(ui, suil_ui_supported, x11, &type) != 1 || type == nullptr) continue;
    // Kept as strings because the UI collection is freed after the loop.
    uiUri_ = lilv_node_as_uri(lilv_ui_get_uri(ui));
    uiTypeUri_ = lilv_node_as_uri(type);
    bundlePath_ = pathOfFileUri(lilv_ui_get_bundle_uri(ui));
    binaryPath_ = pathOfFileUri(lilv_ui_get_binary_uri(ui));
    break;
  }
  lilv_uis_free(uis);
  lilv_node_free(x11);
}

Lv2Editor::~Lv2Editor() {
  if (!thread_.joinable()) return;
  // Closing is a job because the window and the instance belong to the editor thread. It must come
  // before stop_ is set, since the loop takes no job after that.
  onThread([this] { close(); });
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

// There is one job slot, so calls must come one at a time. A call from the editor thread itself
// would wait for ever, as that thread is the one that runs the job.
void Lv2Editor::onThread(const std::function<void()>& job) {
  std::unique_lock<std::mutex> guard(lock_);
  if (!thread_.joinable()) {
    // Xlib must know of threads before its first call in the process.
    static std::once_flag xThreads;
    std::call_once(xThreads, [] { XInitThreads(); });
    thread_ = std::thread([this] { run(); });
  }
  job_ = job;
  // Cleared under the same lock that posts the job; otherwise the wait below could see the
  // previous job's true and return too early.
  jobDone_ = false;
  wake_.notify_all();
  done_.wait(guard, [this] { return jobDone_; });
}

void Lv2Editor::run() {
  std::unique_lock<std::mutex> guard(lock_);
  while (!stop_) {
    // Returns at once for a job or a stop, even one posted before the wait began; otherwise it
    // times out after 33 ms and the loop does one frame of updates.
    wake_.wait_for(guard, kFrame, [this] { return stop_ || job_ != nullptr; });
    if (job_) {
      std::function<void()> job = std::move(job_);
      // An empty job_ is the sign that nothing waits. It is cleared explicitly because a
      // moved-from std::function may still hold something.
      job_ = nullptr;
      // The job runs unlocked; the poster stays in done_.wait until jobDone_ is set under the lock
      // again.
      guard.unlock();
      job();
      guard.lock();
      jobDone_ = true;
      done_.notify_all();
      continue;
    }
    if (ui_ == nullptr || ui_->instance == nullptr) continue;
    // No lock is needed for ui_ here: the jobs that make and close it run on this same thread.
    guard.unlock();
    // What changed on the plug-in's side since the last frame.
    Ui& ui = *ui_;
    for (std::size_t i = 0; i < plugin_.controls().size(); ++i) {
      const float value = ui.engine->portValue(i);
      if (value == ui.sentControls[i]) continue;
      ui.sentControls[i] = value;
      // Protocol 0 is LV2's plain form, a single float for a control port.
      suil_instance_port_event(ui.instance, plugin_.controls()[i].index, sizeof(float), 0, &value);
    }
    for (std::size_t i = 0; i < plugin_.controlOutputPorts().size(); ++i) {
      const float value = plugin_.controlOutput(i);
      if (value == ui.sentOutputs[i]) continue;
      ui.sentOutputs[i] = value;
      suil_instance_port_event(ui.instance, plugin_.controlOutputPorts()[i], sizeof(float), 0, &value);
    }
    // A result other than zero means the editor has ended. close() then deletes the struct `ui`
    // refers to, so the code after this tests ui_ and no longer touches `ui`.
    if (ui.idle != nullptr && ui.idle->idle(suil_instance_get_handle(ui.instance)) != 0) close();
    if (ui_ != nullptr) {
      XEvent event;
      while (XPending(ui_->display) > 0) XNextEvent(ui_->display, &event);  // the embedder's, not ours to handle
    }
    guard.lock();
  }
}

// Runs as a job on the editor thread. An open editor is kept and its window returned again; 0
// stands for failure.
unsigned long Lv2Editor::create(AudioEngine& engine) {
  if (ui_ != nullptr) return ui_->window;
  auto ui = std::make_unique<Ui>();
  ui->editor = this;
  ui->engine = &engine;
  ui->display = XOpenDisplay(nullptr);
  if (ui->display == nullptr) {
    std::fprintf(stderr, "LinFxRunner: cannot open the X display for the editor\n");
    return 0;
  }
  XSetErrorHandler(ignoreXError);
  const int screen = DefaultScreen(ui->display);
  ui->window = XCreateSimpleWindow(ui->display, RootWindow(ui->display, screen), 0, 0, kDefaultWidth, kDefaultHeight, 0,
                                   BlackPixel(ui->display, screen), BlackPixel(ui->display, screen));
  XStoreName(ui->display, ui->window, plugin_.name().c_str());
  setSize(ui->display, ui->window, kDefaultWidth, kDefaultHeight);
  // XEmbed protocol version 0, mapped once embedded.
  Atom xembedInfo = XInternAtom(ui->display, "_XEMBED_INFO", False);
  // Xlib takes 32-bit property data as an array of long, even where long has 64 bits.
  long info[2] = {0, 1};
  XChangeProperty(ui->display, ui->window, xembedInfo, xembedInfo, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(info), 2);

  // `self` is the controller passed to suil_instance_new, here the Lv2Editor. The first callback
  // carries a value from the editor to the engine; the second turns a port symbol into its index.
  ui->host = suil_host_new(
      [](SuilController self, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer) {
        auto* editor = static_cast<Lv2Editor*>(self);
        const int control = editor->plugin_.controlOfPort(port);
        // Control values only; the editor's atom messages are not passed on.
        if (protocol != 0 || size != sizeof(float) || control < 0 || editor->ui_ == nullptr) return;
        const float value = *static_cast<const float*>(buffer);
        editor->ui_->engine->setPortValue(static_cast<std::size_t>(control), value);
        // Marks the value as already sent, so the loop does not echo the editor's own write. It is
        // read back because the loop compares with what the engine holds.
        editor->ui_->sentControls[static_cast<std::size_t>(control)] = editor->ui_->engine->portValue(control);
        editor->lastTouched_.store(control);
        editor->changed_.store(true);
      },
      [](SuilController self, const char* symbol) -> uint32_t {
        auto* editor = static_cast<Lv2Editor*>(self);
        LilvNode* name = lilv_new_string(editor->plugin_.world(), symbol);
        const LilvPort* port = lilv_plugin_get_port_by_symbol(editor->plugin_.lilvPlugin(), name);
        lilv_node_free(name);
        return port != nullptr ? lilv_port_get_index(editor->plugin_.lilvPlugin(), port) : LV2UI_INVALID_PORT_INDEX;
      },
      nullptr, nullptr);
  suil_host_set_touch_func(ui->host, [](SuilController self, uint32_t port, bool grabbed) {
    auto* editor = static_cast<Lv2Editor*>(self);
    const int control = editor->plugin_.controlOfPort(port);
    // A grab counts as a touch before any value changes; letting go leaves the last control in
    // place.
    if (grabbed && control >= 0) editor->lastTouched_.store(control);
  });

  ui->resize.handle = ui.get();
  ui->resize.ui_resize = [](LV2UI_Feature_Handle self, int width, int height) {
    auto* u = static_cast<Ui*>(self);
    // X refuses a size of zero, and a negative one would turn into a huge unsigned number.
    if (width > 0 && height > 0) setSize(u->display, u->window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    return 0;
  };
  const LV2_Descriptor* descriptor = lilv_instance_get_descriptor(plugin_.instance());
  ui->dataAccess.data_access = descriptor->extension_data;
  for (const LV2_Feature* const* f = plugin_.features(); *f != nullptr; ++f) ui->store.push_back(**f);
  ui->store.push_back({LV2_UI__parent, reinterpret_cast<void*>(ui->window)});
  ui->store.push_back({LV2_UI__resize, &ui->resize});
  ui->store.push_back({LV2_UI__idleInterface, nullptr});
  ui->store.push_back({LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle(plugin_.instance())});
  ui->store.push_back({LV2_DATA_ACCESS_URI, &ui->dataAccess});
  // Pointers are taken only once `store` is complete: a later push_back could move its elements
  // and leave them dangling.
  for (const LV2_Feature& f : ui->store) ui->features.push_back(&f);
  ui->features.push_back(nullptr);

  ui->sentControls.assign(plugin_.controls().size(), 0.0f);
  ui->sentOutputs.assign(plugin_.controlOutputPorts().size(), 0.0f);
  // Set, with the sent values already sized, before the editor is made: an editor may write a
  // value while it starts, and the write callback needs both.
  ui_ = ui.get();
  ui->instance = suil_instance_new(ui->host, this, LV2_UI__X11UI, lilv_node_as_uri(lilv_plugin_get_uri(plugin_.lilvPlugin())),
                                   uiUri_.c_str(), uiTypeUri_.c_str(), bundlePath_.c_str(), binaryPath_.c_str(),
                                   ui->features.data());
  if (ui->instance == nullptr) {
    std::fprintf(stderr, "LinFxRunner: %s: its editor could not be made\n", plugin_.name().c_str());
    // Cleared first because `ui` is freed on return and ui_ would be left pointing at it.
    ui_ = nullptr;
    suil_host_free(ui->host);
    XDestroyWindow(ui->display, ui->window);
    XCloseDisplay(ui->display);
    return 0;
  }
  ui->idle = static_cast<const LV2UI_Idle_Interface*>(suil_instance_extension_data(ui->instance, LV2_UI__idleInterface));
  // Each control is sent once whatever its value: the loop would take one at 0.0 for already sent,
  // as the lists start at zero.
  for (std::size_t i = 0; i < plugin_.controls().size(); ++i) {
    const float value = engine.portValue(i);
    ui->sentControls[i] = value;
    suil_instance_port_event(ui->instance, plugin_.controls()[i].index, sizeof(float), 0, &value);
  }
  // The window takes the editor's size.
  const auto child = reinterpret_cast<Window>(suil_instance_get_widget(ui->instance));
  XWindowAttributes attributes;
  if (child != 0 && XGetWindowAttributes(ui->display, child, &attributes) != 0 && attributes.width > 1 &&
      attributes.height > 1)
    setSize(ui->display, ui->window, static_cast<unsigned>(attributes.width), static_cast<unsigned>(attributes.height));
  XSync(ui->display, False);
  // From here ui_ owns the struct, and close deletes it.
  ui.release();
  return ui_->window;
}

void Lv2Editor::close() {
  Ui* ui = ui_;
  if (ui == nullptr) return;
  // Cleared before the teardown, so that a value the editor writes while it is freed finds no ui_
  // and is ignored. With no editor open, close does nothing.
  ui_ = nullptr;
  if (ui->instance != nullptr) suil_instance_free(ui->instance);
  if (ui->host != nullptr) suil_host_free(ui->host);
  XDestroyWindow(ui->display, ui->window);
  XSync(ui->display, False);
  XCloseDisplay(ui->display);
  delete ui;
}

std::optional<std::string> Lv2Editor::answer(int method, json_object*, AudioEngine& engine) {
  switch (method) {
    case RPC_HAS_EDITOR: {
      const char* display = std::getenv("DISPLAY");
      return integerResult(available() && display != nullptr && display[0] != '\0' ? 1 : 0);
    }
    case RPC_CREATE_EDITOR: {
      if (!available()) return integerResult(0);
      unsigned long window = 0;
      // Capturing by reference works because onThread returns only after the job has run.
      onThread([&] { window = create(engine); });
      return integerResult(static_cast<long long>(window));
    }
    case RPC_SHOW_EDITOR:
      // Without a thread no editor was ever made, so none is started just to find nothing to show.
      if (thread_.joinable())
        onThread([this] {
          if (ui_ == nullptr) return;
          XMapRaised(ui_->display, ui_->window);
          XSync(ui_->display, False);
        });
      return integerResult(0);
    case RPC_REDRAW_EDITOR:
      if (thread_.joinable())
        onThread([this] {
          if (ui_ == nullptr) return;
          // Zero width and height mean the whole window, and True asks for the expose events that
          // make it redraw.
          XClearArea(ui_->display, ui_->window, 0, 0, 0, 0, True);
          XSync(ui_->display, False);
        });
      return integerResult(0);
    case RPC_CLOSE_EDITOR:
      if (thread_.joinable()) onThread([this] { close(); });
      return integerResult(0);
    case RPC_EDITOR_CHANGED:
      // Reads and clears in one step, so a change that comes in between is not lost. Several
      // changes before a request give a single 1.
      return integerResult(changed_.exchange(false) ? 1 : 0);
    case RPC_LAST_TOUCHED_PARAM:
      return integerResult(lastTouched_.load());
    default:
      return std::nullopt;
  }
}

}  // namespace linfx
