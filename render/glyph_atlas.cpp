// Each font's glyph cache and atlas: glyphs keyed by codepoint, pixel size
// and tint in 32 buckets, rasterised by stb_truetype into white pixels (or
// the tint's colour) with the coverage as alpha and packed into large
// ARGB8888 pages with a skyline (1-pixel margin), newest page first. The
// cache is bounded (font_cache.h): animated text that keeps asking for new
// sizes or colours recycles the least recently used pages and glyph records
// instead of growing. Render thread only: it creates textures.
#include "render/glyph_atlas.h"

#include <climits>

#include "core/log.h"
#include "render/font_validation.h"

namespace {
constexpr float kMaxRasterPixelSize = 16384.0f;
constexpr int kGlyphBlockRecords = 256;
}  // namespace

struct GlyphBlock {
  GlyphBlock* next;
  Glyph records[kGlyphBlockRecords];
};

// --- Skyline ------------------------------------------------------------------

bool skyline_init(Skyline* skyline, int page_width) {
  skyline->segments = static_cast<SkylineSegment*>(SDL_malloc(8 * sizeof(SkylineSegment)));
  if (skyline->segments == nullptr) {
    skyline->count = 0;
    skyline->capacity = 0;
    return false;
  }
  skyline->capacity = 8;
  skyline->count = 1;
  skyline->segments[0] = SkylineSegment{0, 0, page_width};
  return true;
}

void skyline_free(Skyline* skyline) {
  SDL_free(skyline->segments);
  skyline->segments = nullptr;
  skyline->count = 0;
  skyline->capacity = 0;
}

bool skyline_find(const Skyline& skyline, int page_width, int page_height, int slot_width,
                  int slot_height, SkylinePlacement* out) {
  bool found = false;
  int best_bottom = INT_MAX;
  int best_start_width = INT_MAX;
  for (int i = 0; i < skyline.count; ++i) {
    int x = skyline.segments[i].x;
    if (x + slot_width > page_width) break;  // later segments start further right
    // The slot rests on the highest segment it spans.
    int top = 0;
    int covered = 0;
    for (int j = i; j < skyline.count && covered < slot_width; ++j) {
      if (skyline.segments[j].y > top) top = skyline.segments[j].y;
      covered = skyline.segments[j].x + skyline.segments[j].width - x;
    }
    int bottom = top + slot_height;
    if (bottom > page_height) continue;
    int start_width = skyline.segments[i].width;
    if (bottom < best_bottom || (bottom == best_bottom && start_width < best_start_width)) {
      found = true;
      best_bottom = bottom;
      best_start_width = start_width;
      *out = SkylinePlacement{i, x, top, bottom};
    }
  }
  return found;
}

bool skyline_place(Skyline* skyline, const SkylinePlacement& placement, int slot_width,
                   int slot_height) {
  if (skyline->count == skyline->capacity) {
    int capacity = skyline->capacity * 2;
    auto* grown = static_cast<SkylineSegment*>(
        SDL_realloc(skyline->segments, static_cast<size_t>(capacity) * sizeof(SkylineSegment)));
    if (grown == nullptr) return false;
    skyline->segments = grown;
    skyline->capacity = capacity;
  }
  SkylineSegment* segments = skyline->segments;
  int index = placement.segment_index;
  SDL_memmove(&segments[index + 1], &segments[index],
              static_cast<size_t>(skyline->count - index) * sizeof(SkylineSegment));
  segments[index] = SkylineSegment{placement.x, placement.top + slot_height, slot_width};
  ++skyline->count;

  // Shorten or drop the segments the new one covers.
  int right = placement.x + slot_width;
  int i = index + 1;
  while (i < skyline->count && segments[i].x < right) {
    int overlap = right - segments[i].x;
    if (overlap >= segments[i].width) {
      SDL_memmove(&segments[i], &segments[i + 1],
                  static_cast<size_t>(skyline->count - i - 1) * sizeof(SkylineSegment));
      --skyline->count;
      continue;
    }
    segments[i].x += overlap;
    segments[i].width -= overlap;
    break;
  }

  // Merge neighbours at the same height.
  for (int j = 0; j + 1 < skyline->count;) {
    if (segments[j].y == segments[j + 1].y) {
      segments[j].width += segments[j + 1].width;
      SDL_memmove(&segments[j + 1], &segments[j + 2],
                  static_cast<size_t>(skyline->count - j - 2) * sizeof(SkylineSegment));
      --skyline->count;
    } else {
      ++j;
    }
  }
  return true;
}

