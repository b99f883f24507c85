#include "host/storage/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

std::string folderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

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

void syncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  ::close(fd);
}

}  // namespace

bool writeFileAtomically(const std::string& path, const std::string& data, mode_t mode) {
  std::string temp = path + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());  // created 0600 whatever the umask
  if (fd < 0) {
    std::printf("Cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  bool ok = fchmod(fd, mode) == 0 && writeAll(fd, data.data(), data.size()) && fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok && std::rename(name.data(), path.c_str()) == 0) {
    syncFolder(folderOf(path));
    return true;
  }
  std::printf("Cannot write %s: %s\n", path.c_str(), std::strerror(errno));
  ::unlink(name.data());
  return false;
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
