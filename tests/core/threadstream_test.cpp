// Threadstream: FIFO order, length, and hand-off between real threads.
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "core/threadstream.h"
#include "core/command_buffer.h"

namespace {

class ThreadstreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(buffer_pool_init());
    ASSERT_TRUE(threadstream_init(&stream));
  }
  void TearDown() override {
    threadstream_destroy(&stream);
    buffer_pool_free_all();
  }
  CommandBuffer* tagged(int32_t tag) {
    CommandBuffer* b = buffer_pool_take();
    command_buffer_write_int32(b, tag);
    return b;
  }
  Threadstream stream;
};

TEST_F(ThreadstreamTest, PopsInPushOrderAndCountsLength) {
  EXPECT_EQ(threadstream_pop(&stream), nullptr);
  EXPECT_EQ(threadstream_length(&stream), 0);
  for (int i = 1; i <= 3; i++) threadstream_push(&stream, tagged(i));
  EXPECT_EQ(threadstream_length(&stream), 3);
  for (int i = 1; i <= 3; i++) {
    CommandBuffer* b = threadstream_pop(&stream);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(command_buffer_read_int32(b), i);
    EXPECT_EQ(threadstream_length(&stream), 3 - i);
    buffer_pool_return(b);
  }
  EXPECT_EQ(threadstream_pop(&stream), nullptr);
  // The queue works again after running empty (tail was reset).
  threadstream_push(&stream, tagged(4));
  CommandBuffer* b = threadstream_pop(&stream);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(command_buffer_read_int32(b), 4);
  buffer_pool_return(b);
}

TEST_F(ThreadstreamTest, DestroyReturnsQueuedBuffersToThePool) {
  threadstream_push(&stream, tagged(1));
  threadstream_push(&stream, tagged(2));
  int before = buffer_pool_available();
  threadstream_destroy(&stream);
  EXPECT_EQ(buffer_pool_available(), before + 2);
  ASSERT_TRUE(threadstream_init(&stream));
}

// The main loop sleeps in threadstream_wait until the simulation pushes a
// frame: a push from another thread ends the wait early, an empty queue
// times out, and a queued buffer answers at once.
TEST_F(ThreadstreamTest, WaitEndsWithAPushOrTheTimeout) {
  EXPECT_FALSE(threadstream_wait(&stream, 20));

  struct Pusher {
    Threadstream* stream;
    CommandBuffer* buffer;
    static int run(void* data) {
      Pusher* p = static_cast<Pusher*>(data);
      SDL_Delay(50);
      threadstream_push(p->stream, p->buffer);
      return 0;
    }
  };
  Pusher pusher{&stream, tagged(7)};
  SDL_Thread* thread = SDL_CreateThread(Pusher::run, "pusher", &pusher);
  ASSERT_NE(thread, nullptr);
  // A minute: only the push can end this wait in a passing run.
  EXPECT_TRUE(threadstream_wait(&stream, 60000));
  SDL_WaitThread(thread, nullptr);
  EXPECT_TRUE(threadstream_wait(&stream, 0));
  CommandBuffer* b = threadstream_pop(&stream);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(command_buffer_read_int32(b), 7);
  buffer_pool_return(b);
}

// Two producers and one consumer, as the frame and event queues are used:
// every buffer arrives exactly once and each producer's buffers in order.
TEST_F(ThreadstreamTest, ConcurrentProducersKeepTheirOrder) {
  constexpr int kPerProducer = 5000;
  struct Producer {
    Threadstream* stream;
    int32_t id;
    static int run(void* data) {
      Producer* p = static_cast<Producer*>(data);
      for (int32_t i = 0; i < kPerProducer; i++) {
        CommandBuffer* b = buffer_pool_take();
        if (b == nullptr) return 1;
        command_buffer_write_int32(b, p->id);
        command_buffer_write_int32(b, i);
        threadstream_push(p->stream, b);
      }
      return 0;
    }
  };
  Producer producers[2] = {{&stream, 0}, {&stream, 1}};
  SDL_Thread* threads[2];
  for (int i = 0; i < 2; i++) {
    threads[i] = SDL_CreateThread(Producer::run, "producer", &producers[i]);
    ASSERT_NE(threads[i], nullptr);
  }
  int32_t next_expected[2] = {0, 0};
  int received = 0;
  Uint32 start = SDL_GetTicks();
  while (received < 2 * kPerProducer && SDL_GetTicks() - start < 20000) {
    CommandBuffer* b = threadstream_pop(&stream);
    if (b == nullptr) continue;
    int32_t id = command_buffer_read_int32(b);
    int32_t sequence = command_buffer_read_int32(b);
    ASSERT_TRUE(id == 0 || id == 1);
    EXPECT_EQ(sequence, next_expected[id]);
    next_expected[id] = sequence + 1;
    received++;
    buffer_pool_return(b);
  }
  for (SDL_Thread* thread : threads) {
    int status = -1;
    SDL_WaitThread(thread, &status);
    EXPECT_EQ(status, 0);
  }
  EXPECT_EQ(received, 2 * kPerProducer);
  EXPECT_EQ(threadstream_length(&stream), 0);
}

}  // namespace