void glyph_page_size(int max_texture_width, int max_texture_height, int* out_width,
                     int* out_height) {
  *out_width = (max_texture_width <= 0 || max_texture_width > kMaxGlyphPageSize)
                   ? kMaxGlyphPageSize
                   : max_texture_width;
  *out_height = (max_texture_height <= 0 || max_texture_height > kMaxGlyphPageSize)
                    ? kMaxGlyphPageSize
                    : max_texture_height;
}

int glyph_atlas_page_count(const GlyphAtlas& atlas) {
  int count = 0;
  for (const GlyphAtlasPage* page = atlas.pages; page != nullptr; page = page->next) ++count;
  return count;
}

int glyph_atlas_glyph_count(const GlyphAtlas& atlas) { return atlas.glyph_count; }

// --- Glyph cache ----------------------------------------------------------------

namespace {

uint32_t size_key(float pixel_size) {
  float scaled = pixel_size * 10000.0f;
  if (!(scaled > 0.0f)) return 0;
  if (scaled >= 4294967295.0f) return UINT32_MAX;
  return static_cast<uint32_t>(scaled);
}

// Scratch buffers for rasterising, grown to the largest slot seen (at most
// one page). Render thread only.
uint8_t* g_coverage = nullptr;
uint32_t* g_slot_pixels = nullptr;
size_t g_scratch_pixels = 0;

bool reserve_scratch(size_t pixels) {
  if (pixels <= g_scratch_pixels) return true;
  auto* coverage = static_cast<uint8_t*>(SDL_realloc(g_coverage, pixels));
  if (coverage == nullptr) return false;
  g_coverage = coverage;
  auto* slot = static_cast<uint32_t*>(SDL_realloc(g_slot_pixels, pixels * sizeof(uint32_t)));
  if (slot == nullptr) return false;
  g_slot_pixels = slot;
  g_scratch_pixels = pixels;
  return true;
}

// The bucket of a glyph: plain glyphs by their key alone.
uint32_t bucket_of(uint64_t key, uint32_t tint) {
  if (tint == kUntinted) return glyph_bucket(key);
  return glyph_bucket(key ^ (static_cast<uint64_t>(tint) * 0x9E3779B97F4A7C15ull));
}

// --- Recency list and page lists ---

void unlink_recency(GlyphAtlas* atlas, Glyph* glyph) {
  if (glyph->newer != nullptr) {
    glyph->newer->older = glyph->older;
  } else {
    atlas->newest = glyph->older;
  }
  if (glyph->older != nullptr) {
    glyph->older->newer = glyph->newer;
  } else {
    atlas->oldest = glyph->newer;
  }
  glyph->newer = nullptr;
  glyph->older = nullptr;
}

void push_newest(GlyphAtlas* atlas, Glyph* glyph) {
  glyph->older = atlas->newest;
  glyph->newer = nullptr;
  if (atlas->newest != nullptr) atlas->newest->newer = glyph;
  atlas->newest = glyph;
  if (atlas->oldest == nullptr) atlas->oldest = glyph;
}

void touch(GlyphAtlas* atlas, Glyph* glyph) {
  glyph->last_used = atlas->frame;
  if (glyph->atlas_page != nullptr) glyph->atlas_page->last_used = atlas->frame;
  if (atlas->newest == glyph) return;
  unlink_recency(atlas, glyph);
  push_newest(atlas, glyph);
}

void attach_to_page(GlyphAtlasPage* page, Glyph* glyph) {
  glyph->atlas_page = page;
  glyph->page = page->texture;
  glyph->page_previous = nullptr;
  glyph->page_next = page->glyphs;
  if (page->glyphs != nullptr) page->glyphs->page_previous = glyph;
  page->glyphs = glyph;
}

void detach_from_page(Glyph* glyph) {
  GlyphAtlasPage* page = glyph->atlas_page;
  if (page == nullptr) return;
  if (glyph->page_previous != nullptr) {
    glyph->page_previous->page_next = glyph->page_next;
  } else {
    page->glyphs = glyph->page_next;
  }
  if (glyph->page_next != nullptr) glyph->page_next->page_previous = glyph->page_previous;
  glyph->atlas_page = nullptr;
  glyph->page = nullptr;
  glyph->page_previous = nullptr;
  glyph->page_next = nullptr;
}

// Takes a glyph out of the cache and returns its record to the free list.
void evict_glyph(GlyphAtlas* atlas, Glyph* glyph) {
  Glyph** link = &atlas->buckets[bucket_of(glyph->key, glyph->tint)];
  while (*link != nullptr && *link != glyph) link = &(*link)->next;
  if (*link == glyph) *link = glyph->next;
  detach_from_page(glyph);
  unlink_recency(atlas, glyph);
  glyph->next = atlas->free_records;
  atlas->free_records = glyph;
  --atlas->glyph_count;
  ++atlas->evicted_glyphs;
}

// Empties a page: its glyphs leave the cache and its skyline starts over.
// The texture keeps its old pixels; every upload writes a whole slot.
void clear_page(GlyphAtlas* atlas, GlyphAtlasPage* page) {
  while (page->glyphs != nullptr) evict_glyph(atlas, page->glyphs);
  page->skyline.count = 1;
  page->skyline.segments[0] = SkylineSegment{0, 0, atlas->page_width};
  ++atlas->evicted_pages;
}

void destroy_page(GlyphAtlas* atlas, GlyphAtlasPage* page) {
  clear_page(atlas, page);
  GlyphAtlasPage** link = &atlas->pages;
  while (*link != page) link = &(*link)->next;
  *link = page->next;
  if (page->texture != nullptr) SDL_DestroyTexture(page->texture);
  skyline_free(&page->skyline);
  SDL_free(page);
  --atlas->page_count;
}

// The least recently used page not used in the current frame, or nullptr.
GlyphAtlasPage* idle_page(const GlyphAtlas* atlas) {
  GlyphAtlasPage* best = nullptr;
  for (GlyphAtlasPage* page = atlas->pages; page != nullptr; page = page->next) {
    if (page->last_used == atlas->frame) continue;
    if (best == nullptr || page->last_used < best->last_used) best = page;
  }
  return best;
}

void move_to_front(GlyphAtlas* atlas, GlyphAtlasPage* page) {
  if (atlas->pages == page) return;
  GlyphAtlasPage** link = &atlas->pages;
  while (*link != page) link = &(*link)->next;
  *link = page->next;
  page->next = atlas->pages;
  atlas->pages = page;
}

GlyphAtlasPage* create_page(GlyphAtlas* atlas) {
  GlyphAtlasPage* page = static_cast<GlyphAtlasPage*>(SDL_calloc(1, sizeof(GlyphAtlasPage)));
  if (page == nullptr) return nullptr;
  page->texture =
      SDL_CreateTexture(atlas->renderer, kGlyphPagePixelFormat, SDL_TEXTUREACCESS_STATIC,
                        atlas->page_width, atlas->page_height);
  if (page->texture == nullptr || !skyline_init(&page->skyline, atlas->page_width)) {
    if (page->texture != nullptr) SDL_DestroyTexture(page->texture);
    SDL_free(page);
    return nullptr;
  }
  SDL_SetTextureBlendMode(page->texture, SDL_BLENDMODE_BLEND);
  page->last_used = atlas->frame;
  page->next = atlas->pages;
  atlas->pages = page;
  ++atlas->page_count;
  return page;
}

// Places a slot_width x slot_height slot (glyph plus margin) on the newest
// page with room. When none has any: a new page while under the budget,
// else the least recently used page not drawn from in this frame is
// emptied and reused, else (the frame itself fills every page) a new page
// up to the hard limit. False when no page can be had.
bool allocate_slot(GlyphAtlas* atlas, int slot_width, int slot_height, GlyphAtlasPage** out_page,
                   SkylinePlacement* out_placement) {
  for (GlyphAtlasPage* page = atlas->pages; page != nullptr; page = page->next) {
    if (skyline_find(page->skyline, atlas->page_width, atlas->page_height, slot_width, slot_height,
                     out_placement)) {
      *out_page = page;
      return true;
    }
  }
  GlyphAtlasPage* page = nullptr;
  if (atlas->page_count < kGlyphPageBudget) page = create_page(atlas);
  if (page == nullptr) {
    page = idle_page(atlas);
    if (page != nullptr) {
      clear_page(atlas, page);
      move_to_front(atlas, page);
    }
  }
  if (page == nullptr && atlas->page_count < kGlyphPageLimit) page = create_page(atlas);
  if (page == nullptr) return false;
  if (!skyline_find(page->skyline, atlas->page_width, atlas->page_height, slot_width, slot_height,
                    out_placement)) {
    return false;
  }
  *out_page = page;
  return true;
}

// A record for a new glyph: a free one, a new block while under the
// budget, the least recently used glyph not used in this frame, or a new
// block up to the hard limit. nullptr when none can be had.
Glyph* take_record(GlyphAtlas* atlas) {
  if (atlas->free_records == nullptr) {
    bool grow = atlas->record_count < kGlyphRecordBudget;
    if (!grow && atlas->oldest != nullptr && atlas->oldest->last_used != atlas->frame) {
      evict_glyph(atlas, atlas->oldest);
    } else if (grow || atlas->record_count < kGlyphRecordLimit) {
      auto* block = static_cast<GlyphBlock*>(SDL_calloc(1, sizeof(GlyphBlock)));
      if (block == nullptr) return nullptr;
      block->next = atlas->blocks;
      atlas->blocks = block;
      atlas->record_count += kGlyphBlockRecords;
      for (int i = kGlyphBlockRecords - 1; i >= 0; --i) {
        block->records[i].next = atlas->free_records;
        atlas->free_records = &block->records[i];
      }
    }
  }
  Glyph* glyph = atlas->free_records;
  if (glyph == nullptr) return nullptr;
  atlas->free_records = glyph->next;
  SDL_zerop(glyph);
  return glyph;
}

// Rasterises glyph `glyph_index` at `scale` into `coverage` (w x h), as
// stbtt_MakeGlyphBitmap does, with every outline point clamped into the
// glyph's box widened by its own size: the outline was checked to lie there
// (font_validation.h); components, which are placed by offsets the check
// cannot bound, are clamped here.
void rasterise(const Font* font, int glyph_index, float scale, const Glyph* glyph,
               uint8_t* coverage) {
  stbtt_vertex* vertices = nullptr;
  int count = stbtt_GetGlyphShape(&font->info, glyph_index, &vertices);
  int x_min = 0, y_min = 0, x_max = 0, y_max = 0;
  stbtt_GetGlyphBox(&font->info, glyph_index, &x_min, &y_min, &x_max, &y_max);
  int margin = (x_max - x_min > y_max - y_min ? x_max - x_min : y_max - y_min);
  auto clamp = [](stbtt_vertex_type v, int low, int high) {
    return static_cast<stbtt_vertex_type>(v < low ? low : (v > high ? high : v));
  };
  for (int i = 0; i < count; ++i) {
    stbtt_vertex& v = vertices[i];
    v.x = clamp(v.x, x_min - margin, x_max + margin);
    v.y = clamp(v.y, y_min - margin, y_max + margin);
    v.cx = clamp(v.cx, x_min - margin, x_max + margin);
    v.cy = clamp(v.cy, y_min - margin, y_max + margin);
  }
  SDL_memset(coverage, 0, static_cast<size_t>(glyph->w) * static_cast<size_t>(glyph->h));
  stbtt__bitmap bitmap;
  bitmap.w = glyph->w;
  bitmap.h = glyph->h;
  bitmap.stride = glyph->w;
  bitmap.pixels = coverage;
  // stb_truetype rasterises with a flatness of 0.35 pixel.
  if (count > 0) {
    stbtt_Rasterize(&bitmap, 0.35f, vertices, count, scale, scale, 0.0f, 0.0f, glyph->x0,
                    glyph->y0, 1, nullptr);
  }
  stbtt_FreeShape(&font->info, vertices);
}

// Rasterises the glyph into the atlas: the slot's pixels are the coverage
// as alpha over white, inside a transparent 1-pixel margin, uploaded in one
// piece so the margin is clean whatever the page held.
void pack_glyph(Font* font, Glyph* glyph, int glyph_index, float scale) {
  GlyphAtlas* atlas = &font->atlas;
  int slot_width = glyph->w + 2;
  int slot_height = glyph->h + 2;
  if (slot_width > atlas->page_width || slot_height > atlas->page_height) return;

  size_t slot_pixels = static_cast<size_t>(slot_width) * static_cast<size_t>(slot_height);
  GlyphAtlasPage* page = nullptr;
  SkylinePlacement placement{};
  if (!reserve_scratch(slot_pixels)) return;
  if (!allocate_slot(atlas, slot_width, slot_height, &page, &placement)) {
    if (!atlas->overflow_logged) {
      atlas->overflow_logged = 1;
      log_warn("Render",
               "Font '%s': one frame drew more glyphs than the glyph cache holds; some are not "
               "drawn",
               font->path != nullptr ? font->path : "font.ttf");
    }
    return;
  }
  if (!skyline_place(&page->skyline, placement, slot_width, slot_height)) return;
  rasterise(font, glyph_index, scale, glyph, g_coverage);
  SDL_memset(g_slot_pixels, 0, slot_pixels * sizeof(uint32_t));
  // A tint's colour replaces the white and scales the coverage by its alpha
  // the way the renderer's modulation does (product / 255, rounded down).
  uint32_t rgb = glyph->tint == kUntinted ? 0xFFFFFFu : glyph->tint >> 8;
  uint32_t alpha = glyph->tint == kUntinted ? 255u : glyph->tint & 0xFFu;
  for (int row = 0; row < glyph->h; ++row) {
    uint32_t* out = g_slot_pixels + static_cast<size_t>(row + 1) * slot_width + 1;
    const uint8_t* in = g_coverage + static_cast<size_t>(row) * glyph->w;
    for (int column = 0; column < glyph->w; ++column) {
      out[column] = ((static_cast<uint32_t>(in[column]) * alpha / 255u) << 24) | rgb;
    }
  }
  SDL_Rect slot{placement.x, placement.top, slot_width, slot_height};
  if (SDL_UpdateTexture(page->texture, &slot, g_slot_pixels, slot_width * 4) == 0) {
    attach_to_page(page, glyph);
    page->last_used = atlas->frame;
    glyph->x = placement.x + 1;
    glyph->y = placement.top + 1;
  }
}

// Fills in a glyph's metrics and pixels. Outlines that fail the checks are
// refused: the glyph keeps its advance and draws nothing.
void build_glyph(Font* font, Glyph* glyph, uint32_t codepoint, float pixel_size) {
  // Codepoint 0xFFFFFFFF (invalid UTF-8) and anything the font lacks map to
  // glyph 0: an empty glyph that neither draws nor advances.
  int index = font_glyph_index(font->info, codepoint);
  if (index == 0) return;
  float scale = font_scale(font, pixel_size);
  int advance = 0;
  int bearing = 0;
  stbtt_GetGlyphHMetrics(&font->info, index, &advance, &bearing);
  glyph->advance = static_cast<float>(advance) * scale;
  glyph->left_side_bearing = static_cast<float>(bearing) * scale;
  // Beyond this size every glyph is far larger than a page: it only
  // advances, and its box would overflow stb_truetype's integer maths.
  if (!(pixel_size > 0.0f && pixel_size <= kMaxRasterPixelSize)) return;
  const char* reason = nullptr;
  if (!validate_glyph_outline(font->info, index, &reason)) {
    if (!font->atlas.refusal_logged) {
      font->atlas.refusal_logged = 1;
      log_error("Render", "Font '%s': glyph %d refused (%s); such glyphs are not drawn",
                font->path != nullptr ? font->path : "font.ttf", index, reason);
    }
    return;
  }
  stbtt_GetGlyphBitmapBox(&font->info, index, scale, scale, &glyph->x0, &glyph->y0, &glyph->x1,
                          &glyph->y1);
  glyph->w = glyph->x1 - glyph->x0;
  glyph->h = glyph->y1 - glyph->y0;
  if (glyph->w > 0 && glyph->h > 0) {
    pack_glyph(font, glyph, index, scale);
  } else {
    glyph->w = 0;
    glyph->h = 0;
  }
}

// The start of a new frame: pages beyond the budget that an earlier frame
// needed are freed again, least recently used first.
void trim_pages(GlyphAtlas* atlas) {
  while (atlas->page_count > kGlyphPageBudget) {
    GlyphAtlasPage* page = idle_page(atlas);
    if (page == nullptr) return;
    destroy_page(atlas, page);
  }
}

}  // namespace

