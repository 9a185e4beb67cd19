/*
 * Appended bytes fill the last piece up to its limit and then open another, so stored bytes move
 * again only while that piece grows. size_ counts what was appended, which lets Take allocate the
 * joined string once.
 */
#include "base/piece_buffer.h"

#include <algorithm>
#include <utility>

namespace vela {

void PieceBuffer::Reserve(size_t bytes) {
  if (pieces_.empty()) pieces_.emplace_back().reserve(bytes);
}

void PieceBuffer::Append(std::string_view bytes) {
  size_ += bytes.size();
  while (!bytes.empty()) {
    if (pieces_.empty() ||
        pieces_.back().size() >=
            std::max(pieces_.back().capacity(), kPieceBytes)) {
      pieces_.emplace_back();
    }
    std::string& last = pieces_.back();
    // A reserved first piece may have more room than kPieceBytes, so its capacity counts. With a
    // limit of 1048576 and 1048573 held, 7 new bytes split into 3 here and 4 in the next piece.
    const size_t limit = std::max(last.capacity(), kPieceBytes);
    const size_t count = std::min(limit - last.size(), bytes.size());
    if (last.size() + count > last.capacity()) {
      // Doubling as a string does, but never past the piece's limit.
      last.reserve(
          std::min(limit, std::max(last.size() + count, 2 * last.capacity())));
    }
    last.append(bytes.substr(0, count));
    bytes.remove_prefix(count);
  }
}

std::string PieceBuffer::Take() {
  std::string out;
  if (pieces_.size() == 1) {
    out = std::move(pieces_.front());
  } else {
    out.reserve(size_);
    for (std::string& piece : pieces_) {
      out.append(piece);
      // Swapping with a fresh string frees the piece's memory at once; clear() would usually keep
      // its capacity.
      std::string().swap(piece);
    }
  }
  pieces_.clear();
  size_ = 0;
  return out;
}

}  // namespace vela
