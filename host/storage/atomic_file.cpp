/*
 * Saves open the target's folder, write and flush a temporary file inside it, then rename that
 * file over the target. XML documents are first turned into bytes and then take the same path. How
 * each of those writes ended is kept per path in one map under a mutex, from which a single worst
 * failure is read. The sweep for leftovers recognises them only by the name pattern that new
 * temporary files get, so the two must change together.
 */
#include "host/storage/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <random>

#include "host/core/spawn.h"

namespace {

constexpr const char* kSaveMark = ".kelvo-save-";
constexpr std::size_t kSaveSuffixLength = 6;

// "/a.xml" gives "/" and a bare "a.xml" gives ".", because an empty folder name could not be
// opened.
std::string folderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// write() may take fewer bytes than asked or be interrupted by a signal, so each round continues
// where the last one stopped.
bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A temporary file of ours beside `name` in the folder, created new (never
// an existing file or a link); its name goes into `temp`.
kelvo::UniqueFd createTemporary(int folder, const std::string& name, std::string& temp) {
  // One generator per thread, so saves running at the same time share no state and need no lock
  // here.
  static thread_local std::mt19937 random{std::random_device{}()};
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = "." + name + kSaveMark;
    for (std::size_t i = 0; i < kSaveSuffixLength; ++i) temp.push_back(letters[random() % (sizeof letters - 1)]);
    kelvo::UniqueFd fd(::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // Only a name that is already taken earns another try with new letters; any other error ends
    // the attempts at once.
    if (fd.valid() || errno != EEXIST) return fd;
  }
  return kelvo::UniqueFd();
}

// The files whose last save failed, and how. A leaf lock.
std::mutex outcomesLock;
std::map<std::string, SaveFailure> failingFiles;

SaveFailure failureOf(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG ? SaveFailure::kFull : SaveFailure::kUnwritable;
}

void recordOutcome(const std::string& path, SaveFailure outcome) {
  std::lock_guard<std::mutex> guard(outcomesLock);
  if (outcome == SaveFailure::kNone)
    failingFiles.erase(path);
  else
    failingFiles[path] = outcome;
}

bool failed(const std::string& path, const char* why, int error) {
  std::printf("Cannot write %s: %s\n", path.c_str(), why != nullptr ? why : std::strerror(error));
  recordOutcome(path, failureOf(error));
  return false;
}

bool isOurSave(const char* name) {
  const std::size_t length = std::strlen(name);
  const std::size_t mark = std::strlen(kSaveMark);
  // For ".a.xml.kelvo-save-Ab12Cd" the length is 24, so the mark is expected at 24 - 6 - 12 = 6,
  // just after ".a.xml".
  if (name[0] != '.' || length < 1 + mark + kSaveSuffixLength) return false;
  return std::strncmp(name + length - kSaveSuffixLength - mark, kSaveMark, mark) == 0;
}

}  // namespace

bool writeFileAtomically(const std::string& path, const std::string& data, mode_t mode) {
  const std::string name = nameOf(path);
  kelvo::UniqueFd folder(::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  std::string temp;
  kelvo::UniqueFd fd = folder.valid() ? createTemporary(folder.get(), name, temp) : kelvo::UniqueFd();
  if (!fd.valid()) {
    const int error = errno;
    return failed(path, error == ENOTDIR || error == ELOOP ? "its folder is a symbolic link" : nullptr, error);
  }
  // fchmod sets the exact mode whatever the umask. The data must be on disk before the rename, or
  // a power cut could leave the new name on an incomplete file.
  bool ok = fchmod(fd.get(), mode) == 0 && writeAll(fd.get(), data.data(), data.size()) && fsync(fd.get()) == 0;
  int error = ok ? 0 : errno;
  // Closing can still report a write error, so it is checked before the rename; an earlier error
  // is kept as the one to report.
  if (::close(fd.release()) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::renameat(folder.get(), temp.c_str(), folder.get(), name.c_str()) == 0) {
    // The rename is a change to the folder, so the folder is flushed too.
    fsync(folder.get());
    recordOutcome(path, SaveFailure::kNone);
    return true;
  }
  // Still ok here means the rename failed; its errno is taken before unlinkat can overwrite it.
  if (ok) error = errno;
  ::unlinkat(folder.get(), temp.c_str(), 0);
  return failed(path, nullptr, error);
}

SaveFailure saveFailureInForce() {
  std::lock_guard<std::mutex> guard(outcomesLock);
  SaveFailure worst = SaveFailure::kNone;
  // The first failure found is taken, after which only kFull can replace it, so the map's order
  // does not matter.
  for (const auto& [path, failure] : failingFiles)
    if (failure == SaveFailure::kFull || worst == SaveFailure::kNone) worst = failure;
  return worst;
}

bool saveXmlAtomically(xmlDocPtr doc, const std::string& path, mode_t mode) {
  xmlChar* text = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(doc, &text, &size, "UTF-8", 1);
  if (text == nullptr) {
    std::printf("Cannot write %s: the document did not serialise\n", path.c_str());
    return false;
  }
  std::string data(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
  xmlFree(text);
  return writeFileAtomically(path, data, mode);
}

std::string keepAside(const std::string& path) {
  std::string aside = path + ".unreadable-" + std::to_string(std::time(nullptr));
  if (std::rename(path.c_str(), aside.c_str()) != 0) return {};
  return aside;
}

int removeStaleSaves(const std::string& folder) {
  kelvo::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return 0;
  // On success the listing owns the descriptor, hence the release below; on failure it still
  // belongs to fd, which closes it.
  DIR* listing = fdopendir(fd.get());
  if (listing == nullptr) return 0;
  const int dir = fd.release();  // the listing's now, closed with it
  int removed = 0;
  while (dirent* entry = readdir(listing))
    if (isOurSave(entry->d_name) && ::unlinkat(dir, entry->d_name, 0) == 0) ++removed;
  closedir(listing);
  return removed;
}