void glyph_atlas_begin_frame(GlyphAtlas* atlas, uint64_t frame) {
  if (atlas->frame == frame) return;
  atlas->frame = frame;
  trim_pages(atlas);
}

void free_glyph_atlas(GlyphAtlas* atlas) {
  GlyphAtlasPage* page = atlas->pages;
  while (page != nullptr) {
    GlyphAtlasPage* next = page->next;
    if (page->texture != nullptr) SDL_DestroyTexture(page->texture);
    skyline_free(&page->skyline);
    SDL_free(page);
    page = next;
  }
  atlas->pages = nullptr;
  GlyphBlock* block = atlas->blocks;
  while (block != nullptr) {
    GlyphBlock* next = block->next;
    SDL_free(block);
    block = next;
  }
  atlas->blocks = nullptr;
  SDL_zeroa(atlas->buckets);
  SDL_zeroa(atlas->tints);
  atlas->free_records = nullptr;
  atlas->newest = nullptr;
  atlas->oldest = nullptr;
  atlas->page_count = 0;
  atlas->glyph_count = 0;
  atlas->record_count = 0;
}

uint64_t glyph_key(uint32_t codepoint, float pixel_size) {
  return (static_cast<uint64_t>(codepoint) << 32) | size_key(pixel_size);
}

