// The engine's two threads and their hand-off. The main thread pumps SDL
// events into batches for the simulation thread, draws the newest frame the
// simulation produced and presents it; the simulation thread ("simulation")
// owns the interpreter and runs the frame routine at 60 Hz with fixed
// deadlines. They meet only through the two Threadstreams of the RenderState
// and the hand-off record (core/frame_handoff.h), which this layer owns.
#pragma once

#include <cstdint>

#include <SDL.h>

#include "core/frame_handoff.h"

struct CommandBuffer;
struct RenderState;

// Performance counter at the start of boot (main thread), the origin of
// the "First frame presented" log line.
extern uint64_t g_engine_start_counter;

// --- Boot hand-off (main thread) ----------------------------------------------

// The first act of boot: notes the start of boot, no current frame,
// main_ready 0, wait_for_main 1, and the frame routine's counters and the
// input state back to their start.
void main_loop_prepare_boot();
// Takes a frame buffer as the current frame and writes the frame header, so
// draw commands issued while the runtime is created are recorded. False when
// no buffer can be had.
bool main_loop_begin_boot_frame();
// Queues the boot frame like any finished frame (dropped when it ran out of
// memory).
void main_loop_finish_boot_frame(RenderState* state);

// --- Main thread ---------------------------------------------------------------

// One pass of the main thread: event pump, frame selection and
// interpretation, present, background sleep, render frame rate. True when
// it presented a frame newly sent by the simulation.
bool main_thread_iteration(RenderState* state);

// The main loop: flags reset, first iteration, simulation thread,
// iterations until simulation_done, join, last iteration, kept frame back to
// the pool. False (SDL's error set) when the thread cannot be
// created.
bool run_main_loop_until_done(RenderState* state);
// The shutdown sequence (main thread, simulation thread ended).
int shutdown_engine(RenderState* state);
// Runs the main loop, then the shutdown sequence, and exits with status 0.
// Failing to create the simulation thread is a startup failure.
[[noreturn]] void run_main_loop(RenderState* state);

// --- Simulation thread -----------------------------------------------------------

// One simulation frame; false when the simulation must end.
bool frame_routine(RenderState* state);
// Thread body (argument: the RenderState): time-critical priority, then the
// paced loop over frame_routine.
int simulation_thread(void* render_state);

// Frame pacing with fixed deadlines on the performance counter: each frame's
// deadline is one period after the previous one, so slow frames are made up
// by running the next frames back to back; a timing reset restarts from the
// clock instead.
struct FramePacer {
  uint64_t period;        // counter ticks per frame (frequency / 60)
  uint64_t ticks_per_ms;  // frequency / 1000
  uint64_t deadline;
};
void frame_pacer_start(FramePacer* pacer, uint64_t frequency, uint64_t now);
// The millisecond clock the game step is given: the scheduled start of the
// current frame on SDL_GetTicks' scale while the simulation loop runs (so a
// frame that starts late still reads one period after the previous one and
// the runtime's 16 ms gate never drops it), SDL_GetTicks() otherwise.
uint32_t frame_clock_ms();
// The time the next frame may start; updates the deadline.
uint64_t frame_pacer_next_target(FramePacer* pacer, uint64_t now, bool timing_reset);
// Sleeps in 1 ms steps while at least 2 ms remain before `target`, then
// spins on the counter until it is reached.
void frame_pacer_wait_until(const FramePacer* pacer, uint64_t target);

// The paced loop of the simulation thread, over any frame function (the
// engine passes frame_routine): start handshake, frame, pacing, until the
// function returns false or simulation_done is set; sets simulation_done.
using SimulationFrameFunction = bool (*)(RenderState* state, void* context);
void run_simulation_loop(RenderState* state, SimulationFrameFunction frame, void* context);

// Frame rates of the last report (published by the frame routine).
uint32_t simulation_fps();
uint32_t render_fps(RenderState* state);
