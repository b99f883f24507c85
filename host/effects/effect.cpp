// Loading, cloning and unloading effect pedals, and their simple
// operations (on/off, output level, downmix factor, the dial).
#include "host/effects/effect.h"

#include "host/effects/effect_operations.h"

#include <gtk/gtk.h>
#include <libintl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <utility>

#include "host/core/audio_processors.h"
#include "host/core/fixed_paths.h"
#include "host/core/globals.h"
#include "host/core/gdk_lock.h"
#include "host/core/lock_order.h"
#include "host/effects/lv2_names.h"
#include "host/pedals/extra.h"
#include "host/pedals/pedal.h"
#include "host/plugins/plugin_files.h"
#include "host/storage/user_programs.h"
#include "host/effects/effect_face.h"
#include "widgets/pedal_widget.h"

// Each loaded plug-in runs in its own client process and is driven by RPC over a socket. Loading
// reserves a socket path, starts the client, connects, waits for its JACK name and then reads
// programs, ports and texts. An EffectPedal is one pedal on the board; the EffectClient behind it
// holds the link, the process state and the user programs, and is shared by the pedal and its
// clones. The pedal interface reaches the functions here through the table in the record's head.
// Unloading counts instances down, and the last one ends the client.
void effectStartLauncher(EffectClient& client, EffectPluginType type, const std::string& pluginPath,
                         const std::string& socketPath, bool probe);
void effectStartMonitor(EffectPedal* effect);
void effectStopMonitor(EffectPedal* effect);

namespace {

// Stands in while no database is set, so db() can dereference its pointer without a null check.
const EffectDatabase noDatabase;
// Not owned: an object passed to effectSetDatabase must outlive every later use of db().
std::atomic<const EffectDatabase*> database{&noDatabase};
std::atomic<long long> clientNameLimitMs{EFFECT_CLIENT_NAME_LIMIT.count()};

const EffectDatabase& db() { return *database.load(); }

// lstat does not follow links, so a dangling symbolic link also counts as a taken name.
bool fileExists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}


// Socket paths chosen by loads whose client is not listening yet: loads run
// side by side, and two plug-in files of one name must not pick the same.
std::mutex startingLock;
std::set<std::string> startingSockets;

