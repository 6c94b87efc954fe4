// Per-frame timing statistics, off unless the cvar `renderer.stats` is above
// 0. The simulation thread times each frame routine (the whole frame, the
// game step `__sdl_tick__` inside it, and the drawing step that walks the
// outputs and writes the frame's command stream); the main thread times each
// iteration (the whole iteration, interpreting the frame, presenting it).
// Every `renderer.stats` simulation frames the simulation thread logs the
// medians and means of its window and bumps a report counter; the main thread, at its
// next iteration, logs the same figures for the iterations it ran since its last
// report. Windows are fixed arrays: nothing is allocated per frame.
//
// Threads: the simulation window belongs to the simulation thread, the
// render window to the main thread; they meet only through the atomic report
// counter.
//
// State: one FrameStatsState in frame_stats.cpp, cleared by
// frame_stats_reset.
#pragma once

#include <cstdint>

inline constexpr int kTimingColumns = 3;
inline constexpr uint32_t kTimingWindowCapacity = 4096;

// One thread's samples since its last report, in milliseconds, one column
// per measured part. Samples beyond the capacity are counted but not kept.
struct TimingWindow {
  float samples[kTimingColumns][kTimingWindowCapacity];
  uint32_t kept;
  uint32_t offered;
};

void timing_window_clear(TimingWindow* window);
void timing_window_add(TimingWindow* window, const float values[kTimingColumns]);
// Median of one column of the kept samples (the upper one of the two middle
// samples for an even count); 0 for an empty window. `scratch` holds at
// least kTimingWindowCapacity floats.
float timing_window_median(const TimingWindow* window, int column, float* scratch);
// Mean of one column of the kept samples; 0 for an empty window.
float timing_window_mean(const TimingWindow* window, int column);

// The report period in simulation frames (the cvar's value; 0 = off).
int32_t frame_stats_period();
// The performance counter when statistics are on, else 0. A part whose start
// or end reads 0 (the cvar changed during the frame) is not recorded.
uint64_t frame_stats_clock();

// Simulation thread: one finished frame routine, given its start and end and
// the start and end of the game step and of the drawing step.
void frame_stats_record_simulation(uint64_t frame_start, uint64_t tick_start, uint64_t tick_end,
                                   uint64_t draw_start, uint64_t draw_end, uint64_t frame_end);
// Main thread: one iteration, given its start and end and the start and end
// of interpreting and of presenting. Also logs the window when the
// simulation thread reported since the previous call.
void frame_stats_record_render(uint64_t iteration_start, uint64_t interpret_start,
                               uint64_t interpret_end, uint64_t present_start,
                               uint64_t present_end, uint64_t iteration_end);
// Forgets both windows and the report counter (boot, tests).
void frame_stats_reset();
