// The looper's worker thread: what the JACK thread hands on (the first
// take's growth, learned presses, layers to normalise) and the slow work
// the handlers give it (loop tracks, previews, saves), none of which may
// wait on the toolkit.
#include <cerrno>
#include <condition_variable>

#include "extras/looper/looper.h"

namespace kelvo::looper {

// Runs queued jobs one at a time on a single thread that sleeps on a semaphore. Each wake-up first
// serves the real-time hand-offs, then empties the queue, so one pass may use up several posts and
// later wake-ups find nothing to do.
Worker::Worker() { sem_init(&wake_, 0, 0); }

Worker::~Worker() {
  // The thread must be gone before the semaphore it waits on is destroyed.
  stop();
  sem_destroy(&wake_);
}

void Worker::start(std::function<void()> serveRealTime) {
  serveRealTime_ = std::move(serveRealTime);
  // Set before the thread starts, or loop() could see false and end at once.
  running_ = true;
  thread_ = std::thread([this] { loop(); });
}

void Worker::stop() {
  if (!running_.exchange(false)) return;
  // Wakes a sleeping thread so that it sees running_ is false; without this the join would wait
  // for ever.
  sem_post(&wake_);
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> guard(jobsMutex_);
  jobs_.clear();
}

void Worker::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> guard(jobsMutex_);
    jobs_.push_back(std::move(job));
  }
  sem_post(&wake_);
}

void Worker::drain() {
  // On the worker's own thread the wait would block the very job it waits for. Callers must not
  // hold `control`, since queued saves and previews lock it.
  if (!running_.load() || std::this_thread::get_id() == thread_.get_id()) return;
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  post([&] {
    std::lock_guard<std::mutex> guard(mutex);
    finished = true;
    done.notify_one();
  });
  std::unique_lock<std::mutex> lock(mutex);
  done.wait(lock, [&] { return finished || !running_.load(); });
}

void Worker::loop() {
  while (running_.load()) {
    // A signal can interrupt the wait; only a real post counts.
    while (sem_wait(&wake_) != 0 && errno == EINTR) {
    }
    if (!running_.load()) break;
    serveRealTime_();
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard<std::mutex> guard(jobsMutex_);
        if (jobs_.empty()) break;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Run without jobsMutex_, so a job may post another and post() is not held up by slow work.
      job();
    }
  }
}

void serveRealTimeHandOffs(Shared& sh) {
  std::lock_guard<std::mutex> guard(sh.control);
  for (auto& entry : sh.instance)
    if (Looper* lp = entry.load(std::memory_order_acquire)) growIfWanted(*lp);
  sh.presses.drain([&sh](const LearnedPress& event) {
    // The number indexes the instance array, so one out of range is dropped; an empty place is
    // skipped below.
    if (event.instance >= kMaxInstances) return;
    if (Looper* lp = sh.instance[event.instance].load(std::memory_order_acquire))
      switchControl(*lp, event.param, event.press != 0);
  });
  for (auto& entry : sh.instance)
    if (Looper* lp = entry.load(std::memory_order_acquire)) normaliseIfWanted(*lp);
}

}  // namespace kelvo::looper
