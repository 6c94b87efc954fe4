// Frame-rate accounting. See frame_rate.h.
#include "core/frame_rate.h"

// Averages frames over a ring of kFrameRateSlots finished windows plus the window in progress;
// ms_sum and frame_sum are kept as running totals by subtracting the slot being overwritten and
// adding the new one.
uint32_t frame_rate_count(FrameRateCounter* counter, uint32_t now_ms) {
  counter->window_frames += 1;
  // Unsigned difference: correct across the 49-day wrap of SDL_GetTicks().
  uint32_t elapsed = now_ms - counter->window_start_ms;
  if (elapsed >= kFrameRateWindowMs) {
    int slot = counter->slot_index;
    counter->ms_sum = counter->ms_sum - counter->slot_ms[slot] + elapsed;
    counter->frame_sum = counter->frame_sum - counter->slot_frames[slot] + counter->window_frames;
    counter->slot_ms[slot] = elapsed;
    counter->slot_frames[slot] = counter->window_frames;
    counter->window_start_ms = now_ms;
    counter->window_frames = 0;
    counter->slot_index = (slot + 1) % kFrameRateSlots;
    elapsed = 0;
  }
  // Example: finished windows summing 2000 ms and 119 frames, with nothing in progress, give 119 /
  // 2.0 + 0.5 = 60.
  uint64_t total_ms = static_cast<uint64_t>(elapsed) + counter->ms_sum;
  // Zero elapsed time returns 0 instead of dividing by zero.
  if (total_ms == 0) return 0;
  uint64_t total_frames = static_cast<uint64_t>(counter->window_frames) + counter->frame_sum;
  return static_cast<uint32_t>(static_cast<double>(total_frames) / (static_cast<double>(total_ms) / 1000.0) + 0.5);
}
