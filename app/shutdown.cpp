// The shutdown sequence, run on the main thread once the simulation thread
// has ended, in the order that lets each subsystem still use the ones it
// needs (the runtime's quit! before audio and the window go, logging last
// but one so every shutdown message reaches the file). Main thread.
#include <SDL.h>

#include "audio/audio_device.h"
#include "core/cvars.h"
#include "script/engine_context.h"
#include "script/input_events.h"
#include "core/janitor.h"
#include "core/log.h"
#include "app/main_loop.h"
#include "script/script_host.h"
#include "core/game_fs.h"
#include "io/http_client.h"
#include "script/http_server_bindings.h"
#include "script/symbol_cache.h"
#include "core/command_buffer.h"
#include "render/render_state.h"

int shutdown_engine(RenderState* state) {
  // 1. HTTP client.
  http_client_shutdown();
  // 2. The runtime's own shutdown, then the status the process ends with: 0
  // unless the runtime reports otherwise (a --test run with failures).
  int exit_status = 0;
  if (g_engine.mrb != nullptr) {
    const ScriptSymbols& names = script_symbols(g_engine.mrb);
    call_runtime_symbol(names.quit, 0, nullptr);
    mrb_value status = call_runtime_symbol(names.exit_status, 0, nullptr);
    if (mrb_integer_p(status)) exit_status = static_cast<int>(mrb_integer(status));
  }
  // 3. Audio, renderer and window, then the development HTTP server (what
  // is still waiting gets a 503).
  audio_quit();
  destroy_renderer(state);
  close_http_server();
  // 4-5.
  close_player_controllers();
  janitor_shutdown();
  // 6-7.
  buffer_pool_free_all();
  cvar_free_all();
  log_shutdown();
  // 8.
  SDL_Quit();
  game_fs_shutdown();
  return exit_status;
}
