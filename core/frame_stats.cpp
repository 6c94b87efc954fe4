// Per-frame timing statistics (see frame_stats.h). Simulation window:
// simulation thread; render window: main thread; the report counter is the
// only state both touch.
#include "core/frame_stats.h"

#include <algorithm>

#include <SDL.h>

#include "core/log.h"
#include "core/frame_handoff.h"

namespace {

enum SimulationColumn { kSimulationFrame, kSimulationTick, kSimulationDraw };
enum RenderColumn { kRenderIteration, kRenderInterpret, kRenderPresent };

// Everything the statistics keep; frame_stats_reset clears it.
struct FrameStatsState {
  // Simulation thread.
  TimingWindow simulation_window{};
  float simulation_scratch[kTimingWindowCapacity] = {};
  int32_t simulation_period = 0;

  // Main thread.
  TimingWindow render_window{};
  float render_scratch[kTimingWindowCapacity] = {};
  int render_reports_seen = 0;
  bool render_enabled = false;

  // Bumped by the simulation thread after each report.
  SDL_atomic_t reports{};
};

FrameStatsState g_frame_stats;

// Converts a span of performance-counter ticks to milliseconds; the frequency is read once, on the
// first call. Example: at a frequency of 1,000,000, a span of 16,667 ticks gives 16.667 ms.
float milliseconds(uint64_t start, uint64_t end) {
  static const double frequency = static_cast<double>(SDL_GetPerformanceFrequency());
  return static_cast<float>(static_cast<double>(end - start) * 1000.0 / frequency);
}

// Runs on the main thread when the simulation thread has reported. It logs only a non-empty
// window, but clears it either way, so the next report covers just the iterations after this one.
void log_render_window() {
  TimingWindow* window = &g_frame_stats.render_window;
  float* scratch = g_frame_stats.render_scratch;
  if (window->kept > 0) {
    log_info("Render",
             "Render stats: median of %u iterations: iteration %.3f ms, interpret %.3f ms, "
             "present %.3f ms; mean iteration %.3f ms, interpret %.3f ms, present %.3f ms",
             window->kept,
             static_cast<double>(timing_window_median(window, kRenderIteration, scratch)),
             static_cast<double>(timing_window_median(window, kRenderInterpret, scratch)),
             static_cast<double>(timing_window_median(window, kRenderPresent, scratch)),
             static_cast<double>(timing_window_mean(window, kRenderIteration)),
             static_cast<double>(timing_window_mean(window, kRenderInterpret)),
             static_cast<double>(timing_window_mean(window, kRenderPresent)));
  }
  timing_window_clear(window);
}

}  // namespace

void timing_window_clear(TimingWindow* window) {
  window->kept = 0;
  window->offered = 0;
}

// Every call raises offered, but samples are kept only up to kTimingWindowCapacity. After 5000
// calls, kept is 4096 and offered is 5000.
void timing_window_add(TimingWindow* window, const float values[kTimingColumns]) {
  window->offered++;
  if (window->kept >= kTimingWindowCapacity) return;
  for (int column = 0; column < kTimingColumns; column++) {
    window->samples[column][window->kept] = values[column];
  }
  window->kept++;
}

float timing_window_mean(const TimingWindow* window, int column) {
  // An empty window or a column outside 0..kTimingColumns-1 gives 0 rather than reading samples.
  // The sum is taken in double to limit rounding across up to 4096 floats.
  if (window->kept == 0 || column < 0 || column >= kTimingColumns) return 0.0f;
  double sum = 0;
  for (uint32_t i = 0; i < window->kept; i++) sum += window->samples[column][i];
  return static_cast<float>(sum / window->kept);
}

float timing_window_median(const TimingWindow* window, int column, float* scratch) {
  if (window->kept == 0 || column < 0 || column >= kTimingColumns) return 0.0f;
  // nth_element reorders its range, so the column is copied into scratch first and the window
  // stays unchanged for the mean. Index kept/2 gives the middle sample for an odd count (5 gives
  // index 2) and the upper middle for an even count (4 gives index 2).
  std::copy(window->samples[column], window->samples[column] + window->kept, scratch);
  float* middle = scratch + window->kept / 2;
  std::nth_element(scratch, middle, scratch + window->kept);
  return *middle;
}

int32_t frame_stats_period() { return g_frame_handoff.renderer_settings.stats; }

