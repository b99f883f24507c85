// The extras' audio layer with real files made by the test, pulled by a
// JACK client on a private server at 128 frames as a module pulls it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/audio/jack_clients.h"
#include "platform/audio_layer/audio_layer.h"
#include "tests/support/audio_files.h"
#include "tests/support/jack_server.h"
#include "tests/support/temp_home.h"
#include "tests/support/bounds.h"

namespace kelvo::test {
namespace {

namespace al = kelvo::audio_layer;
using std::chrono::milliseconds;

// Compares captured samples and end positions with what the test's own files contain. A file
// becomes a stream in a mixer, the JACK callback of PullClient pulls that mixer into a capture
// buffer, and the test thread polls atomics until enough frames or ends have arrived. End handlers
// note the mixer's position, which lets the tests check endings to the frame. The fixture starts
// the server, the layer and the client in that order, and stops pulling before it frees any mixer.
// Compressed files are read directly from a mixer, and the user-count test needs no server.
constexpr int kRate = 48000;
// Twelve seconds bounds what one play() can record. Once a whole period no longer fits, the
// callback stops pulling, so a wait for more frames than this runs into its timeout.
constexpr std::size_t kCaptureFrames = 12 * kRate;

bool eventually(const std::function<bool()>& condition, int timeoutMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + bound(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return condition();
}

// Where end handlers leave the mixer's position, in mixing time.
struct Ends {
  al::Handle mixer = al::kNone;
  std::atomic<int> count{0};
  // Room for eight ends; later ones are counted but their positions are dropped, so the real-time
  // handler needs no allocation.
  std::array<std::atomic<std::int64_t>, 8> at{};
  std::atomic<bool> restart{false};  // seek the stream back to 0 from the handler
};
// Real-time.
void recordEnd(al::Handle stream, void* user) {
  auto* ends = static_cast<Ends*>(user);
  const int n = ends->count.load();
  // The position is stored before the count rises, so a test that has seen count 1 can read at[0]
  // without a further wait.
  if (n < static_cast<int>(ends->at.size())) ends->at[static_cast<std::size_t>(n)] = al::mixerPosition(ends->mixer);
  ends->count.store(n + 1);
  if (ends->restart.load()) al::streamSeek(stream, 0);
}

// A JACK client that pulls one mixer a period at a time into a capture
// buffer made beforehand, and times its pulls.
class PullClient {
 public:
  // Two floats for each stereo frame, allocated and zeroed here so that the callback just writes
  // into existing memory.
  PullClient() : capture_(kCaptureFrames * 2, 0.0f) {}
  ~PullClient() {
    if (client_ != nullptr) jackClientClose(client_);
  }
  bool open() {
    // The process callback is installed before activation, since JACK does not accept a new one on
    // an active client. JackNoStartServer makes opening fail instead of launching a server.
    client_ = jackClientOpen("puller", JackNoStartServer);
    return client_ != nullptr && jackClientSetProcess(client_, &PullClient::process, this) == 0 &&
           jackClientActivate(client_) == 0;
  }
  jack_nframes_t period() const { return jack_get_buffer_size(client_); }
  // Pulls `mixer` from the next period on, from frame 0 of the capture.
  void play(al::Handle mixer) {
    // Switching mixers is a handshake. The callback raises inProcess_ before it reads mixer_, and
    // this side clears mixer_ before it reads inProcess_, so once the count is 0 no callback still
    // uses the old mixer. Without the wait, a late callback could store its old fill level over
    // the reset below. The captured samples are not cleared, so just those below filled() belong
    // to the current run.
    mixer_.store(al::kNone);
    while (inProcess_.load() != 0) std::this_thread::yield();
    filled_.store(0);
    maxProcessNs_.store(0);
    // Published last: the callback may start on the new mixer as soon as this is stored, and must
    // find the counters already reset.
    mixer_.store(mixer);
  }
  // On return no callback is inside the previous mixer any more, so the caller may free it. The
  // fill level is 0 from here on.
  void stop() { play(al::kNone); }
  std::size_t filled() const { return filled_.load(); }
  bool waitFilled(std::size_t frames, int timeoutMs = 15000) const {
    return eventually([&] { return filled() >= frames; }, timeoutMs);
  }
  const float* frames() const { return capture_.data(); }
  float left(std::size_t i) const { return capture_[2 * i]; }
  float right(std::size_t i) const { return capture_[2 * i + 1]; }
  std::uint64_t maxProcessNs() const { return maxProcessNs_.load(); }

 private:
  // Real-time.
  static int process(jack_nframes_t n, void* self) {
    auto* p = static_cast<PullClient*>(self);
    p->inProcess_.fetch_add(1);
    const al::Handle mixer = p->mixer_.load();
    const std::size_t at = p->filled_.load();
    // The period must fit as a whole. For example, with 128 frames to a period, a capture filled
    // to 575900 of its 576000 frames would not be pulled into again.
    if (mixer != al::kNone && at + n <= kCaptureFrames) {
      timespec start{}, end{};
      clock_gettime(CLOCK_MONOTONIC, &start);
      al::mixerPull(mixer, p->capture_.data() + at * 2, n);
      clock_gettime(CLOCK_MONOTONIC, &end);
      const auto ns = static_cast<std::uint64_t>((end.tv_sec - start.tv_sec) * 1000000000LL + end.tv_nsec - start.tv_nsec);
      // A plain load and store is enough for the maximum, because play() resets it while the
      // callback is idle and nothing else writes it.
      if (ns > p->maxProcessNs_.load()) p->maxProcessNs_.store(ns);
      // Raised after the samples are written, so a reader that stays below filled() sees finished
      // frames.
      p->filled_.store(at + n);
    }
    p->inProcess_.fetch_sub(1);
    return 0;
  }

  jack_client_t* client_ = nullptr;
  std::vector<float> capture_;
  std::atomic<al::Handle> mixer_{al::kNone};
  std::atomic<std::size_t> filled_{0};
  std::atomic<int> inProcess_{0};
  std::atomic<std::uint64_t> maxProcessNs_{0};
};

class AudioLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start(kRate, 128));
    // The environment must name the private server before the client opens, or the client would
    // look for the default server of the machine.
    setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    ASSERT_TRUE(al::acquire(&users));
    ASSERT_TRUE(puller.open());
    // The pause test allows two periods of slack as 256 frames, which rests on this size.
    ASSERT_EQ(puller.period(), 128u);
  }
  void TearDown() override {
    // Pulling has to end before the mixers go, and the mixers are freed while the layer still has
    // its user; release may stop the layer.
    puller.stop();
    for (al::Handle m : mixers) al::mixerFree(m);
    al::release(&users);
  }
  std::string file(const std::string& name) const { return home.path(name); }
  al::Handle newMixer() {
    const al::Handle m = al::mixerCreate(kRate);
    // Remembered so that TearDown frees the mixer even when an assertion leaves the test early.
    mixers.push_back(m);
    return m;
  }
  // A stream in a new mixer, in the mix from its first pull.
  al::Handle playing(const std::string& path, Ends& ends, al::Handle* mixerOut = nullptr) {
    const al::Handle m = newMixer();
    al::Error error = al::Error::kNone;
    const al::Handle s = al::streamCreate(m, path.c_str(), &error);
    EXPECT_NE(s, al::kNone) << al::errorText(error);
    // The handler and its target are complete before the stream joins the mixer, so even a very
    // short file cannot end unnoticed.
    ends.mixer = m;
    al::setEndHandler(s, recordEnd, &ends);
    EXPECT_EQ(al::mixerAdd(m, s, false), al::Error::kNone);
    if (mixerOut != nullptr) *mixerOut = m;
    return s;
  }
  // The ramp's frames, in order, wherever the capture is not silent.
  std::vector<std::int64_t> rampFramesHeard(std::size_t upTo) const {
    std::vector<std::int64_t> heard;
    for (std::size_t i = 0; i < upTo; ++i)
      if (puller.left(i) != 0.0f) heard.push_back(std::llround(puller.left(i) * 1048576.0f) - 1);
    return heard;
  }

