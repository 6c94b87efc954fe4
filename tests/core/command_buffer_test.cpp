// CommandBuffer encoding, growth and failure, and the buffer pool.
#include <cstring>
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "core/command_buffer.h"

namespace {

// Each test gets a buffer from a freshly initialised pool and returns it before the pool is freed,
// so no test depends on state left by another.
class CommandBufferTest : public ::testing::Test {
 protected:
  // The pool must be initialised before buffer_pool_take, which returns nullptr when there is no
  // pool.
  void SetUp() override {
    ASSERT_TRUE(buffer_pool_init());
    buffer = buffer_pool_take();
    ASSERT_NE(buffer, nullptr);
  }
  // Returning the buffer first puts it back among the pool's buffers before buffer_pool_free_all
  // empties the pool.
  void TearDown() override {
    buffer_pool_return(buffer);
    buffer_pool_free_all();
  }
  // Copies only the written bytes, from data up to write_position, so spare capacity never takes
  // part in a comparison.
  std::vector<uint8_t> bytes() const {
    return std::vector<uint8_t>(buffer->data, buffer->data + buffer->write_position);
  }
  CommandBuffer* buffer = nullptr;
};

// Every item is little-endian and padded to a multiple of four bytes. A string is a four-byte
// length, its bytes and a NUL, padded: "abc" plus its NUL fills 4 bytes (8 in all), while "abcd"
// plus its NUL needs 5, padded to 8 (12 in all). An absent string is a length of -1 with no bytes,
// and 1.0f is 0x3F800000 written low byte first.
TEST_F(CommandBufferTest, ItemsAreLittleEndianAndFourByteAligned) {
  struct Case {
    const char* name;
    void (*write)(CommandBuffer*);
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {"int32", [](CommandBuffer* b) { command_buffer_write_int32(b, 0x01020304); },
       {4, 3, 2, 1}},
      {"negative int32", [](CommandBuffer* b) { command_buffer_write_int32(b, -2); },
       {0xFE, 0xFF, 0xFF, 0xFF}},
      {"float", [](CommandBuffer* b) { command_buffer_write_float(b, 1.0f); },
       {0x00, 0x00, 0x80, 0x3F}},
      {"string of 3", [](CommandBuffer* b) { command_buffer_write_cstring(b, "abc"); },
       {3, 0, 0, 0, 'a', 'b', 'c', 0}},
      {"string of 4 needs a padded NUL",
       [](CommandBuffer* b) { command_buffer_write_cstring(b, "abcd"); },
       {4, 0, 0, 0, 'a', 'b', 'c', 'd', 0, 0, 0, 0}},
      {"empty string", [](CommandBuffer* b) { command_buffer_write_cstring(b, ""); },
       {0, 0, 0, 0, 0, 0, 0, 0}},
      {"absent string", [](CommandBuffer* b) { command_buffer_write_cstring(b, nullptr); },
       {0xFF, 0xFF, 0xFF, 0xFF}},
      {"blob", [](CommandBuffer* b) {
         const uint8_t pixels[5] = {9, 8, 7, 6, 5};
         command_buffer_write_blob(b, pixels, 5);
       },
       {5, 0, 0, 0, 9, 8, 7, 6, 5, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Resetting between cases makes each expected list start at offset 0 with the error flag
    // clear.
    command_buffer_reset(buffer);
    c.write(buffer);
    EXPECT_EQ(bytes(), c.expected) << c.name;
    EXPECT_EQ(buffer->write_position % 4, 0u) << c.name;
    EXPECT_EQ(buffer->error, 0) << c.name;
  }
}

// Reads consume items in order from read_position, so they must follow the order of the writes.
TEST_F(CommandBufferTest, ReadsBackWhatWasWritten) {
  command_buffer_write_int32(buffer, 8);
  command_buffer_write_float(buffer, -2.5f);
  command_buffer_write_string(buffer, "sprites/a.png", 13);
  command_buffer_write_absent_string(buffer);
  // The explicit length of 3 makes the NUL in the middle part of the string, and the length read
  // back recovers all three bytes.
  command_buffer_write_string(buffer, "x\0y", 3);  // embedded NUL survives
  command_buffer_write_int32(buffer, 9);

  EXPECT_EQ(command_buffer_read_int32(buffer), 8);
  EXPECT_EQ(command_buffer_read_float(buffer), -2.5f);
  int32_t length = 0;
  EXPECT_STREQ(command_buffer_read_string(buffer, &length), "sprites/a.png");
  EXPECT_EQ(length, 13);
  // An absent string reads as nullptr, with the length set to -1.
  EXPECT_EQ(command_buffer_read_string(buffer, &length), nullptr);
  EXPECT_EQ(length, -1);
  const char* binary = command_buffer_read_string(buffer, &length);
  ASSERT_NE(binary, nullptr);
  EXPECT_EQ(std::string(binary, length), std::string("x\0y", 3));
  EXPECT_EQ(command_buffer_read_int32(buffer), 9);
  EXPECT_EQ(buffer->error, 0);
  EXPECT_EQ(buffer->read_position, buffer->write_position);

  // Rewind restarts reading at the first item and leaves the written data as it is.
  command_buffer_rewind(buffer);
  EXPECT_EQ(command_buffer_read_int32(buffer), 8);
}

TEST_F(CommandBufferTest, ReadingPastTheEndSetsTheErrorFlagAndYieldsZero) {
  command_buffer_write_int32(buffer, 7);
  EXPECT_EQ(command_buffer_read_int32(buffer), 7);
  // Only 4 bytes were written, so this second read runs past the end.
  EXPECT_EQ(command_buffer_read_int32(buffer), 0);
  EXPECT_EQ(buffer->error, 1);
  // The flag sticks: later reads and writes do nothing.
  command_buffer_write_int32(buffer, 5);
  // Still 4: once the flag is set, the write of 5 did nothing.
  EXPECT_EQ(buffer->write_position, 4u);
  EXPECT_EQ(command_buffer_read_float(buffer), 0.0f);
}

// Each stream is copied in by hand. Every case must yield nullptr, a length of -1 and the error
// flag: a length of 10 with only 4 bytes after it, a length of 4 followed by 'e' where the NUL
// belongs, or a negative length other than the -1 that marks an absent string.
TEST_F(CommandBufferTest, TruncatedOrCorruptStringsAreRejected) {
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
  };
  const Case cases[] = {
      {"length beyond the data", {10, 0, 0, 0, 'a', 'b', 0, 0}},
      {"length without bytes", {1, 0, 0, 0}},
      {"missing NUL", {4, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 0, 0, 0}},
      {"negative length other than -1", {0xFE, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    command_buffer_reset(buffer);
    // Reserving first is needed because the memcpy writes straight into data, up to the stream's
    // size.
    ASSERT_TRUE(command_buffer_reserve(buffer, c.stream.size()));
    std::memcpy(buffer->data, c.stream.data(), c.stream.size());
    buffer->write_position = c.stream.size();
    int32_t length = 99;
    EXPECT_EQ(command_buffer_read_string(buffer, &length), nullptr) << c.name;
    EXPECT_EQ(length, -1) << c.name;
    EXPECT_EQ(buffer->error, 1) << c.name;
  }
}

// The write needs 4 for the int, 4 for the length and 5000 characters plus a NUL padded to 5004,
// which is 5012 bytes. Doubling stops at the first capacity that holds them, 8192.
TEST_F(CommandBufferTest, GrowsByDoublingAndKeepsItsContents) {
  EXPECT_EQ(buffer->capacity, kCommandBufferInitialCapacity);
  std::string big(5000, 'q');
  command_buffer_write_int32(buffer, 42);
  command_buffer_write_string(buffer, big.data(), big.size());
  // 4 + 4 + 5004 bytes need 8 * 1024.
  EXPECT_EQ(buffer->capacity, 8u * 1024u);
  EXPECT_EQ(command_buffer_read_int32(buffer), 42);
  int32_t length = 0;
  const char* text = command_buffer_read_string(buffer, &length);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, length), big);
}

TEST_F(CommandBufferTest, WordsWriteTheSameBytesAsSingleItems) {
  const float half = 0.5f;
  uint32_t half_bits;
  // The float is passed to write_words as its bit pattern, so both runs must produce the same four
  // bytes.
  std::memcpy(&half_bits, &half, 4);
  const uint32_t words[] = {7, static_cast<uint32_t>(-3), half_bits};
  command_buffer_write_int32(buffer, 1);
  command_buffer_write_words(buffer, words, 3);
  command_buffer_write_int32(buffer, 9);
  std::vector<uint8_t> together = bytes();

  command_buffer_reset(buffer);
  command_buffer_write_int32(buffer, 1);
  command_buffer_write_int32(buffer, 7);
  command_buffer_write_int32(buffer, -3);
  command_buffer_write_float(buffer, 0.5f);
  command_buffer_write_int32(buffer, 9);
  EXPECT_EQ(together, bytes());

  // Past the initial capacity the buffer grows as for any other write.
  command_buffer_reset(buffer);
  std::vector<uint32_t> many(600, 0x01020304u);
  command_buffer_write_words(buffer, many.data(), many.size());
  // 600 words of 4 bytes is 2400 bytes, and doubling reaches 4096.
  EXPECT_EQ(buffer->write_position, 2400u);
  EXPECT_EQ(buffer->capacity, 4096u);
  EXPECT_EQ(command_buffer_read_int32(buffer), 0x01020304);
  // 2396 is the offset of the last word, which checks that the tail written after the buffer grew
  // reads back intact.
  buffer->read_position = 2396;
  EXPECT_EQ(command_buffer_read_int32(buffer), 0x01020304);
  EXPECT_EQ(buffer->error, 0);
}

// SDL's allocator, made to refuse reallocations above a limit while one of
// these is alive.
SDL_realloc_func g_real_realloc = nullptr;
// The limit is a global because the realloc hook is a plain function pointer with no state of its
// own.
size_t g_realloc_limit = 0;
// Refuses any size above the limit and passes every other request to the realloc saved from SDL.
void* limited_realloc(void* pointer, size_t size) {
  if (size > g_realloc_limit) return nullptr;
  return g_real_realloc(pointer, size);
}
// Saves SDL's current memory functions and installs limited_realloc for its lifetime; the
// destructor restores the saved realloc. Only realloc is limited, so malloc and calloc behave as
// usual.
class ReallocLimit {
 public:
  explicit ReallocLimit(size_t limit) {
    SDL_GetMemoryFunctions(&malloc_, &calloc_, &g_real_realloc, &free_);
    g_realloc_limit = limit;
    SDL_SetMemoryFunctions(malloc_, calloc_, limited_realloc, free_);
  }
  ~ReallocLimit() { SDL_SetMemoryFunctions(malloc_, calloc_, g_real_realloc, free_); }

 private:
  SDL_malloc_func malloc_ = nullptr;
  SDL_calloc_func calloc_ = nullptr;
  SDL_free_func free_ = nullptr;
};

// Growing for the 5000-byte string needs more than the 4096 allowed, so the grow fails. The buffer
// keeps its first int and its capacity, and the error flag stays set after the limit is lifted.
TEST_F(CommandBufferTest, AFailedGrowSetsTheErrorFlagAndKeepsWhatWasWritten) {
  command_buffer_write_int32(buffer, 1);
  {
    ReallocLimit limit(4096);
    std::string big(5000, 'q');
    command_buffer_write_string(buffer, big.data(), big.size());
  }

  EXPECT_EQ(buffer->error, 1);
  EXPECT_EQ(buffer->write_position, 4u);
  EXPECT_EQ(buffer->capacity, kCommandBufferInitialCapacity);
  // Realloc works again here, yet this write, the words and the claim all do nothing because the
  // flag sticks.
  command_buffer_write_int32(buffer, 2);
  const uint32_t words[] = {3, 4};
  command_buffer_write_words(buffer, words, 2);
  EXPECT_EQ(command_buffer_claim(buffer, 8), nullptr);
  EXPECT_EQ(buffer->write_position, 4u);
}

TEST_F(CommandBufferTest, AClaimMovesPastTheBytesOrClaimsNothing) {
  command_buffer_write_int32(buffer, 1);
  // A claim returns the bytes at the old write_position and moves past them, 4 + 8 = 12, for the
  // caller to fill.
  uint8_t* claimed = command_buffer_claim(buffer, 8);
  ASSERT_EQ(claimed, buffer->data + 4);
  EXPECT_EQ(buffer->write_position, 12u);
  std::memset(claimed, 0xAB, 8);
  buffer->read_position = 4;
  EXPECT_EQ(command_buffer_read_int32(buffer), static_cast<int32_t>(0xABABABABu));

  // A claim the buffer cannot grow for leaves the written bytes alone.
  uint8_t* refused = nullptr;
  {
    ReallocLimit limit(4096);
    // 5000 bytes cannot fit in 4096, and growing past 4096 is refused.
    refused = command_buffer_claim(buffer, 5000);
  }
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(buffer->error, 1);
  EXPECT_EQ(buffer->write_position, 12u);
}

// A returned buffer comes back with its positions, error flag and next link cleared but its grown
// capacity kept. A take with nothing available makes a new buffer at the initial capacity.
TEST(BufferPoolTest, RecyclesBuffersWithTheirGrownCapacity) {
  EXPECT_EQ(buffer_pool_take(), nullptr) << "no pool before init";
  ASSERT_TRUE(buffer_pool_init());
  CommandBuffer* first = buffer_pool_take();
  ASSERT_NE(first, nullptr);
  std::string big(3000, 'z');
  command_buffer_write_string(first, big.data(), big.size());
  // The buffer is left with a read position and the error flag set, to show that returning and
  // taking again clears them.
  first->read_position = 8;
  first->error = 1;
  size_t grown = first->capacity;
  EXPECT_EQ(buffer_pool_available(), 0);
  buffer_pool_return(first);
  EXPECT_EQ(buffer_pool_available(), 1);

  CommandBuffer* again = buffer_pool_take();
  EXPECT_EQ(again, first);
  EXPECT_EQ(again->write_position, 0u);
  EXPECT_EQ(again->read_position, 0u);
  EXPECT_EQ(again->error, 0);
  EXPECT_EQ(again->capacity, grown);
  EXPECT_EQ(again->next, nullptr);

  CommandBuffer* fresh = buffer_pool_take();
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, again);
  EXPECT_EQ(fresh->capacity, kCommandBufferInitialCapacity);
  buffer_pool_return(again);
  buffer_pool_return(fresh);
  // A nullptr return is accepted and adds nothing to the available count.
  buffer_pool_return(nullptr);
  EXPECT_EQ(buffer_pool_available(), 2);
  buffer_pool_free_all();
  EXPECT_EQ(buffer_pool_available(), 0);
  EXPECT_EQ(buffer_pool_take(), nullptr) << "no pool after free all";
}

// Two threads hand buffers back and forth through the pool as the engine's
// threads do; the pool serves them from a handful of buffers.
TEST(BufferPoolTest, ConcurrentTakeAndReturnLosesNothing) {
  // Each worker takes, writes and returns a buffer 20000 times and fails if a take yields nullptr.
  // Since each thread holds at most one buffer at a time, the pool ends with one or two buffers.
  ASSERT_TRUE(buffer_pool_init());
  struct Worker {
    static int run(void*) {
      for (int i = 0; i < 20000; i++) {
        CommandBuffer* b = buffer_pool_take();
        if (b == nullptr) return 1;
        command_buffer_write_int32(b, i);
        buffer_pool_return(b);
      }
      return 0;
    }
  };
  SDL_Thread* a = SDL_CreateThread(Worker::run, "pool-a", nullptr);
  SDL_Thread* b = SDL_CreateThread(Worker::run, "pool-b", nullptr);
  int status_a = -1;
  int status_b = -1;
  // The thread's return value arrives in the status, with 0 meaning every take succeeded.
  SDL_WaitThread(a, &status_a);
  SDL_WaitThread(b, &status_b);
  EXPECT_EQ(status_a, 0);
  EXPECT_EQ(status_b, 0);
  int available = buffer_pool_available();
  EXPECT_GE(available, 1);
  EXPECT_LE(available, 2);
  buffer_pool_free_all();
}

}  // namespace
