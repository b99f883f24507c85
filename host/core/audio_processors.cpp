/*
 * Chooses the processors reserved for audio and applies the choice to threads of this process and
 * of others. configureAudioProcessors checks the setting against the available processors and
 * stores the result under a mutex; the functions that pin or move threads work from a copy. Until
 * it has run the stored list is empty, and an empty list means no separation, so they leave
 * affinities alone. Parsed lists are sorted and free of duplicates, which the lookups and the
 * range formatting rely on.
 */
#include "host/core/audio_processors.h"

#include <dirent.h>
#include <jack/thread.h>
#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace {

constexpr const char* kOnlinePath = "/sys/devices/system/cpu/online";

std::mutex inForceMutex;
ProcessorList inForce;  // guarded by inForceMutex

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A decimal processor number below CPU_SETSIZE; -1 otherwise.
int processorNumber(const std::string& text) {
  // Five digits at most keep the number within atoi's range.
  if (text.empty() || text.size() > 5) return -1;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
  const int n = std::atoi(text.c_str());
  return n < CPU_SETSIZE ? n : -1;
}

cpu_set_t toSet(const ProcessorList& processors) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int p : processors) CPU_SET(p, &set);
  return set;
}

ProcessorList onlineProcessors() {
  std::ifstream in(kOnlinePath);
  std::string line;
  // The kernel writes this file in the form the parser reads, such as "0-3,6". The fallback below
  // has only a count, so it numbers the processors from 0 without gaps.
  if (in && std::getline(in, line))
    if (std::optional<ProcessorList> online = parseProcessorList(line)) return *online;
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  ProcessorList all;
  for (int p = 0; p < count && p < CPU_SETSIZE; ++p) all.push_back(p);
  return all;
}

// The binary search needs the list in ascending order.
bool contains(const ProcessorList& list, int p) { return std::binary_search(list.begin(), list.end(), p); }

// Takes a process number or "self". A listed thread can end before the caller uses its number, so
// calls on it may fail.
std::vector<pid_t> threadsOf(const std::string& process) {
  std::vector<pid_t> threads;
  DIR* tasks = opendir(("/proc/" + process + "/task").c_str());
  if (tasks == nullptr) return threads;
  while (dirent* entry = readdir(tasks)) {
    const int tid = std::atoi(entry->d_name);  // 0 for "." and ".."
    if (tid > 0) threads.push_back(tid);
  }
  closedir(tasks);
  return threads;
}

}  // namespace

// "0-2,5" becomes 0, 1, 2, 5. "none" is a valid answer, the empty list, while nullopt means the
// text could not be read.
std::optional<ProcessorList> parseProcessorList(const std::string& text) {
  const std::string list = trimmed(text);
  if (list == "none") return ProcessorList{};
  if (list.empty()) return std::nullopt;
  ProcessorList processors;
  std::size_t start = 0;
  // The <= gives a trailing comma its empty last range: for "1,", start reaches 2, the size, and
  // the empty text is refused.
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find(',', start), list.size());
    const std::string range = trimmed(list.substr(start, end - start));
    const std::size_t dash = range.find('-');
    const int first = processorNumber(range.substr(0, dash));
    const int last = dash == std::string::npos ? first : processorNumber(range.substr(dash + 1));
    // Also refuses an open range such as "2-", whose last is -1, and a backward one such as "3-1".
    if (first < 0 || last < first) return std::nullopt;
    for (int p = first; p <= last; ++p) processors.push_back(p);
    start = end + 1;
  }
  std::sort(processors.begin(), processors.end());
  processors.erase(std::unique(processors.begin(), processors.end()), processors.end());
  return processors;
}

std::string formatProcessorList(const ProcessorList& processors) {
  if (processors.empty()) return "none";
  std::string text;
  // Each turn writes one run, from i to j. For 0, 1, 2, 5 the first run ends at index 2 and gives
  // "0-2", the next starts at index 3, and the text is "0-2,5".
  for (std::size_t i = 0; i < processors.size();) {
    std::size_t j = i;
    while (j + 1 < processors.size() && processors[j + 1] == processors[j] + 1) ++j;
    if (!text.empty()) text += ",";
    text += std::to_string(processors[i]);
    if (j > i) text += "-" + std::to_string(processors[j]);
    i = j + 1;
  }
  return text;
}

ProcessorList defaultAudioProcessors(const ProcessorList& available) {
  // With a single processor there is nothing to set apart. Otherwise the highest one is taken: 0
  // to 3 gives 3.
  if (available.size() < 2) return {};
  return {available.back()};
}

ProcessorList resolveAudioProcessors(const std::optional<std::string>& setting, const ProcessorList& available) {
  const ProcessorList fallback = defaultAudioProcessors(available);
  if (available.size() < 2 || !setting) return fallback;
  const std::optional<ProcessorList> wanted = parseProcessorList(*setting);
  // An empty list passes all_of, so "none" is accepted and turns the separation off. One
  // unavailable processor rejects the whole setting.
  const bool usable =
      wanted && std::all_of(wanted->begin(), wanted->end(), [&](int p) { return contains(available, p); });
  if (!usable) {
    std::printf("Audio processors \"%s\" are not processors of this machine (%s); using %s\n", setting->c_str(),
                formatProcessorList(available).c_str(), formatProcessorList(fallback).c_str());
    std::fflush(stdout);
    return fallback;
  }
  return *wanted;
}

