// Pixel arrays: RGBA pixels a script uploads under a name (frame record 14)
// become a texture of the texture cache, with a managed copy of the pixels
// that rebuilds the texture after a device reset. Render thread.
#include "core/log.h"
#include "render/render_state.h"
#include "render/texture_cache.h"

void upload_pixel_array(RenderState* state, const char* name, int width, int height,
                        const void* pixels, size_t length) {
  TextureCache* cache = state->texture_cache;
  if (cache == nullptr || name == nullptr || name[0] == '\0' || pixels == nullptr) return;
  if (width <= 0 || height <= 0) return;
  size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  if (bytes / 4 / static_cast<size_t>(width) != static_cast<size_t>(height)) return;
  if (length != bytes) return;

  TextureCacheLock lock(cache);
  TextureEntry* entry = find_texture_entry(cache, name);
  if (entry == nullptr) return;
  // Same size: update the texture in place, so a pixel array animated every
  // frame does not allocate.
  if (entry->texture != nullptr && (entry->width != width || entry->height != height)) {
    SDL_DestroyTexture(entry->texture);
    entry->texture = nullptr;
  }
  if (entry->texture == nullptr) {
    entry->texture = create_cache_texture(state->renderer, width, height, TEXTURE_KIND_IMAGE);
    if (entry->texture == nullptr) return;
  }
  SDL_UpdateTexture(entry->texture, nullptr, pixels, width * 4);
  SDL_free(entry->pending_pixels);
  entry->pending_pixels = nullptr;

  if (entry->managed_capacity < bytes) {
    uint8_t* grown = static_cast<uint8_t*>(SDL_realloc(entry->managed_copy, bytes));
    if (grown == nullptr) {
      SDL_free(entry->managed_copy);
      entry->managed_copy = nullptr;
      entry->managed_capacity = 0;
      log_throttled(&cache->pixel_array_oom_log_counter, "Render", LOG_LEVEL_ERROR,
                    "Out of memory for pixel array '%s'! Can't save a managed copy!", name);
    } else {
      entry->managed_copy = grown;
      entry->managed_capacity = bytes;
    }
  }
  if (entry->managed_copy != nullptr) SDL_memcpy(entry->managed_copy, pixels, bytes);
  entry->width = width;
  entry->height = height;
}
