/*
 * Keeps a roster of the JACK clients opened here, so that closing one can wait until its
 * notification thread is idle. Opening allocates a Member, gives libjack its address as callback
 * argument and lists it; activation and process setup record on it what the close later decides
 * by. The close copies that record, registers a throwaway port and sleeps until the client's own
 * notification thread reports that port, then deactivates, closes and frees the Member. rosterLock
 * is shared with libjack's callback threads, so it is not held across calls into libjack.
 */
#include "host/audio/jack_clients.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "host/core/lock_order.h"

namespace {

struct Member {
  jack_client_t* client = nullptr;
  bool active = false;
  // Null until a callback is set; jackClientClose takes null as leave to activate an idle client.
  JackProcessCallback process = nullptr;
  void* processArg = nullptr;
  jack_port_t* heardPort = nullptr;  // the last port registration it heard of
  // Its server has gone: a zombie that libjack may crash on if asked more.
  std::atomic<bool> serverGone{false};
  std::atomic<JackInfoShutdownCallback> onShutdown{nullptr};
  std::atomic<void*> shutdownArg{nullptr};
};

std::mutex rosterLock;  // a leaf: guards `members` and what they heard
std::condition_variable portHeard;
std::condition_variable rosterShrank;
std::vector<Member*> members;
// Held through a whole close and taken before rosterLock, never the other way round.
std::mutex oneCloseAtATime;

// The caller holds rosterLock. Null for a client that is not on the roster.
Member* find(jack_client_t* client) {
  for (Member* m : members)
    if (m->client == client) return m;
  return nullptr;
}

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
extern "C" void AnnotateBenignRaceSized(const char* file, int line, const volatile void* address, unsigned long size,
                                        const char* description);
// Its value is never used: its address is the token on which one callback's release meets the next
// one's acquire.
char graphOrder;

// Real-time.
int inGraphOrder(jack_nframes_t frames, void* arg) {
  // Reads the member without rosterLock, as a real-time thread must not wait; this relies on the
  // callback being set before activation.
  const Member* member = static_cast<const Member*>(arg);
  __tsan_acquire(&graphOrder);
  const int result = member->process(frames, member->processArg);
  __tsan_release(&graphOrder);
  return result;
}

// An output port's buffer of a client of this process: written by its
// client's next period while a late reader may still read the last one.
void describeOverrunRace(jack_client_t* client, jack_port_t* port) {
  if (port == nullptr || jack_port_is_mine(client, port) == 0 || (jack_port_flags(port) & JackPortIsOutput) == 0)
    return;
  void* buffer = jack_port_get_buffer(port, jack_get_buffer_size(client));
  const std::size_t bytes = jack_port_type_get_buffer_size(client, jack_port_type(port));
  if (buffer != nullptr && bytes > 0)
    AnnotateBenignRaceSized(__FILE__, __LINE__, buffer, bytes, "a port buffer rewritten in an overrun");
}

void describeOverrunRaces(jack_client_t* client) {
  // The list covers the output ports of every client on the server; describeOverrunRace drops
  // those that are not this client's.
  const char** names = jack_get_ports(client, nullptr, nullptr, JackPortIsOutput);
  if (names == nullptr) return;
  for (const char** name = names; *name != nullptr; ++name) describeOverrunRace(client, jack_port_by_name(client, *name));
  jack_free(names);
}
#else
void describeOverrunRace(jack_client_t*, jack_port_t*) {}
void describeOverrunRaces(jack_client_t*) {}
#endif

// Notification thread of a member.
void heardPortRegistration(jack_port_id_t id, int registered, void* arg) {
  auto* member = static_cast<Member*>(arg);
  if (registered == 0) return;
  jack_port_t* port = jack_port_by_id(member->client, id);
  describeOverrunRace(member->client, port);
  {
    std::lock_guard<std::mutex> guard(rosterLock);
    // Written under the lock, so the change cannot fall between catchUp's test of the port and its
    // going to sleep, where the wake-up would be lost.
    member->heardPort = port;
  }
  portHeard.notify_all();
}

// libjack's thread, once, as the client loses its server: the member is
// looked up under the roster's leaf lock (the same thread takes it for
// port registrations), so it is seen whole and never after its close.
void heardShutdown(jack_status_t code, const char* reason, void* arg) {
  JackInfoShutdownCallback callback = nullptr;
  void* callbackArg = nullptr;
  {
    std::lock_guard<std::mutex> guard(rosterLock);
    auto* member = static_cast<Member*>(arg);
    // Only the address is compared here; the member is not dereferenced until the roster shows it
    // still exists.
    if (std::find(members.begin(), members.end(), member) == members.end()) return;
    member->serverGone.store(true);
    callback = member->onShutdown.load();
    callbackArg = member->shutdownArg.load();
  }
  // Called with rosterLock released, so a callback that comes back into the roster's functions
  // does not deadlock on it.
  if (callback != nullptr) callback(code, reason, callbackArg);
}

// Until the member has taken in what the server sent it so far: it hears
// its own new port after all of it, in order.
void catchUp(Member* member) {
  static unsigned counter = 0;  // under oneCloseAtATime
  // The counter gives each port a new name, "catch-up-1", then "catch-up-2". The port is not
  // unregistered here: it goes when the client closes.
  const std::string name = "catch-up-" + std::to_string(++counter);
  jack_port_t* port = jack_port_register(member->client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  // Without a port there is nothing to wait for, so the close goes on at once.
  if (port == nullptr) return;
  std::unique_lock<std::mutex> guard(rosterLock);
  // The port may have been heard before this line; the condition is tested first, so the wait then
  // ends immediately. After a timeout the close goes ahead all the same.
  if (!portHeard.wait_for(guard, kJackCatchUpLimit, [&] { return member->heardPort == port; }))
    std::printf("JACK: %s did not catch up with its notifications within %lld ms\n",
                jack_get_client_name(member->client), static_cast<long long>(kJackCatchUpLimit.count()));
}

}  // namespace

jack_client_t* jackClientOpen(const char* name, jack_options_t options, jack_status_t* status,
                              JackClientRegistrationCallback onRegistration, void* arg, const char* serverName) {
  jack_status_t ignored;
  if (status == nullptr) status = &ignored;
  // Added whatever the caller passed, so a missing server makes the open fail instead of launching
  // one.
  options = static_cast<jack_options_t>(options | JackNoStartServer);
  jack_client_t* client =
      serverName != nullptr ? jack_client_open(name, static_cast<jack_options_t>(options | JackServerName), status,
                                               serverName)
                            : jack_client_open(name, options, status);
  if (client == nullptr) return nullptr;
  auto* member = new Member;
  member->client = client;
  jack_set_port_registration_callback(client, heardPortRegistration, member);
  jack_on_info_shutdown(client, heardShutdown, member);
  if (onRegistration != nullptr) jack_set_client_registration_callback(client, onRegistration, arg);
  std::lock_guard<std::mutex> guard(rosterLock);
  members.push_back(member);
  return client;
}

int jackClientSetProcess(jack_client_t* client, JackProcessCallback process, void* arg) {
  Member* member = nullptr;
  {
    std::lock_guard<std::mutex> guard(rosterLock);
    member = find(client);
    if (member != nullptr) {
      // Recorded before libjack gets the callback, since inGraphOrder calls through these fields.
      // Other builds need the record too: jackClientClose reads it.
      member->process = process;
      member->processArg = arg;
    }
  }
#if defined(__SANITIZE_THREAD__)
  if (member != nullptr) return jack_set_process_callback(client, inGraphOrder, member);
#endif
  return jack_set_process_callback(client, process, arg);
}

int jackClientActivate(jack_client_t* client) {
  describeOverrunRaces(client);  // ports registered later are described as they are heard of
  const int result = jack_activate(client);
  std::lock_guard<std::mutex> guard(rosterLock);
  // A failed activation leaves the client marked inactive, so a later close does not wait for
  // notifications that would not come.
  if (Member* m = find(client); m != nullptr) m->active = result == 0;
  return result;
}

void jackClientDeactivate(jack_client_t* client) {
  {
    std::lock_guard<std::mutex> guard(rosterLock);
    if (Member* m = find(client); m != nullptr) m->active = false;
  }
  jack_deactivate(client);
}

void jackClientOnShutdown(jack_client_t* client, JackInfoShutdownCallback callback, void* arg) {
  std::lock_guard<std::mutex> guard(rosterLock);
  if (Member* m = find(client); m != nullptr) {
    // Both values change under rosterLock, which heardShutdown holds while reading them, so a
    // callback is not paired with the argument of an earlier call.
    m->shutdownArg.store(arg);
    m->onShutdown.store(callback);
  }
}

void jackClientsLostTheirServer() {
  std::lock_guard<std::mutex> guard(rosterLock);
  // Marks only the clients listed now; one opened afterwards starts with the flag clear.
  for (Member* m : members) m->serverGone.store(true);
}

bool jackClientsAllClosed(std::chrono::milliseconds limit) {
  lockorder::mayWait("waiting for the JACK clients to close");
  std::unique_lock<std::mutex> guard(rosterLock);
  // Returns true at once when the roster is already empty; a limit of zero merely tests it.
  return rosterShrank.wait_for(guard, limit, [] { return members.empty(); });
}

void jackClientClose(jack_client_t* client) {
  if (client == nullptr) return;
  lockorder::mayWait("closing a JACK client");
  std::lock_guard<std::mutex> one(oneCloseAtATime);
  Member* member = nullptr;
  bool active = false;
  bool processes = false;
  bool gone = false;
  {
    // The state is copied and the lock released before catching up, because heardPortRegistration
    // needs the same lock to report the port.
    std::lock_guard<std::mutex> guard(rosterLock);
    member = find(client);
    if (member != nullptr) {
      active = member->active;
      processes = member->process != nullptr;
      gone = member->serverGone.load();
    }
  }
  if (member != nullptr && !gone) {
    // Only an active client hears of ports.
    if (!active && !processes) active = jack_activate(client) == 0;
    // A client with a process callback that is inactive skips this: activating it just to listen
    // would run its callback again. One without a callback gets here if the activation above
    // succeeded.
    if (active) catchUp(member);
  }
  if (!gone) jack_deactivate(client);
  // Comes before the member is freed, as libjack's threads hold its address as their argument
  // until the client is closed.
  jack_client_close(client);
  {
    std::lock_guard<std::mutex> guard(rosterLock);
    // For a client not on the roster, member is null: nothing is erased and the delete does
    // nothing.
    members.erase(std::remove(members.begin(), members.end(), member), members.end());
    delete member;
  }
  rosterShrank.notify_all();
}
