// The main thread's iteration on a real (dummy-driver) window: the event
// pump into pooled batches, the events it acts on itself, frame selection,
// window clearing, background sleep and the render frame rate.
#include <cstring>
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "core/janitor.h"
#include "app/main_loop.h"
#include "core/threadstream.h"
#include "core/command_buffer.h"
#include "render/frame_records.h"
#include "render/frame_stream.h"
#include "render/render_state.h"
#include "support/render_harness.h"

namespace {

class MainThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(harness.start({{"renderer.start_headless", "true"}}));
    state = harness.state();
    main_loop_prepare_boot();
    SDL_AtomicSet(&g_frame_handoff.in_background, 0);
    SDL_AtomicSet(&g_frame_handoff.timing_reset_requested, 0);
    SDL_AtomicSet(&g_frame_handoff.window_resized, 0);
    RenderHarness::drain_sdl_events();
  }
  void TearDown() override {
    SDL_AtomicSet(&g_frame_handoff.in_background, 0);
    SDL_AtomicSet(&g_frame_handoff.timing_reset_requested, 0);
    SDL_AtomicSet(&g_frame_handoff.window_resized, 0);
    harness.stop();
  }

  // Events of the one batch the last iteration queued.
  std::vector<SDL_Event> take_batch() {
    std::vector<SDL_Event> events;
    CommandBuffer* batch = threadstream_pop(&state->events_queue);
    if (batch == nullptr) return events;
    uint64_t count = 0;
    std::memcpy(&count, batch->data, 8);
    EXPECT_EQ(batch->write_position, 8 + count * sizeof(SDL_Event));
    for (uint64_t i = 0; i < count; i++) {
      SDL_Event event;
      std::memcpy(&event, batch->data + 8 + i * sizeof(SDL_Event), sizeof(SDL_Event));
      events.push_back(event);
    }
    buffer_pool_return(batch);
    return events;
  }

  void push_user_event(int32_t code) {
    SDL_Event event;
    SDL_zero(event);
    event.type = SDL_USEREVENT;
    event.user.code = code;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
  }

  void push_type(Uint32 type) {
    SDL_Event event;
    SDL_zero(event);
    event.type = type;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
  }

  CommandBuffer* queue_frame() {
    CommandBuffer* frame = buffer_pool_take();
    write_frame_header(frame);
    threadstream_push(&state->frames_queue, frame);
    return frame;
  }

  RenderHarness harness;
  RenderState* state = nullptr;
};

TEST_F(MainThreadTest, PumpsEventsIntoOneCountedBatchInArrivalOrder) {
  for (int i = 0; i < 3; i++) push_user_event(100 + i);
  main_thread_iteration(state);
  EXPECT_EQ(SDL_AtomicGet(&g_frame_handoff.main_ready), 1);
  EXPECT_EQ(threadstream_length(&state->events_queue), 1);
  std::vector<SDL_Event> events = take_batch();
  ASSERT_EQ(events.size(), 3u);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(events[i].type, static_cast<Uint32>(SDL_USEREVENT));
    EXPECT_EQ(events[i].user.code, 100 + i);
  }
}

TEST_F(MainThreadTest, NoEventsQueueNoBatch) {
  int pooled = buffer_pool_available();
  main_thread_iteration(state);
  EXPECT_EQ(threadstream_length(&state->events_queue), 0);
  EXPECT_GE(buffer_pool_available(), pooled) << "the unused batch went back to the pool";
}

TEST_F(MainThreadTest, ALargeBatchGrowsItsBuffer) {
  for (int i = 0; i < 200; i++) push_user_event(i);
  main_thread_iteration(state);
  std::vector<SDL_Event> events = take_batch();
  ASSERT_EQ(events.size(), 200u);
  EXPECT_EQ(events[199].user.code, 199);
}

TEST_F(MainThreadTest, BackgroundAndForegroundEventsDriveTheFlags) {
  SDL_AtomicSet(&g_frame_handoff.timing_reset_requested, 1);
  push_type(SDL_APP_WILLENTERBACKGROUND);
  main_thread_iteration(state);
  EXPECT_EQ(SDL_AtomicGet(&g_frame_handoff.in_background), 1);
  EXPECT_EQ(SDL_AtomicGet(&g_frame_handoff.timing_reset_requested), 0);
  push_type(SDL_APP_DIDENTERFOREGROUND);
  main_thread_iteration(state);
  EXPECT_EQ(SDL_AtomicGet(&g_frame_handoff.in_background), 0);
  EXPECT_EQ(SDL_AtomicGet(&g_frame_handoff.timing_reset_requested), 1);
  // Both events also reach the simulation thread.
  EXPECT_EQ(threadstream_length(&state->events_queue), 2);
}

