#pragma once

#include <string>

namespace vela {

// The C library's text for the errno value CODE ("No such file or
// directory"; "Unknown error <code>" for a value it does not know). Unlike
// strerror, safe from any thread.
std::string ErrorText(int code);

}  // namespace vela
