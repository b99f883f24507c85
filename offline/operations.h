// The maintenance operations: backup, restore, update and clean of the
// user's data. They report through a Reporter and say how the program is
// to end; the windows are the caller's.
#pragma once

#include <string>

namespace offline {

struct Folders {
  std::string home;
  std::string installation;  // HOME/Kelvo
  std::string data;          // HOME/Kelvo/local
};
Folders foldersFromHome(const std::string& home);

class Reporter {
 public:
  virtual ~Reporter() = default;
  // A message for the popup (and the log).
  virtual void status(const std::string& text) = 0;
  // The file tar is at, already formatted ("Archiving Live.brd...").
  virtual void progress(const std::string& text) = 0;
};

enum class Ending {
  kReboot,           // done: show the text, reboot after 3 s
  kRebootNoProcess,  // tar could not be started: show the text, reboot after 5 s
  kFatal,            // show the text in the error window and stay
};

struct Outcome {
  Ending ending;
  std::string text;
};

// Each waits as the appliance's user expects (a few seconds before it
// starts, so the host's last words stay readable).
Outcome backup(const Folders& folders, const std::string& archive, Reporter& reporter);
Outcome restore(const Folders& folders, const std::string& archive, Reporter& reporter);
Outcome update(const Folders& folders, const std::string& archive, Reporter& reporter);
Outcome clean(const Folders& folders, Reporter& reporter);

// The error texts end in "Error code: %d"; this fills in the code.
std::string withErrorCode(const char* format, int code);

}  // namespace offline
