// JACK clients that play MIDI into a module and record what it sends: a
// sender that puts a period's worth of events at the offsets asked, and a
// recorder with named inputs. Used as two clients (sender before the
// module, recorder after it in the graph), so one period carries an event
// from the sender through the module into the recorder. The recorder
// stamps each event by its own count of calls and frames, not by the
// server's frame time: a client that runs late on a busy machine reads the
// next period's frame time, and a comparison of two clients' times fails.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "host/audio/jack_clients.h"
#include "tests/audio/chain_fixture.h"

namespace kelvo::test {

// One MIDI message: its bytes and its frame within the period.
struct TimedMidi {
  jack_nframes_t offset = 0;
  std::vector<unsigned char> bytes;
};

class MidiSender {
 public:
  static constexpr std::size_t kMost = 2048;  // events one period may carry
  static constexpr std::size_t kLongest = 16;  // bytes of one event

  ~MidiSender() { close(); }
  void close() {
    if (client_ != nullptr) jackClientClose(client_);
    client_ = nullptr;
  }
  bool open(const std::string& name) {
    client_ = jackClientOpen(name.c_str());
    if (client_ == nullptr) return false;
    out_ = jack_port_register(client_, "midi-out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    return out_ != nullptr && jackClientSetProcess(client_, &MidiSender::process, this) == 0 &&
           jackClientActivate(client_) == 0;
  }
  bool connect(const std::string& to) {
    return jack_connect(client_, (std::string(jack_get_client_name(client_)) + ":midi-out").c_str(), to.c_str()) == 0;
  }
  // Plays `events` (in rising offsets) in one period and returns the
  // frame that period began at once it has run; 0 when it did not come.
  jack_nframes_t send(const std::vector<TimedMidi>& events) {
    const std::size_t count = std::min(events.size(), kMost);
    for (std::size_t i = 0; i < count; ++i) {
      Slot& slot = slots_[i];
      slot.offset = events[i].offset;
      slot.size = std::min(events[i].bytes.size(), kLongest);
      std::copy_n(events[i].bytes.begin(), slot.size, slot.bytes);
    }
    count_.store(count);
    sentAt_.store(0);
    pending_.store(true);
    if (!eventually([&] { return !pending_.load(); }, 10000)) return 0;
    return sentAt_.load();
  }

 private:
  struct Slot {
    jack_nframes_t offset = 0;
    std::size_t size = 0;
    unsigned char bytes[kLongest] = {};
  };
  // Real-time.
  static int process(jack_nframes_t n, void* self) {
    auto* s = static_cast<MidiSender*>(self);
    void* buffer = jack_port_get_buffer(s->out_, n);
    jack_midi_clear_buffer(buffer);
    if (!s->pending_.load()) return 0;
    const std::size_t count = s->count_.load();
    for (std::size_t i = 0; i < count; ++i) {
      const Slot& slot = s->slots_[i];
      if (slot.offset < n) jack_midi_event_write(buffer, slot.offset, slot.bytes, slot.size);
    }
    s->sentAt_.store(jack_last_frame_time(s->client_));
    s->pending_.store(false);
    return 0;
  }
  jack_client_t* client_ = nullptr;
  jack_port_t* out_ = nullptr;
  std::vector<Slot> slots_ = std::vector<Slot>(kMost);
  std::atomic<std::size_t> count_{0};
  std::atomic<bool> pending_{false};
  std::atomic<jack_nframes_t> sentAt_{0};
};

// What arrived at one of the recorder's inputs.
struct HeardMidi {
  int input = -1;
  std::uint64_t call = 0;    // the recorder's period it came in, counted from 0
  jack_nframes_t offset = 0; // its frame in that period
  std::uint64_t frame = 0;   // the frames of the recorder's periods before, plus the offset
  std::vector<unsigned char> bytes;
  bool operator==(const HeardMidi&) const = default;
};

class MidiRecorder {
 public:
  static constexpr std::size_t kRoom = 1 << 17;  // events kept in all, unless asked

