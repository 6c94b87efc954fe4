// Text measurement from a font's own metrics: strict UTF-8 decoding, the
// pixel-height scale, kerning, the label layout pass (layout_text, behind
// text_width) and calcstringbox's box. The layout pass reads the glyph cache
// and fills the font's index and kerning caches, so it runs on the render
// thread; calcstringbox's measuring (simulation thread) reads only the
// immutable font.
#include "render/font_cache.h"
#include "render/font_validation.h"
#include "render/glyph_atlas.h"

namespace {

// Indices the font does not have count as missing: hmtx is only checked
// for the glyphs the font has.
int glyph_index(const Font* font, uint32_t codepoint) {
  return font_glyph_index(font->info, codepoint);
}

// Advance width in font units; glyph 0 (a codepoint the font lacks, or
// invalid UTF-8) is an empty glyph and does not advance.
int advance_units(const Font* font, int index) {
  if (index == 0) return 0;
  int advance = 0;
  int bearing = 0;
  stbtt_GetGlyphHMetrics(&font->info, index, &advance, &bearing);
  return advance;
}

bool has_kerning(const Font* font) { return font->info.kern != 0 || font->info.gpos != 0; }

int kerning_units(const Font* font, int left_index, int right_index) {
  if (!has_kerning(font)) return 0;
  return stbtt_GetGlyphKernAdvance(&font->info, left_index, right_index);
}

}  // namespace

float font_scale(const Font* font, float pixel_size) {
  return pixel_size / static_cast<float>(font->ascent - font->descent);
}

uint32_t utf8_next(const char** cursor, const char* end) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(*cursor);
  const unsigned char* stop = reinterpret_cast<const unsigned char*>(end);
  unsigned char lead = *p;
  if (lead < 0x80) {
    *cursor += 1;
    return lead;
  }
  int extra = 0;
  uint32_t codepoint = 0;
  uint32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    codepoint = lead & 0x1F;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    codepoint = lead & 0x0F;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    codepoint = lead & 0x07;
    minimum = 0x10000;
  } else {
    *cursor += 1;
    return kInvalidCodepoint;
  }
  if (stop - p <= extra) {
    *cursor += 1;
    return kInvalidCodepoint;
  }
  for (int i = 1; i <= extra; ++i) {
    if ((p[i] & 0xC0) != 0x80) {
      *cursor += 1;
      return kInvalidCodepoint;
    }
    codepoint = (codepoint << 6) | (p[i] & 0x3F);
  }
  if (codepoint < minimum || codepoint > 0x10FFFF || (codepoint >= 0xD800 && codepoint <= 0xDFFF)) {
    *cursor += 1;
    return kInvalidCodepoint;
  }
  *cursor += extra + 1;
  return codepoint;
}

int font_kerning(const Font* font, uint32_t left, uint32_t right) {
  if (!has_kerning(font)) return 0;
  return kerning_units(font, glyph_index(font, left), glyph_index(font, right));
}

void clear_text_caches(Font* font) {
  for (GlyphIndexSlot& slot : font->index_cache) slot = GlyphIndexSlot{kInvalidCodepoint, 0};
  for (KerningSlot& slot : font->kerning_cache) slot = KerningSlot{0xFFFFFFFFu, 0};
}

namespace {

int cached_glyph_index(const Font* font, uint32_t codepoint) {
  GlyphIndexSlot& slot = font->index_cache[(codepoint * 2654435761u >> 7) % kGlyphIndexSlots];
  if (slot.codepoint != codepoint) slot = GlyphIndexSlot{codepoint, glyph_index(font, codepoint)};
  return slot.index;
}

int cached_kerning(const Font* font, int left, int right) {
  if (!has_kerning(font)) return 0;
  // Indices are below numGlyphs (at most 65535), so a pair never equals the
  // empty marker.
  uint32_t pair = (static_cast<uint32_t>(left) << 16) | static_cast<uint32_t>(right);
  KerningSlot& slot = font->kerning_cache[(pair * 2654435761u >> 9) % kKerningSlots];
  if (slot.pair != pair) slot = KerningSlot{pair, kerning_units(font, left, right)};
  return slot.units;
}

// The runs of the last layout; grown to the longest text seen.
TextRun* g_runs = nullptr;
int g_run_capacity = 0;

}  // namespace

int layout_text(const Font* font, const char* text, float pixel_size, const TextRun** out_runs,
                float* out_width) {
  *out_runs = nullptr;
  *out_width = 0.0f;
  if (font == nullptr || text == nullptr) return 0;
  size_t length = SDL_strlen(text);
  if (length > static_cast<size_t>(g_run_capacity)) {
    // Each codepoint takes at least one byte.
    if (length > 0x3FFFFFFF) return 0;
    auto* grown = static_cast<TextRun*>(SDL_realloc(g_runs, length * sizeof(TextRun)));
    if (grown == nullptr) return 0;
    g_runs = grown;
    g_run_capacity = static_cast<int>(length);
  }
  float scale = font_scale(font, pixel_size);
  const char* cursor = text;
  const char* end = text + length;
  float width = 0.0f;
  int count = 0;
  while (cursor < end) {
    uint32_t codepoint = utf8_next(&cursor, end);
    int index = cached_glyph_index(font, codepoint);
    const Glyph* glyph = find_glyph(font, codepoint, pixel_size);
    float advance =
        glyph != nullptr ? glyph->advance : static_cast<float>(advance_units(font, index)) * scale;
    width += static_cast<float>(truncate_to_int(advance));
    if (count > 0) {
      TextRun& previous = g_runs[count - 1];
      previous.kerning = cached_kerning(font, previous.index, index);
      width += static_cast<float>(previous.kerning) * scale;
    }
    g_runs[count++] = TextRun{codepoint, index, 0};
  }
  *out_runs = g_runs;
  *out_width = width;
  return count;
}

float text_width(const Font* font, const char* text, float pixel_size) {
  const TextRun* runs = nullptr;
  float width = 0.0f;
  layout_text(font, text, pixel_size, &runs, &width);
  return width;
}

void measure_string_box(const Font* font, const char* text, float size_enum, float* out_width,
                        float* out_height) {
  *out_width = 0.0f;
  *out_height = 0.0f;
  if (font == nullptr) return;
  float pixel_size = 22.0f + 2.0f * size_enum;
  float scale = font_scale(font, pixel_size);
  *out_height = static_cast<float>(font->ascent - font->descent + font->line_gap) * scale;
  if (text == nullptr) return;
  // Hundredths of a pixel, so each advance is rounded down at a finer grain
  // than the label layout's whole pixels.
  float hundredths = 0.0f;
  const char* cursor = text;
  const char* end = text + SDL_strlen(text);
  int previous = -1;
  while (cursor < end) {
    uint32_t codepoint = utf8_next(&cursor, end);
    int index = glyph_index(font, codepoint);
    hundredths += static_cast<float>(
        truncate_to_int(100.0f * scale * static_cast<float>(advance_units(font, index))));
    if (previous >= 0) {
      hundredths += 100.0f * scale * static_cast<float>(kerning_units(font, previous, index));
    }
    previous = index;
  }
  *out_width = hundredths / 100.0f;
}
