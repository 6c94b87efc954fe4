// An allocator that hands out one static block for the interpreter's state
// record and the C heap for everything else.
#include "support/fixed_address_interpreter.h"

#include <cstddef>
#include <cstdlib>

namespace {

alignas(std::max_align_t) unsigned char g_state_block[sizeof(mrb_state)];
bool g_state_block_taken = false;

void* fixed_state_allocator(mrb_state*, void* pointer, size_t size, void*) {
  if (pointer == g_state_block) {
    // The state record is never grown; freeing it gives the block back.
    if (size == 0) g_state_block_taken = false;
    return size == 0 ? nullptr : (size <= sizeof(g_state_block) ? pointer : nullptr);
  }
  if (pointer == nullptr && size == sizeof(mrb_state) && !g_state_block_taken) {
    g_state_block_taken = true;
    return g_state_block;
  }
  if (size == 0) {
    std::free(pointer);
    return nullptr;
  }
  return std::realloc(pointer, size);
}

}  // namespace

mrb_state* open_interpreter_at_fixed_address() {
  if (g_state_block_taken) return nullptr;
  return mrb_open_allocf(fixed_state_allocator, nullptr);
}
