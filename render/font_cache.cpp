// The font cache: fonts keyed by path (name hash, 256 buckets), each loaded
// once through the game file system and parsed by stb_truetype, with the
// fallback font answering for absent paths and fonts that failed to load.
// Lookups run on both threads under the cache's lock; fonts are freed only by
// the render thread (device reset, shutdown).
#include "render/font_cache.h"

#include <physfs.h>

#include <cstring>

#include "io/game_fs.h"
#include "render/glyph_atlas.h"
#include "render/name_hash.h"
#include "render/render_state.h"

namespace {

uint32_t read_u32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

uint16_t read_u16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// stb_truetype trusts the font's table directory; a truncated or random file
// would make it read past the data. Check that the directory and every table
// it lists lie inside the file before handing the bytes over.
bool table_directory_in_bounds(const uint8_t* data, size_t size) {
  if (size < 12) return false;
  uint32_t tag = read_u32(data);
  // Collections: stb_truetype reads the first font's offset from the header.
  size_t start = 0;
  if (tag == 0x74746366u) {  // "ttcf"
    if (size < 16 || read_u32(data + 8) == 0) return false;
    start = read_u32(data + 12);
    if (start > size - 12) return false;
  }
  size_t tables = read_u16(data + start + 4);
  if (tables == 0 || start + 12 + tables * 16 > size) return false;
  for (size_t i = 0; i < tables; ++i) {
    const uint8_t* record = data + start + 12 + i * 16;
    uint64_t offset = read_u32(record + 8);
    uint64_t length = read_u32(record + 12);
    if (offset + length > size) return false;
    // Fixed-size headers stb_truetype reads without checking their length.
    uint32_t record_tag = read_u32(record);
    if (record_tag == 0x68656164u && length < 54) return false;  // "head"
    if (record_tag == 0x68686561u && length < 36) return false;  // "hhea"
    if (record_tag == 0x636D6170u && length < 4) return false;   // "cmap"
  }
  return true;
}

// The cmap subtable stb_truetype chose must be one it can read without
// running past the file: its header, then for format 4 its segment arrays.
bool cmap_subtable_in_bounds(const stbtt_fontinfo& info, size_t size) {
  size_t offset = static_cast<size_t>(info.index_map);
  if (offset + 4 > size) return false;
  uint16_t format = read_u16(info.data + offset);
  if (format == 4) {
    if (offset + 14 > size) return false;
    size_t segments = read_u16(info.data + offset + 6) / 2;
    return offset + 16 + segments * 8 <= size;
  }
  if (format == 12 || format == 13) {
    if (offset + 16 > size) return false;
    uint64_t groups = read_u32(info.data + offset + 12);
    return offset + 16 + groups * 12 <= size;
  }
  if (format == 0) return offset + 6 + 256 <= size;
  if (format == 6) return offset + 10 <= size;
  return true;
}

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

Font* load_font(SDL_Renderer* renderer, const char* path) {
  if (path == nullptr) {
    SDL_InvalidParamError("path");
    return nullptr;
  }
  size_t size = 0;
  char* data = PHYSFS_isInit() ? read_entire_file(path, &size) : nullptr;
  if (data == nullptr) {
    PHYSFS_ErrorCode code =
        PHYSFS_isInit() ? PHYSFS_getLastErrorCode() : PHYSFS_ERR_NOT_INITIALIZED;
    const char* reason = code == PHYSFS_ERR_OK ? "no error" : PHYSFS_getErrorByCode(code);
    SDL_SetError("Couldn't load '%s': %s", path, reason != nullptr ? reason : "no error");
    return nullptr;
  }
  Font* font = static_cast<Font*>(SDL_calloc(1, sizeof(Font)));
  if (font == nullptr) {
    SDL_free(data);
    SDL_OutOfMemory();
    return nullptr;
  }
  font->data = reinterpret_cast<uint8_t*>(data);
  font->size = size;
  font->atlas.renderer = renderer;

  const uint8_t* bytes = font->data;
  int offset = table_directory_in_bounds(bytes, size) ? stbtt_GetFontOffsetForIndex(bytes, 0) : -1;
  // stbtt_InitFont insists on cmap, head, hhea and hmtx, on glyf with loca
  // or CFF, and on a Unicode cmap subtable (platform 0, or 3 with encoding 1
  // or 10).
  if (offset < 0 || stbtt_InitFont(&font->info, bytes, offset) == 0 ||
      !cmap_subtable_in_bounds(font->info, size)) {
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
    return nullptr;
  }
  return font;
}

void free_font(Font* font) {
  if (font == nullptr) return;
  for (Glyph*& bucket : font->atlas.buckets) {
    Glyph* glyph = bucket;
    bucket = nullptr;
    while (glyph != nullptr) {
      Glyph* next = glyph->next;
      SDL_free(glyph);
      glyph = next;
    }
  }
  GlyphAtlasPage* page = font->atlas.pages;
  while (page != nullptr) {
    GlyphAtlasPage* next = page->next;
    if (page->texture != nullptr) SDL_DestroyTexture(page->texture);
    skyline_free(&page->skyline);
    SDL_free(page);
    page = next;
  }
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
  // A font that fails to load is remembered as such and not tried again.
  node->font = load_font(state->renderer, path);
  node->next = *bucket;
  *bucket = node;
  return node->font != nullptr ? node->font : fallback;
}
