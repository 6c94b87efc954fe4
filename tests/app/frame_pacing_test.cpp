// Frame-rate accounting and the simulation thread's 60 Hz pacing: the pure
// arithmetic on a simulated clock, then the real loop on a real thread.
#include <algorithm>
#include <atomic>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "core/frame_rate.h"
#include "app/main_loop.h"
#include "support/core_state.h"

namespace {

// Calls the counter at `fps` for `seconds` starting at `start_ms`; returns
// the last rate.
uint32_t run_at(FrameRateCounter* counter, uint32_t* now_ms, double fps, double seconds) {
  uint32_t rate = 0;
  int frames = static_cast<int>(fps * seconds);
  double base = *now_ms;
  for (int i = 1; i <= frames; i++) {
    *now_ms = static_cast<uint32_t>(base + i * 1000.0 / fps);
    rate = frame_rate_count(counter, *now_ms);
  }
  return rate;
}

TEST(FrameRateTest, FirstFrameAtTimeZeroHasNoRate) {
  FrameRateCounter counter{};
  EXPECT_EQ(frame_rate_count(&counter, 0), 0u);
}

TEST(FrameRateTest, AveragesRecentWindows) {
  struct Case {
    const char* name;
    double first_fps, first_seconds, second_fps, second_seconds;
    uint32_t expected;
  };
  const Case cases[] = {
      {"steady 60", 60, 2.0, 60, 0.5, 60},
      {"steady 144", 144, 2.0, 144, 0.5, 144},
      {"unfocused 20", 20, 2.0, 20, 0.5, 20},
      // Eight windows of 125 ms cover one second: after 1.2 s at 30 fps the
      // earlier 120 fps no longer counts.
      {"drop from 120 to 30", 120, 2.0, 30, 1.2, 30},
      {"rise from 20 to 60", 20, 2.0, 60, 1.2, 60},
  };
  for (const Case& c : cases) {
    FrameRateCounter counter{};
    uint32_t now = 0;
    run_at(&counter, &now, c.first_fps, c.first_seconds);
    uint32_t rate = run_at(&counter, &now, c.second_fps, c.second_seconds);
    EXPECT_NEAR(static_cast<double>(rate), c.expected, 1.0) << c.name;
  }
}

TEST(FrameRateTest, SurvivesTheTickCounterWrapping) {
  FrameRateCounter counter{};
  counter.window_start_ms = UINT32_MAX - 400;
  uint32_t now = UINT32_MAX - 400;
  uint32_t rate = run_at(&counter, &now, 60, 2.0);
  EXPECT_LT(now, 5000u) << "the clock wrapped during the run";
  EXPECT_NEAR(static_cast<double>(rate), 60.0, 1.0);
}

// A simulated clock in nanoseconds (the performance counter's unit on this
// platform): frames cost `cost_ns`, except the frame at `slow_index`, and
// the pacer decides when the next one starts.
struct PacingRun {
  std::vector<bool> back_to_back;  // per frame after the first: started without waiting
  std::vector<uint64_t> starts;
};

PacingRun simulate(int frames, uint64_t cost_ns, int slow_index, uint64_t slow_ns,
                   int reset_after = -1) {
  const uint64_t frequency = 1000000000;
  FramePacer pacer;
  uint64_t now = 5000000000ull;
  frame_pacer_start(&pacer, frequency, now);
  PacingRun run;
  for (int i = 0; i < frames; i++) {
    run.starts.push_back(now);
    now += i == slow_index ? slow_ns : cost_ns;
    uint64_t target = frame_pacer_next_target(&pacer, now, i == reset_after);
    run.back_to_back.push_back(target <= now);
    if (target > now) now = target;
  }
  return run;
}

TEST(FramePacingTest, FramesStartOnAFixedGrid) {
  PacingRun run = simulate(61, 1000000, -1, 0);
  const uint64_t period = 1000000000 / 60;
  for (size_t i = 1; i < run.starts.size(); i++) {
    EXPECT_EQ(run.starts[i] - run.starts[0], i * period) << i;
  }
}

TEST(FramePacingTest, ASlowFrameIsMadeUpByFramesBackToBack) {
  // A 200 ms game step is twelve periods: twelve frames follow at once.
  for (uint64_t cost : {uint64_t{0}, uint64_t{1000000}}) {
    PacingRun run = simulate(40, cost, 10, 200000000);
    int catch_up = 0;
    for (size_t i = 10; i < run.back_to_back.size() && run.back_to_back[i]; i++) catch_up++;
    EXPECT_EQ(catch_up, 12) << "frame cost " << cost;
    // Afterwards the grid is the original one.
    const uint64_t period = 1000000000 / 60;
    EXPECT_EQ(run.starts[30] - run.starts[0], 30 * period);
  }
}

TEST(FramePacingTest, ATimingResetDropsTheBacklog) {
  PacingRun run = simulate(20, 1000000, 10, 200000000, 10);
  // The frame right after the reset runs at once; the one after it waits for
  // a fresh period measured from the clock (less the millisecond the reset
  // target is set back by).
  EXPECT_TRUE(run.back_to_back[10]);
  EXPECT_FALSE(run.back_to_back[11]);
  const uint64_t period = 1000000000 / 60;
  EXPECT_EQ(run.starts[12] - run.starts[11], period - 1000000);
}

// The real loop on a real thread.
class SimulationLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main_loop_prepare_boot();
    SDL_AtomicSet(&g_frame_handoff.wait_for_main, 0);
    SDL_AtomicSet(&g_frame_handoff.simulation_done, 0);
    SDL_AtomicSet(&g_frame_handoff.timing_reset_requested, 0);
  }
  void TearDown() override {
    SDL_AtomicSet(&g_frame_handoff.simulation_done, 1);
    if (thread_ != nullptr) SDL_WaitThread(thread_, nullptr);
    SDL_AtomicSet(&g_frame_handoff.simulation_done, 0);
    SDL_AtomicSet(&g_frame_handoff.wait_for_main, 0);
  }

  struct Recorder {
    std::atomic<int> frames{0};
    int stop_after = 1000000;
    std::vector<uint64_t> starts;
  };
  static bool record(RenderState*, void* context) {
    Recorder* r = static_cast<Recorder*>(context);
    r->starts.push_back(SDL_GetPerformanceCounter());
    return r->frames.fetch_add(1) + 1 < r->stop_after;
  }
  static int loop_thread(void* recorder) {
    run_simulation_loop(nullptr, record, recorder);
    return 0;
  }
  void start(Recorder* recorder) {
    thread_ = SDL_CreateThread(loop_thread, "simulation-test", recorder);
    ASSERT_NE(thread_, nullptr);
  }
  void join() {
    SDL_WaitThread(thread_, nullptr);
    thread_ = nullptr;
  }
  SDL_Thread* thread_ = nullptr;
};