// Holds a socket name from its choice until the load function returns, on the failure paths as
// well.
class SocketReservation {
 public:
  SocketReservation(const std::string& baseName, bool probe) {
    std::lock_guard<std::mutex> guard(startingLock);
    // Choosing and inserting happen under one lock, otherwise two loads could both find the same
    // name free. The callback reads startingSockets under that same lock and must not take it
    // again.
    path_ = effectSocketPath(socketDir(), baseName, probe,
                             [](const std::string& candidate) { return startingSockets.count(candidate) != 0; });
    startingSockets.insert(path_);
  }
  // Once connected (or failed) the socket file itself marks the name.
  ~SocketReservation() {
    std::lock_guard<std::mutex> guard(startingLock);
    startingSockets.erase(path_);
  }
  // A copy would erase the name a second time, possibly while another load holds it.
  SocketReservation(const SocketReservation&) = delete;
  SocketReservation& operator=(const SocketReservation&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};


// Whether switching `pedal` on or off puts its program into the plug-in
// again: with clones sharing one plug-in, switching one on must put its
// own settings in, even when the list index is the same. The client's lock
// is held.
bool switchPutsProgramIn(Pedal* pedal, int on) {
  const EffectClient& client = *effectOf(pedal)->client;
  return (pedalInstanceCount(pedal) > 1 && on != 0) || client.lastAppliedProgram != pedal->programListIndex;
}

void putProgramIn(Pedal* pedal) {
  if (pedal->edited != 0) {
    pedalSetDefaultProgram(pedal);
  } else {
    pedalSetProgramFromListIndex(pedal, pedal->programListIndex);
  }
}

// Switching by the pedal interface goes through here so clones reach the
// shared plug-in. The pedal shows its state at once; the plug-in hears it
// through the sender, so a footswitch never waits for a client. Toolkit
// calls are the caller's (it holds the GDK lock).
void effectSetActive(Pedal* pedal, int on) {
  EffectPedal* e = effectOf(pedal);
  pedalStoreActive(pedal, on);
  pedal->ledState = on;
  if (pedal->widget != nullptr) {
    stompa_set_state(GTK_STOMPA(pedal->widget), on != 0 ? 1 : 0);
    gtk_widget_queue_draw(pedal->widget);
  }
  e->client->sender->setActive(pedal, on);
}

int effectSetVolume(Pedal* pedal, int volume) {
  pedal->volume = volume;
  effectOf(pedal)->client->sender->setLevel(volume < -20 ? RPC_MUTE_LEVEL : volume);
  return 1;
}

void effectSetDownmixFactor(Pedal* pedal, int factor) { effectOf(pedal)->client->sender->setDownmix(factor); }

int effectUpdateEditViewLabel(Pedal* pedal) {
  if (hostContext.lbDialFunc != nullptr)
    gtk_label_set_text(GTK_LABEL(hostContext.lbDialFunc), effectEditViewLabelText(pedal->volume).c_str());
  return 1;
}

// Accepts levels from -21 (mute) to 10 and returns 0 with nothing changed outside them. From -20 a
// step of -1 gives -21 and the text for mute; from 8 a step of 5 gives 13, which is refused, not
// cut to 10.
int effectEditDialHandler(Pedal* pedal, int step, char* textOut) {
  const int level = pedal->volume + step;
  if (level < -21 || level > 10) return 0;
  // A caller that passes a buffer must provide PEDAL_TEXT_SIZE bytes.
  if (textOut != nullptr) {
    if (level < -20) {
      std::snprintf(textOut, PEDAL_TEXT_SIZE, "%s", gettext("MUTE"));
    } else {
      std::snprintf(textOut, PEDAL_TEXT_SIZE, gettext("%d dB"), level);
    }
  }
  effectSetVolume(pedal, level);
  effectUpdateEditViewLabel(pedal);
  return 1;
}

// The pedal widget, made only where there is a display to draw on (a
// board loaded without one keeps the program view alone). The caller holds
// the GDK lock.
int effectCreateWidget(Pedal* pedal) {
  EffectPedal* e = effectOf(pedal);
  if (pedal->widget == nullptr && gdk_display_get_default() != nullptr) {
    GtkWidget* widget = stompa_new(HOST_PREFIX.c_str(), e->skinName.c_str());
    g_object_ref_sink(widget);  // ours until unloading, whoever packs it
    GtkStompa* stompa = GTK_STOMPA(widget);
    const std::optional<std::string> style = db().pedalStyle(e->path);
    stompa_set_style(stompa, style ? style->c_str() : nullptr);
    cairo_surface_t* screenshot = db().screenshot(e->path);
    if (screenshot != nullptr) stompa_set_screenshot_surface(stompa, screenshot);
    stompa_set_state(stompa, pedal->active != 0 ? 1 : 0);
    stompa_set_vendor(stompa, e->vendor.c_str());
    stompa_set_title(stompa, e->title.c_str());
    pedal->widget = widget;
    // Without an editor picture the pedal shows its first parameters.
    if (screenshot == nullptr) effectSetUpFace(e);
  }
  effectShowProgramState(pedal);
  if (pedal->widget != nullptr) {
    stompa_render(GTK_STOMPA(pedal->widget));
    pedal->picture = stompa_get_picture(GTK_STOMPA(pedal->widget));
  }
  effectStartMonitor(e);
  return 1;
}

// Board view: only the current program, enabled, lit when on.
void effectUpdatePedalWidgetForBoardView(Pedal* pedal) {
  if (pedal->widget == nullptr) return;
  GtkStompa* stompa = GTK_STOMPA(pedal->widget);
  stompa_set_items_after_and_before(stompa, 0);
  stompa_set_enabled(stompa, 1);
  stompa_set_state(stompa, pedal->active != 0 ? 1 : 0);
  effectOf(pedal)->editViewShown = false;
  effectShowXruns(effectOf(pedal));
  gtk_widget_queue_draw(pedal->widget);
}

// Edit view: the programs before and after the current one as well; a
// pedal not being edited is shown faded.
void effectUpdatePedalWidgetForEditView(Pedal* pedal, int enabled) {
  if (pedal->widget == nullptr) return;
  GtkStompa* stompa = GTK_STOMPA(pedal->widget);
  if (enabled != 0) {
    stompa_set_items_after_and_before(stompa, 1);
    stompa_set_enabled(stompa, 1);
  } else {
    stompa_set_enabled(stompa, 0);
  }
  // The edited pedal names its xruns; the faded ones keep their badge.
  effectOf(pedal)->editViewShown = enabled != 0;
  effectShowXruns(effectOf(pedal));
  gtk_widget_queue_draw(pedal->widget);
}

// Declared ahead because fillOperations stores its address before the definition.
void effectDestroy(Pedal* pedal);

// Fills the table for a normal load. A clone gets it by copying the head, while a probe record
// gets nothing but destroy.
void fillOperations(PedalOperations& ops) {
  ops.createWidget = effectCreateWidget;
  ops.setHasBeenEdited = effectSetHasBeenEdited;
  ops.setActive = effectSetActive;
  ops.setVolume = effectSetVolume;
  ops.getParam = effectGetParam;
  ops.setParam = effectSetParam;
  ops.getParamDisplay = effectGetParamDisplay;
  ops.getParamName = effectGetParamName;
  ops.setDownmixAttenuationFactor = effectSetDownmixFactor;
  ops.editDialHandler = effectEditDialHandler;
  ops.switchButtonHandler = effectSwitchButtonHandler;
  ops.setDefaultProgram = effectSetDefaultProgram;
  ops.setProgramFromListIndex = effectSetProgramFromListIndex;
  ops.saveUserProgram = effectSaveUserProgram;
  ops.swapUserProgram = effectSwapUserProgram;
  ops.renameUserProgram = effectRenameUserProgram;
  ops.deleteUserProgram = effectDeleteUserProgram;
  ops.loadDefaultProgramFromXML = effectLoadDefaultProgramFromXML;
  ops.saveDefaultProgramToXML = effectSaveDefaultProgramToXMLOperation;
  ops.selectProgramInPedalWidgetList = effectSelectProgramInPedalWidgetList;
  ops.updatePedalWidgetProgramList = effectUpdatePedalWidgetProgramList;
  ops.clone = effectClone;
  ops.updateEditViewLabel = effectUpdateEditViewLabel;
  ops.updatePedalWidgetForBoardView = effectUpdatePedalWidgetForBoardView;
  ops.updatePedalWidgetForEditView = effectUpdatePedalWidgetForEditView;
  ops.destroy = effectDestroy;
}

std::atomic<long long> quitAnswerMs{EFFECT_UNLOAD_LIMITS.quitAnswer.count()};
std::atomic<long long> endMs{EFFECT_UNLOAD_LIMITS.end.count()};

void askToQuit(EffectClient& client) {
  std::lock_guard<EffectClientMutex> guard(client.lock);
  rpcClientCall(client.link, rpcRequest(RPC_QUIT), nullptr, static_cast<int>(quitAnswerMs.load()));
}

// Waits for the client to end after quit; one that does not (it ignores
// quit, or is stopped) is killed once the limit has passed.
void waitForClientEnd(EffectClient& client) {
  if (!client.waitForEnd(std::chrono::milliseconds(endMs.load()))) client.kill();
  if (client.launcherThread.joinable()) client.launcherThread.join();
}

void effectDestroy(Pedal* pedal) {
  EffectPedal* e = effectOf(pedal);
  std::shared_ptr<EffectClient> client = e->client;
  // The server's notification thread reads the count while clones come and go.
  std::atomic_ref<int> instances(client->instanceCount);
  if (instances.load() == 0) return;
  const int left = instances.fetch_sub(1) - 1;
  effectStopMonitor(e);
  if (pedal->widget != nullptr) {
    GdkLock gdk;
    gtk_widget_destroy(pedal->widget);
    g_object_unref(pedal->widget);
    pedal->widget = nullptr;
    pedal->picture = nullptr;
  }
  if (left > 0) {
    {
      std::lock_guard<EffectClientMutex> guard(client->lock);
      if (client->sender) client->sender->forget(pedal);
    }
    if (pedal->active != 0) rpcCommand(client->peer(), RPC_SET_ACTIVE, 0);
    delete e;
    return;
  }
  if (client->sender) client->sender->stop();
  askToQuit(*client);
  if (!e->socketPath.empty()) ::unlink(e->socketPath.c_str());
  userProgramFileClose(pedal);  // freed, not saved again
  delete e;
  waitForClientEnd(*client);
  if (client->link > 0) rpcClientDisconnect(client->link);
  client->link = 0;
}

// A zeroed record for `path` with its own client state.
EffectPedal* newRecord(const std::string& path, bool probe) {
  auto* e = new EffectPedal;
  e->client = std::make_shared<EffectClient>();
  e->path = path;
  // An LV2 URI gives a file name of safe characters; it never names a file.
  e->fileName = lv2IsPluginName(path) ? lv2FileNameFor(lv2PluginUri(path)) : std::filesystem::path(path).filename().string();
  e->probe = probe ? 1 : 0;
  e->head.kind = PEDAL_KIND_EFFECT;
  e->head.active = probe ? 1 : 0;
  e->head.userProgramId = -1;
  e->bindHead();
  if (probe) {
    e->head.ops.destroy = effectDestroy;
  } else {
    fillOperations(e->head.ops);
  }
  return e;
}

// How a client that ended went: what it said last, else its status.
std::string endedReason(EffectClient& client) {
  if (std::string said = client.lastMessage(); !said.empty()) return said;
  const int status = client.clientStatus.load();
  char text[160];
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    std::snprintf(text, sizeof text, "%s", gettext("its client program could not be started"));
  } else if (WIFSIGNALED(status)) {
    std::snprintf(text, sizeof text, gettext("its client program was stopped by signal %d"), WTERMSIG(status));
  } else {
    std::snprintf(text, sizeof text, gettext("its client program ended with status %d"), WEXITSTATUS(status));
  }
  return text;
}

