#include "offline/operations.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "host/core/spawn.h"
#include "offline/tar_progress.h"

namespace fs = std::filesystem;

namespace offline {

namespace {

constexpr const char* kBackupFailed =
    "An error occurred during backup,\ncould not complete operation!\nPlease turn off device manually.\nError code: %d";
constexpr const char* kBackupUnverified =
    "Couldn't verify backup integrity,\noperation not completed!\nPlease turn off device manually.\nError code: %d";
constexpr const char* kRestoreFailed =
    "An error occurred during restore,\ncould not complete operation!\nPlease turn off device manually.\nError code: %d";
constexpr const char* kUpdateUnverified =
    "Couldn't verify update file,\noperation not completed!\nPlease turn off device manually.\nError code: %d";
constexpr const char* kUpdateFailed =
    "An error occurred during update,\ncould not complete operation!\nPlease turn off device manually.\nError code: %d";
constexpr const char* kCleanFailed =
    "An error occurred during cleaning,\ncould not complete operation!\nPlease turn off device manually.\nError code: %d";

void pause(int seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); }

Outcome fatal(const char* format, int code) { return {Ending::kFatal, withErrorCode(format, code)}; }

// Logs what went wrong beside the code the user sees; returns the code.
int logFailure(const char* what, const std::string& path, const std::error_code& error) {
  std::printf("KelvoOffline: cannot %s %s: %s\n", what, path.c_str(), error.message().c_str());
  return error.value();
}

int logFailure(const char* what, const std::string& path) {
  return logFailure(what, path, std::error_code(errno, std::generic_category()));
}

// Removes a file or a whole tree without following symbolic links (a wine
// drive links to "/"); a path that is not there is fine.
bool removeTree(const std::string& path, int& code) {
  std::error_code error;
  fs::remove_all(path, error);
  if (error) {
    code = logFailure("remove", path, error);
    return false;
  }
  return true;
}

void discardTree(const std::string& path) {
  int ignored = 0;
  removeTree(path, ignored);
}

bool syncPath(const std::string& path, int flags) {
  kelvo::UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC));
  return fd.valid() && ::fsync(fd.get()) == 0;
}

