/*
 * Compresses a whole buffer in a single deflate call, into a string sized beforehand by zlib's own
 * upper bound, and turns zlib errors into exceptions.
 */
#include "tools/gzip.h"

#include <zlib.h>

#include "base/exception.h"

namespace vela::tools {

std::string GzipCompress(std::string_view data) {
  z_stream stream{};
  // 15 window bits plus 16: a gzip header and trailer rather than zlib's.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw Exception("deflateInit2 failed");
  }
  // The bound covers the worst case for this stream's settings, so one Z_FINISH call has room to
  // reach Z_STREAM_END.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in =
      reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));  // read only
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw Exception("deflate failed");
  return out;
}

}  // namespace vela::tools
