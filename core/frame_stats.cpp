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

// Simulation thread.
TimingWindow g_simulation_window;
float g_simulation_scratch[kTimingWindowCapacity];
int32_t g_simulation_period = 0;

// Main thread.
TimingWindow g_render_window;
float g_render_scratch[kTimingWindowCapacity];
int g_render_reports_seen = 0;
bool g_render_enabled = false;

// Bumped by the simulation thread after each report.
SDL_atomic_t g_reports;

float milliseconds(uint64_t start, uint64_t end) {
  static const double frequency = static_cast<double>(SDL_GetPerformanceFrequency());
  return static_cast<float>(static_cast<double>(end - start) * 1000.0 / frequency);
}

void log_render_window() {
  if (g_render_window.kept > 0) {
    log_info("Render",
             "Render stats: median of %u iterations: iteration %.3f ms, interpret %.3f ms, "
             "present %.3f ms; mean iteration %.3f ms, interpret %.3f ms, present %.3f ms",
             g_render_window.kept,
             static_cast<double>(
                 timing_window_median(&g_render_window, kRenderIteration, g_render_scratch)),
             static_cast<double>(
                 timing_window_median(&g_render_window, kRenderInterpret, g_render_scratch)),
             static_cast<double>(
                 timing_window_median(&g_render_window, kRenderPresent, g_render_scratch)),
             static_cast<double>(timing_window_mean(&g_render_window, kRenderIteration)),
             static_cast<double>(timing_window_mean(&g_render_window, kRenderInterpret)),
             static_cast<double>(timing_window_mean(&g_render_window, kRenderPresent)));
  }
  timing_window_clear(&g_render_window);
}

}  // namespace

void timing_window_clear(TimingWindow* window) {
  window->kept = 0;
  window->offered = 0;
}

void timing_window_add(TimingWindow* window, const float values[kTimingColumns]) {
  window->offered++;
  if (window->kept >= kTimingWindowCapacity) return;
  for (int column = 0; column < kTimingColumns; column++) {
    window->samples[column][window->kept] = values[column];
  }
  window->kept++;
}

float timing_window_mean(const TimingWindow* window, int column) {
  if (window->kept == 0 || column < 0 || column >= kTimingColumns) return 0.0f;
  double sum = 0;
  for (uint32_t i = 0; i < window->kept; i++) sum += window->samples[column][i];
  return static_cast<float>(sum / window->kept);
}

float timing_window_median(const TimingWindow* window, int column, float* scratch) {
  if (window->kept == 0 || column < 0 || column >= kTimingColumns) return 0.0f;
  std::copy(window->samples[column], window->samples[column] + window->kept, scratch);
  float* middle = scratch + window->kept / 2;
  std::nth_element(scratch, middle, scratch + window->kept);
  return *middle;
}

int32_t frame_stats_period() { return g_frame_handoff.renderer_settings.stats; }

uint64_t frame_stats_clock() {
  return g_frame_handoff.renderer_settings.stats > 0 ? SDL_GetPerformanceCounter() : 0;
}

void frame_stats_record_simulation(uint64_t frame_start, uint64_t tick_start, uint64_t tick_end,
                                   uint64_t draw_start, uint64_t draw_end, uint64_t frame_end) {
  const int32_t period = frame_stats_period();
  if (period != g_simulation_period) {
    // A new period starts a new window.
    g_simulation_period = period;
    timing_window_clear(&g_simulation_window);
  }
  if (period <= 0) return;
  if (frame_start == 0 || tick_start == 0 || tick_end == 0 || draw_start == 0 || draw_end == 0 ||
      frame_end == 0) {
    return;
  }
  const float values[kTimingColumns] = {milliseconds(frame_start, frame_end),
                                        milliseconds(tick_start, tick_end),
                                        milliseconds(draw_start, draw_end)};
  timing_window_add(&g_simulation_window, values);
  if (g_simulation_window.offered < static_cast<uint32_t>(period)) return;
  log_info("Engine",
           "Simulation stats: median of %u frames: frame %.3f ms, tick %.3f ms, draw %.3f ms; "
           "mean frame %.3f ms, tick %.3f ms, draw %.3f ms",
           g_simulation_window.kept,
           static_cast<double>(timing_window_median(&g_simulation_window, kSimulationFrame,
                                                    g_simulation_scratch)),
           static_cast<double>(timing_window_median(&g_simulation_window, kSimulationTick,
                                                    g_simulation_scratch)),
           static_cast<double>(timing_window_median(&g_simulation_window, kSimulationDraw,
                                                    g_simulation_scratch)),
           static_cast<double>(timing_window_mean(&g_simulation_window, kSimulationFrame)),
           static_cast<double>(timing_window_mean(&g_simulation_window, kSimulationTick)),
           static_cast<double>(timing_window_mean(&g_simulation_window, kSimulationDraw)));
  timing_window_clear(&g_simulation_window);
  SDL_AtomicAdd(&g_reports, 1);
}

void frame_stats_record_render(uint64_t iteration_start, uint64_t interpret_start,
                               uint64_t interpret_end, uint64_t present_start,
                               uint64_t present_end, uint64_t iteration_end) {
  const int reports = SDL_AtomicGet(&g_reports);
  if (reports != g_render_reports_seen) {
    g_render_reports_seen = reports;
    log_render_window();
  }
  const bool enabled = frame_stats_period() > 0;
  if (enabled != g_render_enabled) {
    g_render_enabled = enabled;
    timing_window_clear(&g_render_window);
  }
  if (!enabled || iteration_start == 0 || interpret_start == 0 || interpret_end == 0 ||
      present_start == 0 || present_end == 0 || iteration_end == 0) {
    return;
  }
  const float values[kTimingColumns] = {milliseconds(iteration_start, iteration_end),
                                        milliseconds(interpret_start, interpret_end),
                                        milliseconds(present_start, present_end)};
  timing_window_add(&g_render_window, values);
}

void frame_stats_reset() {
  timing_window_clear(&g_simulation_window);
  timing_window_clear(&g_render_window);
  g_simulation_period = 0;
  g_render_enabled = false;
  SDL_AtomicSet(&g_reports, 0);
  g_render_reports_seen = 0;
}
