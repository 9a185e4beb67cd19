#include "relay/stack_pool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cassert>

namespace vela::relay {
namespace {

// Each mapping holds this many stacks: 16.5 MiB of address space for stacks
// of 256 KiB, of which only the touched pages cost memory.
constexpr size_t kStacksPerMapping = 64;

size_t PageSize() { return static_cast<size_t>(::sysconf(_SC_PAGESIZE)); }

}  // namespace

StackPool::StackPool(size_t stack_size)
    : stack_size_(stack_size), slot_size_(stack_size + PageSize()) {
  assert(stack_size % PageSize() == 0);
}

StackPool::~StackPool() {
  for (void* mapping : mappings_) {
    ::munmap(mapping, kStacksPerMapping * slot_size_);
  }
}

void* StackPool::Take() {
  if (free_.empty()) {
    void* mapping =
        ::mmap(nullptr, kStacksPerMapping * slot_size_, PROT_READ | PROT_WRITE,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    mappings_.push_back(mapping);
    auto* base = static_cast<char*>(mapping);
    for (size_t i = kStacksPerMapping; i-- > 0;) {
      char* slot = base + i * slot_size_;
      // Stacks grow down: an overflow runs into this page and faults rather
      // than into the stack below. Without it the stack just goes unguarded.
      ::mprotect(slot, PageSize(), PROT_NONE);
      free_.push_back(slot + PageSize());
    }
  }
  void* stack = free_.back();
  free_.pop_back();
  ++taken_;
  return stack;
}

void StackPool::Give(void* stack, bool release_pages) {
  if (release_pages) ::madvise(stack, stack_size_, MADV_DONTNEED);
  free_.push_back(stack);
  --taken_;
}

void StackPool::ReleaseAll() {
  assert(taken_ == 0);
  for (void* mapping : mappings_) {
    ::munmap(mapping, kStacksPerMapping * slot_size_);
  }
  mappings_.clear();
  free_.clear();
}

}  // namespace vela::relay
