#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vela {

// Bytes gathered in pieces of bounded size and joined once their total is
// known. A string grown as bytes arrive moves to a room about twice its
// size each time, holding the old room and the new at once: for a text of
// many megabytes, that is up to three times the text. Use from one thread
// at a time.
class PieceBuffer {
 public:
  // Pieces past the first reserved one grow to this size at most.
  static constexpr size_t kPieceBytes = size_t{1} << 20;

  // Room for BYTES in the first piece, when nothing is held yet: an
  // announced length is then held without a join.
  void Reserve(size_t bytes);
  void Append(std::string_view bytes);
  size_t Size() const { return size_; }

  // All the bytes in one string of their size, and the buffer empty. Each
  // piece is released as soon as it is copied: the join costs the text and
  // one piece.
  std::string Take();

 private:
  std::vector<std::string> pieces_;
  size_t size_ = 0;
};

}  // namespace vela
