// RenderHarness: a dummy-driver window and renderer for tests.
#include "support/render_harness.h"

#include <cstdlib>
#include <cstring>

#include <physfs.h>

#include "core/cvars.h"
#include "core/log.h"
#include "core/metadata.h"
#include "core/command_buffer.h"
#include "render/render_state.h"
#include "support/core_state.h"

bool RenderHarness::start(std::initializer_list<std::pair<const char*, const char*>> settings) {
  stop();
  // Tests run headless whatever the environment says.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  started_ = true;
  if (!log_init()) return false;
  if (!register_renderer_cvars() || !register_game_metadata_cvars()) return false;
  for (const auto& setting : settings) {
    bool locked = cvar_is_locked(setting.first);
    if (locked) cvar_unlock(setting.first);
    cvar_assign(setting.first, setting.second);
    if (locked) cvar_lock(setting.first);
  }
  if (!buffer_pool_init()) return false;
  drain_sdl_events();
  // The fallback font "font.ttf" lies beside the executable, as in a real
  // installation: put that directory at the back of the search path.
  if (!PHYSFS_isInit()) {
    if (PHYSFS_init(nullptr) == 0) return false;
    owns_file_system_ = true;
  }
  char* base = SDL_GetBasePath();
  if (base != nullptr) {
    PHYSFS_mount(base, nullptr, 1);
    SDL_free(base);
  }
  state_ = create_renderer();
  return state_ != nullptr;
}

void RenderHarness::stop() {
  if (!started_) return;
  destroy_renderer(state_);
  state_ = nullptr;
  buffer_pool_free_all();
  reset_engine_core_state();
  if (owns_file_system_) PHYSFS_deinit();
  owns_file_system_ = false;
  drain_sdl_events();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  started_ = false;
}

uint32_t RenderHarness::window_pixel(int x, int y) const {
  SDL_Rect rect{x, y, 1, 1};
  uint32_t pixel = 0;
  SDL_Renderer* renderer = state_->renderer;
  // Read in output pixels, outside the logical scaling.
  int logical_w = 0;
  int logical_h = 0;
  SDL_RenderGetLogicalSize(renderer, &logical_w, &logical_h);
  SDL_RenderSetLogicalSize(renderer, 0, 0);
  SDL_RenderReadPixels(renderer, &rect, SDL_PIXELFORMAT_RGB888, &pixel, 4);
  SDL_RenderSetLogicalSize(renderer, logical_w, logical_h);
  return pixel & 0xFFFFFF;
}

void RenderHarness::drain_sdl_events() {
  SDL_Event event;
  while (SDL_PollEvent(&event) != 0) {
  }
}
