/*
 * Plays a loop on a JACK output and keeps that output wired like the followed port. The process
 * callback copies samples, the notification callbacks only set flags and post a semaphore, and the
 * caller's thread wakes from waitForChange to do the rewiring in mirrorConnections. Stop requests
 * and a server shutdown post the same semaphore, so one wait covers them all. The calls go in the
 * order open, follow, start, then mirroring and waiting in turn.
 */
#include "platform/demo/phrase_player.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "host/audio/jack_clients.h"

namespace kelvo::demo {

namespace {

// The names `port` is connected to, none when it has no connections.
std::vector<std::string> connectionsOf(jack_client_t* client, const jack_port_t* port) {
  std::vector<std::string> names;
  // This form also answers for ports that belong to other clients, as the followed port may. The
  // names are copied because the list is freed here.
  const char** list = jack_port_get_all_connections(client, port);
  for (std::size_t i = 0; list != nullptr && list[i] != nullptr; ++i) names.emplace_back(list[i]);
  jack_free(list);
  return names;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

void quiet(const char*) {}
void toStandardError(const char* text) { std::fprintf(stderr, "%s\n", text); }

}  // namespace

PhrasePlayer::PhrasePlayer() { sem_init(&changed_, 0, 0); }

PhrasePlayer::~PhrasePlayer() {
  // The client goes first: its callbacks post to the semaphore, which must outlast them.
  jackClientClose(client_);
  sem_destroy(&changed_);
}

bool PhrasePlayer::open(const std::string& name, std::chrono::milliseconds wait, std::string& error) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // libjack complains at every try while the server is still starting.
  jack_set_error_function(quiet);
  // The test comes last, so even a wait of zero makes one try.
  do {
    client_ = jackClientOpen(name.c_str());
    if (client_ == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (client_ == nullptr && std::chrono::steady_clock::now() < deadline && !stopRequested());
  jack_set_error_function(toStandardError);
  if (client_ == nullptr) {
    error = "no JACK server to play on";
    return false;
  }
  out_ = jack_port_register(client_, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  if (out_ == nullptr) {
    error = "cannot register the output port";
    return false;
  }
  // Both callbacks are set while the client is still inactive, as JACK requires; start activates
  // it.
  jack_set_port_connect_callback(client_, &PhrasePlayer::onConnect, this);
  jack_on_shutdown(client_, &PhrasePlayer::onShutdown, this);
  return true;
}

int PhrasePlayer::sampleRate() const { return client_ != nullptr ? static_cast<int>(jack_get_sample_rate(client_)) : 0; }

std::string PhrasePlayer::outputName() const { return out_ != nullptr ? jack_port_name(out_) : std::string(); }

bool PhrasePlayer::follow(const std::string& port, std::string& error) {
  if (!port.empty()) {
    // The name is not looked up here but on each mirroring pass, so the port may appear later.
    followed_ = port;
    return true;
  }
  // A capture port is an output in JACK's terms, since it feeds sound into the graph.
  const char** capture = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsOutput);
  if (capture != nullptr && capture[0] != nullptr) followed_ = capture[0];
  jack_free(capture);
  if (followed_.empty()) error = "the server has no capture port to stand in for";
  return !followed_.empty();
}

bool PhrasePlayer::start(std::vector<float> loop, std::string& error) {
  // The loop and position are in place before activation, because process may run from that moment
  // on and takes no lock.
  loop_ = std::move(loop);
  position_ = 0;
  if (jackClientSetProcess(client_, &PhrasePlayer::process, this) != 0 || jackClientActivate(client_) != 0) {
    error = "cannot start the client";
    return false;
  }
  return true;
}

// Real-time.
int PhrasePlayer::process(jack_nframes_t frames, void* arg) {
  auto* self = static_cast<PhrasePlayer*>(arg);
  auto* out = static_cast<float*>(jack_port_get_buffer(self->out_, frames));
  const std::size_t size = self->loop_.size();
  std::size_t at = self->position_;
  for (jack_nframes_t i = 0; i < frames; ++i) {
    out[i] = self->loop_[at];
    // With 3 samples, position 2 and a buffer of 4 frames, samples 2, 0, 1, 2 go out and the next
    // buffer starts at 0.
    if (++at == size) at = 0;
  }
  self->position_ = at;
  return 0;
}

// Compares the two sets of connections and changes only the differences: wanted A and B with B and
// C present connects A and disconnects C. If the followed port does not exist, nothing is wanted
// and the output loses its connections. A pass that finds both sets equal changes nothing, so
// notifications of the player's own changes die out.
void PhrasePlayer::mirrorConnections() {
  const jack_port_t* followed = jack_port_by_name(client_, followed_.c_str());
  const std::vector<std::string> wanted =
      followed != nullptr ? connectionsOf(client_, followed) : std::vector<std::string>{};
  const std::vector<std::string> present = connectionsOf(client_, out_);
  const std::string ours = outputName();
  for (const std::string& port : wanted)
    if (!contains(present, port)) jack_connect(client_, ours.c_str(), port.c_str());
  for (const std::string& port : present)
    if (!contains(wanted, port)) jack_disconnect(client_, ours.c_str(), port.c_str());
}

void PhrasePlayer::waitForChange(std::chrono::milliseconds timeout) {
  timespec until{};
  // sem_timedwait takes a point in time on this clock, not a duration.
  clock_gettime(CLOCK_REALTIME, &until);
  // The nanoseconds must stay below one billion: 700 million plus 500 ms is 1.2 billion, which
  // becomes one more second and 200 million.
  const long long ns = until.tv_nsec + static_cast<long long>(timeout.count()) * 1000000LL;
  until.tv_sec += static_cast<time_t>(ns / 1000000000LL);
  until.tv_nsec = static_cast<long>(ns % 1000000000LL);
  // A signal handler may interrupt the wait; it resumes towards the same deadline, so
  // interruptions do not lengthen it.
  while (sem_timedwait(&changed_, &until) != 0 && errno == EINTR && !stopRequested()) {
  }
  // One pass answers every change that came meanwhile.
  while (sem_trywait(&changed_) == 0) {
  }
}

void PhrasePlayer::requestStop() {
  // The flag is set before the post, so the thread that wakes up finds it.
  stop_.store(true);
  wake();
}

void PhrasePlayer::wake() { sem_post(&changed_); }

// Notification thread: the work is the main thread's, which may call the
// server (a notification callback may not).
void PhrasePlayer::onConnect(jack_port_id_t, jack_port_id_t, int, void* self) {
  static_cast<PhrasePlayer*>(self)->wake();
}

void PhrasePlayer::onShutdown(void* self) {
  auto* player = static_cast<PhrasePlayer*>(self);
  player->gone_.store(true);
  player->wake();
}

}  // namespace kelvo::demo
