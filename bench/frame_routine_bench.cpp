// Cost of the two threads' per-frame work without a game: the main thread's
// iteration (event pump, frame selection, present) and the simulation frame
// routine, run interleaved on one thread against a dummy-driver window, plus
// the buffer pool's take/return. One line per figure.
#include <cstdio>
#include <cstdlib>

#include <SDL.h>

#include "core/cvars.h"
#include "core/janitor.h"
#include "core/log.h"
#include "app/main_loop.h"
#include "core/metadata.h"
#include "core/command_buffer.h"
#include "render/render_state.h"

namespace {

double seconds_since(Uint64 start) {
  return static_cast<double>(SDL_GetPerformanceCounter() - start) /
         static_cast<double>(SDL_GetPerformanceFrequency());
}

}  // namespace

int main() {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  if (SDL_Init(SDL_INIT_VIDEO) != 0 || !log_init() || !register_renderer_cvars() ||
      !register_game_metadata_cvars() || !buffer_pool_init() || !janitor_init()) {
    std::fprintf(stderr, "set-up failed: %s\n", SDL_GetError());
    return 1;
  }
  cvar_assign("renderer.start_headless", "true");
  RenderState* state = create_renderer();
  if (state == nullptr) {
    std::fprintf(stderr, "create_renderer failed: %s\n", SDL_GetError());
    return 1;
  }
  main_loop_prepare_boot();

  const int frames = 2000;
  SDL_Event event;
  SDL_zero(event);
  event.type = SDL_USEREVENT;
  for (int i = 0; i < 50; i++) {
    main_thread_iteration(state);
    frame_routine(state);
  }
  Uint64 start = SDL_GetPerformanceCounter();
  for (int i = 0; i < frames; i++) {
    for (int e = 0; e < 4; e++) SDL_PushEvent(&event);
    main_thread_iteration(state);
    frame_routine(state);
  }
  std::printf("frame_pair_us %.2f\n", seconds_since(start) * 1e6 / frames);

  const int takes = 1000000;
  start = SDL_GetPerformanceCounter();
  for (int i = 0; i < takes; i++) buffer_pool_return(buffer_pool_take());
  std::printf("pool_take_return_ns %.1f\n", seconds_since(start) * 1e9 / takes);

  destroy_renderer(state);
  janitor_shutdown();
  buffer_pool_free_all();
  log_free_entries(log_take_pending());
  SDL_Quit();
  return 0;
}
