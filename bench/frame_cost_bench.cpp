// Simulation-thread and render-thread cost per frame of a real game: boots
// the engine on a game directory (default: the empty-tick game under
// bench/games/empty_tick), then runs the frame routine and the main-thread
// iteration on one thread, paced at 60 Hz, timing each separately.
// Usage: frame_cost_bench [game_dir] [frames]. One line per figure.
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

double ms_between(Uint64 start, Uint64 end) {
  return static_cast<double>(end - start) * 1000.0 / static_cast<double>(SDL_GetPerformanceFrequency());
}

void print_figures(const char* name, std::vector<double>& samples) {
  std::sort(samples.begin(), samples.end());
  double sum = 0;
  for (double v : samples) sum += v;
  std::printf("%s_mean_ms %.3f\n", name, sum / samples.size());
  std::printf("%s_p50_ms %.3f\n", name, samples[samples.size() / 2]);
  std::printf("%s_p99_ms %.3f\n", name, samples[samples.size() * 99 / 100]);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("ALSOFT_DRIVERS", "null", 0);
  const char* game = argc > 1 ? argv[1] : MARROWLARK_SOURCE_DIR "/bench/games/empty_tick";
  int frames = argc > 2 ? atoi(argv[2]) : 600;
  char arg0[] = "marrowlark";
  char arg_game[4096];
  snprintf(arg_game, sizeof(arg_game), "%s", game);
  char arg_set[] = "--set";
  char arg_name[] = "log.stdout";
  char arg_value[] = "false";
  char* boot_argv[] = {arg0, arg_game, arg_set, arg_name, arg_value, nullptr};
  RenderState* state = boot_engine(5, boot_argv);

  main_thread_iteration(state);
  std::vector<double> simulation;
  std::vector<double> render;
  const Uint64 period = SDL_GetPerformanceFrequency() / 60;
  Uint64 deadline = SDL_GetPerformanceCounter();
  for (int i = 0; i < frames + 120; i++) {
    Uint64 a = SDL_GetPerformanceCounter();
    frame_routine(state);
    Uint64 b = SDL_GetPerformanceCounter();
    main_thread_iteration(state);
    Uint64 c = SDL_GetPerformanceCounter();
    if (i >= 120) {  // after loading and the first ticks
      simulation.push_back(ms_between(a, b));
      render.push_back(ms_between(b, c));
    }
    deadline += period;
    while (SDL_GetPerformanceCounter() < deadline) SDL_Delay(1);
  }
  print_figures("simulation_frame", simulation);
  print_figures("render_frame", render);
  std::fflush(stdout);
  _Exit(0);
}
