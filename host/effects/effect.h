// Effect pedals: a plug-in file run in a client process of its own (wine
// with WinFxRunner for ".dll", LinFxRunner for ".so"), reached over the
// plug-in link. The record starts with the common pedal head, so the pedal
// interface dispatches to the operations filled here.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "extras/common/kelvo_pedal.h"
#include "host/effects/effect_sender.h"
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
  // The pedal skin drawn for the effect, and its editor picture (a new
  // surface the caller destroys, or null).
  virtual std::optional<std::string> pedalStyle(const std::string& path) const;
  virtual struct _cairo_surface* screenshot(const std::string& path) const;
};

// The database the loaders ask; null restores the one that answers none.
// Not owned; it must outlive every load.
void effectSetDatabase(const EffectDatabase* database);

// ".dll" runs under wine, ".so" (LADSPA) and "lv2:" and a URI (LV2) in
// LinFxRunner.
enum EffectPluginType { EFFECT_PLUGIN_DLL = 0, EFFECT_PLUGIN_SO = 2, EFFECT_PLUGIN_LV2 = 3 };

// A program the plug-in offers itself. It is learned the first time it is
// selected (the plug-in switches to it and the host reads back its values,
// or its chunk) and re-applied from the learned copy afterwards.
struct FactoryProgram {
  std::string name;
  bool learned = false;
  std::vector<PedalParam> values;      // the snapshot, once learned
  std::optional<std::string> chunk;    // chunk plug-ins: the state, once learned
};

// What the pedal widget shows of the programs: the list (user programs
// first), how many of its entries are user programs, the entry shown as
// current and its changed mark. The widget draws from this record.
struct EffectProgramView {
  std::vector<std::string> programs;
  int userCount = 0;
  int current = 0;
  bool changed = false;
};

// The client process and what every clone of a pedal shares with it.
struct EffectClient {
  EffectClientMutex lock;              // serialises the link, guards the program tables
  std::atomic<pid_t> clientPid{0};     // 0 until the process exists, 0 again after it ended
  std::atomic<int> clientStatus{-1};   // -1 while it runs, then its wait status
  std::mutex reapLock;                 // a pid is signalled only while not yet reaped
  std::thread launcherThread;
  int link = 0;
  int instanceCount = 1;
  int wired = 0;
  int lastAppliedProgram = -1;        // list index last applied to the plug-in
  int userProgramCount = 0;
  std::vector<UserProgram*> userPrograms;  // kMaxUserPrograms entries, by file position
  std::vector<FactoryProgram> factoryPrograms;
  // The live controls' sends (none in an installer's probe).
  std::unique_ptr<EffectSender> sender;

  RpcPeer peer() { return RpcPeer{link, &lock, sender.get()}; }
  bool launcherRunning() const { return clientStatus.load() == -1; }
  // The last line the client wrote on its standard error (clients whose
  // errors the launcher reads: LinFxRunner); empty for none. Complete once
  // the client has ended.
  std::string lastMessage();
  void recordMessage(std::string line);
  // SIGKILL to the client, unless it has already ended.
  void kill();

  // The launcher thread records the start and the end here, and the loader
  // and unloading wait on it rather than polling.
  void recordStarted(pid_t pid);
  void recordEnded(int status);
  // Until the process exists or has ended; false when it has ended.
  bool waitForStart();
  // Until the process has ended, at most `limit`; false when it still runs.
  bool waitForEnd(std::chrono::milliseconds limit);
  std::mutex stateLock;
  std::condition_variable stateChanged;
  std::string lastMessage_;            // guarded by stateLock
  ~EffectClient();  // frees the user program records
};

// The face a pedal without an editor picture shows: its first parameters,
// each a dial with its name and the plug-in's text for its value.
struct EffectFace {
  // Set when the widget is made, read-only afterwards.
  std::vector<int> params;          // the parameters shown; none: the pedal has no face
  std::vector<std::string> labels;  // their names without the unit
  std::vector<std::string> units;   // the unit each value text carries
  unsigned valuesShown = ~0u;       // [ui] the sender's count of value changes the dials show
  std::atomic<bool> textsWanted{false};  // the monitor is to fetch the value texts and show them
  // [monitor] The value each text was asked for: a text whose value has
  // not changed is not asked for again.
  std::vector<std::optional<float>> textsFor;
  std::vector<std::string> texts;
};

struct EffectPedal {
  Pedal head{};
  int pluginType = EFFECT_PLUGIN_SO;
  int usesChunks = 0;
  std::optional<std::string> currentChunk;  // chunk plug-ins: the state the slot holds
  EffectProgramView view;                   // guarded by the client's lock
  int probe = 0;
  int editorWindow = 0;

