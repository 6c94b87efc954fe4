// The main thread's side of the main loop: the shared flags, one iteration
// (event pump, frame selection, present, background sleep, render frame
// rate) and the loop that runs iterations while the simulation thread lives.
// Main thread.
#include "app/main_loop.h"

#include <cstring>

#include <SDL.h>

#include "core/frame_stats.h"
#include "core/janitor.h"
#include "core/log.h"
#include "core/threadstream.h"
#include "platform/platform.h"
#include "core/command_buffer.h"
#include "render/frame_stream.h"
#include "render/render_state.h"

uint64_t g_engine_start_counter = 0;

namespace {

static_assert(sizeof(SDL_Event) == 56, "event batches hold 56-byte SDL_Event records");
constexpr size_t kEventCountBytes = 8;

// The events the main thread acts on itself while pumping; they stay in the
// batch for the simulation thread as well.
void act_on_event(RenderState* state, const SDL_Event& event) {
  switch (event.type) {
    case SDL_APP_WILLENTERBACKGROUND:
      SDL_AtomicSet(&g_frame_handoff.in_background, 1);
      SDL_AtomicSet(&g_frame_handoff.timing_reset_requested, 0);
      break;
    case SDL_APP_DIDENTERFOREGROUND:
      SDL_AtomicSet(&g_frame_handoff.in_background, 0);
      SDL_AtomicSet(&g_frame_handoff.timing_reset_requested, 1);
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED &&
          event.window.windowID == state->window_id) {
        SDL_AtomicSet(&g_frame_handoff.window_resized, 1);
        update_canvas_transform(state);
      }
      break;
    case SDL_RENDER_TARGETS_RESET:
      handle_render_targets_reset(state);
      break;
    case SDL_RENDER_DEVICE_RESET:
      handle_render_device_reset(state);
      break;
    default:
      break;
  }
}

// Polls every pending event straight into a pooled batch: a 64-bit count
// followed by the SDL_Event records. Queued when it holds at least one event
// and never ran out of memory.
void pump_events(RenderState* state) {
  CommandBuffer* batch = buffer_pool_take();
  if (batch == nullptr) return;
  uint64_t count = 0;
  if (command_buffer_reserve(batch, kEventCountBytes)) {
    batch->write_position = kEventCountBytes;
    for (;;) {
      if (!command_buffer_reserve(batch, sizeof(SDL_Event))) break;
      // The record offsets are multiples of 8 in a malloc'd block, so the
      // slot is suitably aligned for SDL_Event.
      SDL_Event* slot = reinterpret_cast<SDL_Event*>(batch->data + batch->write_position);
      if (SDL_PollEvent(slot) == 0) break;
      batch->write_position += sizeof(SDL_Event);
      count++;
      act_on_event(state, *slot);
    }
  }
  if (count > 0 && !batch->error) {
    uint64_t little = SDL_SwapLE64(count);
    std::memcpy(batch->data, &little, kEventCountBytes);
    threadstream_push(&state->events_queue, batch);
  } else {
    buffer_pool_return(batch);
  }
}

// Interprets the frame that will be presented; when no window pass cleared
// the window, clears it with the last window background colour.
void interpret_shown_frame(RenderState* state, CommandBuffer* frame, FrameKind kind) {
  state->window_not_cleared = 1;
  interpret_frame(state, frame, kind);
  if (state->window_not_cleared) {
    SDL_SetRenderDrawColor(state->renderer, state->last_background_r, state->last_background_g,
                           state->last_background_b, 255);
    SDL_RenderClear(state->renderer);
  }
  command_buffer_rewind(frame);
}

// True when a frame newly sent by the simulation was shown.
bool draw_frames(RenderState* state, int queued) {
  if (queued > 0) {
    buffer_pool_return(state->last_frame);
    state->last_frame = nullptr;
    CommandBuffer* frame = threadstream_pop(&state->frames_queue);
    // Older frames run as catch-up frames so their one-shot commands and
    // persistent render targets are not lost; only the newest is shown.
    for (int remaining = queued - 1; remaining > 0 && frame != nullptr; remaining--) {
      interpret_frame(state, frame, FrameKind::CatchUp);
      buffer_pool_return(frame);
      frame = threadstream_pop(&state->frames_queue);
    }
    if (frame != nullptr) {
      interpret_shown_frame(state, frame, FrameKind::Normal);
      state->last_frame = frame;
      return true;
    }
  } else if (state->last_frame != nullptr) {
    interpret_shown_frame(state, state->last_frame, FrameKind::Repeat);
    return false;
  }
  // No frame was ever received.
  SDL_SetRenderDrawColor(state->renderer, 0, 0, 0, 255);
  SDL_RenderClear(state->renderer);
  return false;
}

