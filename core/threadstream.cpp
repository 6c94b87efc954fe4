// Threadstream queues of CommandBuffers. See threadstream.h.
#include "core/threadstream.h"

#include "core/command_buffer.h"

// Both the mutex and the condition must exist for the queue to be usable; threadstream_destroy
// skips whichever one is nullptr, so it can follow an init that failed halfway.
bool threadstream_init(Threadstream* stream) {
  stream->head = nullptr;
  stream->tail = nullptr;
  SDL_AtomicSet(&stream->length, 0);
  stream->lock = SDL_CreateMutex();
  stream->arrived = SDL_CreateCond();
  return stream->lock != nullptr && stream->arrived != nullptr;
}

// The list is detached and the length zeroed before the buffers go back to the pool. Each buffer's
// next is cleared first, so the pool receives unlinked buffers.
void threadstream_destroy(Threadstream* stream) {
  CommandBuffer* buffer = stream->head;
  stream->head = nullptr;
  stream->tail = nullptr;
  SDL_AtomicSet(&stream->length, 0);
  while (buffer != nullptr) {
    CommandBuffer* next = buffer->next;
    buffer->next = nullptr;
    buffer_pool_return(buffer);
    buffer = next;
  }
  if (stream->lock != nullptr) SDL_DestroyMutex(stream->lock);
  stream->lock = nullptr;
  if (stream->arrived != nullptr) SDL_DestroyCond(stream->arrived);
  stream->arrived = nullptr;
}

// next is cleared before linking, so a buffer carrying a stale link cannot drag other buffers into
// the queue. A null tail means the queue is empty, and then the buffer becomes the head as well.
// The signal is sent while the lock is held, so a waiter cannot miss it between checking head and
// starting to wait.
void threadstream_push(Threadstream* stream, CommandBuffer* buffer) {
  buffer->next = nullptr;
  SDL_LockMutex(stream->lock);
  if (stream->tail != nullptr) {
    stream->tail->next = buffer;
  } else {
    stream->head = buffer;
  }
  stream->tail = buffer;
  SDL_AtomicAdd(&stream->length, 1);
  SDL_CondSignal(stream->arrived);
  SDL_UnlockMutex(stream->lock);
}

// Clearing tail when the last buffer leaves keeps push's rule that a null tail means an empty
// queue. next is cleared after unlocking because the caller alone owns the buffer by then.
CommandBuffer* threadstream_pop(Threadstream* stream) {
  SDL_LockMutex(stream->lock);
  CommandBuffer* buffer = stream->head;
  if (buffer != nullptr) {
    stream->head = buffer->next;
    if (stream->head == nullptr) stream->tail = nullptr;
    SDL_AtomicAdd(&stream->length, -1);
  }
  SDL_UnlockMutex(stream->lock);
  if (buffer != nullptr) buffer->next = nullptr;
  return buffer;
}

int threadstream_length(Threadstream* stream) { return SDL_AtomicGet(&stream->length); }

// The elapsed time is computed in unsigned 32-bit arithmetic, so a tick counter that wraps still
// gives the right difference. For example, with a 100 ms timeout and a spurious wakeup after 30
// ms, the loop waits up to 70 ms more. A timeout of 0 only reports the current state.
bool threadstream_wait(Threadstream* stream, uint32_t timeout_ms) {
  SDL_LockMutex(stream->lock);
  const uint32_t start = SDL_GetTicks();
  // Wakeups can be spurious: wait again for what is left of the timeout.
  while (stream->head == nullptr) {
    const uint32_t waited = SDL_GetTicks() - start;
    if (waited >= timeout_ms) break;
    SDL_CondWaitTimeout(stream->arrived, stream->lock, timeout_ms - waited);
  }
  const bool queued = stream->head != nullptr;
  SDL_UnlockMutex(stream->lock);
  return queued;
}
