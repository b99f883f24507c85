/*
 * Watches a folder tree with inotify and collects the paths of plug-in libraries and uninstallers
 * that appear in it while an installer runs. start puts watches on the existing folders and then
 * hands the tables to a thread, which sleeps in poll until inotify or an eventfd wakes it. The
 * thread turns events into entries of a list that callers copy out under a mutex. drain waits
 * until the events queued so far have been handled, so it belongs before reading the list. stop
 * ends the thread before releasing what it uses, and also empties the list.
 */
#include "host/plugins/file_watcher.h"

#include <dirent.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "host/core/spawn.h"

namespace {

constexpr std::uint32_t kWatchedEvents = IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE;
constexpr std::size_t kFoundListStep = 100;

struct DirClose {
  void operator()(DIR* dir) const { closedir(dir); }
};

// lstat does not follow links, so a symbolic link to a folder is not entered. That keeps the walk
// inside the tree and out of loops.
bool isRealFolder(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isRealFile(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The files the installer wants to hear about.
bool isWantedFile(const char* name) {
  std::size_t length = std::strlen(name);
  if (length > 3 && strcasecmp(name + length - 4, ".dll") == 0) return true;
  return strcasecmp(name, "uninstall.exe") == 0;
}

class FileWatcher {
 public:
  // A std::thread destroyed while still joinable ends the program, so the thread is joined here.
  ~FileWatcher() { stop(); }

  void start(const std::string& root) {
    stop();
    root_ = root;
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
    // Non-blocking, because readQueued reads until nothing is left and would otherwise hang on the
    // empty queue.
    inotify_ = kelvo::UniqueFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify_.valid()) {
      std::fprintf(stderr, "Open inotify device\n");
      std::fprintf(stderr, "Are you sure your kernel supports inotify?\n");
      return;
    }
    wake_ = kelvo::UniqueFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake_.valid()) {
      std::perror("eventfd");
      inotify_.reset();
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      found_.clear();
      found_.reserve(kFoundListStep);
      drainRequested_ = drainDone_ = 0;
      running_ = true;
    }
    // Files already present are not recorded. The watches are set before the thread starts, so the
    // table has one user at a time; events arriving meanwhile wait in the kernel's queue.
    addWatches(root_);
    thread_ = std::thread([this] { run(); });
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      running_ = false;
    }
    if (thread_.joinable()) {
      wakeThread();
      thread_.join();
    }
    // Callers still waiting in drain wake up, see that running_ is false and return.
    drained_.notify_all();
    // Only now that the thread is gone may its tables go.
    inotify_.reset();
    wake_.reset();
    watches_.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    found_.clear();
  }

