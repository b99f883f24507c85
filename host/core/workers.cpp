/*
 * Runs work on detached threads and keeps a count of them under one mutex, so teardown can close
 * the gate and sleep until the count is zero. Launchers bypass both gate and count.
 */
#include "host/core/workers.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "host/audio/chain.h"
#include "host/audio/chain_slots.h"
#include "host/core/gdk_lock.h"
#include "host/core/spawn.h"
#include "host/storage/board_files.h"

namespace {

std::mutex workersLock;
std::condition_variable workersEnded;
int runningWorkers = 0;
bool acceptingWorkers = true;

bool enterWorker() {
  std::lock_guard<std::mutex> guard(workersLock);
  if (!acceptingWorkers) return false;
  ++runningWorkers;
  return true;
}

void leaveWorker() {
  std::lock_guard<std::mutex> guard(workersLock);
  --runningWorkers;
  workersEnded.notify_all();
}

template <typename Work>
bool startCounted(Work work) {
  // Counted in the caller, before the thread exists: counted inside it, a teardown wait could see
  // zero and return too early.
  if (!enterWorker()) return false;
  std::thread([work = std::move(work)]() mutable {
    work();
    leaveWorker();
  }).detach();
  return true;
}

void emptySlot(int slot) {
  if (Chain* chain = masterChain; chain != nullptr) chainLoadPedal(chain, nullptr, slot);
}

}  // namespace

void threadUnloadEffect(int slot) { emptySlot(slot); }

void threadUnloadEffectAndSave(int slot) {
  emptySlot(slot);
  // Taken after the slot is emptied, so the lock covers just the save.
  GdkLock gdk;
  saveBoardInGlobalXML(slot);
}

void threadLauncher(std::vector<std::string> argv) {
  if (argv.empty()) return;
  const int status = kelvo::runProgram(argv[0], argv, true);
  // Exit status 1 gives wait status 256, not -1, so a program that ran and failed prints nothing
  // here.
  if (status == -1) std::printf("Cannot run %s\n", argv[0].c_str());
}

bool uiStartWorker(void (*work)(int), int slot) {
  return startCounted([work, slot] { work(slot); });
}

bool uiStartWorkerTask(std::function<void()> work) { return startCounted(std::move(work)); }

// Outside programs may run for long and never touch the chain: teardown
// does not wait for them.
bool uiStartLauncher(std::vector<std::string> argv) {
  std::thread(threadLauncher, std::move(argv)).detach();
  return true;
}

void uiWaitForWorkers() {
  std::unique_lock<std::mutex> guard(workersLock);
  // Must not run on a counted worker, which would wait for itself. The wait releases the mutex
  // while asleep, letting leaveWorker count down.
  acceptingWorkers = false;
  workersEnded.wait(guard, [] { return runningWorkers == 0; });
}
