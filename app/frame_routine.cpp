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

// Runtime methods of the frame routine, interned once per interpreter.
struct FrameSymbols {
  mrb_state* mrb = nullptr;
  mrb_sym current_fps, left_controller_position, right_controller_position, headset_position,
      device_and_render_sizes, set_resize_occurred, sdl_tick, reload_complete, quit_requested;
};
FrameSymbols g_symbols;

const FrameSymbols& symbols(mrb_state* mrb) {
  if (g_symbols.mrb != mrb) {
    g_symbols.mrb = mrb;
    g_symbols.current_fps = mrb_intern_lit(mrb, "current_fps");
    g_symbols.left_controller_position = mrb_intern_lit(mrb, "left_controller_position");
    g_symbols.right_controller_position = mrb_intern_lit(mrb, "right_controller_position");
    g_symbols.headset_position = mrb_intern_lit(mrb, "headset_position");
    g_symbols.device_and_render_sizes = mrb_intern_lit(mrb, "device_and_render_sizes");
    g_symbols.set_resize_occurred = mrb_intern_lit(mrb, "set_resize_occurred");
    g_symbols.sdl_tick = mrb_intern_lit(mrb, "__sdl_tick__");
    g_symbols.reload_complete = mrb_intern_lit(mrb, "reload_complete");
    g_symbols.quit_requested = mrb_intern_lit(mrb, "quit_requested?");
  }
  return g_symbols;
}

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

void report_geometry(mrb_state* mrb, const FrameSymbols& names, RenderState* state) {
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

// --- The steps of the frame routine, in the order it runs them ----------------

// The rates counted at the start of the frame.
struct FrameRates {
  uint32_t simulation;
  uint32_t render;
};

FrameRates count_frame_rates(RenderState* state) {
  FrameRates rates{0, 0};
  count_frame_and_report(state, &rates.simulation, &rates.render);
  return rates;
}

// Loads the files the runtime queued for reloading; returns how many there
// were, so the reload notice can follow the game step.
size_t drain_reload_list(mrb_state* mrb) { return mrb != nullptr ? hotload_drain() : 0; }

void report_frame_rates(const FrameSymbols* names, FrameRates rates) {
  if (names == nullptr) return;
  mrb_value values[2] = {mrb_fixnum_value(rates.simulation), mrb_fixnum_value(rates.render)};
  call_runtime_symbol(names->current_fps, 2, values);
}

// Controller edges from the previous poll, then the queued input events,
// then this frame's controller poll and sticks.
void report_input(RenderState* state) {
  report_controller_key_edges();
  dispatch_event_batches(state);
  poll_controllers_and_report_sticks();
}

// Tracked-device positions: there are no tracked devices, so always the
// origin.
void report_tracked_devices(mrb_state* mrb, const FrameSymbols* names) {
  if (names == nullptr) return;
  mrb_value zeros[6];
  for (mrb_value& zero : zeros) zero = mrb_float_value(mrb, 0.0);
  call_runtime_symbol(names->left_controller_position, 6, zeros);
  call_runtime_symbol(names->right_controller_position, 6, zeros);
  call_runtime_symbol(names->headset_position, 6, zeros);
}

// The device and render sizes when they changed, then whether the window was
// resized since the last frame (reported once).
void report_geometry_and_resize(mrb_state* mrb, const FrameSymbols* names, RenderState* state) {
  if (names != nullptr) report_geometry(mrb, *names, state);
  bool resized = SDL_AtomicGet(&window_resized) != 0;
  if (names != nullptr) {
    mrb_value flag = mrb_bool_value(resized);
    call_runtime_symbol(names->set_resize_occurred, 1, &flag);
  }
  SDL_AtomicSet(&window_resized, 0);
}

// The game step: the runtime's tick with the frame's clock.
void run_game_step(const FrameSymbols* names) {
  if (names == nullptr) return;
  mrb_value ticks = mrb_fixnum_value(static_cast<mrb_int>(frame_clock_ms()));
  call_runtime_symbol(names->sdl_tick, 1, &ticks);
}

void report_reload_complete(const FrameSymbols* names, size_t reloaded) {
  if (names != nullptr && reloaded > 0) call_runtime_symbol(names->reload_complete, 0, nullptr);
}

// The runtime's pixel_arrays and the per-pass output walk.
void draw_outputs(const FrameSymbols* names, RenderState* state) {
  if (names != nullptr) draw_frame_passes(state);
}

// Audio synchronisation, then the HTTP client's event pump.
void sync_audio_and_http() {
  sync_audio_sources();
  http_pump_events();
}

bool game_wants_to_quit(const FrameSymbols* names) {
  return names != nullptr && mrb_test(call_runtime_symbol(names->quit_requested, 0, nullptr));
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
  // Nothing runs in the background; the main thread repeats the last frame.
  if (SDL_AtomicGet(&in_background) != 0) return true;

  // Timing statistics (renderer.stats); every clock reads 0 while they are off.
  const uint64_t frame_start = frame_stats_clock();

  if (!begin_frame()) return false;
  const FrameRates rates = count_frame_rates(state);

  // Everything the engine creates for this frame becomes collectable at its
  // end, when the arena is restored.
  mrb_state* mrb = g_engine.mrb;
  int arena = mrb != nullptr ? mrb_gc_arena_save(mrb) : 0;
  const FrameSymbols* names = mrb != nullptr ? &symbols(mrb) : nullptr;

  const size_t reloaded = drain_reload_list(mrb);
  report_frame_rates(names, rates);
  report_input(state);
  report_tracked_devices(mrb, names);
  // Development server: poll the sockets, hand complete requests over.
  deliver_http_server_requests();
  report_geometry_and_resize(mrb, names, state);

  const uint64_t tick_start = frame_stats_clock();
  run_game_step(names);
  const uint64_t tick_end = frame_stats_clock();

  report_reload_complete(names, reloaded);

  const uint64_t draw_start = frame_stats_clock();
  draw_outputs(names, state);
  const uint64_t draw_end = frame_stats_clock();

  // The frame's command stream goes to the main thread.
  finish_frame(state);
  sync_audio_and_http();
  const bool quit = game_wants_to_quit(names);
  log_publish();
  if (mrb != nullptr) mrb_gc_arena_restore(mrb, arena);

  frame_stats_record_simulation(frame_start, tick_start, tick_end, draw_start, draw_end,
                                frame_stats_clock());
  return !(quit || platform_quit_requested());
}