  std::shared_ptr<EffectClient> client;

  // The monitor thread and its last reading (percent of one processor).
  std::thread monitorThread;
  std::atomic<int> monitorRunning{0};
  std::atomic<int> cpuUsage{0};
  EffectFace face;
  std::atomic<bool> editViewShown{false};  // the edit view shows this pedal highlighted

  // Storage behind the head's texts and parameter table.
  std::string fileName, socketPath, path, clientName, title, vendor, category, skinName;
  std::string refusal;  // while it loads: why the plug-in was refused (effectRefuseLoad)
  std::vector<PedalParam> params;

  void bindHead();  // points the head's fields at this record's storage
};

inline EffectPedal* effectOf(Pedal* pedal) { return reinterpret_cast<EffectPedal*>(pedal); }
// Whether `pedal` is a record the effect loader made (stand-ins of the
// tests are effects by kind only).
bool effectIsRecord(const Pedal* pedal);

// A new effect pedal for `path`, connected and described, or none. Blocks
// until then; called from worker threads. On failure `whyNot`, when given,
// says why for the musician (one clause from the message catalogue, the
// screen names the effect): not a plug-in file, its file missing, its
// client not started, ended (with the client's own last message when it
// wrote one), silent, never on the audio server, or counts no plug-in can
// have ("9999999 parameters, at most 4096").
Pedal* effectLoad(const char* path, const char* skinName, std::string* whyNot = nullptr);

// The installer's quick load. `status`, when given, receives the probe's
// status (up to 255) when the plug-in is not usable; the record is then
// none, as it is when the client could not be reached.
Pedal* effectLoadForInstall(const char* path, int* status = nullptr);

// Parameters and programs (the program operations of the pedal interface
// are filled by effectLoad).
//
// The name of the current program: a factory program's name, a user
// program's name or "USER %02d" with the list index + 1, "*" for none;
// cut to PEDAL_TEXT_SIZE.
void effectGetCurrentProgramName(Pedal* pedal, char* textOut);
// Reads every value back from the plug-in into the record.
void effectUpdateChangedParams(Pedal* pedal);
// Chunk plug-ins: fetches the current chunk; others: effectUpdateChangedParams.
void effectDumpCurrentProgram(Pedal* pedal);
// The slot's current values (and chunk) as a board's "UserProgram"
// element, added to `slotElement` in place of its old one, or free-standing
// (the caller frees it) without one.
struct _xmlNode* effectSaveDefaultProgramToXML(Pedal* pedal, struct _xmlNode* slotElement);

// Plugs effectLoad into the pedal interface; called once by the host's
// start-up before any board loads.
void effectRegisterLoader();

// Cloning: a second record served by the same client, switched off.
Pedal* effectClone(Pedal* pedal);

// The socket path for `baseName` in `folder`: the plain name, else the
// first free numbered form from 2 ("N_base" for loads, "base_N" for probes).
// A name is taken when a file has it or `alsoTaken` says so.
std::string effectSocketPath(const std::string& folder, const std::string& baseName, bool probe,
                             const std::function<bool(const std::string&)>& alsoTaken = {});

// The plug-in type: LV2 by its "lv2:" name, the others by the file's
// ending (case ignored); none for anything else.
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

// How long unloading waits for a client: for the answer to quit, then for
// the process to end, before it sends SIGKILL.
struct EffectEndingLimits {
  std::chrono::milliseconds quitAnswer;
  std::chrono::milliseconds end;
};
inline constexpr EffectEndingLimits EFFECT_UNLOAD_LIMITS{std::chrono::milliseconds(5000),
                                                         std::chrono::milliseconds(10100)};
// The host's teardown: a client that does not end at once (stopped,
// hung, or ignoring quit) is killed after a short grace, so the host ends
// within seconds whatever its clients do.
inline constexpr EffectEndingLimits EFFECT_TEARDOWN_LIMITS{std::chrono::milliseconds(500),
                                                           std::chrono::milliseconds(1500)};
// The limits every unload from now on keeps.
void effectSetEndingLimits(EffectEndingLimits limits);

// How long a failed load waits for a client that closed its link to end,
// so that its last message can be told.
inline constexpr std::chrono::milliseconds EFFECT_LAST_WORDS_LIMIT{2000};

// How often the loader asks for a JACK name that is still empty.
inline constexpr std::chrono::milliseconds EFFECT_CLIENT_NAME_POLL{10};
