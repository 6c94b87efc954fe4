// CommandBuffer encoding and the buffer pool shared by the main and
// simulation threads (and the HTTP client). See command_buffer.h.
#include "core/command_buffer.h"

#include <cstring>

#include <SDL.h>

namespace {

// The pool: a LIFO free list under one lock. Buffers are recycled, never
// freed while the engine runs, so a steady state allocates nothing. Set up by
// buffer_pool_init, emptied by buffer_pool_free_all.
struct BufferPoolState {
  // nullptr means the pool was never set up or has been freed; buffer_pool_take then returns
  // nullptr and buffer_pool_return frees buffers directly.
  SDL_mutex* lock = nullptr;
  // Top of the LIFO, linked through CommandBuffer::next; count tracks the list length for
  // buffer_pool_available.
  CommandBuffer* head = nullptr;
  int count = 0;
};

BufferPoolState g_pool;

// Appends raw bytes followed by zero padding to the next multiple of 4.
void write_padded(CommandBuffer* buffer, const void* bytes, size_t length, size_t padded) {
  // On a failed reserve nothing is written and the error flag stays set. Example: length 5, padded
  // 8 gives the 5 bytes followed by 3 zero bytes.
  if (!command_buffer_reserve(buffer, padded)) return;
  uint8_t* target = buffer->data + buffer->write_position;
  if (length > 0) std::memcpy(target, bytes, length);
  if (padded > length) std::memset(target + length, 0, padded - length);
  buffer->write_position += padded;
}

// Returns a pointer to the next `advance` bytes and moves past them, or sets
// the error flag and returns nullptr when fewer were written.
const uint8_t* take_bytes(CommandBuffer* buffer, size_t advance) {
  // take_bytes only ever sets the error flag; it never clears it.
  if (buffer->error) return nullptr;
  size_t available = buffer->write_position - buffer->read_position;
  // When the read position is past the write position, the unsigned subtraction above wraps to a
  // huge value that would let any advance through, so that case is tested separately.
  if (buffer->read_position > buffer->write_position || advance > available) {
    buffer->error = 1;
    return nullptr;
  }
  const uint8_t* at = buffer->data + buffer->read_position;
  buffer->read_position += advance;
  return at;
}

}  // namespace

bool buffer_pool_init() {
  // Calling it again once the lock exists changes nothing.
  if (g_pool.lock != nullptr) return true;
  g_pool.lock = SDL_CreateMutex();
  return g_pool.lock != nullptr;
}

CommandBuffer* buffer_pool_take() {
  if (g_pool.lock == nullptr) return nullptr;
  SDL_LockMutex(g_pool.lock);
  // Only the pop happens under the lock; the reset after unlocking is safe because the buffer now
  // belongs to the caller alone.
  CommandBuffer* buffer = g_pool.head;
  if (buffer != nullptr) {
    g_pool.head = buffer->next;
    g_pool.count--;
  }
  SDL_UnlockMutex(g_pool.lock);
  if (buffer != nullptr) {
    buffer->next = nullptr;
    command_buffer_reset(buffer);
    return buffer;
  }
  // calloc zeroes the positions, the error flag and next, so a fresh buffer needs no reset.
  buffer = static_cast<CommandBuffer*>(SDL_calloc(1, sizeof(CommandBuffer)));
  if (buffer == nullptr) return nullptr;
  buffer->data = static_cast<uint8_t*>(SDL_malloc(kCommandBufferInitialCapacity));
  if (buffer->data == nullptr) {
    SDL_free(buffer);
    return nullptr;
  }
  buffer->capacity = kCommandBufferInitialCapacity;
  return buffer;
}

void buffer_pool_return(CommandBuffer* buffer) {
  if (buffer == nullptr) return;
  command_buffer_reset(buffer);
  if (g_pool.lock == nullptr) {
    // No pool (it was freed at shutdown): nothing can recycle the buffer.
    SDL_free(buffer->data);
    SDL_free(buffer);
    return;
  }
  SDL_LockMutex(g_pool.lock);
  buffer->next = g_pool.head;
  g_pool.head = buffer;
  g_pool.count++;
  SDL_UnlockMutex(g_pool.lock);
}

