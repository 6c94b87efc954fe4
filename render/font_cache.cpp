// The font cache: fonts keyed by path (name hash, 256 buckets), each loaded
// once through the game file system, checked (font_validation.h) and parsed
// by stb_truetype, with the fallback font answering for absent paths and
// fonts that failed to load.
// Lookups run on both threads under the cache's lock; fonts are freed only by
// the render thread (device reset, shutdown).
#include "render/font_cache.h"

#include <physfs.h>

#include <cstring>

#include "core/log.h"
#include "core/game_fs.h"
#include "render/font_validation.h"
#include "render/glyph_atlas.h"
#include "core/name_hash.h"
#include "render/render_state.h"

namespace {

void set_bogus_error(const char* path) { SDL_SetError("Font '%s' is bogus or corrupt", path); }

FontCacheNode** allocate_buckets() {
  return static_cast<FontCacheNode**>(SDL_calloc(kFontCacheBuckets, sizeof(FontCacheNode*)));
}

void free_buckets(FontCacheNode** buckets) {
  if (buckets == nullptr) return;
  for (int i = 0; i < kFontCacheBuckets; ++i) {
    FontCacheNode* node = buckets[i];
    while (node != nullptr) {
      FontCacheNode* next = node->next;
      free_font(node->font);
      SDL_free(node->path);
      SDL_free(node);
      node = next;
    }
  }
  SDL_free(buckets);
}

}  // namespace

Font* load_font(SDL_Renderer* renderer, const char* path, const char** reason) {
  const char* unused_reason = nullptr;
  if (reason == nullptr) reason = &unused_reason;
  *reason = nullptr;
  if (path == nullptr) {
    SDL_InvalidParamError("path");
    return nullptr;
  }
  size_t size = 0;
  char* data = PHYSFS_isInit() ? read_entire_file(path, &size) : nullptr;
  if (data == nullptr) {
    PHYSFS_ErrorCode code =
        PHYSFS_isInit() ? PHYSFS_getLastErrorCode() : PHYSFS_ERR_NOT_INITIALIZED;
    const char* why = code == PHYSFS_ERR_OK ? "no error" : PHYSFS_getErrorByCode(code);
    SDL_SetError("Couldn't load '%s': %s", path, why != nullptr ? why : "no error");
    return nullptr;
  }
  Font* font = static_cast<Font*>(SDL_calloc(1, sizeof(Font)));
  char* path_copy = font != nullptr ? SDL_strdup(path) : nullptr;
  if (path_copy == nullptr) {
    SDL_free(font);
    SDL_free(data);
    SDL_OutOfMemory();
    return nullptr;
  }
  font->data = reinterpret_cast<uint8_t*>(data);
  font->size = size;
  font->path = path_copy;
  font->atlas.renderer = renderer;
  clear_text_caches(font);

  // stb_truetype follows the file's offsets unchecked: the directory is
  // checked before it initialises, the tables it will index after (it fills
  // in their offsets), the glyph outlines when each is first drawn.
  const uint8_t* bytes = font->data;
  int offset = validate_font_directory(bytes, size, reason);
  const char* dropped_kerning = nullptr;
  if (offset >= 0 && stbtt_InitFont(&font->info, bytes, offset) == 0) {
    // It insists on cmap, head, hhea and hmtx, on glyf with loca, and on a
    // Unicode cmap subtable (platform 0, or 3 with encoding 1 or 10).
    *reason = "no Unicode cmap subtable";
    offset = -1;
  }
  if (offset < 0 || !validate_font_tables(&font->info, size, reason, &dropped_kerning)) {
    free_font(font);
    set_bogus_error(path);
    return nullptr;
  }
  stbtt_GetFontVMetrics(&font->info, &font->ascent, &font->descent, &font->line_gap);
  // Every size is scaled by the ascent-to-descent height; a font without one
  // cannot be laid out.
  if (font->ascent - font->descent <= 0) {
    free_font(font);
    set_bogus_error(path);
    *reason = "hhea ascent not above descent";
    return nullptr;
  }
  if (dropped_kerning != nullptr) {
    log_warn("Render", "Font '%s': %s; drawn without kerning", path, dropped_kerning);
  }
  return font;
}

void free_font(Font* font) {
  if (font == nullptr) return;
  free_glyph_atlas(&font->atlas);
  SDL_free(font->path);
  SDL_free(font->data);
  SDL_free(font);
}

FontCache* create_font_cache() {
  FontCache* cache = static_cast<FontCache*>(SDL_calloc(1, sizeof(FontCache)));
  if (cache == nullptr) {
    SDL_OutOfMemory();
    return nullptr;
  }
  cache->lock = SDL_CreateMutex();
  cache->buckets = allocate_buckets();
  if (cache->lock == nullptr || cache->buckets == nullptr) {
    if (cache->buckets == nullptr) SDL_OutOfMemory();
    destroy_font_cache(cache);
    return nullptr;
  }
  return cache;
}

void destroy_font_cache(FontCache* cache) {
  if (cache == nullptr) return;
  free_buckets(cache->buckets);
  if (cache->lock != nullptr) SDL_DestroyMutex(cache->lock);
  SDL_free(cache);
}

bool reset_font_cache(FontCache* cache) {
  if (cache == nullptr) return false;
  FontCacheLock lock(cache);
  free_buckets(cache->buckets);
  cache->buckets = allocate_buckets();
  return cache->buckets != nullptr;
}

Font* lookup_font(RenderState* state, const char* path) {
  FontCache* cache = state->font_cache;
  FontCacheLock lock(cache);
  Font* fallback = state->fallback_font;
  if (path == nullptr || cache == nullptr || cache->buckets == nullptr) return fallback;
  FontCacheNode** bucket = &cache->buckets[name_hash(path)];
  for (FontCacheNode* node = *bucket; node != nullptr; node = node->next) {
    if (std::strcmp(node->path, path) == 0) return node->font != nullptr ? node->font : fallback;
  }
  FontCacheNode* node = static_cast<FontCacheNode*>(SDL_calloc(1, sizeof(FontCacheNode)));
  char* path_copy = node != nullptr ? SDL_strdup(path) : nullptr;
  if (path_copy == nullptr) {
    SDL_free(node);
    return fallback;
  }
  node->path = path_copy;
  // A font that fails to load is remembered as such and not tried again,
  // so its error is logged once.
  const char* reason = nullptr;
  node->font = load_font(state->renderer, path, &reason);
  if (node->font == nullptr) {
    if (reason != nullptr) {
      log_error("Render", "%s (%s); labels use the default font", SDL_GetError(), reason);
    } else {
      log_error("Render", "%s; labels use the default font", SDL_GetError());
    }
  }
  node->next = *bucket;
  *bucket = node;
  return node->font != nullptr ? node->font : fallback;
}
