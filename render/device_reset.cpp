// Recovery after the system resets our render targets or the whole render
// device, and the two calls that simulate those events for testing. The
// handlers run on the main thread from its event pump; the simulations post
// through SDL's thread-safe event queue from any thread.
#include <SDL.h>

#include "core/log.h"
#include "render/render_state.h"

namespace {

// Device resources owned by the texture and font modules. Each hook touches
// only a cache that exists; until those modules create their caches the
// RenderState fields stay nullptr and the hooks have nothing to rebuild.
//
// Checkerboard: recreate it (on failure log error "Failed to recreate the
// checkerboard fallback texture!").
void recreate_checkerboard_texture_hook(RenderState*) {}
// Fallback font: reload "font.ttf" (on failure "Failed to recreate the
// fallback font!"); then free every font of the font cache and allocate an
// empty one ("Failed to recreate the font cache!").
void rebuild_fonts_hook(RenderState*) {}
// Texture cache: destroy the texture of every entry that is not a render
// target; images and pixel arrays reload lazily on their next draw.
void drop_image_textures_hook(RenderState*) {}
// Texture cache: destroy the texture of every render-target entry; targets
// are recreated and refilled from their managed copies when next drawn.
void drop_render_target_entries_hook(RenderState*) {}

void drop_render_target_textures(RenderState* state) {
  if (state->screenshot_texture != nullptr) {
    SDL_DestroyTexture(state->screenshot_texture);
    state->screenshot_texture = nullptr;
  }
  drop_render_target_entries_hook(state);
}

void rebuild_device_resources(RenderState* state) {
  recreate_checkerboard_texture_hook(state);
  rebuild_fonts_hook(state);
  drop_image_textures_hook(state);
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