void buffer_pool_free_all() {
  // The list is detached under the lock and freed outside it. Once the lock is gone, takes return
  // nullptr and returns free their buffer.
  if (g_pool.lock != nullptr) SDL_LockMutex(g_pool.lock);
  CommandBuffer* buffer = g_pool.head;
  g_pool.head = nullptr;
  g_pool.count = 0;
  if (g_pool.lock != nullptr) SDL_UnlockMutex(g_pool.lock);
  while (buffer != nullptr) {
    CommandBuffer* next = buffer->next;
    SDL_free(buffer->data);
    SDL_free(buffer);
    buffer = next;
  }
  if (g_pool.lock != nullptr) SDL_DestroyMutex(g_pool.lock);
  g_pool.lock = nullptr;
}

// A snapshot only; other threads may change it as soon as the lock is released.
int buffer_pool_available() {
  if (g_pool.lock == nullptr) return 0;
  SDL_LockMutex(g_pool.lock);
  int count = g_pool.count;
  SDL_UnlockMutex(g_pool.lock);
  return count;
}

bool command_buffer_reserve(CommandBuffer* buffer, size_t bytes) {
  if (buffer->error) return false;
  size_t needed = buffer->write_position + bytes;
  // Catches write_position + bytes wrapping past SIZE_MAX.
  if (needed < buffer->write_position) {
    buffer->error = 1;
    return false;
  }
  if (needed <= buffer->capacity) return true;
  // Example: capacity 1024, write_position 1000, bytes 100 gives needed 1100, so one doubling
  // reaches 2048.
  size_t capacity = buffer->capacity != 0 ? buffer->capacity : kCommandBufferInitialCapacity;
  while (capacity < needed) {
    if (capacity > SIZE_MAX / 2) {
      buffer->error = 1;
      return false;
    }
    capacity *= 2;
  }
  // If realloc fails, the old data stays allocated and keeps its contents, so only the error flag
  // changes.
  void* grown = SDL_realloc(buffer->data, capacity);
  if (grown == nullptr) {
    buffer->error = 1;
    return false;
  }
  buffer->data = static_cast<uint8_t*>(grown);
  buffer->capacity = capacity;
  return true;
}

void command_buffer_write_int32(CommandBuffer* buffer, int32_t value) {
  // SDL_SwapLE32 does nothing on little-endian hosts and swaps on big-endian ones, so the stored
  // byte order is little-endian either way.
  uint32_t little = SDL_SwapLE32(static_cast<uint32_t>(value));
  write_padded(buffer, &little, 4, 4);
}

void command_buffer_write_float(CommandBuffer* buffer, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  bits = SDL_SwapLE32(bits);
  write_padded(buffer, &bits, 4, 4);
}

void command_buffer_write_words(CommandBuffer* buffer, const uint32_t* words, size_t count) {
  // Rejecting counts above SIZE_MAX / 4 keeps count * 4 from wrapping.
  if (count > SIZE_MAX / 4 || !command_buffer_reserve(buffer, count * 4)) return;
  uint8_t* target = buffer->data + buffer->write_position;
  for (size_t i = 0; i < count; i++) {
    const uint32_t little = SDL_SwapLE32(words[i]);
    std::memcpy(target + i * 4, &little, 4);
  }
  buffer->write_position += count * 4;
}

// The claimed bytes are left uninitialised; a caller that leaves any unfilled puts garbage in the
// stream.
uint8_t* command_buffer_claim(CommandBuffer* buffer, size_t bytes) {
  if (!command_buffer_reserve(buffer, bytes)) return nullptr;
  uint8_t* target = buffer->data + buffer->write_position;
  buffer->write_position += bytes;
  return target;
}

