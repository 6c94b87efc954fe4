// Text cost per frame: boots the engine on the labels game (bench/games/
// labels: N labels in the fallback font at one pixel size, each changing its
// text every tick) and times the simulation frame routine and the main
// thread's iteration (interpret, draw, present) separately, one after the
// other on one thread, for each N. Every N runs in its own child process,
// so each starts from a fresh engine. Usage:
//   text_labels_bench [N ...]            (default 250 500 1000 2000 4000)
// Environment: TEXT_BENCH_FRAMES measured frames per N (default 120, after
// 30 warm-up frames); TEXT_BENCH_GAME the game directory. The video driver
// is the dummy one unless SDL_VIDEODRIVER names another. One line per
// figure (wall-clock and thread CPU medians); render_cpu_ms_per_1000 shows
// whether the cost grows linearly.
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <SDL.h>

#include "app/boot.h"
#include "app/main_loop.h"

#ifndef MARROWLARK_SOURCE_DIR
#define MARROWLARK_SOURCE_DIR "."
#endif

namespace {

constexpr int kWarmupFrames = 30;

double ms_between(Uint64 start, Uint64 end) {
  return static_cast<double>(end - start) * 1000.0 /
         static_cast<double>(SDL_GetPerformanceFrequency());
}

// CPU time of the calling thread: the figure a loaded machine disturbs
// least (other processes delay the wall clock, not this).
double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1.0e6;
}

double median(std::vector<double>& samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? 0.0 : samples[samples.size() / 2];
}

// Child process: boots the engine with `count` labels, runs the frames and
// prints its figures.
[[noreturn]] void measure(const char* game, int count, int frames) {
  char arg0[] = "marrowlark";
  char arg_game[4096];
  std::snprintf(arg_game, sizeof(arg_game), "%s", game);
  char arg_set[] = "--set";
  char arg_count_name[] = "labels.count";
  char arg_count[32];
  std::snprintf(arg_count, sizeof(arg_count), "%d", count);
  char arg_set2[] = "--set";
  char arg_log_name[] = "log.stdout";
  char arg_log_value[] = "false";
  char* boot_argv[] = {arg0,     arg_game, arg_set,      arg_count_name, arg_count,
                       arg_set2, arg_log_name, arg_log_value, nullptr};
  RenderState* state = boot_engine(8, boot_argv);

  main_thread_iteration(state);
  std::vector<double> simulation;
  std::vector<double> render;
  std::vector<double> simulation_cpu;
  std::vector<double> render_cpu;
  for (int i = 0; i < kWarmupFrames + frames; i++) {
    double cpu_a = thread_cpu_ms();
    Uint64 a = SDL_GetPerformanceCounter();
    if (!frame_routine(state)) {
      std::fprintf(stderr, "the game ended after %d frames\n", i);
      std::fflush(stderr);
      _Exit(1);
    }
    Uint64 b = SDL_GetPerformanceCounter();
    double cpu_b = thread_cpu_ms();
    main_thread_iteration(state);
    Uint64 c = SDL_GetPerformanceCounter();
    double cpu_c = thread_cpu_ms();
    if (i >= kWarmupFrames) {
      simulation.push_back(ms_between(a, b));
      render.push_back(ms_between(b, c));
      simulation_cpu.push_back(cpu_b - cpu_a);
      render_cpu.push_back(cpu_c - cpu_b);
    }
  }
  double render_cpu_ms = median(render_cpu);
  std::printf("labels_%d_simulation_p50_ms %.3f\n", count, median(simulation));
  std::printf("labels_%d_simulation_cpu_p50_ms %.3f\n", count, median(simulation_cpu));
  std::printf("labels_%d_render_p50_ms %.3f\n", count, median(render));
  std::printf("labels_%d_render_cpu_p50_ms %.3f\n", count, render_cpu_ms);
  std::printf("labels_%d_render_cpu_ms_per_1000 %.3f\n", count, render_cpu_ms * 1000.0 / count);
  std::fflush(stdout);
  _Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("ALSOFT_DRIVERS", "null", 0);
  const char* game = std::getenv("TEXT_BENCH_GAME");
  if (game == nullptr) game = MARROWLARK_SOURCE_DIR "/bench/games/labels";
  const char* frames_text = std::getenv("TEXT_BENCH_FRAMES");
  int frames = frames_text != nullptr ? std::atoi(frames_text) : 120;
  if (frames < 1) frames = 1;

  std::vector<int> counts;
  for (int i = 1; i < argc; i++) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {250, 500, 1000, 2000, 4000};

  int status = 0;
  for (int count : counts) {
    if (count < 1) continue;
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) measure(game, count, frames);
    int child_status = 0;
    if (child < 0 || waitpid(child, &child_status, 0) != child || !WIFEXITED(child_status) ||
        WEXITSTATUS(child_status) != 0) {
      std::printf("labels_%d_failed 1\n", count);
      status = 1;
    }
  }
  return status;
}
