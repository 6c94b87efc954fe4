// The texture cache: 256 buckets of entries keyed by the name hash, lazy
// image loading with the checkerboard as the answer for anything that cannot
// be loaded, unloading, and the device-reset drops. Render thread, except
// for the lock-protected measuring in texture_bindings.cpp.
#include "render/texture_cache.h"

#include <cstring>

#include "core/log.h"
#include "core/name_hash.h"
#include "render/render_state.h"

namespace {

// Clears the pointer after destroying so later lookups see an entry without texture and reload it,
// and a second drop or unload does nothing.
void destroy_entry_texture(TextureEntry* entry) {
  if (entry->texture != nullptr) {
    SDL_DestroyTexture(entry->texture);
    entry->texture = nullptr;
  }
}

// Uploads `pixels` (RGBA, pitch width*4) into a new texture of the entry's
// size and kind; nullptr when creation or upload fails.
SDL_Texture* upload_new_texture(SDL_Renderer* renderer, const TextureEntry* entry,
                                const uint8_t* pixels) {
  // The texture is made at the entry's stored width, height and kind, so `pixels` must hold
  // width*height*4 bytes; a 64-pixel-wide entry gives a pitch of 256 bytes per row.
  SDL_Texture* texture = create_cache_texture(renderer, entry->width, entry->height, entry->kind);
  if (texture == nullptr) return nullptr;
  if (SDL_UpdateTexture(texture, nullptr, pixels, entry->width * 4) != 0) {
    SDL_DestroyTexture(texture);
    return nullptr;
  }
  return texture;
}

// Every successful load goes through here, so both warning flags are cleared and a reloaded image
// can warn again.
void adopt_image(TextureEntry* entry, SDL_Texture* texture, int width, int height) {
  entry->texture = texture;
  entry->width = width;
  entry->height = height;
  entry->kind = TEXTURE_KIND_IMAGE;
  entry->boundaries_warned = 0;
  entry->multiple_frames_warned = 0;
}

// Gives an entry without texture its texture back: from the managed copy
// (pixel arrays, render targets), from pixels the simulation thread decoded,
// or from the image file. Leaves it without texture on failure.
void load_entry_texture(RenderState* state, TextureEntry* entry) {
  // An entry with a managed copy never falls back to the stashed pixels or the file: a failed
  // reupload returns with the entry still without texture, and the next lookup tries the copy
  // again.
  if (entry->managed_copy != nullptr) {
    entry->texture = upload_new_texture(state->renderer, entry, entry->managed_copy);
    if (entry->texture != nullptr) {
      log_spam("Render", "Reuploaded managed pixels for '%s' after device reset", entry->name);
    }
    return;
  }
  if (entry->pending_pixels != nullptr) {
    // The stash is detached before the upload and freed whatever the upload's result, so the
    // pixels are freed exactly once and are never uploaded twice.
    uint8_t* pixels = entry->pending_pixels;
    entry->pending_pixels = nullptr;
    // Set before the upload so create_cache_texture picks static access rather than target access
    // for these pixels.
    entry->kind = TEXTURE_KIND_IMAGE;
    SDL_Texture* texture = upload_new_texture(state->renderer, entry, pixels);
    SDL_free(pixels);
    if (texture != nullptr) adopt_image(entry, texture, entry->width, entry->height);
    return;
  }
  int width = 0;
  int height = 0;
  uint8_t* pixels = load_image_rgba(entry->name, &width, &height);
  if (pixels == nullptr) return;
  // The size comes from the decoded file, not the entry, and is written to the entry only when the
  // upload succeeds.
  SDL_Texture* texture = create_cache_texture(state->renderer, width, height, TEXTURE_KIND_IMAGE);
  if (texture != nullptr && SDL_UpdateTexture(texture, nullptr, pixels, width * 4) != 0) {
    SDL_DestroyTexture(texture);
    texture = nullptr;
  }
  SDL_free(pixels);
  if (texture != nullptr) adopt_image(entry, texture, width, height);
}

template <typename Visit>
void for_each_entry(TextureCache* cache, Visit visit) {
  // Buckets are allocated on the first find, so a cache that was never searched has nothing to
  // visit.
  if (cache == nullptr || cache->buckets == nullptr) return;
  for (int i = 0; i < kTextureCacheBuckets; ++i) {
    for (TextureEntry* entry = cache->buckets[i]; entry != nullptr; entry = entry->next) {
      visit(entry);
    }
  }
}

}  // namespace

