// CommandBuffer: the growable byte buffer that carries frame command streams
// (simulation thread to main thread), event batches (main thread to
// simulation thread) and HTTP client events, and the one locked pool that
// recycles them.
//
// Encoding: every item is little-endian and starts at a multiple of 4 bytes.
// int32 and float32 take 4 bytes. A string is an int32 byte length L, the L
// bytes, one NUL and padding up to the next multiple of 4; an absent string
// is the single int32 -1. Blobs (pixel data) are encoded like strings.
//
// Threads: a buffer belongs to exactly one thread at a time and changes hands
// through a Threadstream or the pool. The pool may be used from any thread;
// its lock only guards the free list.
//
// State: the pool is one BufferPoolState in command_buffer.cpp, set up by
// buffer_pool_init and emptied by buffer_pool_free_all.
#pragma once

#include <cstddef>
#include <cstdint>

struct CommandBuffer {
  uint8_t* data;          // SDL_malloc'd; grows by doubling, never shrinks
  size_t capacity;        // bytes allocated at data
  size_t read_position;   // next byte the reader takes
  size_t write_position;  // bytes written so far
  // Set when growing fails or a read would pass the write position. While
  // set, appends do nothing and reads yield 0 / an absent string.
  int32_t error;
  CommandBuffer* next;  // link used by Threadstream queues and the free pool
};

inline constexpr size_t kCommandBufferInitialCapacity = 1024;

// --- Pool ----------------------------------------------------------------

// Creates the pool lock (boot). False when the lock cannot be created.
bool buffer_pool_init();
// Pops a recycled buffer (positions and error reset) or allocates a new one
// of kCommandBufferInitialCapacity bytes. nullptr when allocation fails or
// the pool is not initialised.
CommandBuffer* buffer_pool_take();
// Resets the buffer's positions and error flag and pushes it back. nullptr is
// ignored.
void buffer_pool_return(CommandBuffer* buffer);
// Frees every pooled buffer and the lock (shutdown). Buffers still held
// elsewhere are not tracked and must have been returned first.
void buffer_pool_free_all();
// Number of buffers currently waiting in the pool.
int buffer_pool_available();

// --- Writing -------------------------------------------------------------

// Makes room for `bytes` more bytes after the write position, doubling the
// capacity as often as needed. False (and the error flag set) when the
// buffer is already in error or cannot grow.
bool command_buffer_reserve(CommandBuffer* buffer, size_t bytes);
void command_buffer_write_int32(CommandBuffer* buffer, int32_t value);
void command_buffer_write_float(CommandBuffer* buffer, float value);
// `text` of `length` bytes (no NUL needed inside). A nullptr text writes the
// absent string.
void command_buffer_write_string(CommandBuffer* buffer, const char* text, size_t length);
// NUL-terminated text, or the absent string for nullptr.
void command_buffer_write_cstring(CommandBuffer* buffer, const char* text);
void command_buffer_write_absent_string(CommandBuffer* buffer);
void command_buffer_write_blob(CommandBuffer* buffer, const void* bytes, size_t length);
// `count` 32-bit items (int32 or float bits) in one reservation: the same
// bytes as writing them one by one, for records with many fixed fields.
void command_buffer_write_words(CommandBuffer* buffer, const uint32_t* words, size_t count);
// Claims the next `bytes` bytes for the caller to fill (every one of them):
// returns where they start and moves the write position past them, or
// nullptr (error flag set) when the buffer cannot grow. For writers that
// lay out a whole record at once.
uint8_t* command_buffer_claim(CommandBuffer* buffer, size_t bytes);

// --- Reading -------------------------------------------------------------

// Each reader advances the read position. Reading past the write position
// sets the error flag and yields 0.
int32_t command_buffer_read_int32(CommandBuffer* buffer);
float command_buffer_read_float(CommandBuffer* buffer);
// Returns a pointer into the buffer (NUL-terminated) and its length, or
// nullptr for the absent string and for a truncated item (error flag set).
const char* command_buffer_read_string(CommandBuffer* buffer, int32_t* out_length);
const uint8_t* command_buffer_read_blob(CommandBuffer* buffer, int32_t* out_length);

// Read position back to 0 (a kept frame is interpreted again from its start).
void command_buffer_rewind(CommandBuffer* buffer);
// Both positions to 0 and the error flag cleared; capacity is kept.
void command_buffer_reset(CommandBuffer* buffer);

// Rounds a size up to the next multiple of 4.
constexpr size_t command_buffer_align4(size_t size) { return (size + 3) & ~static_cast<size_t>(3); }
