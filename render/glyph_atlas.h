// Skyline packing of glyph slots into atlas pages, apart from the textures so
// the placement rules can be exercised on their own. Render thread.
#pragma once

#include "render/font_cache.h"

// Where a slot goes on one page's skyline.
struct SkylinePlacement {
  int segment_index;  // starting segment
  int x;              // slot's left edge (the starting segment's x)
  int top;            // slot's top edge: highest skyline under the slot
  int bottom;         // top + slot height
};

// One segment (0, 0, page_width). False when out of memory.
bool skyline_init(Skyline* skyline, int page_width);
void skyline_free(Skyline* skyline);

// The best place for a slot_width x slot_height slot: the lowest bottom, then
// the narrower starting segment, then the leftmost. False when it fits
// nowhere on the page.
bool skyline_find(const Skyline& skyline, int page_width, int page_height, int slot_width,
                  int slot_height, SkylinePlacement* out);

// Raises the skyline over the placed slot: a new segment at its bottom before
// the starting segment, the covered segments shortened or removed, and
// neighbours of equal height merged. False when out of memory (the skyline
// is then unchanged).
bool skyline_place(Skyline* skyline, const SkylinePlacement& placement, int slot_width,
                   int slot_height);

// Atlas page size for a renderer's maximum texture size (each side capped at
// kMaxGlyphPageSize; a reported 0 counts as no limit).
void glyph_page_size(int max_texture_width, int max_texture_height, int* out_width,
                     int* out_height);

// Number of pages and of cached glyphs a font's atlas holds (tests and
// diagnostics).
int glyph_atlas_page_count(const GlyphAtlas& atlas);
int glyph_atlas_glyph_count(const GlyphAtlas& atlas);

// Frees every page and glyph record of an atlas (the font's teardown).
void free_glyph_atlas(GlyphAtlas* atlas);

// Truncation toward zero that stays defined for NaN (0) and values beyond
// the int range (clamped): script-supplied sizes reach these conversions.
inline int truncate_to_int(double value) {
  if (!(value == value)) return 0;
  if (value >= 2147483647.0) return 2147483647;
  if (value <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(value);
}
