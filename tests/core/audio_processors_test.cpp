// The processors of the audio graph: the setting's notation, the default
// and the fallbacks, and what pinning does to this process's threads.
#include "host/core/audio_processors.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "tests/support/proc_threads.h"

namespace {

TEST(AudioProcessors, ReadsTheKernelsListNotation) {
  const struct {
    const char* text;
    std::optional<ProcessorList> list;
  } cases[] = {
      {"3", ProcessorList{3}},          {"2-3", ProcessorList{2, 3}},  {"0,2,5-6", ProcessorList{0, 2, 5, 6}},
      {" 1 , 3 ", ProcessorList{1, 3}}, {"3,1,3", ProcessorList{1, 3}}, {"none", ProcessorList{}},
      {"", std::nullopt},               {"x", std::nullopt},            {"3-1", std::nullopt},
      {"1,", std::nullopt},             {"-1", std::nullopt},           {"99999", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseProcessorList(c.text), c.list);
    if (c.list) {
      EXPECT_EQ(parseProcessorList(formatProcessorList(*c.list)), c.list);
    }
  }
  EXPECT_EQ(formatProcessorList({0, 2, 3, 4, 7}), "0,2-4,7");
  EXPECT_EQ(formatProcessorList({}), "none");
}

TEST(AudioProcessors, SettingOrTheLastProcessorOrNothingOnOne) {
  const ProcessorList four = {0, 1, 2, 3};
  const struct {
    std::optional<std::string> setting;
    ProcessorList available;
    ProcessorList expected;
    bool line;  // a fallback line on standard output
  } cases[] = {
      {std::nullopt, four, {3}, false},           // an older file without the setting
      {"1-2", four, {1, 2}, false},
      {"0-3", four, {0, 1, 2, 3}, false},          // every processor: nothing else to move
      {"none", four, {}, false},                   // pinning off
      {"4", four, {3}, true},                      // no such processor
      {"2,9", four, {3}, true},
      {"many", four, {3}, true},
      {std::nullopt, {0, 1}, {1}, false},
      {std::nullopt, {4, 5, 9}, {9}, false},       // the last one this process may use
      {std::nullopt, {0}, {}, false},              // one processor: no pinning
      {"0", {0}, {}, false},
      {"7", {0}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting.value_or("(absent)") + " of " + formatProcessorList(c.available));
    testing::internal::CaptureStdout();
    EXPECT_EQ(resolveAudioProcessors(c.setting, c.available), c.expected);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("are not processors of this machine") != std::string::npos, c.line) << out;
  }
}

TEST(AudioProcessors, NothingIsPinnedUntilConfigured) {
  EXPECT_TRUE(audioProcessors().empty());
  EXPECT_TRUE(otherProcessors().empty());
  const std::string before = kelvo::test::threadInfo(getpid(), gettid()).processors;
  moveHostThreadsOffAudioProcessors();
  { AudioSpawnAffinity spawning; }
  EXPECT_EQ(kelvo::test::threadInfo(getpid(), gettid()).processors, before);
}

// The threads that run now, and those they start later, go to the other
// processors; a spawn scope puts the caller on the audio set and back.
TEST(AudioProcessors, HostThreadsMoveOffAndSpawnScopeComesBack) {
  const ProcessorList available = availableProcessors();
  if (available.size() < 2) GTEST_SKIP() << "needs two processors";
  std::atomic<bool> stop{false};
  std::thread earlier([&] {
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  configureAudioProcessors(std::nullopt);
  const ProcessorList audio = audioProcessors();
  ASSERT_EQ(audio, ProcessorList{available.back()});
  const std::string others = formatProcessorList(otherProcessors());
  moveHostThreadsOffAudioProcessors();

  std::string later;
  std::thread started([&] { later = kelvo::test::threadInfo(getpid(), gettid()).processors; });
  started.join();
  EXPECT_EQ(later, others);
  for (const auto& thread : kelvo::test::threadsOf(getpid())) EXPECT_EQ(thread.processors, others) << thread.tid;
  {
    AudioSpawnAffinity spawning;
    EXPECT_EQ(kelvo::test::threadInfo(getpid(), gettid()).processors, formatProcessorList(audio));
  }
  EXPECT_EQ(kelvo::test::threadInfo(getpid(), gettid()).processors, others);
  audioThreadInit(nullptr);  // not a process thread: stays
  EXPECT_EQ(kelvo::test::threadInfo(getpid(), gettid()).processors, others);
  releaseThisThreadToAllProcessors();  // as before a hand-over
  EXPECT_EQ(kelvo::test::threadInfo(getpid(), gettid()).processors, formatProcessorList(available));
  stop = true;
  earlier.join();
}

// A process allowed on one processor only pins nothing, whatever is set.
TEST(AudioProcessors, OneProcessorMeansNoPinning) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);  // before the first look at the processors
  configureAudioProcessors(std::string("0-1"));
  EXPECT_EQ(availableProcessors().size(), 1u);
  EXPECT_TRUE(audioProcessors().empty());
  EXPECT_TRUE(otherProcessors().empty());
}

}  // namespace
