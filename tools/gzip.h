#pragma once

#include <string>
#include <string_view>

namespace vela::tools {

// DATA in the gzip format (RFC 1952), as a Content-Encoding of gzip carries
// it. Throws vela::Exception when zlib fails. Safe from any thread.
std::string GzipCompress(std::string_view data);

}  // namespace vela::tools