SDL_Texture* create_cache_texture(SDL_Renderer* renderer, int width, int height, int kind) {
  // Rejects a zero or negative side; a 0 x 0 request fails here with SDL's error set instead of
  // reaching SDL_CreateTexture.
  if (renderer == nullptr || width <= 0 || height <= 0) {
    SDL_SetError("Invalid texture size %dx%d", width, height);
    return nullptr;
  }
  int access =
      kind == TEXTURE_KIND_RENDER_TARGET ? SDL_TEXTUREACCESS_TARGET : SDL_TEXTUREACCESS_STATIC;
  SDL_Texture* texture = SDL_CreateTexture(renderer, kTexturePixelFormat, access, width, height);
  // Alpha blending lets transparent image pixels and cleared render-target areas show what was
  // drawn underneath.
  if (texture != nullptr) SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
  return texture;
}

TextureCache* create_texture_cache() {
  // Zeroed memory leaves buckets nullptr, so the table is allocated lazily by find_texture_entry.
  TextureCache* cache = static_cast<TextureCache*>(SDL_calloc(1, sizeof(TextureCache)));
  if (cache == nullptr) {
    SDL_OutOfMemory();
    return nullptr;
  }
  cache->lock = SDL_CreateMutex();
  if (cache->lock == nullptr) {
    SDL_free(cache);
    return nullptr;
  }
  return cache;
}

// Frees entries without taking the lock, so no other thread may still reach the cache.
void destroy_texture_cache(TextureCache* cache) {
  if (cache == nullptr) return;
  if (cache->buckets != nullptr) {
    for (int i = 0; i < kTextureCacheBuckets; ++i) {
      TextureEntry* entry = cache->buckets[i];
      while (entry != nullptr) {
        TextureEntry* next = entry->next;
        destroy_entry_texture(entry);
        SDL_free(entry->managed_copy);
        SDL_free(entry->pending_pixels);
        SDL_free(entry->name);
        SDL_free(entry);
        entry = next;
      }
    }
    SDL_free(cache->buckets);
  }
  SDL_DestroyMutex(cache->lock);
  SDL_free(cache);
}

void drop_image_textures(TextureCache* cache) {
  if (cache == nullptr) return;
  // The lock keeps the simulation thread's measuring out while textures are destroyed.
  TextureCacheLock lock(cache);
  for_each_entry(cache, [](TextureEntry* entry) {
    if (entry->kind != TEXTURE_KIND_RENDER_TARGET) destroy_entry_texture(entry);
  });
}

// Only textures are destroyed here; kind, size and managed_copy stay, so load_entry_texture can
// rebuild a target from its copy.
void drop_render_target_entry_textures(TextureCache* cache) {
  if (cache == nullptr) return;
  TextureCacheLock lock(cache);
  for_each_entry(cache, [](TextureEntry* entry) {
    if (entry->kind == TEXTURE_KIND_RENDER_TARGET) destroy_entry_texture(entry);
  });
}

void fill_checkerboard_pixels(uint8_t* out) {
  for (int row = 0; row < kCheckerboardSize; ++row) {
    for (int column = 0; column < kCheckerboardSize; ++column) {
      // Pixels are RGBA with 4 bytes each, row-major: row 1, column 2 starts at byte (256 + 2) * 4
      // = 1032.
      uint8_t* pixel = out + (static_cast<size_t>(row) * kCheckerboardSize + column) * 4;
      bool border = row == 0 || column == 0 || row == kCheckerboardSize - 1 ||
                    column == kCheckerboardSize - 1;
      if (border) {
        pixel[0] = 0xFF;
        pixel[1] = 0x00;
        pixel[2] = 0x00;
      } else {
        // Rows change colour at 16, 32, ...; columns at 1, 17, 33, ...
        int run = row / 16 + (column + 15) / 16;
        // Example: row 5, column 20 gives run 0 + 35/16 = 2, even, so black; row 5, column 10
        // gives 0 + 25/16 = 1, so white.
        uint8_t value = (run % 2 == 0) ? 0x00 : 0xFF;
        pixel[0] = value;
        pixel[1] = value;
        pixel[2] = value;
      }
      pixel[3] = 0xFF;
    }
  }
}