TEST_F(MainThreadTest, SizeChangesOfTheEngineWindowRecomputeTheGeometry) {
  struct Case {
    Uint32 window_id;
    int expected_resized;
  };
  const Case cases[] = {{state->window_id + 1000, 0}, {state->window_id, 1}};
  for (const Case& c : cases) {
    SDL_AtomicSet(&g_frame_handoff.window_resized, 0);
    SDL_AtomicSet(&state->transform_changed, 0);
    SDL_Event event;
    SDL_zero(event);
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
    event.window.windowID = c.window_id;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
    main_thread_iteration(state);
    EXPECT_EQ(SDL_AtomicGet(&g_frame_handoff.window_resized), c.expected_resized) << c.window_id;
    EXPECT_EQ(SDL_AtomicGet(&state->transform_changed), c.expected_resized) << c.window_id;
  }
}

TEST_F(MainThreadTest, ShowsTheNewestFrameAndReturnsOlderOnesToThePool) {
  CommandBuffer* older = queue_frame();
  CommandBuffer* old = queue_frame();
  CommandBuffer* newest = queue_frame();
  main_thread_iteration(state);
  EXPECT_EQ(state->last_frame, newest);
  EXPECT_EQ(newest->read_position, 0u) << "rewound for a repeat";
  EXPECT_EQ(threadstream_length(&state->frames_queue), 0);

  // The catch-up frames went back to the pool: taking buffers finds them.
  std::vector<CommandBuffer*> taken;
  bool found_older = false;
  bool found_old = false;
  while (CommandBuffer* b = buffer_pool_available() > 0 ? buffer_pool_take() : nullptr) {
    found_older |= b == older;
    found_old |= b == old;
    taken.push_back(b);
  }
  EXPECT_TRUE(found_older);
  EXPECT_TRUE(found_old);
  for (CommandBuffer* b : taken) buffer_pool_return(b);

  // Nothing new: the kept frame is repeated.
  main_thread_iteration(state);
  EXPECT_EQ(state->last_frame, newest);

  // A newer frame replaces it.
  CommandBuffer* next = queue_frame();
  main_thread_iteration(state);
  EXPECT_EQ(state->last_frame, next);
}

TEST_F(MainThreadTest, WindowIsBlackUntilAFrameArrivesThenTheLastBackgroundColour) {
  state->last_background_r = 10;
  state->last_background_g = 20;
  state->last_background_b = 30;
  main_thread_iteration(state);
  EXPECT_EQ(harness.window_pixel(5, 5), 0x000000u) << "no frame yet";
  EXPECT_EQ(state->presented_frames, 1u);

  queue_frame();
  main_thread_iteration(state);
  // The frame has no window pass, so the window is cleared with the last
  // window background colour.
  EXPECT_EQ(harness.window_pixel(5, 5), 0x0A141Eu);
  EXPECT_EQ(state->window_not_cleared, 1);
  EXPECT_EQ(state->presented_frames, 2u);
}

TEST_F(MainThreadTest, SleepsWhileTheWindowLacksKeyboardFocus) {
  struct Case {
    int focus;
    uint32_t sleep_ms;
    bool expect_sleep;
  };
  const Case cases[] = {{0, 50, true}, {1, 50, false}, {0, 0, false}};
  for (const Case& c : cases) {
    SDL_AtomicSet(&state->keyboard_focus, c.focus);
    g_frame_handoff.renderer_settings.background_sleep = c.sleep_ms;
    Uint64 begin = SDL_GetPerformanceCounter();
    main_thread_iteration(state);
    double ms = static_cast<double>(SDL_GetPerformanceCounter() - begin) * 1000.0 /
                static_cast<double>(SDL_GetPerformanceFrequency());
    if (c.expect_sleep) {
      EXPECT_GE(ms, 49.0) << c.focus << " " << c.sleep_ms;
    } else {
      EXPECT_LT(ms, 40.0) << c.focus << " " << c.sleep_ms;
    }
  }
  g_frame_handoff.renderer_settings.background_sleep = 50;
}

TEST_F(MainThreadTest, PublishesTheRenderFrameRate) {
  // A fresh counter's first window starts at tick 0, so it would also span
  // the time the process spent before this test; start it now.
  state->render_frame_rate = FrameRateCounter{};
  Uint32 start = SDL_GetTicks();
  state->render_frame_rate.window_start_ms = start;
  // The published rate is the iterations counted over the time they took,
  // whatever pace a loaded machine allows; compare it with the count kept
  // here. At least a quarter second and twenty iterations fill a window.
  uint32_t iterations = 0;
  Uint32 last = start;
  while (iterations < 20 || last - start < 300) {
    main_thread_iteration(state);
    last = SDL_GetTicks();
    iterations++;
    SDL_Delay(5);
  }
  double expected = iterations * 1000.0 / static_cast<double>(last - start);
  EXPECT_GT(render_fps(state), 0u);
  EXPECT_NEAR(static_cast<double>(render_fps(state)), expected, 1.0 + expected * 0.1)
      << iterations << " iterations in " << last - start << " ms";
}