// Returning 0 while statistics are off means a part whose start and end straddle a cvar change has
// a 0 timestamp, and the record functions drop it.
uint64_t frame_stats_clock() {
  return g_frame_handoff.renderer_settings.stats > 0 ? SDL_GetPerformanceCounter() : 0;
}

void frame_stats_record_simulation(uint64_t frame_start, uint64_t tick_start, uint64_t tick_end,
                                   uint64_t draw_start, uint64_t draw_end, uint64_t frame_end) {
  const int32_t period = frame_stats_period();
  // Comparing with the last period seen means a changed cvar value clears the window. Turning
  // statistics off and back on also starts from an empty window.
  if (period != g_frame_stats.simulation_period) {
    // A new period starts a new window.
    g_frame_stats.simulation_period = period;
    timing_window_clear(&g_frame_stats.simulation_window);
  }
  if (period <= 0) return;
  if (frame_start == 0 || tick_start == 0 || tick_end == 0 || draw_start == 0 || draw_end == 0 ||
      frame_end == 0) {
    return;
  }
  const float values[kTimingColumns] = {milliseconds(frame_start, frame_end),
                                        milliseconds(tick_start, tick_end),
                                        milliseconds(draw_start, draw_end)};
  TimingWindow* window = &g_frame_stats.simulation_window;
  float* scratch = g_frame_stats.simulation_scratch;
  timing_window_add(window, values);
  // The report is triggered by offered, not kept. With a period of 60, it is logged on the 60th
  // frame routine since the window was cleared.
  if (window->offered < static_cast<uint32_t>(period)) return;
  log_info("Engine",
           "Simulation stats: median of %u frames: frame %.3f ms, tick %.3f ms, draw %.3f ms; "
           "mean frame %.3f ms, tick %.3f ms, draw %.3f ms",
           window->kept,
           static_cast<double>(timing_window_median(window, kSimulationFrame, scratch)),
           static_cast<double>(timing_window_median(window, kSimulationTick, scratch)),
           static_cast<double>(timing_window_median(window, kSimulationDraw, scratch)),
           static_cast<double>(timing_window_mean(window, kSimulationFrame)),
           static_cast<double>(timing_window_mean(window, kSimulationTick)),
           static_cast<double>(timing_window_mean(window, kSimulationDraw)));
  timing_window_clear(window);
  // The counter is bumped after the window is cleared. The main thread only compares it with the
  // last value it saw, so any change, including a reset to 0, triggers one render log.
  SDL_AtomicAdd(&g_frame_stats.reports, 1);
}

void frame_stats_record_render(uint64_t iteration_start, uint64_t interpret_start,
                               uint64_t interpret_end, uint64_t present_start,
                               uint64_t present_end, uint64_t iteration_end) {
  const int reports = SDL_AtomicGet(&g_frame_stats.reports);
  // Checked before this iteration's sample is added, so the logged render window ends with the
  // previous iteration.
  if (reports != g_frame_stats.render_reports_seen) {
    g_frame_stats.render_reports_seen = reports;
    log_render_window();
  }
  const bool enabled = frame_stats_period() > 0;
  // Only a change of the on/off state clears the render window. A new period while statistics stay
  // on keeps the render samples, which are cleared at each report instead.
  if (enabled != g_frame_stats.render_enabled) {
    g_frame_stats.render_enabled = enabled;
    timing_window_clear(&g_frame_stats.render_window);
  }
  if (!enabled || iteration_start == 0 || interpret_start == 0 || interpret_end == 0 ||
      present_start == 0 || present_end == 0 || iteration_end == 0) {
    return;
  }
  const float values[kTimingColumns] = {milliseconds(iteration_start, iteration_end),
                                        milliseconds(interpret_start, interpret_end),
                                        milliseconds(present_start, present_end)};
  timing_window_add(&g_frame_stats.render_window, values);
}

// Clears both threads' halves of the state, so both windows start empty with no report pending.
void frame_stats_reset() {
  timing_window_clear(&g_frame_stats.simulation_window);
  timing_window_clear(&g_frame_stats.render_window);
  g_frame_stats.simulation_period = 0;
  g_frame_stats.render_enabled = false;
  SDL_AtomicSet(&g_frame_stats.reports, 0);
  g_frame_stats.render_reports_seen = 0;
}