uint32_t glyph_bucket(uint64_t key) {
  uint32_t s = static_cast<uint32_t>(key);
  uint32_t v = static_cast<uint32_t>((key >> 16) & 0xFFFF0000u) | (s & 0xFFFFu);
  v = (v ^ (v >> 16) ^ 61u) * 9u;
  v = v ^ (v >> 4);
  v = v * 0x27D4EB2Du;
  v = v ^ (v >> 15);
  return v & (kGlyphBuckets - 1);
}

const Glyph* find_tinted_glyph(const Font* font, uint32_t codepoint, float pixel_size,
                               uint32_t tint) {
  uint64_t key = glyph_key(codepoint, pixel_size);
  for (const Glyph* glyph = font->atlas.buckets[bucket_of(key, tint)]; glyph != nullptr;
       glyph = glyph->next) {
    if (glyph->key == key && glyph->tint == tint) return glyph;
  }
  return nullptr;
}

const Glyph* find_glyph(const Font* font, uint32_t codepoint, float pixel_size) {
  return find_tinted_glyph(font, codepoint, pixel_size, kUntinted);
}

bool glyph_atlas_take_tint(GlyphAtlas* atlas, uint32_t rgba) {
  GlyphTint* taken = nullptr;
  for (GlyphTint& tint : atlas->tints) {
    if (tint.last_used != 0 && tint.rgba == rgba) {
      tint.last_used = atlas->frame;
      return true;
    }
    bool idle = tint.last_used == 0 || tint.last_used + kGlyphTintIdleFrames <= atlas->frame;
    if (idle && (taken == nullptr || tint.last_used < taken->last_used)) taken = &tint;
  }
  // Frame stamps start at 1 (presented frames + 1), so a taken slot is
  // never mistaken for a free one.
  if (taken == nullptr || atlas->frame == 0) return false;
  taken->rgba = rgba;
  taken->last_used = atlas->frame;
  return true;
}

