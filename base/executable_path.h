#pragma once

#include <string>

namespace vela {

// The running executable's full path, resolved through /proc/self/exe.
// Throws vela::Exception when it cannot be read. Safe from any thread.
std::string ExecutablePath();

// The folder part of ExecutablePath(), ending in "/".
std::string ExecutableDirectory();

}  // namespace vela
