// The shutdown sequence, run on the main thread once the simulation thread
// has ended, in the order that lets each subsystem still use the ones it
// needs (the runtime's quit! before audio and the window go, logging last
// but one so every shutdown message reaches the file). Main thread.
#include <SDL.h>

#include "audio/audio_device.h"
#include "core/cvars.h"
#include "script/input_events.h"
#include "core/janitor.h"
#include "core/log.h"
#include "app/main_loop.h"
#include "script/runtime_calls.h"
#include "core/game_fs.h"
#include "io/http_client.h"
#include "script/http_server_bindings.h"
#include "core/command_buffer.h"
#include "render/render_state.h"

namespace {

// Audio, renderer and window, then the development HTTP server (what is
// still waiting gets a 503).
void close_devices_and_server(RenderState* state) {
  audio_quit();
  destroy_renderer(state);
  close_http_server();
}

}  // namespace

int shutdown_engine(RenderState* state) {
  http_client_shutdown();
  // The runtime's own shutdown, then the status the process ends with: 0
  // unless the runtime reports otherwise (a --test run with failures).
  const int exit_status = runtime_shutdown();
  close_devices_and_server(state);
  close_player_controllers();
  janitor_shutdown();
  buffer_pool_free_all();
  cvar_free_all();
  // After everything that may still log, so every shutdown message reaches
  // the file.
  log_shutdown();
  SDL_Quit();
  game_fs_shutdown();
  return exit_status;
}
