// The simulation frame routine: the fixed order in which one frame feeds the
// frame rates, the reload list, input and geometry to the script runtime,
// runs the game step and hands the frame's command stream to the main
// thread. Also the boot frame, which the main thread records the same way
// before the simulation thread exists.
//
// Threads: the simulation thread; the boot hand-off on the main thread
// during boot.
#include "script/audio_sync.h"
#include "script/runtime_calls.h"
#include "core/frame_rate.h"
#include "core/frame_stats.h"
#include "script/hotload.h"
#include "script/input_events.h"
#include "core/log.h"
#include "script/log_publishing.h"
#include "app/main_loop.h"
#include "script/output_walk.h"
#include "script/script_host.h"
#include "core/threadstream.h"
#include "io/http_client.h"
#include "script/http_server_bindings.h"
#include "core/command_buffer.h"
#include "render/frame_stream.h"
#include "render/render_state.h"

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
  g_frame_handoff.current_frame = frame;
  return true;
}

// Queues the current frame with its timestamp, or drops it when it ran out
// of memory while being written.
void finish_frame(RenderState* state) {
  CommandBuffer* frame = g_frame_handoff.current_frame;
  g_frame_handoff.current_frame = nullptr;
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

// Tells the runtime the canvas geometry when it changed since the last frame.
void report_geometry(RenderState* state) {
  CanvasTransform geometry;
  int grid_origin_x = 0;
  if (!take_changed_geometry(state, &geometry, &grid_origin_x)) return;
  runtime_report_device_and_render_sizes(
      compute_device_and_render_sizes(geometry, grid_origin_x, state->allscreen != 0));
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
size_t drain_reload_list(bool scripted) { return scripted ? hotload_drain() : 0; }

// Controller edges from the previous poll, then the queued input events,
// then this frame's controller poll and sticks.
void report_input(RenderState* state) {
  report_controller_key_edges();
  dispatch_event_batches(state);
  poll_controllers_and_report_sticks();
}

// The device and render sizes when they changed, then whether the window was
// resized since the last frame (reported once).
void report_geometry_and_resize(bool scripted, RenderState* state) {
  if (scripted) report_geometry(state);
  const bool resized = SDL_AtomicGet(&g_frame_handoff.window_resized) != 0;
  runtime_report_resize(resized);
  SDL_AtomicSet(&g_frame_handoff.window_resized, 0);
}

// The runtime's pixel_arrays and the per-pass output walk.
void draw_outputs(bool scripted, RenderState* state) {
  if (scripted) draw_frame_passes(state);
}

// Audio synchronisation, then the HTTP client's event pump.
void sync_audio_and_http() {
  sync_audio_sources();
  http_pump_events();
}

}  // namespace

void main_loop_prepare_boot() {
  g_engine_start_counter = SDL_GetPerformanceCounter();
  g_frame_handoff.current_frame = nullptr;
  SDL_AtomicSet(&g_frame_handoff.main_ready, 0);
  SDL_AtomicSet(&g_frame_handoff.wait_for_main, 1);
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
  if (SDL_AtomicGet(&g_frame_handoff.in_background) != 0) return true;

  // Timing statistics (renderer.stats); every clock reads 0 while they are off.
  const uint64_t frame_start = frame_stats_clock();

  if (!begin_frame()) return false;
  const FrameRates rates = count_frame_rates(state);

  // Everything the engine creates for this frame becomes collectable at its
  // end (frame_calls_end).
  const bool scripted = frame_calls_begin();
  const size_t reloaded = drain_reload_list(scripted);
  runtime_report_frame_rates(rates.simulation, rates.render);
  report_input(state);
  runtime_report_tracked_devices();
  // Development server: poll the sockets, hand complete requests over.
  deliver_http_server_requests();
  report_geometry_and_resize(scripted, state);

  const uint64_t tick_start = frame_stats_clock();
  runtime_tick(frame_clock_ms());
  const uint64_t tick_end = frame_stats_clock();
  if (reloaded > 0) runtime_reload_complete();

  const uint64_t draw_start = frame_stats_clock();
  draw_outputs(scripted, state);
  const uint64_t draw_end = frame_stats_clock();

  // The frame's command stream goes to the main thread.
  finish_frame(state);
  sync_audio_and_http();
  const bool quit = runtime_quit_requested();
  log_publish();
  frame_calls_end();

  frame_stats_record_simulation(frame_start, tick_start, tick_end, draw_start, draw_end,
                                frame_stats_clock());

  return !(quit || platform_quit_requested());
}