// Why a load that gave up on its client failed: how the client ended, or,
// while it still runs, `stillRunning`. A client that has just closed its
// link is given a moment to end, so that its own last words are known.
std::string clientFailure(EffectPedal* e, const char* stillRunning) {
  EffectClient& client = *e->client;
  if (client.launcherRunning() && client.link > 0 && rpcClientClosed(client.link))
    client.waitForEnd(EFFECT_LAST_WORDS_LIMIT);
  return client.launcherRunning() ? std::string(stillRunning) : endedReason(client);
}

void setReason(std::string* whyNot, std::string why) {
  if (whyNot != nullptr && whyNot->empty()) *whyNot = std::move(why);
}

// Starts the client and connects to it; false (the record unloaded, the
// reason in `whyNot`) when the client ended first or could not be reached.
bool startAndConnect(EffectPedal* e, std::string* whyNot) {
  EffectClient& client = *e->client;
  std::optional<EffectPluginType> type = effectPluginType(e->path);
  if (!type) {
    setReason(whyNot, gettext("it is not a plug-in file"));
    effectDestroy(&e->head);
    return false;
  }
  e->pluginType = *type;
  effectStartLauncher(client, *type, e->path, e->socketPath, e->probe != 0);
  if (!client.waitForStart()) {
    setReason(whyNot, endedReason(client));
    effectDestroy(&e->head);
    return false;
  }
  std::shared_ptr<EffectClient> shared = e->client;
  const int link = rpcClientConnect(e->socketPath, [shared] { return shared->launcherRunning(); });
  if (link < 0) {
    std::printf("JSON client error: cannot connect to client!\n");
    std::fflush(stdout);
    setReason(whyNot, clientFailure(e, gettext("its client program did not answer")));
    effectDestroy(&e->head);
    return false;
  }
  client.link = link;
  if (e->probe == 0)
    client.sender = std::make_unique<EffectSender>(link, client.lock, EffectSender::Switching{switchPutsProgramIn, putProgramIn});
  return true;
}