SDL_Texture* create_checkerboard_texture(SDL_Renderer* renderer) {
  size_t bytes = static_cast<size_t>(kCheckerboardSize) * kCheckerboardSize * 4;
  uint8_t* pixels = static_cast<uint8_t*>(SDL_malloc(bytes));
  if (pixels == nullptr) {
    SDL_OutOfMemory();
    return nullptr;
  }
  fill_checkerboard_pixels(pixels);
  SDL_Texture* texture =
      create_cache_texture(renderer, kCheckerboardSize, kCheckerboardSize, TEXTURE_KIND_IMAGE);
  if (texture != nullptr &&
      SDL_UpdateTexture(texture, nullptr, pixels, kCheckerboardSize * 4) != 0) {
    SDL_DestroyTexture(texture);
    texture = nullptr;
  }
  SDL_free(pixels);
  return texture;
}

TextureEntry* find_texture_entry(TextureCache* cache, const char* name) {
  if (cache == nullptr || name == nullptr) return nullptr;
  if (cache->buckets == nullptr) {
    cache->buckets =
        static_cast<TextureEntry**>(SDL_calloc(kTextureCacheBuckets, sizeof(TextureEntry*)));
    if (cache->buckets == nullptr) return nullptr;
  }
  // Each bucket is a singly linked list searched by exact string comparison, so names that share a
  // hash still get separate entries.
  TextureEntry** bucket = &cache->buckets[name_hash(name)];
  for (TextureEntry* entry = *bucket; entry != nullptr; entry = entry->next) {
    if (std::strcmp(entry->name, name) == 0) return entry;
  }
  // A missing name gets a new zeroed entry (no texture, kind 0, size 0) pushed at the head of its
  // bucket, so lookups and unloads of unknown paths both create entries.
  TextureEntry* entry = static_cast<TextureEntry*>(SDL_calloc(1, sizeof(TextureEntry)));
  if (entry == nullptr) return nullptr;
  entry->name = SDL_strdup(name);
  if (entry->name == nullptr) {
    SDL_free(entry);
    return nullptr;
  }
  entry->next = *bucket;
  *bucket = entry;
  return entry;
}

TextureLookup lookup_texture(RenderState* state, const char* path) {
  TextureLookup checkerboard{TEXTURE_KIND_IMAGE, state->checkerboard_texture, nullptr,
                             kCheckerboardSize, kCheckerboardSize};
  TextureCache* cache = state->texture_cache;
  if (cache == nullptr || path == nullptr) return checkerboard;
  // The lock is held across the load, so calcspritebox cannot stash or read pending pixels while
  // they are being uploaded.
  TextureCacheLock lock(cache);
  TextureEntry* entry = find_texture_entry(cache, path);
  if (entry == nullptr) return checkerboard;
  if (entry->texture == nullptr) load_entry_texture(state, entry);
  // A failed load answers the checkerboard; the next lookup tries again.
  if (entry->texture == nullptr) return checkerboard;
  return TextureLookup{entry->kind, entry->texture, entry, entry->width, entry->height};
}

void unload_sprite(RenderState* state, const char* path) {
  TextureCache* cache = state->texture_cache;
  // An empty path returns before the lock, so it never creates an entry.
  if (cache == nullptr || path == nullptr || path[0] == '\0') return;
  TextureCacheLock lock(cache);
  TextureEntry* entry = find_texture_entry(cache, path);
  if (entry == nullptr) return;
  // Kind, size and any managed copy stay, so the next lookup reloads through load_entry_texture.
  destroy_entry_texture(entry);
  // Pixels decoded before the unload may be stale: the next draw reads the
  // file again.
  SDL_free(entry->pending_pixels);
  entry->pending_pixels = nullptr;
}
