// Each font's glyph cache and atlas: glyphs keyed by codepoint and pixel
// size in 32 buckets, rasterised once by stb_truetype into white-with-alpha
// pixels and packed into large ARGB8888 pages with a skyline (1-pixel
// margin), newest page first. Render thread only: it creates textures.
#include "render/glyph_atlas.h"

#include <climits>

namespace {
constexpr float kMaxRasterPixelSize = 16384.0f;
}  // namespace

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

// --- Glyph cache ----------------------------------------------------------------

namespace {

uint32_t size_key(float pixel_size) {
  float scaled = pixel_size * 10000.0f;
  if (!(scaled > 0.0f)) return 0;
  if (scaled >= 4294967295.0f) return UINT32_MAX;
  return static_cast<uint32_t>(scaled);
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
  page->next = atlas->pages;
  atlas->pages = page;
  return page;
}

// Places a slot_width x slot_height slot (glyph plus margin) on the newest
// page with room, opening a new page when none has any. False when no page
// can be had.
bool allocate_slot(GlyphAtlas* atlas, int slot_width, int slot_height, GlyphAtlasPage** out_page,
                   SkylinePlacement* out_placement) {
  for (GlyphAtlasPage* page = atlas->pages; page != nullptr; page = page->next) {
    if (skyline_find(page->skyline, atlas->page_width, atlas->page_height, slot_width, slot_height,
                     out_placement)) {
      *out_page = page;
      return true;
    }
  }
  GlyphAtlasPage* page = create_page(atlas);
  if (page == nullptr) return false;
  if (!skyline_find(page->skyline, atlas->page_width, atlas->page_height, slot_width, slot_height,
                    out_placement)) {
    return false;
  }
  *out_page = page;
  return true;
}

// Rasterises the glyph into the atlas: the slot's pixels are the coverage
// as alpha over white, inside a transparent 1-pixel margin, uploaded in one
// piece so the margin is clean whatever the page held.
void pack_glyph(Font* font, Glyph* glyph, int glyph_index, float scale) {
  GlyphAtlas* atlas = &font->atlas;
  int slot_width = glyph->w + 2;
  int slot_height = glyph->h + 2;
  if (slot_width > atlas->page_width || slot_height > atlas->page_height) return;

  size_t coverage_bytes = static_cast<size_t>(glyph->w) * static_cast<size_t>(glyph->h);
  size_t slot_pixels = static_cast<size_t>(slot_width) * static_cast<size_t>(slot_height);
  uint8_t* coverage = static_cast<uint8_t*>(SDL_malloc(coverage_bytes));
  uint32_t* pixels = static_cast<uint32_t*>(SDL_calloc(slot_pixels, sizeof(uint32_t)));
  GlyphAtlasPage* page = nullptr;
  SkylinePlacement placement{};
  if (coverage != nullptr && pixels != nullptr &&
      allocate_slot(atlas, slot_width, slot_height, &page, &placement) &&
      skyline_place(&page->skyline, placement, slot_width, slot_height)) {
    // stb_truetype rasterises with a flatness of 0.35 pixel.
    stbtt_MakeGlyphBitmap(&font->info, coverage, glyph->w, glyph->h, glyph->w, scale, scale,
                          glyph_index);
    for (int row = 0; row < glyph->h; ++row) {
      uint32_t* out = pixels + static_cast<size_t>(row + 1) * slot_width + 1;
      const uint8_t* in = coverage + static_cast<size_t>(row) * glyph->w;
      for (int column = 0; column < glyph->w; ++column) {
        out[column] = (static_cast<uint32_t>(in[column]) << 24) | 0xFFFFFFu;
      }
    }
    SDL_Rect slot{placement.x, placement.top, slot_width, slot_height};
    if (SDL_UpdateTexture(page->texture, &slot, pixels, slot_width * 4) == 0) {
      glyph->page = page->texture;
      glyph->x = placement.x + 1;
      glyph->y = placement.top + 1;
    }
  }
  SDL_free(coverage);
  SDL_free(pixels);
}

}  // namespace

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

const Glyph* find_glyph(const Font* font, uint32_t codepoint, float pixel_size) {
  uint64_t key = glyph_key(codepoint, pixel_size);
  for (const Glyph* glyph = font->atlas.buckets[glyph_bucket(key)]; glyph != nullptr;
       glyph = glyph->next) {
    if (glyph->key == key) return glyph;
  }
  return nullptr;
}

const Glyph* get_glyph(Font* font, uint32_t codepoint, float pixel_size) {
  const Glyph* cached = find_glyph(font, codepoint, pixel_size);
  if (cached != nullptr) return cached;

  GlyphAtlas* atlas = &font->atlas;
  if (atlas->page_width == 0) {
    SDL_RendererInfo info;
    SDL_zero(info);
    if (atlas->renderer != nullptr) SDL_GetRendererInfo(atlas->renderer, &info);
    glyph_page_size(info.max_texture_width, info.max_texture_height, &atlas->page_width,
                    &atlas->page_height);
  }

  Glyph* glyph = static_cast<Glyph*>(SDL_calloc(1, sizeof(Glyph)));
  if (glyph == nullptr) return nullptr;
  glyph->key = glyph_key(codepoint, pixel_size);
  // Codepoint 0xFFFFFFFF (invalid UTF-8) and anything the font lacks map to
  // glyph 0: an empty glyph that neither draws nor advances.
  int index =
      codepoint <= 0x10FFFFu ? stbtt_FindGlyphIndex(&font->info, static_cast<int>(codepoint)) : 0;
  if (index != 0) {
    float scale = font_scale(font, pixel_size);
    int advance = 0;
    int bearing = 0;
    stbtt_GetGlyphHMetrics(&font->info, index, &advance, &bearing);
    glyph->advance = static_cast<float>(advance) * scale;
    glyph->left_side_bearing = static_cast<float>(bearing) * scale;
  }
  // Beyond this size every glyph is far larger than a page: it only
  // advances, and its box would overflow stb_truetype's integer maths.
  if (index != 0 && pixel_size > 0.0f && pixel_size <= kMaxRasterPixelSize) {
    float scale = font_scale(font, pixel_size);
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
  Glyph** bucket = &atlas->buckets[glyph_bucket(glyph->key)];
  glyph->next = *bucket;
  *bucket = glyph;
  return glyph;
}