std::string missingFileReason(const std::string& path) {
  const std::string file = pluginFile(path).value_or(path);
  char text[600];
  std::snprintf(text, sizeof text, gettext("its plug-in file %s is missing"), file.c_str());
  return text;
}

// The JACK name, asked for until the client has registered; false when the
// client ends or the limit passes first.
bool readClientName(EffectPedal* e) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(clientNameLimitMs.load());
  for (;;) {
    rpcQueryText(e->client->peer(), RPC_GET_CLIENT_NAME, 0, e->clientName, RPC_CLIENT_NAME_SIZE);
    if (!e->clientName.empty()) break;
    if (!e->client->launcherRunning() || std::chrono::steady_clock::now() >= deadline) {
      std::printf("Effect: no JACK name from the client of %s\n", e->path.c_str());
      std::fflush(stdout);
      return false;
    }
    std::this_thread::sleep_for(EFFECT_CLIENT_NAME_POLL);
  }
  rpcClientKnowName(e->client->link, e->clientName);
  e->bindHead();
  return true;
}

// Audio ports are limited to two each way: a plug-in with 8 outputs counts as 2, and a negative
// reply becomes 0. MIDI inputs are reduced to yes or no.
void readPorts(EffectPedal* e) {
  const RpcPeer peer = e->client->peer();
  e->head.numInputs = std::clamp(rpcBareCall(peer, RPC_GET_NUM_INPUTS), 0, 2);
  e->head.numOutputs = std::clamp(rpcBareCall(peer, RPC_GET_NUM_OUTPUTS), 0, 2);
  e->head.takesMidi = rpcBareCall(peer, RPC_GET_NUM_MIDI_INPUTS) > 0 ? 1 : 0;
}

}  // namespace