std::string folderOf(const std::string& path) {
  std::string parent = fs::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

bool isFolder(const std::string& path) {
  std::error_code error;
  return fs::is_directory(fs::symlink_status(path, error));
}

bool exists(const std::string& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

std::function<void(const std::string&)> progressAs(Reporter& reporter, const char* format) {
  return [&reporter, format](const std::string& name) {
    int length = std::snprintf(nullptr, 0, format, name.c_str());
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    std::snprintf(text.data(), text.size() + 1, format, name.c_str());
    reporter.progress(text);
  };
}

// The restored wine drive gets the installed version of the plug-in client
// program. A backup without a wine drive needs nothing: the host lays the
// factory drive out, with the current client, on its first start.
bool installClient(const Folders& folders, const std::string& restored, int& code) {
  std::string drive = restored + "/wine/drive_c";
  if (!isFolder(drive)) return true;
  std::string folder = drive + "/Program Files/Kelvo";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    code = logFailure("create", folder, error);
    return false;
  }
  std::string client = folders.installation + "/WinFxRunner.exe";
  fs::copy_file(client, folder + "/WinFxRunner.exe", fs::copy_options::overwrite_existing, error);
  if (error) {
    code = logFailure("copy", client, error);
    return false;
  }
  return true;
}

// Puts the restored folder in the place of the data folder. Exchanging the
// two in one step means there is always a data folder, the old or the new;
// on file systems without that, two renames, undone on failure. The old
// data ends up where the restored folder was.
bool swapIn(const std::string& restored, const std::string& data, int& code) {
  if (!exists(data)) {
    if (::rename(restored.c_str(), data.c_str()) == 0) return true;
    code = logFailure("move into place", restored);
    return false;
  }
  if (renameat2(AT_FDCWD, restored.c_str(), AT_FDCWD, data.c_str(), RENAME_EXCHANGE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) {
    code = logFailure("exchange", data);
    return false;
  }
  std::string old = restored + ".old";
  if (::rename(data.c_str(), old.c_str()) != 0) {
    code = logFailure("move away", data);
    return false;
  }
  if (::rename(restored.c_str(), data.c_str()) != 0) {
    code = logFailure("move into place", restored);
    ::rename(old.c_str(), data.c_str());
    return false;
  }
  if (::rename(old.c_str(), restored.c_str()) != 0) {
    code = logFailure("move", old);
    return false;
  }
  return true;
}

// One member of an archive as GNU tar lists it: its type letter ('-', 'd',
// 'l', 'h' ...), its name and, for a link, what it links to.
struct Member {
  char type = '?';
  std::string name;
  std::string target;
};

// A text in tar's C quoting, starting at the quote at `at`; `at` ends past
// the closing quote.
std::optional<std::string> unquote(const std::string& line, std::size_t& at) {
  if (at >= line.size() || line[at] != '"') return std::nullopt;
  std::string text;
  for (++at; at < line.size(); ++at) {
    char c = line[at];
    if (c == '"') {
      ++at;
      return text;
    }
    if (c != '\\' || ++at >= line.size()) {
      text.push_back(c);
      continue;
    }
    c = line[at];
    if (c >= '0' && c <= '7') {
      int value = 0;
      for (int digits = 0; digits < 3 && at < line.size() && line[at] >= '0' && line[at] <= '7'; ++digits, ++at)
        value = value * 8 + (line[at] - '0');
      --at;
      text.push_back(static_cast<char>(value));
      continue;
    }
    static const std::string from = "abfnrtv", to = "\a\b\f\n\r\t\v";
    const std::size_t known = from.find(c);
    text.push_back(known != std::string::npos ? to[known] : c);
  }
  return std::nullopt;
}

std::optional<Member> parseListing(const std::string& line) {
  Member member;
  member.type = line.empty() ? '?' : line[0];
  std::size_t at = line.find('"');
  std::optional<std::string> name = at == std::string::npos ? std::nullopt : unquote(line, at);
  if (!name) return std::nullopt;
  member.name = *name;
  for (const char* joint : {" -> ", " link to "}) {
    if (line.compare(at, std::strlen(joint), joint) != 0) continue;
    at += std::strlen(joint);
    std::optional<std::string> target = unquote(line, at);
    if (!target) return std::nullopt;
    member.target = *target;
  }
  return member;
}

// The members of `archive`; none when tar cannot list it (`status` gets its
// wait status then).
std::optional<std::vector<Member>> listArchive(const std::string& archive, int& status) {
  kelvo::UniqueFd output;
  const pid_t pid = kelvo::spawnWithOutput("tar", {"tar", "-tv", "--quoting-style=c", "-f", archive}, output);
  if (pid < 0) {
    status = -1;
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(output.get(), buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  status = kelvo::waitForChild(pid);
  if (status != 0) return std::nullopt;
  std::vector<Member> members;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::optional<Member> member = parseListing(text.substr(start, end - start));
    if (!member) {
      status = EINVAL;
      return std::nullopt;
    }
    members.push_back(std::move(*member));
    start = end + 1;
  }
  return members;
}

// A name inside the restored data folder: "local" or below it, never
// climbing out.
bool insideData(const std::string& name) {
  if (name != "local" && name.rfind("local/", 0) != 0) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

// Why a member may not be restored; empty when it may. The wine prefix
// keeps links of its own (its drive letters, to "/" among them, and the
// user's folders); anywhere else a link would take the host's later saves
// out of the data folder.
std::string refusal(const Member& member) {
  if (!insideData(member.name)) return "lies outside the data folder";
  switch (member.type) {
    case '-':
    case 'd':
      return {};
    case 'l':
      return member.name.rfind("local/wine/", 0) == 0 ? std::string() : "is a symbolic link to " + member.target;
    case 'h':
      return insideData(member.target) ? std::string() : "is a hard link to " + member.target;
    default:
      return "is not a file or a folder";
  }
}

}  // namespace

std::string withErrorCode(const char* format, int code) {
  int length = std::snprintf(nullptr, 0, format, code);
  std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  std::snprintf(text.data(), text.size() + 1, format, code);
  return text;
}

Folders foldersFromHome(const std::string& home) {
  Folders folders;
  folders.home = home;
  folders.installation = home + "/Kelvo";
  folders.data = folders.installation + "/local";
  return folders;
}

Outcome backup(const Folders& folders, const std::string& archive, Reporter& reporter) {
  pause(3);
  // tar writes beside the archive; only a complete archive gets its name,
  // so a full or pulled stick never leaves a backup that cannot be restored.
  std::string partial = archive + ".part";
  std::optional<int> status = runTarWithProgress({"tar", "-zcvf", partial, "-C", folders.installation, "local"},
                                                 progressAs(reporter, "Archiving %s..."));
  if (!status) {
    std::printf("KelvoOffline: error during backup (fork)\n");
    return {Ending::kRebootNoProcess, "Error during backup!"};
  }
  if (*status != 0) {
    ::unlink(partial.c_str());
    return fatal(kBackupFailed, *status);
  }
  if (!syncPath(partial, O_RDONLY)) {
    int code = logFailure("write", partial);
    ::unlink(partial.c_str());
    return fatal(kBackupFailed, code);
  }
  if (::rename(partial.c_str(), archive.c_str()) != 0) {
    int code = logFailure("name", archive);
    ::unlink(partial.c_str());
    return fatal(kBackupFailed, code);
  }
  syncPath(folderOf(archive), O_RDONLY | O_DIRECTORY);
  return {Ending::kReboot, "Backup completed...rebooting..."};
}

Outcome restore(const Folders& folders, const std::string& archive, Reporter& reporter) {
  reporter.status("Checking backup integrity...");
  int listed = 0;
  std::optional<std::vector<Member>> members = listArchive(archive, listed);
  if (!members) return fatal(kBackupUnverified, listed);
  for (const Member& member : *members) {
    if (const std::string why = refusal(member); !why.empty()) {
      std::printf("KelvoOffline: %s is not restored: %s %s\n", archive.c_str(), member.name.c_str(), why.c_str());
      return fatal(kBackupUnverified, EPERM);
    }
  }

  // The archive is unpacked beside the data folder, which is replaced only
  // once everything is there: a failed restore leaves the data as it was.
  std::string pattern = folders.installation + "/.local-restore-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return fatal(kRestoreFailed, logFailure("create", pattern));
  const std::string staging = pattern;
  std::optional<int> status =
      runTarWithProgress({"tar", "-xvf", archive, "-C", staging}, progressAs(reporter, "Restoring %s..."));
  if (!status) {
    discardTree(staging);
    std::printf("KelvoOffline: error during restore (fork)\n");
    return {Ending::kRebootNoProcess, "Error during restore!"};
  }
  if (*status != 0) {
    discardTree(staging);
    return fatal(kRestoreFailed, *status);
  }
  std::string restored = staging + "/local";
  if (!isFolder(restored)) {
    std::printf("KelvoOffline: %s holds no \"local\" folder\n", archive.c_str());
    discardTree(staging);
    return fatal(kRestoreFailed, ENOENT);
  }
  int code = 0;
  if (!installClient(folders, restored, code)) {
    discardTree(staging);
    return fatal(kRestoreFailed, code);
  }
  reporter.status("Removing old files...");
  if (!swapIn(restored, folders.data, code)) {
    discardTree(staging);
    return fatal(kRestoreFailed, code);
  }
  if (!removeTree(staging, code)) return fatal(kRestoreFailed, code);
  return {Ending::kReboot, "Restore completed...rebooting..."};
}

Outcome update(const Folders& folders, const std::string& archive, Reporter& reporter) {
  pause(3);
  reporter.status("Checking files...");
  int listed = runTar({"tar", "-tvf", archive});
  if (listed != 0) return fatal(kUpdateUnverified, listed);
  std::optional<int> status = runTarWithProgress({"tar", "-xvf", archive, "-C", folders.installation},
                                                 progressAs(reporter, "Updating %s..."));
  if (!status) {
    std::printf("KelvoOffline: error during update (fork)\n");
    return {Ending::kRebootNoProcess, "Error during update!"};
  }
  if (*status != 0) return fatal(kUpdateFailed, *status);
  std::fflush(stdout);
  int script = kelvo::runProgram("/bin/sh", {"/bin/sh", folders.installation + "/install_update.sh"}, true);
  if (script != 0) return fatal(kUpdateFailed, script);
  return {Ending::kReboot, "Update completed...rebooting..."};
}

Outcome clean(const Folders& folders, Reporter& reporter) {
  (void)reporter;
  pause(2);
  // Every removal is tried; the first failure is the one reported.
  int first = 0;
  for (const std::string& tree : {folders.data + "/boards", folders.data + "/user", folders.data + "/wine",
                                  folders.home + "/.local/share/Trash",
                                  folders.home + "/.local/share/applications/wine"}) {
    int code = 0;
    if (!removeTree(tree, code) && first == 0) first = code;
  }
  for (const std::string& file : {folders.data + "/effects.db", folders.data + "/global.xml"}) {
    std::error_code error;
    fs::remove(file, error);
    if (error && first == 0) first = logFailure("remove", file, error);
  }
  if (first != 0) return fatal(kCleanFailed, first);
  return {Ending::kReboot, "Clean completed...rebooting..."};
}

}  // namespace offline