// Counts every allocation made through SDL's allocator, which the buffer
// pool, the queues and the engine's own code use.
int g_allocations = 0;
SDL_malloc_func g_malloc;
SDL_calloc_func g_calloc;
SDL_realloc_func g_realloc;
SDL_free_func g_free;
void* counting_malloc(size_t size) {
  g_allocations++;
  return g_malloc(size);
}
void* counting_calloc(size_t count, size_t size) {
  g_allocations++;
  return g_calloc(count, size);
}
void* counting_realloc(void* pointer, size_t size) {
  g_allocations++;
  return g_realloc(pointer, size);
}

TEST_F(MainThreadTest, SteadyStateFramesAllocateNothing) {
  // Both threads' per-frame work, interleaved on one thread: a batch of
  // events and a frame cross the queues every time. The janitor runs as in
  // the engine, so log publication takes its normal path.
  ASSERT_TRUE(janitor_init());
  auto run_frames = [&](int count) {
    for (int i = 0; i < count; i++) {
      push_user_event(i);
      push_user_event(i + 1);
      main_thread_iteration(state);
      ASSERT_TRUE(frame_routine(state));
    }
  };
  run_frames(10);  // the pool and the buffers reach their working sizes
  SDL_GetMemoryFunctions(&g_malloc, &g_calloc, &g_realloc, &g_free);
  g_allocations = 0;
  SDL_SetMemoryFunctions(counting_malloc, counting_calloc, counting_realloc, g_free);
  run_frames(100);
  SDL_SetMemoryFunctions(g_malloc, g_calloc, g_realloc, g_free);
  EXPECT_EQ(g_allocations, 0);
  EXPECT_NE(state->last_frame, nullptr) << "frames did flow";
  janitor_shutdown();
}

}  // namespace

// With the software renderer, a window whose pixel size is not the canvas's
// is drawn through a canvas-sized texture scaled once per frame; at the
// canvas's own size the window is drawn directly. Either way the window
// shows the same picture: the left half of the canvas green, the rest and
// the letterbox bars in the pass's background colour, also after a resize
// and after the system dropped every render target.
TEST_F(MainThreadTest, ScaledWindowsShowTheCanvasThroughOneScaledCopy) {
  auto queue_half_green_frame = [&] {
    CommandBuffer* frame = buffer_pool_take();
    write_frame_header(frame);
    record_set_grid(frame, 0, 720, 1);
    record_passes_begin(frame, 1, 0);
    PassHeader header;
    header.r = 10;
    header.g = 20;
    header.b = 30;
    header.a = 255;
    header.render_width = 1280;
    header.render_height = 720;
    header.clear = 1;
    record_pass_begin(frame, header);
    SolidRecord solid;
    solid.w = 640;
    solid.h = 720;
    solid.g = 255;
    record_solid(frame, solid);
    record_pass_end(frame);
    threadstream_push(&state->frames_queue, frame);
  };
  struct Case {
    int width, height;
    bool through_canvas;
    int content_top;  // first row of the letter-boxed picture
  };
  const Case cases[] = {
      {1024, 576, true, 0},
      {1280, 720, false, 0},
      {640, 480, true, 60},
      {320, 180, true, 0},
  };
  for (const Case& c : cases) {
    for (int reset = 0; reset < 2; reset++) {
      SDL_SetWindowSize(state->window, c.width, c.height);
      if (reset) simulate_render_targets_reset();
      main_thread_iteration(state);  // pumps the resize (and the reset)
      queue_half_green_frame();
      main_thread_iteration(state);
      const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) +
                               (reset ? " after a targets reset" : "");
      EXPECT_EQ(state->window_canvas != nullptr, c.through_canvas) << what;
      const int middle = c.content_top + (c.height - 2 * c.content_top) / 2;
      EXPECT_EQ(harness.window_pixel(c.width / 4, middle), 0x00FF00u) << what;
      EXPECT_EQ(harness.window_pixel(c.width * 3 / 4, middle), 0x0A141Eu) << what;
      EXPECT_EQ(harness.window_pixel(c.width - 1, c.height - 1), 0x0A141Eu) << what;
      if (c.content_top > 0) {
        EXPECT_EQ(harness.window_pixel(c.width / 4, c.content_top / 2), 0x0A141Eu)
            << what << ": the bar above the picture";
      }
      EXPECT_EQ(SDL_GetRenderTarget(state->renderer), nullptr) << what;
    }
  }
}