  int foundElements(std::vector<std::string>& found) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Entries blanked by forget are copied and counted too, so the reader has to skip empty texts.
    found = found_;
    return static_cast<int>(found_.size());
  }

  void reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    found_.clear();
    found_.reserve(kFoundListStep);
  }

  void drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!running_) return;
    // With drainRequested_ at 4, this caller gets ticket 5 and waits until drainDone_ reaches 5.
    // The watcher thread itself must not call this, as it would wait for its own work.
    std::uint64_t ticket = ++drainRequested_;
    // Written while the mutex is held: stop needs that mutex before it can go on to close the
    // eventfd, so the descriptor is still open here.
    wakeThread();
    drained_.wait(lock, [&] { return drainDone_ >= ticket || !running_; });
  }

 private:
  void wakeThread() {
    std::uint64_t one = 1;
    ssize_t written = ::write(wake_.get(), &one, sizeof one);
    (void)written;  // a full counter already means "wake up"
  }

  // The leading slash stays: below root "/d/c", the path "/d/c/Plug/A.dll" gives "/Plug/A.dll".
  // This relies on start having removed trailing slashes from the root.
  std::string belowRoot(const std::string& path) const { return path.substr(root_.size()); }

  // "/windows" directly below the root is the Windows system folder of the
  // wine drive: thousands of folders no plug-in lives in.
  bool isSkipped(const std::string& path) const {
    std::string relative = belowRoot(path);
    // The character after the eight decides: "/Windows" and "/windows/system32" are skipped,
    // "/windows2" is not.
    return relative.size() >= 8 && strncasecmp(relative.c_str(), "/windows", 8) == 0 &&
           (relative.size() == 8 || relative[8] == '/');
  }

  void addWatch(const std::string& folder) {
    int descriptor = inotify_add_watch(inotify_.get(), folder.c_str(), kWatchedEvents);
    if (descriptor < 0) {
      std::fprintf(stderr, "%s\n", folder.c_str());
      std::perror("Mise en place de la surveillance du fichier");
      return;
    }
    // For a folder that is already watched the kernel returns the same descriptor, so a folder
    // moved within the tree gets its new path here instead of a second entry.
    watches_[descriptor] = folder;
  }

  // The watch goes on before the folder is read, so that nothing created
  // meanwhile slips between the two. `recordFiles` also records wanted
  // files already there (a folder that appeared while running may have
  // been filled before its watch was in place).
  void addWatches(const std::string& folder, bool recordFiles = false) {
    if (isSkipped(folder) || !isRealFolder(folder)) return;
    addWatch(folder);
    std::unique_ptr<DIR, DirClose> dir(opendir(folder.c_str()));
    if (!dir) return;
    while (dirent* entry = readdir(dir.get())) {
      // Leaves out hidden entries and also "." and "..", which would make the recursion endless.
      if (entry->d_name[0] == '.') continue;
      std::string path = folder + "/" + entry->d_name;
      if (isRealFolder(path)) {
        addWatches(path, recordFiles);
      } else if (recordFiles && isWantedFile(entry->d_name) && isRealFile(path)) {
        record(belowRoot(path));
      }
    }
  }

  void record(const std::string& relative) {
    std::lock_guard<std::mutex> lock(mutex_);
    // One new file can raise several events, such as its creation and the close after writing, but
    // is to be listed once.
    for (const std::string& f : found_) {
      if (f == relative) return;
    }
    if (found_.size() == found_.capacity()) found_.reserve(found_.size() + kFoundListStep);
    found_.push_back(relative);
  }

  void forget(const std::string& relative) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::string& f : found_) {
      if (f == relative) {
        // The entry is blanked rather than erased, so the positions of the others do not shift. If
        // the file comes back, it is added at the end.
        f.clear();
        return;
      }
    }
  }

  void handle(const inotify_event& event) {
    // An overflow event belongs to no watch and has no name, so it is dealt with before the
    // lookup.
    if (event.mask & IN_Q_OVERFLOW) {
      std::fprintf(stderr, "File watcher: events were lost (queue overflow)\n");
      return;
    }
    if (event.mask & IN_IGNORED) {
      // The kernel sends this once a watch is gone, for example after its folder was deleted.
      watches_.erase(event.wd);
      return;
    }
    if (event.len == 0 || event.name[0] == '\0') return;
    auto watch = watches_.find(event.wd);
    if (watch == watches_.end()) return;
    std::string path = watch->second + "/" + event.name;
    std::string relative = belowRoot(path);
    if (event.mask & (IN_MOVED_FROM | IN_DELETE)) {
      forget(relative);
    } else if (event.mask & IN_ISDIR) {
      if (event.name[0] != '.') addWatches(path, true);
    } else if (isWantedFile(event.name)) {
      record(relative);
    }
  }

  // Reads until the kernel's queue is empty.
  void readQueued() {
    // Events are read in place, hence the alignment. The block must hold at least one event with
    // the longest file name, or read would fail.
    alignas(inotify_event) char block[4096];
    for (;;) {
      ssize_t n = ::read(inotify_.get(), block, sizeof block);
      if (n < 0 && errno == EINTR) continue;
      // An empty queue ends here as well, since a non-blocking read then returns an error.
      if (n <= 0) return;
      for (ssize_t offset = 0; offset < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(block + offset);
        handle(*event);
        // Events vary in size: `len` is the space the name takes up, with its padding, after the
        // fixed header.
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  void run() {
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
      std::uint64_t requests = 0;
      if (fds[1].revents & POLLIN) {
        // Reading sets the eventfd back to zero; without it poll would return at once again and
        // again.
        ssize_t got = ::read(wake_.get(), &requests, sizeof requests);
        (void)got;
      }
      std::uint64_t target;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_) break;
        // The target is taken before the queue is read. A request that comes in during the read
        // has a higher ticket and its own wake-up, so the next round serves it.
        target = drainRequested_;
      }
      readQueued();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        drainDone_ = target;
      }
      drained_.notify_all();
    }
  }

  std::string root_;
  kelvo::UniqueFd inotify_;
  kelvo::UniqueFd wake_;
  std::map<int, std::string> watches_;  // folder per watch descriptor; watcher thread only while running
  std::thread thread_;

  std::mutex mutex_;  // guards what follows
  bool running_ = false;
  std::vector<std::string> found_;
  // Tickets handed out and the highest one served; drainDone_ does not overtake drainRequested_.
  std::uint64_t drainRequested_ = 0;
  std::uint64_t drainDone_ = 0;
  std::condition_variable drained_;
};

FileWatcher& watcher() {
  // Created at first use and destroyed at normal program exit, where its destructor stops a thread
  // that is still running.
  static FileWatcher instance;
  return instance;
}

}  // namespace

void fileWatcherStart(const std::string& root) { watcher().start(root); }

int fileWatcherGetFoundElements(std::vector<std::string>& found) { return watcher().foundElements(found); }

void fileWatcherReset() { watcher().reset(); }

void fileWatcherDrain() { watcher().drain(); }

void fileWatcherStop() { watcher().stop(); }
