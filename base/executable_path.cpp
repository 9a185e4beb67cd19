/*
 * Finds the running program through the /proc/self/exe link and cuts its folder from that path.
 */
#include "base/executable_path.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/error_text.h"
#include "base/exception.h"

namespace vela {

std::string ExecutablePath() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length =
        readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) {
      throw Exception(std::string("Cannot resolve /proc/self/exe: ") +
                      ErrorText(errno));
    }
    // readlink cuts a long path silently and adds no NUL, so a result that fills the buffer, 256
    // of 256 bytes, may be incomplete and is read again at twice the size.
    if (static_cast<size_t>(length) < buffer.size()) {
      return std::string(buffer.data(), static_cast<size_t>(length));
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string ExecutableDirectory() {
  const std::string path = ExecutablePath();
  return path.substr(0, path.rfind('/') + 1);
}

}  // namespace vela
