// Per-frame timing statistics: the window's median and mean, the report
// lines of both threads with renderer.stats on, silence while it is off,
// and frames whose clocks read 0 (the cvar changed during the frame).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <SDL.h>

#include "core/frame_stats.h"
#include "core/log.h"
#include "render/render_state.h"
#include "support/core_state.h"
#include "support/test_support.h"

namespace {

struct WindowCase {
  std::vector<float> samples;
  float median;
  float mean;
};

// Each row holds sample, twice the sample, and sample + 1, so every column is checked against its
// own expected median. An even count takes the upper middle value: 2,4,6,8 gives 6. An empty
// window gives 0 in every column, which is why column 2 is not median + 1.
TEST(TimingWindowTest, MedianAndMeanOfTheKeptSamples) {
  const WindowCase cases[] = {
      {{}, 0.0f, 0.0f},
      {{4.0f}, 4.0f, 4.0f},
      {{9.0f, 1.0f, 5.0f}, 5.0f, 5.0f},
      // Even count: the upper of the two middle samples.
      {{8.0f, 2.0f, 6.0f, 4.0f}, 6.0f, 5.0f},
      {{1.0f, 1.0f, 100.0f}, 1.0f, 34.0f},
  };
  static TimingWindow window;
  static float scratch[kTimingWindowCapacity];
  for (const WindowCase& c : cases) {
    timing_window_clear(&window);
    for (float sample : c.samples) {
      const float row[kTimingColumns] = {sample, sample * 2, sample + 1};
      timing_window_add(&window, row);
    }
    EXPECT_FLOAT_EQ(timing_window_median(&window, 0, scratch), c.median) << c.samples.size();
    EXPECT_FLOAT_EQ(timing_window_median(&window, 1, scratch), c.median * 2) << c.samples.size();
    EXPECT_FLOAT_EQ(timing_window_median(&window, 2, scratch), c.samples.empty() ? 0.0f : c.median + 1) << c.samples.size();
    EXPECT_FLOAT_EQ(timing_window_mean(&window, 0), c.mean) << c.samples.size();
  }
}

// Ten samples beyond capacity are counted in offered but not kept. Since those extra samples are
// 100 and both median and mean stay 1, none of them overwrote a kept sample.
TEST(TimingWindowTest, KeepsAtMostItsCapacityButCountsEverySample) {
  static TimingWindow window;
  static float scratch[kTimingWindowCapacity];
  timing_window_clear(&window);
  // The first `capacity` samples are 1, the ones past it 100: they must not
  // be written anywhere.
  for (uint32_t i = 0; i < kTimingWindowCapacity + 10; i++) {
    const float value = i < kTimingWindowCapacity ? 1.0f : 100.0f;
    const float row[kTimingColumns] = {value, value, value};
    timing_window_add(&window, row);
  }
  EXPECT_EQ(window.kept, kTimingWindowCapacity);
  EXPECT_EQ(window.offered, kTimingWindowCapacity + 10);
  EXPECT_FLOAT_EQ(timing_window_median(&window, 0, scratch), 1.0f);
  EXPECT_FLOAT_EQ(timing_window_mean(&window, 2), 1.0f);
}

class FrameStatsTest : public GameFsTest {
 protected:
  void SetUp() override {
    GameFsTest::SetUp();
    reset_engine_core_state();
    ASSERT_TRUE(log_init());
    ASSERT_TRUE(start_logging_with({{"log.level", "spam"}, {"log.filename", ""}}));
    take_log_messages();
    // Stats start off and the window is empty for every test. TearDown repeats this so the global
    // handoff setting never carries over into another test.
    frame_stats_reset();
    g_frame_handoff.renderer_settings.stats = 0;
  }
  void TearDown() override {
    g_frame_handoff.renderer_settings.stats = 0;
    frame_stats_reset();
    reset_engine_core_state();
    GameFsTest::TearDown();
  }
  // Performance-counter ticks of `ms` milliseconds after an arbitrary origin.
  static uint64_t at(double ms) {
    return 1000000 + static_cast<uint64_t>(ms * SDL_GetPerformanceFrequency() / 1000.0);
  }
  // One simulation frame: the whole frame, the tick and the drawing step
  // laid out one after the other from the origin.
  static void simulation_frame(double frame_ms, double tick_ms, double draw_ms) {
    frame_stats_record_simulation(at(0), at(0.5), at(0.5 + tick_ms), at(0.5 + tick_ms),
                                  at(0.5 + tick_ms + draw_ms), at(frame_ms));
  }
  static void render_iteration(double iteration_ms, double interpret_ms, double present_ms) {
    frame_stats_record_render(at(0), at(0.25), at(0.25 + interpret_ms), at(0.25 + interpret_ms),
                              at(0.25 + interpret_ms + present_ms), at(iteration_ms));
  }
  // Keeps only report lines, identified by " stats: ", and drains everything else.
  static std::vector<std::string> stats_lines() {
    std::vector<std::string> lines;
    for (const std::string& line : take_log_messages()) {
      if (line.find(" stats: ") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }
};

TEST_F(FrameStatsTest, ClockReadsZeroWhileOff) {
  // frame_stats_clock reads 0 while the stats period is 0 and nonzero once a period is set.
  EXPECT_EQ(frame_stats_clock(), 0u);
  g_frame_handoff.renderer_settings.stats = 60;
  EXPECT_NE(frame_stats_clock(), 0u);
}

TEST_F(FrameStatsTest, NothingIsRecordedOrLoggedWhileOff) {
  for (int i = 0; i < 400; i++) {
    simulation_frame(10, 6, 2);
    render_iteration(8, 1, 6);
  }
  EXPECT_TRUE(stats_lines().empty());
}

TEST_F(FrameStatsTest, EachPeriodLogsTheSimulationWindowThenTheRenderWindow) {
  // The period is 3 frames. The third simulation frame logs frames 10, 30, 20 (median 20, mean
  // 20), ticks 6, 20, 12 (median 12, mean 12.667) and draws 2, 5, 3 (median 3, mean 3.333).
  g_frame_handoff.renderer_settings.stats = 3;
  render_iteration(8, 1, 6);
  render_iteration(12, 3, 8);
  simulation_frame(10, 6, 2);
  simulation_frame(30, 20, 5);
  EXPECT_TRUE(stats_lines().empty());
  simulation_frame(20, 12, 3);
  EXPECT_EQ(stats_lines(), std::vector<std::string>{
                               "Engine|Simulation stats: median of 3 frames: frame 20.000 ms, tick "
                               "12.000 ms, draw 3.000 ms; mean frame 20.000 ms, tick 12.667 ms, "
                               "draw 3.333 ms"});
  // The main thread answers at its next iteration with the iterations it
  // ran since its last report; that iteration starts the next window.
  render_iteration(100, 50, 40);
  EXPECT_EQ(stats_lines(), std::vector<std::string>{
                               "Render|Render stats: median of 2 iterations: iteration 12.000 ms, "
                               "interpret 3.000 ms, present 8.000 ms; mean iteration 10.000 ms, "
                               "interpret 2.000 ms, present 7.000 ms"});
  render_iteration(100, 50, 40);
  EXPECT_TRUE(stats_lines().empty());

  // The next window starts empty.
  simulation_frame(4, 2, 1);
  simulation_frame(4, 2, 1);
  simulation_frame(4, 2, 1);
  // This iteration triggers the second render report, which covers the two 100 ms iterations but
  // not this one.
  render_iteration(1, 0.5, 0.25);
  EXPECT_EQ(stats_lines(),
            (std::vector<std::string>{
                "Engine|Simulation stats: median of 3 frames: frame 4.000 ms, tick 2.000 ms, "
                "draw 1.000 ms; mean frame 4.000 ms, tick 2.000 ms, draw 1.000 ms",
                "Render|Render stats: median of 2 iterations: iteration 100.000 ms, interpret "
                "50.000 ms, present 40.000 ms; mean iteration 100.000 ms, interpret 50.000 ms, "
                "present 40.000 ms"}));
}

TEST_F(FrameStatsTest, FramesWithAClockReadingZeroAreLeftOut) {
  g_frame_handoff.renderer_settings.stats = 2;
  // Turned on during this frame: its start was read while off.
  frame_stats_record_simulation(0, at(1), at(2), at(2), at(3), at(4));
  simulation_frame(6, 3, 1);
  EXPECT_TRUE(stats_lines().empty());
  simulation_frame(8, 5, 1);
  EXPECT_EQ(stats_lines(), std::vector<std::string>{
                               "Engine|Simulation stats: median of 2 frames: frame 8.000 ms, tick "
                               "5.000 ms, draw 1.000 ms; mean frame 7.000 ms, tick 4.000 ms, draw "
                               "1.000 ms"});
}

TEST_F(FrameStatsTest, ChangingThePeriodStartsANewWindow) {
  g_frame_handoff.renderer_settings.stats = 3;
  simulation_frame(50, 40, 5);
  simulation_frame(50, 40, 5);
  // Changing the period from 3 to 2 discards the two 50 ms frames already collected. The report
  // covers only the two 6 ms frames that follow.
  g_frame_handoff.renderer_settings.stats = 2;
  simulation_frame(6, 3, 1);
  EXPECT_TRUE(stats_lines().empty());
  simulation_frame(6, 3, 1);
  EXPECT_EQ(stats_lines(), std::vector<std::string>{
                               "Engine|Simulation stats: median of 2 frames: frame 6.000 ms, tick "
                               "3.000 ms, draw 1.000 ms; mean frame 6.000 ms, tick 3.000 ms, draw "
                               "1.000 ms"});
}

}  // namespace
