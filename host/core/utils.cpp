#include "host/core/utils.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

extern "C" int fileExists(const char* path) {
  return (path != nullptr && access(path, F_OK) == 0) ? 1 : 0;
}

std::size_t readFile(const std::string& path, std::vector<unsigned char>& buffer) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "Unable to open file %s\n", path.c_str());
    return 0;
  }
  buffer.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return in.bad() ? 0 : buffer.size();
}
