/*
 * Carries a plug-in's slow work off the audio thread and its answers back. scheduleWork queues a
 * request in one MessageRing and posts a semaphore; the worker thread in run wakes, drains the
 * ring and calls the plug-in's work function, whose answers respond puts in a second ring.
 * deliverResponses then hands these to the plug-in. Call start before work is scheduled; stop ends
 * the thread.
 */
#include "platform/linfxrunner/lv2_worker.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace linfx {

MessageRing::MessageRing(std::size_t capacity) : bytes_(capacity) {}

void MessageRing::copyIn(std::size_t at, const void* data, std::size_t size) {
  const auto* from = static_cast<const unsigned char*>(data);
  // Positions are reduced only here and in copyOut, so data may wrap: with 16 bytes, 4 bytes at
  // position 14 land in 14, 15, 0 and 1.
  for (std::size_t i = 0; i < size; ++i) bytes_[(at + i) % bytes_.size()] = from[i];
}

void MessageRing::copyOut(std::size_t at, void* out, std::size_t size) const {
  auto* to = static_cast<unsigned char*>(out);
  for (std::size_t i = 0; i < size; ++i) to[i] = bytes_[(at + i) % bytes_.size()];
}

bool MessageRing::write(const void* data, std::uint32_t size) {
  // The length prefix counts too: a 5-byte message needs 9 free bytes. A message goes in whole or
  // not at all.
  if (bytes_.size() - used() < sizeof size + size) return false;
  const std::size_t head = head_.load(std::memory_order_relaxed);
  copyIn(head, &size, sizeof size);
  copyIn(head + sizeof size, data, size);
  // Release order publishes the head only after the bytes are in place, so the reader can't see a
  // half-written message.
  head_.store(head + sizeof size + size, std::memory_order_release);
  return true;
}

std::uint32_t MessageRing::read(void* out, std::uint32_t room) {
  if (used() < sizeof(std::uint32_t)) return 0;
  const std::size_t tail = tail_.load(std::memory_order_relaxed);
  std::uint32_t size = 0;
  copyOut(tail, &size, sizeof size);
  const bool fits = size <= room;
  if (fits) copyOut(tail + sizeof size, out, size);
  // The tail moves on even when the message did not fit; it is dropped, and the next read still
  // starts at a length prefix.
  tail_.store(tail + sizeof size + size, std::memory_order_release);
  return fits ? size : 0;
}

Lv2Worker::Lv2Worker() : responseBuffer_(kRingBytes) {
  sem_init(&wake_, 0, 0);
  schedule_.handle = this;
  schedule_.schedule_work = &Lv2Worker::scheduleWork;
  scheduleNow_.handle = this;
  scheduleNow_.schedule_work = &Lv2Worker::scheduleWorkNow;
}

Lv2Worker::~Lv2Worker() {
  // The thread must be joined first, since it waits on the semaphore and writes to the trace.
  stop();
  sem_destroy(&wake_);
  if (trace_ >= 0) close(trace_);
}

void Lv2Worker::traceTo(const char* path, const std::atomic<std::uint64_t>* audioThread) {
  audioThread_ = audioThread;
  if (path != nullptr && path[0] != '\0') trace_ = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

void Lv2Worker::start(const LV2_Worker_Interface* iface, LV2_Handle handle) {
  iface_ = iface;
  handle_ = handle;
  if (iface_ == nullptr || iface_->work == nullptr || running_.load()) return;
  // Set before the thread exists, because run tests it at once and would otherwise return.
  running_.store(true);
  thread_ = std::thread([this] { run(); });
}

void Lv2Worker::stop() {
  if (!running_.exchange(false)) return;
  // Wakes a thread asleep in sem_wait; without it the join could block forever.
  sem_post(&wake_);
  thread_.join();
}

// Real-time: the plug-in's run hands work over.
LV2_Worker_Status Lv2Worker::scheduleWork(LV2_Worker_Schedule_Handle self, uint32_t size, const void* data) {
  auto* worker = static_cast<Lv2Worker*>(self);
  if (!worker->running_.load(std::memory_order_relaxed)) return LV2_WORKER_ERR_UNKNOWN;
  if (!worker->requests_.write(data, size)) return LV2_WORKER_ERR_NO_SPACE;
  sem_post(&worker->wake_);
  return LV2_WORKER_SUCCESS;
}

// Runs the work on the caller's thread before returning; answers still wait in the ring for
// deliverResponses.
LV2_Worker_Status Lv2Worker::scheduleWorkNow(LV2_Worker_Schedule_Handle self, uint32_t size, const void* data) {
  auto* worker = static_cast<Lv2Worker*>(self);
  if (worker->iface_ == nullptr || worker->iface_->work == nullptr) return LV2_WORKER_ERR_UNKNOWN;
  worker->doWork(size, data);
  return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status Lv2Worker::respond(LV2_Worker_Respond_Handle self, uint32_t size, const void* data) {
  auto* worker = static_cast<Lv2Worker*>(self);
  // A lock apart from workLock_, which doWork already holds while the plug-in calls back here.
  std::lock_guard<std::mutex> guard(worker->respondLock_);
  return worker->responses_.write(data, size) ? LV2_WORKER_SUCCESS : LV2_WORKER_ERR_NO_SPACE;
}

void Lv2Worker::doWork(uint32_t size, const void* data) {
  std::lock_guard<std::mutex> guard(workLock_);
  iface_->work(handle_, &Lv2Worker::respond, this, size, data);
  if (trace_ >= 0) {
    const std::uint64_t audio = audioThread_ != nullptr ? audioThread_->load() : 0;
    std::string line = "work " + std::to_string(gettid()) + " " + std::to_string(audio) + "\n";
    (void)!::write(trace_, line.data(), line.size());
  }
}

void Lv2Worker::run() {
  pthread_setname_np(pthread_self(), "lv2-worker");
  std::vector<unsigned char> message(kRingBytes);
  while (running_.load()) {
    // A signal can interrupt the wait, so it is retried.
    while (sem_wait(&wake_) != 0 && errno == EINTR) {
    }
    // One wake may drain several requests; the posts left over then find the ring empty.
    for (;;) {
      const std::uint32_t size = requests_.read(message.data(), static_cast<std::uint32_t>(message.size()));
      if (size == 0) break;
      doWork(size, message.data());
    }
  }
}

// Real-time.
void Lv2Worker::deliverResponses() {
  if (iface_ == nullptr) return;
  if (iface_->work_response != nullptr) {
    for (;;) {
      const std::uint32_t size =
          responses_.read(responseBuffer_.data(), static_cast<std::uint32_t>(responseBuffer_.size()));
      if (size == 0) break;
      iface_->work_response(handle_, size, responseBuffer_.data());
    }
  }
  if (iface_->end_run != nullptr) iface_->end_run(handle_);
}

}  // namespace linfx
