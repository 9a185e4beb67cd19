/*
 * Exercises TextMemo with small integers as the kept values: exact matching, the bounds on count
 * and size, and use from several threads. Each test builds its own memo, so nothing carries over
 * between them.
 */
#include "base/text_memo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vela {
namespace {

std::shared_ptr<const int> Value(int v) { return std::make_shared<int>(v); }

// Turns a miss into -1, so the kept values must not be negative.
int Found(const TextMemo<int>& memo, std::string_view text) {
  const auto value = memo.Find(text);
  return value ? *value : -1;
}

TEST(TextMemo, FindsOnlyATextKeptByteForByte) {
  TextMemo<int> memo(4, 64);
  memo.Keep("abcd", Value(1));
  // The last row gives its length as 5 so that the NUL counts as a byte and differs from the kept
  // "abcd".
  const struct {
    std::string_view text;
    int found;
  } cases[] = {
      {"abcd", 1},   {"abce", -1}, {"abc", -1},
      {"abcde", -1}, {"", -1},     {std::string_view("abcd\0", 5), -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Found(memo, c.text), c.found) << c.text;
  }
}

TEST(TextMemo, KeepsTheLatestTextsWithinItsBounds) {
  TextMemo<int> memo(2, 8);
  memo.Keep("one", Value(1));
  memo.Keep("two", Value(2));
  memo.Keep("one", Value(10));   // kept already: the first value stays
  memo.Keep("three", Value(3));  // the oldest, "one", goes
  // Nine bytes against a limit of 8: it is not kept and pushes nothing out, so "two" is still
  // found below.
  memo.Keep("too long!", Value(4));
  EXPECT_EQ(Found(memo, "one"), -1);
  EXPECT_EQ(Found(memo, "two"), 2);
  EXPECT_EQ(Found(memo, "three"), 3);
  EXPECT_EQ(Found(memo, "too long!"), -1);

  TextMemo<int> none(0, 8);
  none.Keep("one", Value(1));
  EXPECT_EQ(Found(none, "one"), -1);
}

TEST(TextMemo, ServesManyThreadsAtOnce) {
  // Five texts compete for three places, so entries are dropped and kept again while other threads
  // look them up.
  TextMemo<int> memo(3, 64);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&memo, t] {
      for (int i = 0; i < 2000; ++i) {
        const std::string text = "text " + std::to_string((i + t) % 5);
        if (const auto value = memo.Find(text)) {
          EXPECT_EQ(*value, (i + t) % 5);
        } else {
          memo.Keep(text, Value((i + t) % 5));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace
}  // namespace vela