void command_buffer_write_string(CommandBuffer* buffer, const char* text, size_t length) {
  if (text == nullptr) {
    command_buffer_write_absent_string(buffer);
    return;
  }
  if (buffer->error) return;
  // Keeps the length representable in the int32 length field, with room for the NUL and padding.
  if (length > static_cast<size_t>(INT32_MAX) - 8) {
    buffer->error = 1;
    return;
  }
  // Length, bytes, NUL and padding in one reservation so a failed grow
  // leaves no half-written item behind.
  size_t payload = command_buffer_align4(length + 1);
  // Example: length 5 gives payload align4(6) = 8 and a reservation of 12, so the two writes below
  // never need to grow.
  if (!command_buffer_reserve(buffer, 4 + payload)) return;
  command_buffer_write_int32(buffer, static_cast<int32_t>(length));
  write_padded(buffer, text, length, payload);
}

void command_buffer_write_cstring(CommandBuffer* buffer, const char* text) {
  if (text == nullptr) {
    command_buffer_write_absent_string(buffer);
    return;
  }
  command_buffer_write_string(buffer, text, std::strlen(text));
}

void command_buffer_write_absent_string(CommandBuffer* buffer) {
  command_buffer_write_int32(buffer, -1);
}

void command_buffer_write_blob(CommandBuffer* buffer, const void* bytes, size_t length) {
  // A null pointer with length 0 becomes "", so an empty blob encodes as length 0 followed by four
  // zero bytes.
  if (bytes == nullptr && length > 0) {
    buffer->error = 1;
    return;
  }
  command_buffer_write_string(buffer, bytes != nullptr ? static_cast<const char*>(bytes) : "",
                              length);
}

int32_t command_buffer_read_int32(CommandBuffer* buffer) {
  const uint8_t* at = take_bytes(buffer, 4);
  // A failed read returns 0, which looks the same as a stored 0; only the error flag tells them
  // apart.
  if (at == nullptr) return 0;
  uint32_t little;
  std::memcpy(&little, at, 4);
  return static_cast<int32_t>(SDL_SwapLE32(little));
}

float command_buffer_read_float(CommandBuffer* buffer) {
  const uint8_t* at = take_bytes(buffer, 4);
  if (at == nullptr) return 0.0f;
  uint32_t bits;
  std::memcpy(&bits, at, 4);
  bits = SDL_SwapLE32(bits);
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

const char* command_buffer_read_string(CommandBuffer* buffer, int32_t* out_length) {
  // The length stays -1 on every path except success, including the absent string.
  if (out_length != nullptr) *out_length = -1;
  if (buffer->error) return nullptr;
  int32_t length = command_buffer_read_int32(buffer);
  // -1 is the absent-string marker and leaves the flag clear; any other negative length is
  // corrupt.
  if (buffer->error || length == -1) return nullptr;
  if (length < 0) {
    buffer->error = 1;
    return nullptr;
  }
  // The cast happens before adding 1, so a length of INT32_MAX cannot overflow int32.
  size_t payload = command_buffer_align4(static_cast<size_t>(length) + 1);
  const uint8_t* at = take_bytes(buffer, payload);
  if (at == nullptr) return nullptr;
  // at[length] lies inside the taken payload, because the payload is at least length + 1 bytes.
  if (at[length] != '\0') {
    // A string item always ends with its NUL; anything else is corrupt.
    buffer->error = 1;
    return nullptr;
  }
  if (out_length != nullptr) *out_length = length;
  // Points into data, so a later reserve that reallocates, or a reset, invalidates it.
  return reinterpret_cast<const char*>(at);
}

const uint8_t* command_buffer_read_blob(CommandBuffer* buffer, int32_t* out_length) {
  // Blobs share the string encoding, so the NUL check applies to them as well.
  return reinterpret_cast<const uint8_t*>(command_buffer_read_string(buffer, out_length));
}

// The write position and the error flag are left as they are.
void command_buffer_rewind(CommandBuffer* buffer) { buffer->read_position = 0; }

void command_buffer_reset(CommandBuffer* buffer) {
  buffer->read_position = 0;
  buffer->write_position = 0;
  buffer->error = 0;
}