// How long the game took to show its first picture: from the start of boot
// to the end of presenting the simulation's first frame. The performance
// counter's own value is logged as well, so a tool that noted the same
// clock when it launched the process can measure from the launch.
void log_first_frame_presented(const RenderState* state) {
  const double frequency = static_cast<double>(SDL_GetPerformanceFrequency());
  const uint64_t presented = state->last_present_counter;
  log_info("Render", "First frame presented %.1f ms after start (performance counter %.6f s)",
           static_cast<double>(presented - g_engine_start_counter) * 1000.0 / frequency,
           static_cast<double>(presented) / frequency);
}

// Presenting often returns at once (no vsync, or a renderer that reports
// vsync but cannot wait for the display, as the software renderer), and a
// loop that presents as fast as it can burns a core repeating the same
// picture. Wait for the next
// simulation frame, but present at least 60 times a second so events are
// pumped and a stalled simulation still shows its last frame; and leave at
// least half a period between presents, so frames that a late simulation
// sends back to back are drawn together (as catch-up frames) instead of
// each being presented.
void wait_for_next_frame(RenderState* state) {
  const uint64_t frequency = SDL_GetPerformanceFrequency();
  const uint64_t period = frequency / 60;
  uint64_t since = SDL_GetPerformanceCounter() - state->last_present_counter;
  if (since < period / 2) {
    platform_sleep_ns((period / 2 - since) * 1000000000ULL / frequency);
    since = SDL_GetPerformanceCounter() - state->last_present_counter;
  }
  if (since >= period) return;
  const uint32_t left_ms = static_cast<uint32_t>((period - since) * 1000 / frequency);
  if (left_ms > 0) threadstream_wait(&state->frames_queue, left_ms);
}

}  // namespace

bool main_thread_iteration(RenderState* state) {
  // Timing statistics (renderer.stats); every clock reads 0 while they are off.
  const uint64_t iteration_start = frame_stats_clock();
  pump_events(state);

  int queued = threadstream_length(&state->frames_queue);
  SDL_AtomicSet(&g_frame_handoff.main_ready, 1);
  select_window_target(state);
  const uint64_t interpret_start = frame_stats_clock();
  const bool new_frame_shown = draw_frames(state, queued);
  show_window_canvas(state);
  const uint64_t interpret_end = frame_stats_clock();

  SDL_RenderPresent(state->renderer);
  state->presented_frames++;
  state->last_present_counter = SDL_GetPerformanceCounter();
  const uint64_t present_end = frame_stats_clock();

  if (SDL_AtomicGet(&state->keyboard_focus) == 0 && g_frame_handoff.renderer_settings.background_sleep != 0) {
    SDL_Delay(g_frame_handoff.renderer_settings.background_sleep);
  }

  uint32_t rate = frame_rate_count(&state->render_frame_rate, SDL_GetTicks());
  SDL_AtomicSet(&state->render_fps, static_cast<int>(rate));
  frame_stats_record_render(iteration_start, interpret_start, interpret_end, interpret_end,
                            present_end, frame_stats_clock());
  return new_frame_shown;
}

bool run_main_loop_until_done(RenderState* state) {
  SDL_AtomicSet(&g_frame_handoff.timing_reset_requested, 0);
  SDL_AtomicSet(&g_frame_handoff.in_background, 0);
  SDL_AtomicSet(&g_frame_handoff.window_resized, 0);
  SDL_AtomicSet(&g_frame_handoff.simulation_done, 0);

  // Pumps the events that arrived during boot and releases the handshake.
  // It shows the boot frame: the game's first frame comes from the
  // simulation thread.
  main_thread_iteration(state);

  SDL_Thread* thread = SDL_CreateThread(simulation_thread, "simulation", state);
  if (thread == nullptr) return false;

  bool first_frame_logged = false;
  while (SDL_AtomicGet(&g_frame_handoff.simulation_done) == 0) {
    wait_for_next_frame(state);
    if (main_thread_iteration(state) && !first_frame_logged) {
      first_frame_logged = true;
      log_first_frame_presented(state);
    }
    janitor_run_main_jobs();
  }

  SDL_WaitThread(thread, nullptr);
  main_thread_iteration(state);
  buffer_pool_return(state->last_frame);
  state->last_frame = nullptr;
  return true;
}

uint32_t render_fps(RenderState* state) {
  return static_cast<uint32_t>(SDL_AtomicGet(&state->render_fps));
}