bool effectIsRecord(const Pedal* pedal) {
  return pedal != nullptr && pedal->kind == PEDAL_KIND_EFFECT && pedal->ops.createWidget == effectCreateWidget;
}

// The base class knows no plug-in. An empty answer makes effectLoad use the JACK name as title and
// ask the client for vendor and category.
std::optional<std::string> EffectDatabase::name(const std::string&) const { return std::nullopt; }
std::optional<std::string> EffectDatabase::vendor(const std::string&) const { return std::nullopt; }
std::optional<std::string> EffectDatabase::category(const std::string&) const { return std::nullopt; }
std::optional<std::string> EffectDatabase::compatibilityFlags(const std::string&) const { return std::nullopt; }
std::optional<std::string> EffectDatabase::pedalStyle(const std::string&) const { return std::nullopt; }
cairo_surface_t* EffectDatabase::screenshot(const std::string&) const { return nullptr; }

// Null brings back the empty database.
void effectSetDatabase(const EffectDatabase* d) { database.store(d != nullptr ? d : &noDatabase); }

// The limit is read when a wait for a name begins, so a wait already under way keeps its old
// deadline.
void effectSetClientNameLimit(std::chrono::milliseconds limit) { clientNameLimitMs.store(limit.count()); }

void effectSetEndingLimits(EffectEndingLimits limits) {
  quitAnswerMs.store(limits.quitAnswer.count());
  endMs.store(limits.end.count());
}

std::optional<std::string> effectCompatibilityFlags(const std::string& path) { return db().compatibilityFlags(path); }

// Runs when the last holder of the shared client lets go, so programs still in the list are freed
// once, however many clones used them.
EffectClient::~EffectClient() {
  for (UserProgram* program : userPrograms) userProgramFree(program);
}

void EffectClient::recordStarted(pid_t pid) {
  {
    // Changing the state under the lock keeps a waiter from missing the notification between its
    // check and its sleep.
    std::lock_guard<std::mutex> guard(stateLock);
    clientPid.store(pid);
  }
  stateChanged.notify_all();
}

std::string EffectClient::lastMessage() {
  std::lock_guard<std::mutex> guard(stateLock);
  return lastMessage_;
}

void EffectClient::recordMessage(std::string line) {
  std::lock_guard<std::mutex> guard(stateLock);
  lastMessage_ = std::move(line);
}

// The status must not be -1, which stands for not ended and would leave waitForEnd waiting.
void EffectClient::recordEnded(int status) {
  {
    std::lock_guard<std::mutex> guard(stateLock);
    // Stored before the pid is cleared, so a reader without the lock never finds a started client
    // with pid 0 and status -1, the state before the start.
    clientStatus.store(status);
    clientPid.store(0);
  }
  stateChanged.notify_all();
}

// Has no time limit: the launcher must report either a start or an end. A client that started and
// ended before this thread woke also gives false.
bool EffectClient::waitForStart() {
  lockorder::mayWait("waiting for a plug-in client to start");
  std::unique_lock<std::mutex> guard(stateLock);
  stateChanged.wait(guard, [this] { return clientPid.load() != 0 || clientStatus.load() != -1; });
  return clientStatus.load() == -1;
}

// False means the limit passed with the client still running; an end recorded before the call
// returns true at once.
bool EffectClient::waitForEnd(std::chrono::milliseconds limit) {
  lockorder::mayWait("waiting for a plug-in client to end");
  std::unique_lock<std::mutex> guard(stateLock);
  return stateChanged.wait_for(guard, limit, [this] { return clientStatus.load() != -1; });
}

void EffectClient::kill() {
  std::lock_guard<std::mutex> guard(reapLock);
  const pid_t pid = clientPid.load();
  // The check matters because kill with pid 0 would signal the host's own process group.
  if (pid > 0) ::kill(pid, SIGKILL);
}

