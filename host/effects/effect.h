// Effect pedals: a plug-in file run in a client process of its own (wine
// with WinFxRunner for ".dll", LinFxRunner for ".so"), reached over the
// plug-in link. The record starts with the common pedal head, so the pedal
// interface dispatches to the operations filled here.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "extras/common/kelvo_pedal.h"
#include "host/effects/rpc_calls.h"

// What the effects database knows about a plug-in file, looked up by its
// path. Until the database is plugged in every answer is none.
class EffectDatabase {
 public:
  virtual ~EffectDatabase() = default;
  virtual std::optional<std::string> name(const std::string& path) const;
  virtual std::optional<std::string> vendor(const std::string& path) const;
  virtual std::optional<std::string> category(const std::string& path) const;
  virtual std::optional<std::string> compatibilityFlags(const std::string& path) const;
};

// The database the loaders ask; null restores the one that answers none.
// Not owned; it must outlive every load.
void effectSetDatabase(const EffectDatabase* database);

enum EffectPluginType { EFFECT_PLUGIN_DLL = 0, EFFECT_PLUGIN_SO = 2 };

// The client process and what every clone of a pedal shares with it.
struct EffectClient {
  std::recursive_mutex lock;           // serialises the link
  std::atomic<pid_t> clientPid{0};     // 0 until the process exists, 0 again after it ended
  std::atomic<int> clientStatus{-1};   // -1 while it runs, then its wait status
  std::mutex reapLock;                 // a pid is signalled only while not yet reaped
  std::thread launcherThread;
  int link = 0;
  int instanceCount = 1;
  int wired = 0;
  int lastAppliedProgram = -1;
  int userProgramCount = 0;
  std::vector<std::string> factoryProgramNames;

  RpcPeer peer() { return RpcPeer{link, &lock}; }
  bool launcherRunning() const { return clientStatus.load() == -1; }
  // SIGKILL to the client, unless it has already ended.
  void kill();
};

struct EffectPedal {
  Pedal head{};
  int pluginType = EFFECT_PLUGIN_SO;
  int usesChunks = 0;
  std::optional<std::string> currentChunk;
  int probe = 0;
  int editorWindow = 0;

  std::shared_ptr<EffectClient> client;

  // The monitor thread and its last reading (percent of one processor).
  std::thread monitorThread;
  std::atomic<int> monitorRunning{0};
  std::atomic<int> cpuUsage{0};
  std::mutex monitorWake;
  std::condition_variable monitorStop;

  // Storage behind the head's texts and parameter table.
  std::string fileName, socketPath, path, clientName, title, vendor, category, skinName;
  std::vector<PedalParam> params;

  void bindHead();  // points the head's fields at this record's storage
};

inline EffectPedal* effectOf(Pedal* pedal) { return reinterpret_cast<EffectPedal*>(pedal); }

// A new effect pedal for `path`, connected and described, or none. Blocks
// until then; called from worker threads.
Pedal* effectLoad(const char* path, const char* skinName);

// The installer's quick load. `status`, when given, receives the probe's
// status (up to 255) when the plug-in is not usable; the record is then
// none, as it is when the client could not be reached.
Pedal* effectLoadForInstall(const char* path, int* status = nullptr);

// Plugs effectLoad into the pedal interface; called once by the host's
// start-up before any board loads.
void effectRegisterLoader();

// Cloning: a second record served by the same client, switched off.
Pedal* effectClone(Pedal* pedal);

// The socket path for `baseName` in `folder`: the plain name, else the
// first free numbered form from 2 ("N_base" for loads, "base_N" for probes).
std::string effectSocketPath(const std::string& folder, const std::string& baseName, bool probe);

// The plug-in type by the file's ending (case ignored), or none.
std::optional<EffectPluginType> effectPluginType(const std::string& path);

// The client's command line.
std::vector<std::string> effectCommandLine(EffectPluginType type, const std::string& socketPath,
                                           const std::string& pluginPath, bool probe, bool downmix);

// The dial-function label for an output level: "OUT: MUTE" below -20,
// else "OUT: %d dB".
std::string effectEditViewLabelText(int volume);

// Percent of one processor between two samples (ticks at 100 per second),
// at most 99; 0 when no time passed.
int effectCpuPercent(unsigned long ticksBefore, unsigned long ticksNow, double seconds);

// How long the loader waits for the client's JACK name (the client may
// never register); the load fails after it.
void effectSetClientNameLimit(std::chrono::milliseconds limit);
inline constexpr std::chrono::milliseconds EFFECT_CLIENT_NAME_LIMIT{30000};

// How many 100 ms checks unloading waits for the client to end after quit
// before it sends SIGKILL.
inline constexpr int EFFECT_QUIT_CHECKS = 101;