  TempHome home{false};
  JackServer server;
  std::intptr_t users = 0;
  // Declared after the server and so destroyed before it: the client closes while its server still
  // exists.
  PullClient puller;
  std::vector<al::Handle> mixers;
};

TEST_F(AudioLayerTest, StreamsPlayTheirFramesAndEndAtTheExactFrame) {
  struct Case {
    const char* name;
    int fileRate;
    std::int64_t fileFrames;
    double rateFactor;          // playback rate over the file's own
    std::int64_t expectedEnd;   // frames of output until the end handler
  };
  // The expected end is fileFrames / fileRate / rateFactor seconds at 48 kHz: 44100 frames at 44.1
  // kHz last one second, 48000 frames, and 9000 frames at half rate last 18000. Most of these ends
  // fall inside a 128-frame period, such as 12345 = 96 * 128 + 57, so rounding to periods would be
  // caught.
  const Case cases[] = {
      {"48 kHz at 48 kHz", 48000, 12345, 1.0, 12345},
      {"44.1 kHz at 48 kHz", 44100, 44100, 1.0, 48000},
      {"rate x0.5", 48000, 9000, 0.5, 18000},
      {"rate x2", 48000, 9000, 2.0, 4500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = file(std::string("ramp-") + std::to_string(c.fileRate) + ".wav");
    ASSERT_TRUE(writeRamp(path, c.fileRate, c.fileFrames));
    Ends ends;
    al::Handle mixer = al::kNone;
    const al::Handle s = playing(path, ends, &mixer);
    EXPECT_EQ(al::streamLength(s), c.fileFrames);
    EXPECT_DOUBLE_EQ(al::framesToSeconds(s, c.fileFrames), static_cast<double>(c.fileFrames) / c.fileRate);
    EXPECT_EQ(al::secondsToFrames(s, 1.0), c.fileRate);
    // The rate is absolute, in frames of the file per second, not a factor: half speed for a 48
    // kHz file is 24000.
    ASSERT_TRUE(al::setRate(s, c.fileRate * c.rateFactor));
    // Pulling before the start is decoded would put silence in front of the ramp, shifting the end
    // and counting underruns.
    ASSERT_TRUE(eventually([&] { return al::streamStats(s).startDecoded; }));
    puller.play(mixer);
    // The extra 1024 frames are eight periods, so the period holding the end is finished and the
    // silence after it is captured.
    ASSERT_TRUE(puller.waitFilled(static_cast<std::size_t>(c.expectedEnd) + 1024));
    ASSERT_EQ(ends.count.load(), 1);
    EXPECT_EQ(ends.at[0].load(), c.expectedEnd);
    EXPECT_NE(puller.left(static_cast<std::size_t>(c.expectedEnd) - 1), 0.0f) << "the last frame plays";
    EXPECT_EQ(puller.left(static_cast<std::size_t>(c.expectedEnd)), 0.0f) << "nothing after the end";
    // Exact comparison works where no resampling takes place. The right channel is the negated
    // left, so swapped or mixed channels fail too.
    if (c.fileRate == kRate && c.rateFactor == 1.0) {
      // Frame for frame, both channels.
      for (std::int64_t i = 0; i < c.fileFrames; ++i) {
        ASSERT_EQ(puller.left(static_cast<std::size_t>(i)), rampValue(i)) << i;
        ASSERT_EQ(puller.right(static_cast<std::size_t>(i)), -rampValue(i)) << i;
      }
    }
    EXPECT_TRUE(al::streamStats(s).ended);
    EXPECT_EQ(al::mixerOf(s), mixer) << "an ended stream stays in its mixer";
    EXPECT_EQ(al::mixerStats(mixer).underruns, 0u);
    // Ends the callback's use of this mixer before `ends`, which the end handler writes to, leaves
    // its scope.
    puller.stop();
  }
}

TEST_F(AudioLayerTest, ResamplingKeepsThePitch) {
  const std::string path = file("tone-44k.wav");
  ASSERT_TRUE(writeSine(path, AudioFormat::kWavFloat, 44100, 2.0, 1000.0));
  Ends ends;
  al::Handle mixer = al::kNone;
  const al::Handle s = playing(path, ends, &mixer);
  // Pulled before its start is decoded, the stream would begin a period
  // late and end 128 frames after its time (seen on a busy machine).
  ASSERT_TRUE(eventually([&] { return al::streamStats(s).startDecoded; }));
  puller.play(mixer);
  ASSERT_TRUE(puller.waitFilled(2 * kRate));
  EXPECT_NEAR(toneHz(puller.frames() + 2 * 4800, kRate, kRate), 1000.0, 1.0);
  EXPECT_NEAR(levelDb(puller.frames() + 2 * 4800, kRate), 20.0 * std::log10(0.5 / std::sqrt(2.0)), 0.1);
  EXPECT_EQ(ends.at[0].load(), 96000);
  EXPECT_EQ(al::mixerStats(mixer).underruns, 0u);
}

TEST_F(AudioLayerTest, PauseResumeSeekAndRestartPlayEveryFrameOnce) {
  const std::string path = file("ramp.wav");
  const std::int64_t frames = 3 * kRate;
  ASSERT_TRUE(writeRamp(path, kRate, frames));
  Ends ends;
  al::Handle mixer = al::kNone;
  const al::Handle s = playing(path, ends, &mixer);
  puller.play(mixer);

  // Paused a while in the middle: the stream goes on where it stopped.
  ASSERT_TRUE(puller.waitFilled(kRate / 2));
  ASSERT_TRUE(al::setPaused(s, true));
  EXPECT_TRUE(al::paused(s));
  const std::size_t pausedAt = puller.filled();
  ASSERT_TRUE(puller.waitFilled(pausedAt + kRate / 4));
  ASSERT_TRUE(al::setPaused(s, false));
  ASSERT_TRUE(eventually([&] { return ends.count.load() == 1; }));
  // The silence of the pause drops out here, leaving the ramp's frame numbers. Their count and
  // unbroken order show that pausing neither lost nor repeated a frame.
  std::vector<std::int64_t> heard = rampFramesHeard(puller.filled());
  ASSERT_EQ(static_cast<std::int64_t>(heard.size()), frames);
  for (std::int64_t i = 0; i < frames; ++i) ASSERT_EQ(heard[static_cast<std::size_t>(i)], i);
  // The pause lasted at least 12000 frames by the test's count; 256 allows for a period of delay
  // at either edge.
  EXPECT_GT(ends.at[0].load(), frames + kRate / 4 - 256) << "the pause delayed the end";

  // A seek starts the ended stream again, from where it asks.
  const std::size_t before = puller.filled();
  ASSERT_TRUE(al::streamSeek(s, frames - kRate / 2));
  ASSERT_TRUE(eventually([&] { return ends.count.load() == 2; }));
  // The seek leaves 24000 frames to play, so the restart frame is found by counting back from the
  // second end. That avoids guessing in which period the seek took effect.
  const std::int64_t restartedAt = ends.at[1].load() - kRate / 2;
  EXPECT_GE(restartedAt, static_cast<std::int64_t>(before));
  EXPECT_EQ(puller.left(static_cast<std::size_t>(restartedAt)), rampValue(frames - kRate / 2));
  EXPECT_EQ(puller.left(static_cast<std::size_t>(ends.at[1].load()) - 1), rampValue(frames - 1));
}

TEST_F(AudioLayerTest, LoopsWithoutAGap) {
  const std::string path = file("loop.wav");
  // The odd 77 frames put the loop point inside a period (96077 = 750 * 128 + 77), so the pull
  // that reaches the end must continue from frame 0 within the same buffer.
  const std::int64_t frames = 2 * kRate + 77;  // longer than the part kept from the start
  ASSERT_TRUE(writeRamp(path, kRate, frames));
  // Seeking back from the end handler (the player's loops), and a stream
  // made to loop (the looper's previews): the end handler runs either way.
  for (bool fromHandler : {true, false}) {
    SCOPED_TRACE(fromHandler ? "seek from the end handler" : "a looping stream");
    const al::Handle mixer = newMixer();
    al::StreamOptions options;
    options.loop = !fromHandler;
    const al::Handle s = al::streamCreate(mixer, path.c_str(), nullptr, options);
    ASSERT_NE(s, al::kNone);
    Ends ends;
    ends.mixer = mixer;
    ends.restart = fromHandler;
    al::setEndHandler(s, recordEnd, &ends);
    ASSERT_EQ(al::mixerAdd(mixer, s, false), al::Error::kNone);
    // Waiting for the start and for buffered frames beyond it keeps the strict check for zero
    // underruns from depending on how soon decoding begins.
    ASSERT_TRUE(eventually([&] { return al::streamStats(s).startDecoded && al::streamStats(s).buffered > 0; }));
    puller.play(mixer);
    ASSERT_TRUE(puller.waitFilled(static_cast<std::size_t>(3 * frames + 128)));
    ASSERT_GE(ends.count.load(), 3);
    for (int pass = 0; pass < 3; ++pass)
      EXPECT_EQ(ends.at[static_cast<std::size_t>(pass)].load(), (pass + 1) * frames);
    for (std::int64_t i = 0; i < 3 * frames; ++i)
      ASSERT_EQ(puller.left(static_cast<std::size_t>(i)), rampValue(i % frames)) << i;
    EXPECT_EQ(al::mixerStats(mixer).underruns, 0u);
    puller.stop();
  }
}

TEST_F(AudioLayerTest, CompressedFilesDecodeToTheSameToneAsTheWave) {
  struct Case {
    const char* file;
    AudioFormat format;
  };
  const Case cases[] = {{"tone.wav", AudioFormat::kWav16}, {"tone.ogg", AudioFormat::kOgg},
                        {"tone.mp3", AudioFormat::kMp3}, {"tone.flac", AudioFormat::kFlac}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = file(c.file);
    ASSERT_TRUE(writeSine(path, c.format, 44100, 2.0, 440.0));
    // Read whole through a mixer, as the looper reads its tracks.
    const al::Handle m = newMixer();
    al::Error error = al::Error::kNone;
    const al::Handle s = al::streamCreate(m, path.c_str(), &error);
    ASSERT_NE(s, al::kNone) << al::errorText(error);
    EXPECT_EQ(al::streamInfo(s).sampleRate, 44100);
    EXPECT_EQ(al::streamInfo(s).channels, 2);
    // The length may differ by 2000 frames because lossy formats can add padding or give a length
    // that is not exact.
    EXPECT_NEAR(static_cast<double>(al::streamLength(s)), 88200.0, 2000.0);
    ASSERT_EQ(al::mixerAdd(m, s, false), al::Error::kNone);
    std::vector<float> decoded(2 * 96000);
    // Read in one call on the test thread, without JACK. The two seconds at 44.1 kHz become 96000
    // frames at the mixer's rate.
    ASSERT_EQ(al::mixerRead(m, decoded.data(), 96000), 96000u);
    // The middle second, frames 24000 to 71999, keeps encoder delay and padding at the edges out
    // of the pitch and level checks.
    const float* middle = decoded.data() + 2 * 24000;
    EXPECT_NEAR(toneHz(middle, 48000, kRate), 440.0, 1.0);
    EXPECT_NEAR(levelDb(middle, 48000), 20.0 * std::log10(0.5 / std::sqrt(2.0)), 0.5);
    EXPECT_NEAR(levelDb(middle, 48000, 1), 20.0 * std::log10(0.5 / std::sqrt(2.0)), 0.5);
  }
}

// A stream goes into its own mixer once, while there is room; what cannot
// be added says why and changes nothing.
TEST_F(AudioLayerTest, AddingToAMixerSaysWhyItCannot) {
  const std::string wave = file("short.wav");
  ASSERT_TRUE(writeSine(wave, AudioFormat::kWav16, kRate, 0.1, 440.0));
  const al::Handle m = newMixer();
  const al::Handle other = newMixer();
  al::Error error = al::Error::kNone;
  std::vector<al::Handle> streams;
  // Makes 33 streams for a mixer with 32 places. Creating a stream for a mixer takes no place;
  // adding it does.
  for (int i = 0; i <= 32; ++i) {
    streams.push_back(al::streamCreate(m, wave.c_str(), &error));
    ASSERT_NE(streams.back(), al::kNone) << al::errorText(error);
  }
  const al::Handle foreign = al::streamCreate(other, wave.c_str(), &error);
  ASSERT_NE(foreign, al::kNone) << al::errorText(error);

  EXPECT_EQ(al::mixerAdd(m, streams[0], true), al::Error::kNone);
  EXPECT_EQ(al::mixerAdd(m, streams[0], true), al::Error::kAlready);
  EXPECT_EQ(al::mixerAdd(m, foreign, true), al::Error::kMixer);
  // A stream made for a mixer still reports none until it is added, and the refused attempt must
  // not change that.
  EXPECT_EQ(al::mixerOf(foreign), al::kNone);
  EXPECT_EQ(al::mixerAdd(m, al::kNone, true), al::Error::kHandle);
  EXPECT_EQ(al::mixerAdd(al::kNone, streams[1], true), al::Error::kHandle);
  // Stream 0 is already in, so 1 to 31 fill the remaining places and stream 32 is the first that
  // does not fit.
  for (std::size_t i = 1; i < 32; ++i) EXPECT_EQ(al::mixerAdd(m, streams[i], true), al::Error::kNone) << i;
  EXPECT_EQ(al::mixerAdd(m, streams[32], true), al::Error::kFull);
  EXPECT_EQ(al::mixerOf(streams[32]), al::kNone);
  // A place set free takes the stream that did not fit.
  EXPECT_TRUE(al::mixerRemove(streams[5]));
  EXPECT_EQ(al::mixerAdd(m, streams[32], true), al::Error::kNone);
  EXPECT_EQ(al::mixerOf(streams[32]), m);
}

TEST_F(AudioLayerTest, BrokenFilesFailCleanly) {
  const al::Handle m = newMixer();
  home.writeFile(file("text.wav"), "this is no audio file at all\n");
  home.writeFile(file("empty.mp3"), "");
  struct Case {
    const char* name;
    al::Error expected;
  };
  for (const Case& c : {Case{"text.wav", al::Error::kFormat}, Case{"empty.mp3", al::Error::kFormat},
                        Case{"missing.ogg", al::Error::kOpen}}) {
    al::Error error = al::Error::kNone;
    EXPECT_EQ(al::streamCreate(m, file(c.name).c_str(), &error), al::kNone) << c.name;
    EXPECT_EQ(error, c.expected) << c.name << ": " << al::errorText(error);
  }
  al::Error error = al::Error::kNone;
  // The text file would give kFormat with a valid mixer, so kHandle here shows that the mixer is
  // judged first.
  EXPECT_EQ(al::streamCreate(al::kNone, file("text.wav").c_str(), &error), al::kNone);
  EXPECT_EQ(error, al::Error::kHandle);

  // Cut short: a wave plays what is there; a cut mp3 likewise.
  struct Truncated {
    const char* name;
    AudioFormat format;
    double keep;       // part of the file's bytes kept
    double tolerance;  // seconds: a compressed file's bytes are not its time
  };
  // Expected playing time is the kept part of two seconds: a quarter of the wave gives 24000
  // frames within 480, half of the mp3 gives 48000 within 14400.
  for (const Truncated& t : {Truncated{"cut.wav", AudioFormat::kWav16, 0.25, 0.01},
                             Truncated{"cut.mp3", AudioFormat::kMp3, 0.5, 0.3}}) {
    SCOPED_TRACE(t.name);
    const std::string path = file(t.name);
    ASSERT_TRUE(writeSine(path, t.format, kRate, 2.0, 440.0));
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(std::filesystem::file_size(path) * t.keep));
    Ends ends;
    al::Handle mixer = al::kNone;
    const al::Handle s = playing(path, ends, &mixer);
    ASSERT_TRUE(eventually([&] { return al::streamStats(s).startDecoded; }));  // the whole of it
    puller.play(mixer);
    ASSERT_TRUE(eventually([&] { return ends.count.load() == 1; }));
    EXPECT_NEAR(static_cast<double>(ends.at[0].load()), t.keep * 2.0 * kRate, t.tolerance * kRate);
    // Once the stream has ended, its length must match the frames that really played, not those of
    // the uncut file.
    EXPECT_EQ(al::streamLength(s), ends.at[0].load());
    puller.stop();
  }
}