// Points the plain C fields of the head into this record's strings and vectors and into the shared
// client. Call it again after changing any of them, since an assignment can move the buffer. Empty
// strings give a pointer to an empty text, while empty lists give null.
void EffectPedal::bindHead() {
  head.fileName = fileName.data();
  head.socketPath = socketPath.data();
  head.path = path.data();
  head.clientName = clientName.data();
  head.title = title.data();
  head.vendor = vendor.data();
  head.category = category.data();
  head.skinName = skinName.data();
  head.params = params.empty() ? nullptr : params.data();
  head.paramCount = static_cast<int>(params.size());
  head.instanceCount = &client->instanceCount;
  head.wired = &client->wired;
  head.userProgramCount = &client->userProgramCount;
  head.userPrograms = client->userPrograms.empty() ? nullptr : client->userPrograms.data();
}

// Tries the plain name, then numbers from 2 upwards. With amp.so taken, a normal load gets
// 2_amp.so, then 3_amp.so; a probe gets amp.so_2. The result is only free at the time of the
// check, so callers need the reservation.
std::string effectSocketPath(const std::string& folder, const std::string& baseName, bool probe,
                             const std::function<bool(const std::string&)>& alsoTaken) {
  const auto taken = [&](const std::string& candidate) {
    return fileExists(candidate) || (alsoTaken && alsoTaken(candidate));
  };
  std::string candidate = folder + "/" + baseName;
  for (int n = 2; taken(candidate); ++n)
    candidate = probe ? folder + "/" + baseName + "_" + std::to_string(n)
                      : folder + "/" + std::to_string(n) + "_" + baseName;
  return candidate;
}

std::optional<EffectPluginType> effectPluginType(const std::string& path) {
  const std::optional<PluginKind> kind = pluginKind(path);
  if (!kind) return std::nullopt;
  switch (*kind) {
    case PluginKind::Windows:
      return EFFECT_PLUGIN_DLL;
    case PluginKind::Ladspa:
      return EFFECT_PLUGIN_SO;
    case PluginKind::Lv2:
      return EFFECT_PLUGIN_LV2;
  }
  return std::nullopt;
}

std::string effectEditViewLabelText(int volume) {
  if (volume < -20) return gettext("OUT: MUTE");
  char text[64];
  std::snprintf(text, sizeof text, gettext("OUT: %d dB"), volume);
  return text;
}

// Counts one tick per second as one percent, which fits ticks of 10 ms. From 1000 to 1025 in 0.5 s
// is 50 percent; 300 ticks in 1 s is cut to 99. A counter that went backwards gives 0, as the
// unsigned subtraction would wrap to a huge number.
int effectCpuPercent(unsigned long ticksBefore, unsigned long ticksNow, double seconds) {
  if (seconds <= 0.0 || ticksNow < ticksBefore) return 0;
  const double percent = static_cast<double>(ticksNow - ticksBefore) / seconds;
  return static_cast<int>(std::min(99.0, percent + 0.5));
}

Pedal* effectLoad(const char* path, const char* skinName, std::string* whyNot) {
  if (whyNot != nullptr) whyNot->clear();
  if (path == nullptr) return nullptr;
  // What can be told without starting a client is told at once.
  if (!pluginKind(path)) {
    setReason(whyNot, gettext("it is not a plug-in file"));
    return nullptr;
  }
  if (pluginFileIsMissing(path)) {
    std::printf("Effect: the plug-in file of %s is missing\n", path);
    std::fflush(stdout);
    setReason(whyNot, missingFileReason(path));
    return nullptr;
  }
  EffectPedal* e = newRecord(path, false);
  e->skinName = skinName != nullptr ? skinName : "";
  SocketReservation socket(e->fileName, false);
  e->socketPath = socket.path();
  e->bindHead();
  if (!startAndConnect(e, whyNot)) return nullptr;
  if (!readClientName(e)) {
    setReason(whyNot, clientFailure(e, gettext("its client did not join the audio server")));
    effectDestroy(&e->head);
    return nullptr;
  }
  const RpcPeer peer = e->client->peer();
  if (!effectReadProgramTables(e)) {
    setReason(whyNot, e->refusal);
    setReason(whyNot, clientFailure(e, gettext("its parameters and programs could not be read")));
    effectDestroy(&e->head);
    return nullptr;
  }
  readPorts(e);
  e->head.programListIndex = 0;
  e->title = db().name(e->path).value_or(e->clientName);
  if (std::optional<std::string> vendor = db().vendor(e->path)) {
    e->vendor = *vendor;
  } else {
    rpcQueryText(peer, RPC_GET_VENDOR, 0, e->vendor, RPC_VENDOR_SIZE);
  }
  if (std::optional<std::string> category = db().category(e->path)) {
    e->category = *category;
  } else {
    rpcQueryText(peer, RPC_GET_CATEGORY, 0, e->category, RPC_CATEGORY_SIZE);
  }
  e->head.hasEditor = rpcQueryInt(peer, RPC_HAS_EDITOR, 0);
  e->bindHead();
  // Its JACK client runs by now (it has named it): its process thread joins
  // the audio graph's processors.
  pinProcessAudioThreads(e->client->clientPid.load());
  return &e->head;
}