const Glyph* get_glyph(Font* font, uint32_t codepoint, float pixel_size) {
  return get_tinted_glyph(font, codepoint, pixel_size, kUntinted);
}

const Glyph* get_tinted_glyph(Font* font, uint32_t codepoint, float pixel_size, uint32_t tint) {
  GlyphAtlas* atlas = &font->atlas;
  Glyph* cached = const_cast<Glyph*>(find_tinted_glyph(font, codepoint, pixel_size, tint));
  if (cached != nullptr) {
    touch(atlas, cached);
    return cached;
  }

  if (atlas->page_width == 0) {
    SDL_RendererInfo info;
    SDL_zero(info);
    if (atlas->renderer != nullptr) SDL_GetRendererInfo(atlas->renderer, &info);
    glyph_page_size(info.max_texture_width, info.max_texture_height, &atlas->page_width,
                    &atlas->page_height);
  }

  Glyph* glyph = take_record(atlas);
  bool cached_record = glyph != nullptr;
  if (glyph == nullptr) {
    // Every record is in use by this frame and the cache is at its hard
    // limit: answer a glyph that advances but is not drawn or kept.
    glyph = &atlas->overflow;
    SDL_zerop(glyph);
  }
  glyph->key = glyph_key(codepoint, pixel_size);
  glyph->tint = tint;
  glyph->last_used = atlas->frame;
  if (cached_record) {
    Glyph** bucket = &atlas->buckets[bucket_of(glyph->key, tint)];
    glyph->next = *bucket;
    *bucket = glyph;
    push_newest(atlas, glyph);
    ++atlas->glyph_count;
    build_glyph(font, glyph, codepoint, pixel_size);
  } else {
    // Metrics only: no page may be taken for it.
    int index = font_glyph_index(font->info, codepoint);
    if (index != 0) {
      float scale = font_scale(font, pixel_size);
      int advance = 0;
      int bearing = 0;
      stbtt_GetGlyphHMetrics(&font->info, index, &advance, &bearing);
      glyph->advance = static_cast<float>(advance) * scale;
      glyph->left_side_bearing = static_cast<float>(bearing) * scale;
    }
  }
  return glyph;
}
