// The JACK clients that live in this process: the master client, the
// extras' clients (and those of tests and benches).
//
// libjack stops a closing client's notification thread by cancelling it at
// whatever instruction it is on. When that thread is just taking in another
// client's arrival or departure, it dies holding a lock that libjack shares
// across the whole process, and every later open, close or notification of
// the host hangs. So the host closes its own clients through here: one at a
// time, and each only once it has taken in every notification the server
// sent it (it hears a port of its own appear after all of them).
#pragma once

#include <jack/jack.h>

#include <chrono>

// How long a client may take to catch up with its notifications.
inline constexpr std::chrono::milliseconds kJackCatchUpLimit{2000};

// Opens a client of this process on the running server (never starting
// one): the default server, or `serverName`. `onRegistration`, when given,
// is its client-registration callback (called on the notification thread).
// None when the open fails.
jack_client_t* jackClientOpen(const char* name, jack_options_t options = JackNullOption,
                              jack_status_t* status = nullptr, JackClientRegistrationCallback onRegistration = nullptr,
                              void* arg = nullptr, const char* serverName = nullptr);

// Sets the process callback of a client opened with jackClientOpen (before
// it is activated). libjack runs the clients of one process in graph order,
// each on a thread of its own, and hands the port buffers on with wake-ups
// the thread checker cannot see: in checker builds the callback runs inside
// a period that shows it that order; in others it is set as it is.
// The order holds within a period, not across an overrun: the server starts
// every period on time, so a reader still busy with the last one (late)
// meets its writer already writing the next into the same buffer, and reads
// samples or MIDI events of either period. That period is lost to the
// overrun anyway, and no other state is shared, so checker builds tell the
// checker exactly that: the output buffers of this process's clients are
// rewritten in an overrun (described as each client activates, and for a
// port registered later as its client hears of it).
int jackClientSetProcess(jack_client_t* client, JackProcessCallback process, void* arg);

// Activates a client opened with jackClientOpen; jack_activate's result.
int jackClientActivate(jack_client_t* client);

// Deactivates a client opened with jackClientOpen (its process callback no
// longer runs; it hears no more of its server until it is activated again).
void jackClientDeactivate(jack_client_t* client);

// Deactivates and closes a client opened with jackClientOpen, once it has
// caught up with its notifications (at most kJackCatchUpLimit). A client
// without a process callback that was never activated is activated first,
// so that it can be heard catching up. The process callback runs until the
// deactivation. A client whose server has gone is only closed: libjack
// must not be asked anything more of it. Never with the GDK or the chain
// lock held.
void jackClientClose(jack_client_t* client);

// Called when the server drops the client (it ended, or threw the client
// out), on a thread of libjack's that may be the real-time one: it must
// only set flags. Set before the client is activated. The roster takes
// libjack's shutdown call for every client, so this is the way to hear it.
void jackClientOnShutdown(jack_client_t* client, JackInfoShutdownCallback callback, void* arg);

// The server every client of this process was on has gone: they are only
// closed from now on, whether or not libjack has told them yet.
void jackClientsLostTheirServer();

// Until every client of this process is closed, at most `limit`; false
// when some are still open. libjack keeps one view of its server for the
// whole process, made when the first client opens: no client may open on a
// new server while one of the old is still open. Holds no lock of the
// caller's.
bool jackClientsAllClosed(std::chrono::milliseconds limit);
