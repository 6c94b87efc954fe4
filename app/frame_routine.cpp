// The simulation frame routine: the fixed order in which one frame feeds the
// frame rates, the reload list, input and geometry to the script runtime,
// runs the game step and hands the frame's command stream to the main
// thread. Also the boot frame, which the main thread records the same way
// before the simulation thread exists.
//
// Threads: the simulation thread; the boot hand-off on the main thread
// during boot.
#include <mruby.h>

#include "script/audio_sync.h"
#include "script/engine_context.h"
#include "core/frame_rate.h"
#include "core/frame_stats.h"
#include "script/hotload.h"
#include "script/input_events.h"
#include "core/log.h"
#include "app/main_loop.h"
#include "script/output_walk.h"
#include "script/script_host.h"
#include "script/symbol_cache.h"
#include "core/threadstream.h"
#include "io/http_client.h"
#include "script/http_server_bindings.h"
#include "core/command_buffer.h"
#include "render/frame_stream.h"
#include "render/render_state.h"

CommandBuffer* g_current_frame = nullptr;

namespace {

// Simulation thread state, reset by main_loop_prepare_boot.
FrameRateCounter g_simulation_frame_rate;
SDL_atomic_t g_simulation_fps;
uint32_t g_next_fps_report_ms = 1000;
bool g_first_frame_finished = false;
uint32_t g_first_frame_ms = 0;

bool begin_frame() {
  CommandBuffer* frame = buffer_pool_take();
  if (frame == nullptr) return false;
  write_frame_header(frame);
  g_current_frame = frame;
  return true;
}

// Queues the current frame with its timestamp, or drops it when it ran out
// of memory while being written.
void finish_frame(RenderState* state) {
  CommandBuffer* frame = g_current_frame;
  g_current_frame = nullptr;
  if (frame == nullptr) return;
  if (frame->error) {
    buffer_pool_return(frame);
    return;
  }
  uint32_t now = SDL_GetTicks();
  if (!g_first_frame_finished) {
    g_first_frame_finished = true;
    g_first_frame_ms = now;
  }
  patch_frame_timestamp(frame, now - g_first_frame_ms);
  threadstream_push(&state->frames_queue, frame);
}

void count_frame_and_report(RenderState* state, uint32_t* simulation_rate, uint32_t* render_rate) {
  uint32_t now = SDL_GetTicks();
  *simulation_rate = frame_rate_count(&g_simulation_frame_rate, now);
  SDL_AtomicSet(&g_simulation_fps, static_cast<int>(*simulation_rate));
  *render_rate = render_fps(state);
  if (static_cast<int32_t>(now - g_next_fps_report_ms) >= 0) {
    g_next_fps_report_ms += 1000;
    log_spam("Engine", "Simulation fps: %u", *simulation_rate);
    log_spam("Render", "Render fps: %u", *render_rate);
  }
}

// Pops every queued event batch and dispatches its records in order.
void dispatch_event_batches(RenderState* state) {
  while (CommandBuffer* batch = threadstream_pop(&state->events_queue)) {
    if (batch->write_position >= 8) {
      uint64_t count;
      SDL_memcpy(&count, batch->data, 8);
      count = SDL_SwapLE64(count);
      uint64_t stored = (batch->write_position - 8) / sizeof(SDL_Event);
      if (count > stored) count = stored;
      for (uint64_t i = 0; i < count; i++) {
        SDL_Event event;
        SDL_memcpy(&event, batch->data + 8 + i * sizeof(SDL_Event), sizeof(SDL_Event));
        dispatch_input_event(&event);
      }
    }
    buffer_pool_return(batch);
  }
}

void report_geometry(mrb_state* mrb, const ScriptSymbols& names, RenderState* state) {
  CanvasTransform geometry;
  int grid_origin_x = 0;
  if (!take_changed_geometry(state, &geometry, &grid_origin_x)) return;
  DeviceAndRenderSizes s =
      compute_device_and_render_sizes(geometry, grid_origin_x, state->allscreen != 0);
  mrb_value arguments[14] = {
      mrb_fixnum_value(s.left),          mrb_fixnum_value(s.right),
      mrb_fixnum_value(s.top),           mrb_fixnum_value(s.bottom),
      mrb_fixnum_value(s.width),         mrb_fixnum_value(s.height),
      mrb_fixnum_value(s.offset_x),      mrb_fixnum_value(s.offset_y),
      mrb_fixnum_value(s.output_width),  mrb_fixnum_value(s.output_height),
      mrb_float_value(mrb, s.pixel_scale), mrb_fixnum_value(s.texture_scale_enum),
      mrb_fixnum_value(s.window_width),  mrb_fixnum_value(s.window_height),
  };
  call_runtime_symbol(names.device_and_render_sizes, 14, arguments);
}

}  // namespace

