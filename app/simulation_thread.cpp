// The simulation thread: 60 Hz pacing with fixed deadlines on the
// performance counter, and the start handshake with the main thread.
// Simulation thread.
#include <SDL.h>

#include "core/log.h"
#include "app/main_loop.h"
#include "platform/platform.h"

void frame_pacer_start(FramePacer* pacer, uint64_t frequency, uint64_t now) {
  pacer->period = frequency / 60;
  pacer->ticks_per_ms = frequency / 1000;
  pacer->deadline = now;
}

uint64_t frame_pacer_next_target(FramePacer* pacer, uint64_t now, bool timing_reset) {
  uint64_t target;
  if (timing_reset) {
    // Back from the background: drop the backlog, start from the clock.
    target = now - pacer->ticks_per_ms;
  } else {
    pacer->deadline += pacer->period;
    target = pacer->deadline;
  }
  pacer->deadline = target;
  return target;
}

void frame_pacer_wait_until(const FramePacer* pacer, uint64_t target) {
  // Sleep with the finest timer the system has until shortly before the
  // target, then spin the rest: a sleep can overshoot by tens of
  // microseconds, and a frame that starts late by more than about 0.7 ms
  // costs the game a tick. Differences are taken as signed so a target in
  // the past ends the wait.
  const uint64_t frequency = pacer->ticks_per_ms * 1000;
  const int64_t spin_margin = static_cast<int64_t>(pacer->ticks_per_ms / 4);
  for (;;) {
    const int64_t left = static_cast<int64_t>(target - SDL_GetPerformanceCounter());
    if (left <= spin_margin) break;
    const uint64_t sleep_ticks = static_cast<uint64_t>(left - spin_margin);
    platform_sleep_ns(sleep_ticks * 1000000000ULL / (frequency != 0 ? frequency : 1));
  }
  while (static_cast<int64_t>(target - SDL_GetPerformanceCounter()) > 0) {
    // The last quarter of a millisecond.
  }
}

namespace {

// Simulation thread only: the scheduled start of the current frame, in
// SDL_GetTicks milliseconds; valid while the simulation loop runs.
bool g_frame_clock_valid = false;
uint32_t g_frame_clock = 0;

}  // namespace

uint32_t frame_clock_ms() { return g_frame_clock_valid ? g_frame_clock : SDL_GetTicks(); }

void run_simulation_loop(RenderState* state, SimulationFrameFunction frame, void* context) {
  FramePacer pacer;
  const uint64_t frequency = SDL_GetPerformanceFrequency();
  frame_pacer_start(&pacer, frequency, SDL_GetPerformanceCounter());
  const uint64_t clock_origin = pacer.deadline;
  const uint32_t clock_origin_ms = SDL_GetTicks();
  while (SDL_AtomicGet(&g_frame_handoff.simulation_done) == 0) {
    g_frame_clock = clock_origin_ms +
                    static_cast<uint32_t>((pacer.deadline - clock_origin) * 1000 / frequency);
    g_frame_clock_valid = true;
    if (SDL_AtomicGet(&g_frame_handoff.wait_for_main) == 1) {
      // The first frame runs only after the main thread has completed an
      // iteration since this thread started.
      SDL_AtomicSet(&g_frame_handoff.main_ready, 0);
      while (SDL_AtomicGet(&g_frame_handoff.main_ready) == 0) SDL_Delay(1);
      SDL_AtomicSet(&g_frame_handoff.wait_for_main, 0);
      SDL_Delay(1);
    }
    if (!frame(state, context)) break;
    bool reset = SDL_AtomicCAS(&g_frame_handoff.timing_reset_requested, 1, 0) == SDL_TRUE;
    uint64_t target = frame_pacer_next_target(&pacer, SDL_GetPerformanceCounter(), reset);
    frame_pacer_wait_until(&pacer, target);
  }
  g_frame_clock_valid = false;
  SDL_AtomicSet(&g_frame_handoff.simulation_done, 1);
}

namespace {

bool run_frame_routine(RenderState* state, void*) { return frame_routine(state); }

}  // namespace

int simulation_thread(void* render_state) {
  // The runtime drops a step whose clock reading is less than 16 ms after the
  // previous one, so a frame delayed by more than about 0.7 ms costs a game
  // tick. Ask for real-time scheduling where the system allows it, else for
  // the highest ordinary priority (SDL does not fall back by itself: a
  // refused real-time request leaves the thread at normal priority, where
  // the render thread, busy drawing, preempts it); the thread sleeps most of
  // each period, so it never starves the rest of the machine.
  SDL_SetHint(SDL_HINT_THREAD_FORCE_REALTIME_TIME_CRITICAL, "1");
  if (SDL_SetThreadPriority(SDL_THREAD_PRIORITY_TIME_CRITICAL) != 0) {
    SDL_SetHint(SDL_HINT_THREAD_FORCE_REALTIME_TIME_CRITICAL, "0");
    if (SDL_SetThreadPriority(SDL_THREAD_PRIORITY_TIME_CRITICAL) != 0) {
      log_info("Engine", "The simulation thread runs at normal priority (%s)", SDL_GetError());
    }
  }
  run_simulation_loop(static_cast<RenderState*>(render_state), run_frame_routine, nullptr);
  return 0;
}
