/*
 * Checks ErrorText against the exact English wording of glibc for known codes, zero and codes
 * outside the table; another C library or a translated locale could word them differently.
 */
#include "base/error_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace vela {
namespace {

TEST(ErrorText, NamesKnownAndUnknownCodes) {
  const struct {
    int code;
    std::string text;
  } cases[] = {
      {ENOENT, "No such file or directory"},
      {EACCES, "Permission denied"},
      {EEXIST, "File exists"},
      {0, "Success"},
      {123456, "Unknown error 123456"},
      {-1, "Unknown error -1"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorText(c.code), c.text) << c.code;
}

}  // namespace
}  // namespace vela
