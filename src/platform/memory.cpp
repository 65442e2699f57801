// The heap, the same on every system; the test build's fault hook can make
// a chosen request fail.
#include <cstdlib>

#include "platform/fault_hook.h"
#include "platform/platform.h"

void* allocate_memory(std::size_t size) {
  if (allocation_faulted()) return nullptr;
  return std::malloc(size);
}

void release_memory(void* memory) { std::free(memory); }

#if !defined(DBFSEAL_FAULT_HOOK)
// The shipped build counts no transfers.
void begin_flag_transfers() {}
void end_flag_transfers() {}
#endif
