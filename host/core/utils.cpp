#include "host/core/utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

extern "C" int fileExists(const char* path) {
  return (path != nullptr && access(path, F_OK) == 0) ? 1 : 0;
}

std::string getFileNoExt(const std::string& name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

extern "C" char* getFileNoExt(const char* name) {
  if (name == nullptr) return nullptr;
  std::string stripped = getFileNoExt(std::string(name));
  return strdup(stripped.c_str());
}

std::size_t readFile(const std::string& path, std::vector<unsigned char>& buffer) {
  buffer.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (fd >= 0) ::close(fd);
    std::fprintf(stderr, "Unable to open file %s\n", path.c_str());
    return 0;
  }
  // The size is only a hint: read to the end, however long that is. A file
  // too big for the memory left is a failure like any other.
  std::vector<unsigned char> contents;
  bool complete = true;
  try {
    contents.reserve(static_cast<std::size_t>(info.st_size));
    unsigned char block[65536];
    for (;;) {
      ssize_t n = ::read(fd, block, sizeof block);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        complete = false;
        break;
      }
      if (n == 0) break;
      contents.insert(contents.end(), block, block + n);
    }
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "Memory error!\n");
    complete = false;
  } catch (const std::length_error&) {
    std::fprintf(stderr, "Memory error!\n");
    complete = false;
  }
  ::close(fd);
  if (!complete) return 0;
  buffer = std::move(contents);
  return buffer.size();
}

int getLastSlashPos(const char* text) {
  if (text == nullptr) return -1;
  const char* slash = std::strrchr(text, '/');
  return slash == nullptr ? -1 : static_cast<int>(slash - text);
}

namespace {

bool isLetterOrDigit(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Length the text keeps, or the whole length when it stays unchanged.
std::size_t trimmedLength(const char* text, std::size_t length) {
  std::size_t end = length;
  while (end > 0 && !isLetterOrDigit(text[end - 1])) --end;
  // end - 1 is the last letter or digit; it must stand after the first character.
  return end >= 2 ? end : length;
}

}  // namespace

std::string utf8Prefix(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  std::size_t cut = maxBytes;
  // Back off to the first byte of the character the cut falls into.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut));
}

void trimRightSpaces(std::string& text) { text.resize(trimmedLength(text.data(), text.size())); }

void trimRightSpaces(char* text) {
  if (text == nullptr) return;
  text[trimmedLength(text, std::strlen(text))] = '\0';
}
