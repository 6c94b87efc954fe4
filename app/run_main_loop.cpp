// The process's last act: run the main loop, shut down, exit with the runtime's status (0 unless a test run failed).
// Main thread.
#include <cstdlib>

#include <SDL.h>

#include "app/boot.h"
#include "app/main_loop.h"

void run_main_loop(RenderState* state) {
  if (!run_main_loop_until_done(state)) {
    fatal_startup("Couldn't create simulation thread: %s", SDL_GetError());
  }
  std::exit(shutdown_engine(state));
}
