// The LV2 worker extension: work the plug-in schedules from its run goes
// through a lock-free ring to a thread of the client (never the JACK
// thread), and the answers come back through another ring, handed to the
// plug-in right after its next run.
#pragma once

#include <lv2/worker/worker.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace linfx {

// One writer, one reader; each message is a size and that many bytes.
class MessageRing {
 public:
  explicit MessageRing(std::size_t capacity);
  // False, and nothing written, when the message does not fit.
  bool write(const void* data, std::uint32_t size);
  // The next message into `out` (at most `room` bytes); its size, 0 when
  // there is none or it does not fit (it is then dropped).
  std::uint32_t read(void* out, std::uint32_t room);

 private:
  std::size_t used() const { return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire); }
  void copyIn(std::size_t at, const void* data, std::size_t size);
  void copyOut(std::size_t at, void* out, std::size_t size) const;

  std::vector<unsigned char> bytes_;
  std::atomic<std::size_t> head_{0}, tail_{0};  // count written, count read
};

class Lv2Worker {
 public:
  Lv2Worker();
  ~Lv2Worker();  // stops the thread
  Lv2Worker(const Lv2Worker&) = delete;
  Lv2Worker& operator=(const Lv2Worker&) = delete;

  // Starts the thread for the plug-in's worker interface.
  void start(const LV2_Worker_Interface* iface, LV2_Handle handle);
  void stop();

  // The feature the plug-in schedules with from its run (real-time).
  LV2_Worker_Schedule* schedule() { return &schedule_; }
  // The same for calls made outside the audio thread (state restore): the
  // work is done at once on the caller's thread.
  LV2_Worker_Schedule* scheduleNow() { return &scheduleNow_; }

  // Real-time, after the plug-in's run: the answers, then end of run.
  void deliverResponses();

  // With KELVO_WORKER_TRACE naming a file, each piece of work appends
  // "work <thread id> <audio thread id>" to it, the audio thread being the
  // one `audioThread` holds when the work is done (0 before its first run).
  void traceTo(const char* path, const std::atomic<std::uint64_t>* audioThread);

 private:
  static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle self, uint32_t size, const void* data);
  static LV2_Worker_Status scheduleWorkNow(LV2_Worker_Schedule_Handle self, uint32_t size, const void* data);
  static LV2_Worker_Status respond(LV2_Worker_Respond_Handle self, uint32_t size, const void* data);
  void run();
  void doWork(uint32_t size, const void* data);

  static constexpr std::size_t kRingBytes = 1 << 16;

  const LV2_Worker_Interface* iface_ = nullptr;
  LV2_Handle handle_ = nullptr;
  LV2_Worker_Schedule schedule_{};
  LV2_Worker_Schedule scheduleNow_{};
  MessageRing requests_{kRingBytes};
  MessageRing responses_{kRingBytes};
  std::mutex respondLock_;    // the worker thread and a restore may both answer
  std::mutex workLock_;       // work() is never called twice at once
  sem_t wake_;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::vector<unsigned char> responseBuffer_;  // the audio thread's
  int trace_ = -1;
  const std::atomic<std::uint64_t>* audioThread_ = nullptr;
};

}  // namespace linfx
