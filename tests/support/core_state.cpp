// Helpers for tests of the engine core's process-wide modules.
#include "support/core_state.h"

#include <SDL.h>

#include "core/cvars.h"
#include "core/janitor.h"
#include "core/log.h"

void reset_engine_core_state() {
  janitor_shutdown();
  // Queued entries would otherwise be written by the shutdown.
  log_free_entries(log_take_pending());
  // Standard output is turned off before the shutdown. Cvars are freed last, after this assignment
  // has used them.
  cvar_assign("log.stdout", "false");
  log_shutdown();
  cvar_free_all();
}

bool start_logging_with(std::initializer_list<std::pair<const char*, const char*>> settings,
                        bool production) {
  bool stdout_named = false;
  for (const auto& setting : settings) {
    // The first pass only notes whether log.stdout is named. When it is, no default is set and its
    // value from the second pass wins.
    if (SDL_strcmp(setting.first, "log.stdout") == 0) stdout_named = true;
  }
  if (!stdout_named) cvar_assign("log.stdout", "false");
  for (const auto& setting : settings) cvar_assign(setting.first, setting.second);
  return log_start(production);
}

void write_pending_log() {
  LogEntry* list = log_take_pending();
  log_write_entries(list);
  log_free_entries(list);
}

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
  const Uint32 start = SDL_GetTicks();
  while (!done()) {
    // The unsigned tick difference stays correct when SDL_GetTicks wraps. On time-out `done` is
    // asked once more, so a condition met during the last delay still counts.
    if (SDL_GetTicks() - start > static_cast<Uint32>(timeout_ms)) return done();
    SDL_Delay(1);
  }
  return true;
}