ProcessorList availableProcessors() {
  // Worked out once, from the affinity of the first calling thread. That call has to come before
  // the thread is narrowed, or the narrowed set would stand for the whole run.
  static const ProcessorList available = [] {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return onlineProcessors();
    ProcessorList both;
    for (int p : onlineProcessors())
      if (CPU_ISSET(p, &allowed)) both.push_back(p);
    return both;
  }();
  return available;
}

void configureAudioProcessors(const std::optional<std::string>& setting) {
  ProcessorList resolved = resolveAudioProcessors(setting, availableProcessors());
  std::lock_guard<std::mutex> guard(inForceMutex);
  inForce = std::move(resolved);
}

ProcessorList audioProcessors() {
  std::lock_guard<std::mutex> guard(inForceMutex);
  return inForce;
}

ProcessorList otherProcessors() {
  const ProcessorList audio = audioProcessors();
  // The result is empty in two cases: no audio processors are set, or they take up all the
  // available ones.
  if (audio.empty()) return {};
  ProcessorList others;
  for (int p : availableProcessors())
    if (!contains(audio, p)) others.push_back(p);
  return others;
}

void moveHostThreadsOffAudioProcessors() {
  const ProcessorList others = otherProcessors();
  if (others.empty()) return;
  const cpu_set_t audio = toSet(audioProcessors());
  const cpu_set_t target = toSet(others);
  // A few passes at most: only threads started during a pass can need one.
  for (int pass = 0, moved = 1; moved != 0 && pass < 8; ++pass) {
    moved = 0;
    for (pid_t tid : threadsOf("self")) {
      cpu_set_t current;
      if (sched_getaffinity(tid, sizeof current, &current) != 0) continue;  // it has ended
      // A thread on exactly the audio set is left there as an audio thread. One already on the
      // target set is skipped, so a pass that finds nothing to move ends the loop.
      if (CPU_EQUAL(&current, &target) || CPU_EQUAL(&current, &audio)) continue;
      if (sched_setaffinity(tid, sizeof target, &target) == 0) moved = 1;
    }
  }
}

void releaseThisThreadToAllProcessors() {
  const cpu_set_t all = toSet(availableProcessors());
  sched_setaffinity(0, sizeof all, &all);
}

void audioThreadInit(void* client) {
  const ProcessorList audio = audioProcessors();
  if (audio.empty()) return;
  int policy = SCHED_OTHER;
  sched_param priority{};
  pthread_getschedparam(pthread_self(), &policy, &priority);
  // The second test finds the client's process thread when JACK runs without real-time scheduling.
  // Other threads keep their affinity.
  const bool processThread =
      policy == SCHED_FIFO || policy == SCHED_RR ||
      (client != nullptr && pthread_equal(pthread_self(), jack_client_thread_id(static_cast<jack_client_t*>(client))));
  if (!processThread) return;
  const cpu_set_t set = toSet(audio);
  sched_setaffinity(0, sizeof set, &set);
}

void pinProcessAudioThreads(pid_t pid) {
  const ProcessorList audio = audioProcessors();
  if (audio.empty() || pid <= 0) return;
  const cpu_set_t set = toSet(audio);
  const std::vector<pid_t> threads = threadsOf(std::to_string(pid));
  std::vector<pid_t> realTime;
  for (pid_t tid : threads) {
    // Linux may report the reset-on-fork flag together with the policy, which would spoil the
    // comparison. A failed call stays negative and matches neither policy.
    const int policy = sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK;
    if (policy == SCHED_FIFO || policy == SCHED_RR) realTime.push_back(tid);
  }
  // Without any real-time thread there is no telling which ones carry audio, so the whole process
  // is pinned.
  for (pid_t tid : realTime.empty() ? threads : realTime) sched_setaffinity(tid, sizeof set, &set);
}

void pinJackClientThread(jack_client_t* client) {
  const ProcessorList audio = audioProcessors();
  if (audio.empty() || client == nullptr) return;
  const cpu_set_t set = toSet(audio);
  pthread_setaffinity_np(jack_client_thread_id(client), sizeof set, &set);
}

// Narrows the calling thread for the object's lifetime, because threads and processes it starts
// inherit its affinity. The object must be destroyed on the same thread, since the destructor
// restores whichever thread runs it.
AudioSpawnAffinity::AudioSpawnAffinity() {
  const ProcessorList audio = audioProcessors();
  if (audio.empty() || pthread_getaffinity_np(pthread_self(), sizeof previous_, &previous_) != 0) return;
  const cpu_set_t set = toSet(audio);
  changed_ = pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

AudioSpawnAffinity::~AudioSpawnAffinity() {
  if (changed_) pthread_setaffinity_np(pthread_self(), sizeof previous_, &previous_);
}
