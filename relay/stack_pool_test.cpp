/*
 * Takes stacks, writes to them and gives them back, while /proc/self/maps shows whether an address
 * is guarded or unmapped. The first test needs two mappings and gives back all 65 stacks before
 * ReleaseAll, which asserts that none is taken. The second reuses one stack to see whether its
 * contents survive Give.
 */
#include "relay/stack_pool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vela::relay {
namespace {

constexpr size_t kStackSize = 64 * 1024;

// The permissions ("rw-p", "---p", ...) of the mapping holding `address`,
// or "" when none does.
std::string PermissionsAt(const void* address) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    uintptr_t begin = 0;
    uintptr_t end = 0;
    char dash = 0;
    std::string permissions;
    // Reading a hex number stops at the dash, which is then taken as a char: "1000-3000 rw-p"
    // gives 0x1000, 0x3000 and "rw-p".
    fields >> std::hex >> begin >> dash >> end >> permissions;
    if (begin <= at && at < end) return permissions;
  }
  return "";
}

TEST(StackPool, GivesDistinctWritableStacksAboveGuardPages) {
  StackPool pool(kStackSize);
  std::vector<char*> stacks;
  EXPECT_GE(pool.StackSize(), kStackSize);
  // More than one mapping holds.
  for (int i = 0; i < 65; ++i) {
    stacks.push_back(static_cast<char*>(pool.Take()));
    ASSERT_NE(stacks.back(), nullptr);
  }
  EXPECT_EQ(pool.Taken(), 65u);
  EXPECT_EQ(std::set<char*>(stacks.begin(), stacks.end()).size(), 65u);
  for (char* stack : stacks) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(stack) % ::getpagesize(), 0u);
    stack[0] = stack[pool.StackSize() - 1] = 0x5A;
    // The byte just below a stack is the last one of its guard page.
    EXPECT_EQ(PermissionsAt(stack - 1), "---p");
  }
  for (char* stack : stacks) pool.Give(stack, false);
  EXPECT_EQ(pool.Taken(), 0u);
  pool.ReleaseAll();
  EXPECT_EQ(PermissionsAt(stacks.front()), "");
}

TEST(StackPool, ReleasingPagesHandsTheirMemoryBack) {
  StackPool pool(kStackSize);
  for (const bool release : {false, true}) {
    SCOPED_TRACE(release ? "released" : "kept");
    auto* stack = static_cast<char*>(pool.Take());
    stack[pool.StackSize() - 1] = 0x5A;
    pool.Give(stack, release);
    // The pool hands out the stack it got back last.
    ASSERT_EQ(pool.Take(), stack);
    // A private anonymous page dropped with MADV_DONTNEED reads as zero when next touched.
    EXPECT_EQ(stack[pool.StackSize() - 1], release ? 0 : 0x5A);
    pool.Give(stack, false);
  }
}

}  // namespace
}  // namespace vela::relay