void main_loop_prepare_boot() {
  g_current_frame = nullptr;
  SDL_AtomicSet(&main_ready, 0);
  SDL_AtomicSet(&wait_for_main, 1);
  g_simulation_frame_rate = FrameRateCounter{};
  SDL_AtomicSet(&g_simulation_fps, 0);
  g_next_fps_report_ms = 1000;
  g_first_frame_finished = false;
  g_first_frame_ms = 0;
  reset_input_state();
  frame_stats_reset();
}

bool main_loop_begin_boot_frame() { return begin_frame(); }

void main_loop_finish_boot_frame(RenderState* state) { finish_frame(state); }

uint32_t simulation_fps() { return static_cast<uint32_t>(SDL_AtomicGet(&g_simulation_fps)); }

bool frame_routine(RenderState* state) {
  // 1. Nothing runs in the background; the main thread repeats the last frame.
  if (SDL_AtomicGet(&in_background) != 0) return true;

  // Timing statistics (renderer.stats); every clock reads 0 while they are off.
  const uint64_t frame_start = frame_stats_clock();

  // 2. The frame's command stream.
  if (!begin_frame()) return false;

  // 3. Frame rates.
  uint32_t simulation_rate = 0;
  uint32_t render_rate = 0;
  count_frame_and_report(state, &simulation_rate, &render_rate);

  // 4. Everything the engine creates for this frame becomes collectable at
  // its end.
  mrb_state* mrb = g_engine.mrb;
  int arena = mrb != nullptr ? mrb_gc_arena_save(mrb) : 0;
  const ScriptSymbols* names = mrb != nullptr ? &script_symbols(mrb) : nullptr;

  // 5. Reload drain.
  size_t reloaded = mrb != nullptr ? hotload_drain() : 0;

  // 6. Frame rates to the runtime.
  if (names != nullptr) {
    mrb_value rates[2] = {mrb_fixnum_value(simulation_rate), mrb_fixnum_value(render_rate)};
    call_runtime_symbol(names->current_fps, 2, rates);
  }

  // 7-9. Controller edges from the previous poll, queued input events, this
  // frame's controller poll and sticks.
  report_controller_key_edges();
  dispatch_event_batches(state);
  poll_controllers_and_report_sticks();

  // 10. Tracked-device positions (always at the origin).
  if (names != nullptr) {
    mrb_value zeros[6];
    for (mrb_value& zero : zeros) zero = mrb_float_value(mrb, 0.0);
    call_runtime_symbol(names->left_controller_position, 6, zeros);
    call_runtime_symbol(names->right_controller_position, 6, zeros);
    call_runtime_symbol(names->headset_position, 6, zeros);
  }

  // 11. Development server: poll the sockets, hand complete requests over.
  deliver_http_server_requests();

  // 12-13. Geometry and resize notices.
  if (names != nullptr) report_geometry(mrb, *names, state);
  bool resized = SDL_AtomicGet(&window_resized) != 0;
  if (names != nullptr) {
    mrb_value flag = mrb_bool_value(resized);
    call_runtime_symbol(names->set_resize_occurred, 1, &flag);
  }
  SDL_AtomicSet(&window_resized, 0);

  // 14. The game step.
  const uint64_t tick_start = frame_stats_clock();
  if (names != nullptr) {
    mrb_value ticks = mrb_fixnum_value(static_cast<mrb_int>(frame_clock_ms()));
    call_runtime_symbol(names->sdl_tick, 1, &ticks);
  }
  const uint64_t tick_end = frame_stats_clock();

  // 15. Reload notice.
  if (names != nullptr && reloaded > 0) call_runtime_symbol(names->reload_complete, 0, nullptr);

  // 16. Drawing: the runtime's pixel_arrays and the per-pass output walk.
  const uint64_t draw_start = frame_stats_clock();
  if (names != nullptr) draw_frame_passes(state);
  const uint64_t draw_end = frame_stats_clock();

  // 17. Hand the frame to the main thread.
  finish_frame(state);

  // 18. Audio synchronisation, then the HTTP client's event pump.
  sync_audio_sources();
  http_pump_events();

  // 19. Does the game want to stop?
  bool quit = false;
  if (names != nullptr) quit = mrb_test(call_runtime_symbol(names->quit_requested, 0, nullptr));

  // 20. Log publication.
  log_publish();

  // 21.
  if (mrb != nullptr) mrb_gc_arena_restore(mrb, arena);

  frame_stats_record_simulation(frame_start, tick_start, tick_end, draw_start, draw_end,
                                frame_stats_clock());

  // 22.
  return !(quit || platform_quit_requested());
}
