// Checks of a font file's tables and glyph outlines before stb_truetype
// reads them. stb_truetype trusts every offset and count in the file: a
// table directory, cmap, loca or glyph that points past the data makes it
// read out of bounds, some malformed glyphs trip its assertions, and absurd
// outlines make its rasteriser run for seconds. Everything it will follow is
// checked here first; what fails is refused with a short reason. Pure
// functions over the file's bytes, any thread.
#pragma once

#include <stb_truetype.h>

#include <cstddef>
#include <cstdint>

// Outline limits. Real glyphs stay far below them (DejaVu, FreeFont and Noto
// need at most a few hundred contours and a few thousand points); beyond
// them a glyph is refused and draws nothing.
inline constexpr int kMaxGlyphContours = 1024;
inline constexpr int kMaxGlyphPoints = 8192;  // all components together
inline constexpr int kMaxGlyphComponents = 256;
inline constexpr int kMaxCompositeDepth = 8;

// Before stbtt_InitFont: the table directory (or the first font of a
// collection) and every table it lists lie inside the file, the fixed
// headers stb_truetype reads are long enough, the cmap's encoding records
// fit, and the outlines are TrueType (glyf with loca). Answers the font's
// offset in the file, or -1 with *reason set.
int validate_font_directory(const uint8_t* data, size_t size, const char** reason);

// After stbtt_InitFont: the chosen cmap subtable and every glyph array it
// indexes, maxp and hmtx for every glyph, loca's offsets for every glyph
// inside glyf. False with *reason set when the font must be refused. A kern
// or GPOS table that would make kerning read out of bounds is dropped
// (info->kern / info->gpos set to 0) and reported in *dropped_kerning.
bool validate_font_tables(stbtt_fontinfo* info, size_t size, const char** reason,
                          const char** dropped_kerning);

// Before stb_truetype reads glyph `glyph_index`'s box or outline: its header,
// contours, flags and coordinates lie inside its loca range, its counts stay
// within the limits above, its points inside its box (with a margin of the
// box's own size), its components are TrueType references with offsets
// (the only kind stb_truetype handles) nested at most kMaxCompositeDepth
// deep. Empty glyphs are valid. Requires validate_font_tables first.
bool validate_glyph_outline(const stbtt_fontinfo& info, int glyph_index, const char** reason);

// The glyph index stb_truetype's cmap lookup gives, or 0 when the cmap names
// a glyph the font does not have (hmtx and loca would be read past their
// ends for it).
int font_glyph_index(const stbtt_fontinfo& info, uint32_t codepoint);
