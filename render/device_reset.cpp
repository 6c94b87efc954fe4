// Recovery after the system resets our render targets or the whole render
// device, and the two calls that simulate those events for testing. The
// handlers run on the main thread from its event pump; the simulations post
// through SDL's thread-safe event queue from any thread.
#include <SDL.h>

#include "core/log.h"
#include "render/font_cache.h"
#include "render/render_state.h"
#include "render/texture_cache.h"

namespace {

void recreate_checkerboard_texture(RenderState* state) {
  if (state->checkerboard_texture != nullptr) SDL_DestroyTexture(state->checkerboard_texture);
  state->checkerboard_texture = create_checkerboard_texture(state->renderer);
  if (state->checkerboard_texture == nullptr) {
    log_error("Render", "Failed to recreate the checkerboard fallback texture!");
  }
}

// Every font (with its glyph pages) is rebuilt. The font cache's lock keeps
// calcstringbox on the simulation thread off the fonts being replaced.
void rebuild_fonts(RenderState* state) {
  FontCacheLock lock(state->font_cache);
  free_font(state->fallback_font);
  state->fallback_font = load_font(state->renderer, "font.ttf");
  if (state->fallback_font == nullptr) log_error("Render", "Failed to recreate the fallback font!");
  if (state->font_cache != nullptr && !reset_font_cache(state->font_cache)) {
    log_error("Render", "Failed to recreate the font cache!");
  }
}

void drop_render_target_textures(RenderState* state) {
  if (state->screenshot_texture != nullptr) {
    SDL_DestroyTexture(state->screenshot_texture);
    state->screenshot_texture = nullptr;
  }
  if (state->window_canvas != nullptr) {
    SDL_DestroyTexture(state->window_canvas);
    state->window_canvas = nullptr;
  }
  drop_render_target_entry_textures(state->texture_cache);
}

void rebuild_device_resources(RenderState* state) {
  recreate_checkerboard_texture(state);
  rebuild_fonts(state);
  // Images and pixel arrays reload lazily on their next draw.
  drop_image_textures(state->texture_cache);
}

void push_reset_event(Uint32 type) {
  SDL_Event event;
  SDL_zero(event);
  event.type = type;
  SDL_PushEvent(&event);
}

}  // namespace

void handle_render_targets_reset(RenderState* state) {
  log_throttled(&state->targets_reset_log_counter, "Render", LOG_LEVEL_WARN,
                "The system has reset all of our render targets! :(   Recovering...");
  drop_render_target_textures(state);
}

void handle_render_device_reset(RenderState* state) {
  log_throttled(&state->device_reset_log_counter, "Render", LOG_LEVEL_WARN,
                "The system has reset the render device! All textures and render targets need "
                "to be rebuilt! :( :( :(  Recovering...");
  rebuild_device_resources(state);
  drop_render_target_textures(state);
}

void simulate_render_targets_reset() { push_reset_event(SDL_RENDER_TARGETS_RESET); }

void simulate_render_device_reset() { push_reset_event(SDL_RENDER_DEVICE_RESET); }