  explicit MidiRecorder(std::size_t room = kRoom) : events_(room) {}
  ~MidiRecorder() { close(); }
  void close() {
    if (client_ != nullptr) jackClientClose(client_);
    client_ = nullptr;
  }
  bool open(const std::string& name, const std::vector<std::string>& inputs) {
    client_ = jackClientOpen(name.c_str());
    if (client_ == nullptr) return false;
    for (const std::string& input : inputs) {
      jack_port_t* port = jack_port_register(client_, input.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
      if (port == nullptr) return false;
      ins_.push_back(port);
    }
    names_ = inputs;
    return jackClientSetProcess(client_, &MidiRecorder::process, this) == 0 && jackClientActivate(client_) == 0;
  }
  bool connect(const std::string& from, const std::string& input) {
    return jack_connect(client_, from.c_str(), (std::string(jack_get_client_name(client_)) + ":" + input).c_str()) == 0;
  }
  // Until at least `count` events have come in at `input` since `from`.
  bool heard(const std::string& input, std::size_t count, std::size_t from) const {
    const int index = inputIndex(input);
    return eventually([&] {
      std::size_t n = 0;
      for (const HeardMidi& e : since(from)) n += e.input == index ? 1 : 0;
      return n >= count;
    }, 10000);
  }
  // Until the recorder has run `periods` more periods.
  bool heardPeriods(std::uint64_t periods) const {
    const std::uint64_t until = calls_.load() + periods;
    return eventually([&] { return calls_.load() >= until; }, 10000);
  }
  // How many events have arrived so far; what arrived from `from` on.
  std::size_t mark() const { return count_.load(); }
  std::vector<HeardMidi> since(std::size_t from) const {
    std::vector<HeardMidi> heard;
    const std::size_t count = count_.load();
    for (std::size_t i = from; i < count; ++i) {
      const Event& e = events_[i];
      heard.push_back(HeardMidi{e.input, e.call, e.offset, e.frame, std::vector<unsigned char>(e.bytes, e.bytes + e.size)});
    }
    return heard;
  }
  int inputIndex(const std::string& name) const {
    const auto found = std::find(names_.begin(), names_.end(), name);
    return found == names_.end() ? -1 : static_cast<int>(found - names_.begin());
  }
  // Events that did not fit into the room kept.
  std::size_t dropped() const { return dropped_.load(); }

 private:
  struct Event {
    int input = -1;
    std::uint64_t call = 0;
    jack_nframes_t offset = 0;
    std::uint64_t frame = 0;
    std::size_t size = 0;
    unsigned char bytes[16] = {};
  };
  // Real-time.
  static int process(jack_nframes_t n, void* self) {
    auto* r = static_cast<MidiRecorder*>(self);
    const std::uint64_t call = r->calls_.load(std::memory_order_relaxed);
    std::size_t count = r->count_.load(std::memory_order_relaxed);
    for (std::size_t input = 0; input < r->ins_.size(); ++input) {
      void* buffer = jack_port_get_buffer(r->ins_[input], n);
      const std::uint32_t events = jack_midi_get_event_count(buffer);
      for (std::uint32_t i = 0; i < events; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0) continue;
        if (count >= r->events_.size()) {
          r->dropped_.fetch_add(1);
          continue;
        }
        Event& e = r->events_[count++];
        e.input = static_cast<int>(input);
        e.call = call;
        e.offset = event.time;
        e.frame = r->frames_ + event.time;
        e.size = std::min<std::size_t>(event.size, sizeof e.bytes);
        std::copy_n(event.buffer, e.size, e.bytes);
      }
    }
    r->count_.store(count, std::memory_order_release);
    r->frames_ += n;
    r->calls_.store(call + 1, std::memory_order_release);
    return 0;
  }
  jack_client_t* client_ = nullptr;
  std::vector<jack_port_t*> ins_;
  std::vector<std::string> names_;
  std::vector<Event> events_;
  std::atomic<std::size_t> count_{0};
  std::atomic<std::size_t> dropped_{0};
  std::atomic<std::uint64_t> calls_{0};
  std::uint64_t frames_ = 0;  // the real-time thread's
};

}  // namespace kelvo::test