Pedal* effectLoadForInstall(const char* path, int* status) {
  if (status != nullptr) *status = 0;
  if (path == nullptr) return nullptr;
  EffectPedal* e = newRecord(path, true);
  SocketReservation socket(e->fileName, true);
  e->socketPath = socket.path();
  e->bindHead();
  if (!startAndConnect(e, nullptr)) return nullptr;
  const RpcPeer peer = e->client->peer();
  const int probe = rpcQueryInt(peer, RPC_PROBE, 0);
  if (probe <= 255) {
    if (status != nullptr) *status = probe;
    effectDestroy(&e->head);
    return nullptr;
  }
  if (!readClientName(e)) {
    effectDestroy(&e->head);
    return nullptr;
  }
  rpcQueryText(peer, RPC_GET_PRODUCT_NAME, 0, e->title, RPC_PRODUCT_NAME_SIZE);
  if (e->title.empty()) e->title = e->clientName;
  rpcQueryText(peer, RPC_GET_VENDOR, 0, e->vendor, RPC_VENDOR_SIZE);
  rpcQueryText(peer, RPC_GET_CATEGORY, 0, e->category, RPC_CATEGORY_SIZE);
  e->head.hasEditor = rpcQueryInt(peer, RPC_HAS_EDITOR, 0);
  readPorts(e);
  e->bindHead();
  return &e->head;
}

// Makes a second pedal on the same running client, with no new process. Parameters and texts are
// copied, while the link, counters and user programs stay common to both.
Pedal* effectClone(Pedal* pedal) {
  if (pedal == nullptr) return nullptr;
  EffectPedal* from = effectOf(pedal);
  auto* copy = new EffectPedal;
  // Copies the original's pointers too; until bindHead runs below, the head still refers to the
  // original's strings and parameters.
  copy->head = from->head;
  // The copy gets its own widget when the chain creates one.
  copy->head.widget = nullptr;
  copy->head.picture = nullptr;
  copy->pluginType = from->pluginType;
  copy->usesChunks = from->usesChunks;
  copy->currentChunk = from->currentChunk;
  copy->client = from->client;
  copy->fileName = from->fileName;
  copy->socketPath = from->socketPath;
  copy->path = from->path;
  copy->clientName = from->clientName;
  copy->title = from->title;
  copy->vendor = from->vendor;
  copy->category = from->category;
  copy->skinName = from->skinName;
  copy->params = from->params;
  std::atomic_ref<int> instances(copy->client->instanceCount);
  // Numbered by the count before this clone joins: the first clone of a single pedal gets 1, and
  // the count then becomes 2.
  copy->head.instanceNumber = instances.load();
  copy->bindHead();
  // The copy starts switched off. Its widget is null by now, so effectSetActive skips its drawing
  // step and does not touch the original's widget.
  effectSetActive(&copy->head, 0);
  instances.fetch_add(1);
  return &copy->head;
}


void effectRefuseLoad(EffectPedal* e, const char* format, int count, int most) {
  gchar* text = g_strdup_printf(gettext(format), count, most);
  e->refusal = text;
  g_free(text);
}

// Hands the pedal code its entry points for effects. The loader is effectLoad; the install probe
// is not reachable this way.
void effectRegisterLoader() {
  pedalSetEffectLoader(effectLoad);
  pedalSetEffectProgramNameReader(effectGetCurrentProgramName);
  pedalSetEffectProgramStateReader(effectProgramState);
}