// A FIFO stands for a device that stalls: the test writes the file into it
// in pieces.
class SlowFile {
 public:
  // The wave is read into memory first, then the FIFO is created. A source that does not exist
  // leaves no bytes, which is enough for a FIFO nobody feeds.
  SlowFile(const std::string& path, const std::string& wave) : path_(path) {
    std::ifstream in(wave, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ::mkfifo(path.c_str(), 0600);
  }
  ~SlowFile() {
    if (writer_.joinable()) writer_.join();
  }
  // Writes `first` bytes, waits for `resume`, then writes the rest.
  void feed(std::size_t first, std::atomic<bool>& resume) {
    // A separate thread, because opening a FIFO for writing blocks until a reader opens the other
    // end, and the test thread has yet to create that reader.
    writer_ = std::thread([this, first, &resume] {
      const int fd = ::open(path_.c_str(), O_WRONLY);
      if (fd < 0) return;
      writeAll(fd, 0, first);
      while (!resume.load()) std::this_thread::sleep_for(milliseconds(5));
      writeAll(fd, first, bytes_.size());
      ::close(fd);
    });
  }
  // Opens the writing end and closes it at once (frees a reader stuck in open).
  void unblock() {
    // Without O_NONBLOCK this open could hang when no reader is waiting; with it the call fails at
    // once and nothing needs closing.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  std::size_t size() const { return bytes_.size(); }

 private:
  void writeAll(int fd, std::size_t from, std::size_t to) {
    while (from < to) {
      // A FIFO may accept fewer bytes than offered, so the loop advances by what was written and
      // gives up on an error.
      const ssize_t n = ::write(fd, bytes_.data() + from, std::min<std::size_t>(to - from, 65536));
      if (n <= 0) return;
      from += static_cast<std::size_t>(n);
    }
  }
  std::string path_;
  std::vector<char> bytes_;
  std::thread writer_;
};

TEST_F(AudioLayerTest, AStallingFileGivesSilenceAndCountedUnderrunsNeverALatePeriod) {
  const std::string wave = file("source.wav");
  ASSERT_TRUE(writeSine(wave, AudioFormat::kWav16, kRate, 3.0, 440.0));
  SlowFile slow(file("slow.wav"), wave);
  std::atomic<bool> resume{false};
  slow.feed(slow.size() / 6, resume);  // half a second, then the writer stalls
  const al::Handle m = newMixer();
  al::Error error = al::Error::kNone;
  const al::Handle s = al::streamCreate(m, file("slow.wav").c_str(), &error);
  ASSERT_NE(s, al::kNone) << al::errorText(error);
  ASSERT_EQ(al::mixerAdd(m, s, false), al::Error::kNone);
  puller.play(m);
  // More than 20 underruns mean the first half second is used up and the mixer is running dry, so
  // the frames from stalledAt on belong to the stall.
  ASSERT_TRUE(eventually([&] { return al::mixerStats(m).underruns > 20; }));
  const std::size_t stalledAt = puller.filled();
  // Periods keep coming on time while the file stalls, and they are silent.
  ASSERT_TRUE(puller.waitFilled(stalledAt + kRate / 2));
  EXPECT_LT(levelDb(puller.frames() + 2 * stalledAt, kRate / 2), -100.0);
  EXPECT_GT(al::streamStats(s).underruns, 20u);
  resume = true;
  // The tone sits near -9 dB, so a last tenth of a second above -10 dB means it is back without
  // gaps, not just partly audible.
  ASSERT_TRUE(eventually([&] { return levelDb(puller.frames() + 2 * (puller.filled() - 4800), 4800) > -10.0; }));
  // A pull that waited for the file would have waited the half second of
  // the stall; the real-time thread is never starved that long by load.
  EXPECT_LT(puller.maxProcessNs(), 250000000u) << "a pull waited for the file";
  EXPECT_LT(al::mixerStats(m).maxPullNs, 250000000u);
}

TEST_F(AudioLayerTest, AFileThatDoesNotOpenInTimeIsRefused) {
  // Nobody feeds this FIFO, so the layer's attempt to open it blocks until the 200 ms limit set
  // below gives up on it.
  SlowFile slow(file("never.wav"), file("none"));
  const al::Handle m = newMixer();
  al::Error error = al::Error::kNone;
  al::StreamOptions options;
  options.openTimeoutMs = 200;
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(al::streamCreate(m, file("never.wav").c_str(), &error, options), al::kNone);
  EXPECT_EQ(error, al::Error::kStalled);
  // Far above the 200 ms limit, so a loaded machine passes while a call that really waits for the
  // file does not.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  slow.unblock();  // the reader's open returns and it ends on its own
}

TEST(AudioLayerUsers, FirstUserStartsLastUserStops) {
  std::intptr_t users = 0;
  EXPECT_FALSE(al::started());
  // Before the first user arrives a mixer is refused with kNone. The check relies on the other
  // tests having released their users.
  EXPECT_EQ(al::mixerCreate(kRate), al::kNone);
  ASSERT_TRUE(al::acquire(&users));
  ASSERT_TRUE(al::acquire(&users));
  EXPECT_EQ(users, 2);
  EXPECT_TRUE(al::started());
  al::release(&users);
  EXPECT_TRUE(al::started()) << "one user left";
  const al::Handle m = al::mixerCreate(kRate);
  EXPECT_NE(m, al::kNone);
  al::mixerFree(m);
  // The null buffer goes with the stale handle on purpose: the handle must be rejected before the
  // buffer is touched.
  EXPECT_EQ(al::mixerPull(m, nullptr, 128), 0u) << "a freed handle is refused";
  al::release(&users);
  EXPECT_EQ(users, 0);
  EXPECT_FALSE(al::started());
}

}  // namespace
}  // namespace kelvo::test
