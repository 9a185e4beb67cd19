#include "base/piece_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vela {
namespace {

// A text of SIZE bytes in which every offset reads differently from its
// neighbours, so that a piece joined out of place or twice shows.
std::string Numbered(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  }
  return text;
}

TEST(PieceBuffer, GivesBackExactlyWhatWasAppended) {
  constexpr size_t kPiece = PieceBuffer::kPieceBytes;
  const struct {
    const char* name;
    size_t reserved;            // 0: none
    std::vector<size_t> parts;  // the sizes of the appends, in order
  } cases[] = {
      {"nothing", 0, {}},
      {"empty appends", 0, {0, 0}},
      {"small", 0, {1, 10, 100}},
      {"one full piece", 0, {kPiece}},
      {"one byte past a piece", 0, {kPiece, 1}},
      {"an append across two pieces", 0, {kPiece - 3, 7}},
      {"one append of several pieces", 0, {3 * kPiece + 5}},
      {"many small appends over pieces", 0,
       std::vector<size_t>(600, 16 * 1024 + 1)},
      {"within what was reserved", 3 * kPiece, {kPiece, kPiece, kPiece}},
      {"past what was reserved", kPiece + 1, {kPiece, 2, kPiece}},
      {"less than what was reserved", 4 * kPiece, {5}},
  };
  for (const auto& c : cases) {
    size_t total = 0;
    for (const size_t part : c.parts) total += part;
    const std::string text = Numbered(total);
    PieceBuffer buffer;
    if (c.reserved != 0) buffer.Reserve(c.reserved);
    size_t at = 0;
    for (const size_t part : c.parts) {
      buffer.Append(std::string_view(text).substr(at, part));
      at += part;
      ASSERT_EQ(buffer.Size(), at) << c.name;
    }
    const std::string taken = buffer.Take();
    EXPECT_EQ(taken.size(), text.size()) << c.name;
    EXPECT_TRUE(taken == text) << c.name;
    EXPECT_EQ(buffer.Size(), 0u) << c.name;
    // Emptied by Take, the buffer serves again.
    buffer.Append("again");
    EXPECT_EQ(buffer.Take(), "again") << c.name;
  }
}

}  // namespace
}  // namespace vela