TEST_F(SimulationLoopTest, FirstFrameWaitsForAMainThreadIteration) {
  main_loop_prepare_boot();  // wait_for_main 1, main_ready 0
  Recorder recorder;
  recorder.stop_after = 3;
  start(&recorder);
  SDL_Delay(100);
  EXPECT_EQ(recorder.frames.load(), 0);
  // The main thread sets main_ready after every event pump.
  EXPECT_TRUE(wait_until([&] {
    SDL_AtomicSet(&g_frame_handoff.main_ready, 1);
    return recorder.frames.load() > 0;
  }));
  join();
  EXPECT_EQ(recorder.frames.load(), 3);
  EXPECT_EQ(SDL_AtomicGet(&g_frame_handoff.wait_for_main), 0);
  EXPECT_EQ(SDL_AtomicGet(&g_frame_handoff.simulation_done), 1) << "a frame returning false ends the loop";
}

TEST_F(SimulationLoopTest, RunsAtSixtyFramesPerSecond) {
  Recorder recorder;
  recorder.stop_after = 61;
  uint64_t begin = SDL_GetPerformanceCounter();
  start(&recorder);
  join();
  ASSERT_EQ(recorder.starts.size(), 61u);
  double ms = 1000.0 / static_cast<double>(SDL_GetPerformanceFrequency());
  const double period = 1000.0 / 60.0;
  // No frame starts before its deadline, k periods after the loop began.
  for (size_t k = 1; k < recorder.starts.size(); k++) {
    double since_begin = static_cast<double>(recorder.starts[k] - begin) * ms;
    EXPECT_GE(since_begin, static_cast<double>(k) * period - 1.0) << "frame " << k;
  }
  // A busy machine wakes the thread late now and then, and the frames after
  // a late one start early to get back onto the grid: a gap of one period
  // plus a delay is followed by one period less. The typical gap between
  // frame starts is therefore one period however loaded the machine is,
  // whereas a loop running at 30 or 120 frames a second is far off.
  std::vector<double> gaps;
  for (size_t k = 1; k < recorder.starts.size(); k++) {
    gaps.push_back(static_cast<double>(recorder.starts[k] - recorder.starts[k - 1]) * ms);
  }
  std::sort(gaps.begin(), gaps.end());
  EXPECT_NEAR(gaps[gaps.size() / 2], period, 4.0);
}

TEST_F(SimulationLoopTest, StopsWhenSimulationDoneIsSetElsewhere) {
  Recorder recorder;
  start(&recorder);
  EXPECT_TRUE(wait_until([&] { return recorder.frames.load() >= 2; }));
  SDL_AtomicSet(&g_frame_handoff.simulation_done, 1);
  join();
  int frames = recorder.frames.load();
  SDL_Delay(50);
  EXPECT_EQ(recorder.frames.load(), frames);
}

TEST_F(SimulationLoopTest, ATimingResetIsConsumedOnce) {
  Recorder recorder;
  recorder.stop_after = 4;
  SDL_AtomicSet(&g_frame_handoff.timing_reset_requested, 1);
  start(&recorder);
  join();
  EXPECT_EQ(SDL_AtomicGet(&g_frame_handoff.timing_reset_requested), 0);
}

}  // namespace
