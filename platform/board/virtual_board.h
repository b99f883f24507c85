// A control board on a pseudo-terminal: plays the board's side of the
// bring-up, the firmware upload and the running protocol byte for byte, so
// the host's link runs for real without the hardware. Used by the
// kelvo-board-sim program and directly by tests.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelvo::board {

struct Options {
  std::vector<std::uint8_t> image;        // the firmware image the board is given
  std::optional<std::string> firmwareId;  // the board's own string; default: the image's
  bool loaderOnly = false;                // answer the hello only at the loader speed
  int rejectBlock = -1;                   // answer this upload block wrongly, once
  bool answerIdentification = true;       // false: stay silent after the identification
  std::vector<int> heldAtPowerOn;         // buttons held down as the board comes up: pressed at the first READY
};

// What the board saw, for tests and the program's report.
struct Stats {
  int hellosAnswered = 0;
  int lastHelloBaud = 0;
  int identifications = 0;       // identification messages received
  int identificationsValid = 0;  // with a string sum that matched
  bool hostSumValid = false;     // the host's sum of the board's string
  int blocksReceived = 0;        // upload packets, resends included
  int blocksRejected = 0;
  bool uploadComplete = false;
  bool imageMatches = false;     // the uploaded bytes equal the image
  int bringUps = 0;              // times the host entered normal operation
};

class VirtualBoard {
 public:
  explicit VirtualBoard(Options options);
  ~VirtualBoard();
  VirtualBoard(const VirtualBoard&) = delete;
  VirtualBoard& operator=(const VirtualBoard&) = delete;

  // Creates the pseudo-terminal and starts serving it; false on failure.
  bool start();
  void stop();
  const std::string& portPath() const { return portPath_; }

  // Called on the board's thread: "READY" when the host has entered normal
  // operation, "LED 0xNN" for every LED byte.
  void setLineHandler(std::function<void(const std::string&)> handler);

  // Waits until the host has brought the board up (normal operation).
  bool waitReady(int timeoutMs);
  bool ready() const { return ready_; }

  // The controls: each sends the board's two-byte message.
  void press(int button);  // 0..3 footswitches, 4 select
  void release(int button);
  void dial(int step);               // +1 or -1
  void pedal(int input, int raw);    // input 0..3, raw 0..127
  void jack(char which, int bits);   // 'A' or 'B'; bit 0 tip, bit 1 ring
  void sendBytes(const std::vector<std::uint8_t>& bytes);

  // Runs one command line of the program's language ("press 2", "dial -1",
  // "pedal 1 64", "jack A 3", "bytes 90 7f"); false with `error` set when
  // the line is not understood.
  bool command(const std::string& line, std::string& error);

  std::vector<std::uint8_t> leds() const;
  Stats stats() const;
  // The speed the host has set on its side of the link.
  int hostBaud() const;

 private:
  enum class Phase { kHello, kIdentification, kHostSum, kUpload, kWaitRun, kRunning };

  void serve();
  void onByte(std::uint8_t byte, int baud);
  void onIdentification();
  void onBlock();
  void enter(Phase phase);
  void write(const std::uint8_t* bytes, std::size_t count);
  void writeByte(std::uint8_t byte) { write(&byte, 1); }
  void emit(const std::string& line);

  Options options_;
  std::string boardId_;
  std::string imageId_;
  std::string hostId_;
  int master_ = -1;
  int slave_ = -1;
  std::string portPath_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> ready_{false};

  // Board thread only.
  Phase phase_ = Phase::kHello;
  std::vector<std::uint8_t> pending_;
  std::size_t block_ = 0;
  bool rejectedOnce_ = false;
  std::vector<std::uint8_t> received_;

  mutable std::mutex lock_;  // stats, leds, handler, ready wait
  std::condition_variable readyChanged_;
  Stats stats_;
  std::vector<std::uint8_t> leds_;
  std::function<void(const std::string&)> handler_;
  std::mutex writeLock_;
};

// Reads a firmware image; empty on failure.
std::vector<std::uint8_t> readImage(const std::string& path);

}  // namespace kelvo::board
