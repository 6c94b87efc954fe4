// Threadstream: a FIFO of CommandBuffers handed from one thread to another
// (events main -> simulation, frames simulation -> main, HTTP client events).
// The lock guards only the list links; the length is atomic so a consumer can
// read it without taking the lock.
//
// Threads: any producer and any consumer; init and destroy on the owner's
// thread while nobody else uses the queue.
#pragma once

#include <SDL.h>

struct CommandBuffer;

struct Threadstream {
  SDL_mutex* lock;
  CommandBuffer* head;  // oldest buffer, popped first
  CommandBuffer* tail;  // newest buffer
  SDL_atomic_t length;
  SDL_cond* arrived;  // signalled on every push, for threadstream_wait
};

// Creates the lock; head, tail and length start empty. False when the lock
// cannot be created.
bool threadstream_init(Threadstream* stream);
// Returns every buffer still queued to the buffer pool and destroys the lock.
void threadstream_destroy(Threadstream* stream);
// Appends at the tail and adds 1 to the length.
void threadstream_push(Threadstream* stream, CommandBuffer* buffer);
// Removes the head and subtracts 1 from the length; nullptr when empty.
CommandBuffer* threadstream_pop(Threadstream* stream);
int threadstream_length(Threadstream* stream);
// Waits until the queue holds a buffer or `timeout_ms` has passed; true when
// a buffer is queued. A consumer that has nothing to do sleeps here instead
// of polling.
bool threadstream_wait(Threadstream* stream, uint32_t timeout_ms);
