// Frame-rate accounting, the same on both engine threads: the rate averages
// the last eight windows of at least 125 ms plus the window still open.
//
// Threads: each counter belongs to one thread (main: render rate,
// simulation: simulation rate); the published render rate is an atomic in the
// RenderState.
#pragma once

#include <cstdint>

inline constexpr int kFrameRateSlots = 8;
inline constexpr uint32_t kFrameRateWindowMs = 125;

struct FrameRateCounter {
  uint32_t window_start_ms;  // SDL_GetTicks() when the open window began
  uint32_t window_frames;    // frames counted in the open window
  uint32_t slot_ms[kFrameRateSlots];
  uint32_t slot_frames[kFrameRateSlots];
  int slot_index;
  uint32_t ms_sum;      // sum of slot_ms
  uint32_t frame_sum;   // sum of slot_frames
};

// Counts one frame at `now_ms` and returns the current rate (frames per
// second, rounded). A zeroed counter is ready to use; its first window runs
// from time 0.
uint32_t frame_rate_count(FrameRateCounter* counter, uint32_t now_ms);
