#include "relay/stack_pool.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cassert>
#include <system_error>
#include <thread>

namespace vela::relay {
namespace {

// Each mapping holds this many stacks: 16.5 MiB of address space for stacks
// of 256 KiB, of which only the touched pages cost memory.
constexpr size_t kStacksPerMapping = 64;

size_t PageSize() { return static_cast<size_t>(::sysconf(_SC_PAGESIZE)); }

// What the C library keeps at the top of a stack that it is given: the
// thread's static TLS and control block, which a sanitizer runtime makes
// large (900 KiB under ThreadSanitizer). Measured once, on a thread whose
// stack the library allocated itself, as what lies above its first frame.
size_t TopReserve() {
  static const size_t kReserve = [] {
    size_t used = 0;
    try {
      std::thread([&used] {
        pthread_attr_t attributes;
        if (::pthread_getattr_np(::pthread_self(), &attributes) != 0) return;
        void* low = nullptr;
        size_t size = 0;
        ::pthread_attr_getstack(&attributes, &low, &size);
        ::pthread_attr_destroy(&attributes);
        used =
            static_cast<size_t>(static_cast<char*>(low) + size -
                                static_cast<char*>(__builtin_frame_address(0)));
      }).join();
    } catch (const std::system_error&) {
      // No thread now: later ones will hardly start either.
    }
    const size_t page = PageSize();
    return (used + page - 1) / page * page + page;
  }();
  return kReserve;
}

}  // namespace

StackPool::StackPool(size_t stack_size)
    : stack_size_(stack_size + TopReserve()),
      slot_size_(stack_size_ + PageSize()) {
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
