/*
 * Carries input samples from the JACK thread to a pitch tracker on a thread of its own. feed()
 * writes them to the ring, run() drains it in blocks, and reading() copies the latest result under
 * a mutex that feed() never takes.
 */
#include "extras/tuner/analysis.h"

#include <chrono>

namespace tuner {

namespace {

constexpr std::size_t kRingSamples = std::size_t{1} << 16;  // 1.4 s at 48 kHz
constexpr std::size_t kBlock = 4096;
constexpr auto kIdleWait = std::chrono::milliseconds(2);

}  // namespace

Analysis::Analysis(double sampleRate) : ring_(kRingSamples), tracker_(sampleRate), block_(kBlock) {}

Analysis::~Analysis() { stop(); }

void Analysis::start() { thread_ = std::thread(&Analysis::run, this); }

void Analysis::stop() {
  running_.store(false);
  if (thread_.joinable()) thread_.join();
}

// Real-time: no allocation, no lock.
void Analysis::feed(const float* samples, std::size_t count, jack_nframes_t frameTime) {
  if (fed_ && frameTime != 0 && frameTime != nextFrameTime_) ring_.markGap();
  fed_ = true;
  // Unsigned, so the sum wraps along with the server's frame counter.
  nextFrameTime_ = frameTime + static_cast<jack_nframes_t>(count);
  ring_.write(samples, count);
}

TunerReading Analysis::reading() const {
  std::lock_guard<std::mutex> guard(readingMutex_);
  return latest_;
}

void Analysis::run() {
  while (running_.load()) {
    if (!analyseWaiting()) std::this_thread::sleep_for(kIdleWait);
  }
}

bool Analysis::analyseWaiting() {
  const std::size_t start = ring_.readPosition();
  const std::size_t n = ring_.read(block_.data(), block_.size());
  if (n == 0) return false;
  const std::size_t gap = ring_.lastGap();
  const bool breaks = gap != handledGap_ && gap >= start && gap < start + n;
  // With start 1000, n 4096 and a gap at 3000, 2000 samples end the old stretch and 2096 begin the
  // new one after the restart.
  const std::size_t before = breaks ? gap - start : n;
  bool analysed = tracker_.push(block_.data(), before);
  if (breaks) {
    handledGap_ = gap;
    tracker_.restart();
    // push() stands first so that || cannot skip it.
    analysed = tracker_.push(block_.data() + before, n - before) || analysed;
  }
  if (analysed) {
    std::lock_guard<std::mutex> guard(readingMutex_);
    latest_ = tracker_.reading();
  }
  return true;
}

}  // namespace tuner
