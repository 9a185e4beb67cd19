#pragma once

#include <cstddef>
#include <vector>

namespace vela::relay {

// Stacks for the connection threads, carved from large mappings, each above
// a guard page. A thread on a stack of its own would hand the stack's pages
// back as it ends, flushing the TLB of every CPU that runs the process; when
// thousands end at once in a stop, those flushes took most of the stop. From
// here a stop frees every stack with a few unmaps instead. Not thread-safe.
class StackPool {
 public:
  // Each stack has stack_size bytes (a multiple of the page size) for the
  // thread, on top of what the C library itself puts there. The first pool
  // starts and joins a thread to measure that.
  explicit StackPool(size_t stack_size);
  ~StackPool();  // unmaps everything: no thread may still run on a stack
  StackPool(const StackPool&) = delete;
  StackPool& operator=(const StackPool&) = delete;

  // The lowest address of a stack of StackSize() bytes, or nullptr when the
  // system has no memory for another mapping.
  void* Take();
  // Gives back a stack from Take whose thread has been joined. With
  // release_pages its memory goes back to the system at once; without, it
  // stays until the stack is reused or ReleaseAll.
  void Give(void* stack, bool release_pages);
  // Unmaps every mapping. Only while no stack is taken.
  void ReleaseAll();

  size_t StackSize() const { return stack_size_; }
  size_t Taken() const { return taken_; }

 private:
  const size_t stack_size_;
  const size_t slot_size_;  // the guard page and the stack above it
  std::vector<void*> mappings_;
  std::vector<void*> free_;  // stacks not taken, the lowest last
  size_t taken_ = 0;
};

}  // namespace vela::relay
