// Fonts for labels: the font cache keyed by path with its fallback font
// "font.ttf", each font's glyph cache and atlas pages, text measurement and
// label drawing, and the FFI::Misc method calcstringbox. Fonts are parsed,
// kerned and rasterised with stb_truetype.
//
// Threads: the render (main) thread draws labels, creates atlas pages and
// glyphs and frees fonts (device reset, shutdown). The simulation thread
// measures text for calcstringbox: it may load fonts into the cache but never
// touches glyphs or the renderer. The cache's lock serialises both; a Font
// pointer stays valid on the render thread until that thread frees it, and
// on the simulation thread only while it holds the lock (FontCacheLock).
#pragma once

#include <SDL.h>
#include <stb_truetype.h>

#include <cstddef>
#include <cstdint>

struct RenderState;
struct mrb_state;
struct RClass;

inline constexpr int kFontCacheBuckets = 256;
inline constexpr int kGlyphBuckets = 32;
// Atlas pages are the renderer's maximum texture size, capped at this.
inline constexpr int kMaxGlyphPageSize = 1024;
// Glyph pages: white pixels with the coverage as alpha.
inline constexpr Uint32 kGlyphPagePixelFormat = SDL_PIXELFORMAT_ARGB8888;
// Codepoint of every invalid UTF-8 sequence.
inline constexpr uint32_t kInvalidCodepoint = 0xFFFFFFFFu;
// Tint of the plain glyphs: white pixels with the coverage as alpha, which
// the renderer colours with the label's colour and alpha modulation.
inline constexpr uint32_t kUntinted = 0xFFFFFFFFu;

struct GlyphAtlasPage;

struct Glyph {
  uint64_t key;       // glyph_key(codepoint, pixel size)
  uint32_t tint;      // kUntinted, or the 0xRRGGBBAA baked into the pixels
  SDL_Texture* page;  // nullptr: empty glyph, refused outline or too large for a page
  int x, y, w, h;     // rectangle in the page
  float advance;      // pixels
  float left_side_bearing;
  int x0, y0, x1, y1;  // bitmap box relative to the pen and baseline, y down
  Glyph* next;         // next in bucket

  // Cache bookkeeping (glyph_atlas.cpp).
  uint64_t last_used;           // the atlas's frame stamp at the last get_glyph
  GlyphAtlasPage* atlas_page;   // the page holding the pixels, or nullptr
  Glyph* page_previous;         // the page's glyphs
  Glyph* page_next;
  Glyph* older;                 // recency list: newer toward the atlas's newest
  Glyph* newer;
};

// One horizontal run of the skyline: the page is used up to height y over
// [x, x + width).
struct SkylineSegment {
  int x;
  int y;
  int width;
};

// The used height of a page as segments left to right covering its width;
// starts as one segment (0, 0, page width).
struct Skyline {
  SkylineSegment* segments;
  int count;
  int capacity;
};

struct GlyphAtlasPage {
  SDL_Texture* texture;  // ARGB8888, static, alpha blended
  Skyline skyline;
  uint64_t last_used;    // frame stamp of the last glyph used from it
  Glyph* glyphs;         // glyphs whose pixels live here
  GlyphAtlasPage* next;  // older page
};

// A block of glyph records; records are recycled through the atlas's free
// list and the blocks live as long as the font.
struct GlyphBlock;

// Each font's glyph cache is bounded: at most kGlyphPageBudget pages and
// kGlyphRecordBudget glyphs in steady state. When full, the least recently
// used page (with all its glyphs) or glyph record not used in the current
// frame makes room. A frame that itself needs more grows the cache up to the
// hard limits; the surplus pages are freed in a later frame.
inline constexpr int kGlyphPageBudget = 4;
inline constexpr int kGlyphPageLimit = 16;
inline constexpr int kGlyphRecordBudget = 4096;
inline constexpr int kGlyphRecordLimit = 16384;

// Tinted glyphs (software renderer): SDL's software blitter colours each
// pixel of a colour- or alpha-modulated copy through its slowest path, many
// times slower than a plain alpha blend, so labels drawn with
// the default blend keep their colour baked into glyphs of their own. A
// font keeps at most kGlyphTintSlots colours; a colour takes a slot that is
// free or unused for kGlyphTintIdleFrames frames, else its label is drawn
// from the plain glyphs with modulation. That bounds the glyphs text with
// ever-changing colours (a fade) can create to a few colours per second.
inline constexpr int kGlyphTintSlots = 8;
inline constexpr uint64_t kGlyphTintIdleFrames = 30;
struct GlyphTint {
  uint32_t rgba;       // 0xRRGGBBAA
  uint64_t last_used;  // atlas frame stamp; 0: free
};

struct GlyphAtlas {
  SDL_Renderer* renderer;
  int page_width;
  int page_height;
  GlyphAtlasPage* pages;  // newest first
  Glyph* buckets[kGlyphBuckets];

  uint64_t frame;      // stamp of the frame being drawn (glyph_atlas_begin_frame)
  int page_count;
  int glyph_count;     // records in the buckets
  int record_count;    // records allocated (in blocks)
  Glyph* newest;       // recency list ends
  Glyph* oldest;
  Glyph* free_records;
  GlyphBlock* blocks;
  Glyph overflow;      // answered when a frame exceeds every limit (not cached)
  uint64_t evicted_pages;  // counters for tests and diagnostics
  uint64_t evicted_glyphs;
  GlyphTint tints[kGlyphTintSlots];
  int refusal_logged;  // a refused glyph outline was logged for this font
  int overflow_logged;
};

// Direct-mapped caches of the cmap lookup and of pair kerning (font units,
// the same at every size): labels look both up for every glyph and pair.
inline constexpr int kGlyphIndexSlots = 512;
inline constexpr int kKerningSlots = 1024;
struct GlyphIndexSlot {
  uint32_t codepoint;  // kInvalidCodepoint (index 0) when empty
  int32_t index;
};
struct KerningSlot {
  uint32_t pair;  // left index << 16 | right index; 0xFFFFFFFF when empty
  int32_t units;
};

struct Font {
  uint8_t* data;  // the whole font file
  size_t size;
  char* path;     // as looked up (messages)
  stbtt_fontinfo info;
  int ascent;   // font units (hhea)
  int descent;  // negative below the baseline
  int line_gap;
  GlyphAtlas atlas;
  // Render thread only (the simulation thread's measuring looks up
  // uncached); filled as labels are laid out.
  mutable GlyphIndexSlot index_cache[kGlyphIndexSlots];
  mutable KerningSlot kerning_cache[kKerningSlots];
};

struct FontCacheNode {
  char* path;
  Font* font;  // nullptr: the font failed to load and is not retried
  FontCacheNode* next;
};

struct FontCache {
  SDL_mutex* lock;          // recursive; lives as long as the cache
  FontCacheNode** buckets;  // kFontCacheBuckets heads; nullptr after a failed rebuild
};

class FontCacheLock {
 public:
  explicit FontCacheLock(FontCache* cache) : cache_(cache) {
    if (cache_ != nullptr) SDL_LockMutex(cache_->lock);
  }
  ~FontCacheLock() {
    if (cache_ != nullptr) SDL_UnlockMutex(cache_->lock);
  }
  FontCacheLock(const FontCacheLock&) = delete;
  FontCacheLock& operator=(const FontCacheLock&) = delete;

 private:
  FontCache* cache_;
};

// --- Lifetime (render thread; hooks of renderer creation, destruction and
// device-reset recovery) ----------------------------------------------------

// An empty cache or nullptr (out of memory).
FontCache* create_font_cache();
// Frees every font and the cache.
void destroy_font_cache(FontCache* cache);
// Device reset: frees every font and starts an empty table (false when the
// new table cannot be allocated; lookups then answer the fallback font).
bool reset_font_cache(FontCache* cache);

// Reads and parses a font through the game file system; its atlas will draw
// with `renderer`. Every table stb_truetype follows is checked first
// (font_validation.h). On failure sets SDL's error ("Couldn't load '%s': %s",
// "Font '%s' is bogus or corrupt" or out of memory) and answers nullptr;
// `reason`, when given, then names what was wrong with the file's contents
// (a static string; nullptr when the file could not be read).
Font* load_font(SDL_Renderer* renderer, const char* path, const char** reason = nullptr);
void free_font(Font* font);

// The font for a label or measurement: the fallback font for a nullptr path
// or one that fails to load (failures are remembered, not retried, and
// logged once with the reason). Any thread; takes the cache's lock.
Font* lookup_font(RenderState* state, const char* path);

// --- Glyphs (render thread) ------------------------------------------------

// (codepoint << 32) | (uint32_t)(pixel_size * 10000).
uint64_t glyph_key(uint32_t codepoint, float pixel_size);
// Bucket (0..31) of a glyph key.
uint32_t glyph_bucket(uint64_t key);
// The cached plain glyph, or nullptr.
const Glyph* find_glyph(const Font* font, uint32_t codepoint, float pixel_size);
// The cached glyph with `tint` (kUntinted: the plain one), or nullptr.
const Glyph* find_tinted_glyph(const Font* font, uint32_t codepoint, float pixel_size,
                               uint32_t tint);
// Starts a frame of the atlas: glyphs got after this call are in use until
// the next call with another stamp and are not evicted meanwhile. Labels
// call it with the renderer's presented-frame count.
void glyph_atlas_begin_frame(GlyphAtlas* atlas, uint64_t frame);
// The glyph, rasterised into the atlas on first use; nullptr only when out of
// memory. The pointer stays valid for the rest of the frame.
const Glyph* get_glyph(Font* font, uint32_t codepoint, float pixel_size);
// The same with the colour 0xRRGGBBAA baked into its pixels (kUntinted: the
// plain glyph): red, green and blue replace the white, and the alpha is the
// coverage times alpha / 255, as the renderer's modulation would make them.
const Glyph* get_tinted_glyph(Font* font, uint32_t codepoint, float pixel_size, uint32_t tint);
// Whether labels in colour 0xRRGGBBAA may use tinted glyphs in the current
// frame (glyph_atlas_begin_frame): true when the colour holds a tint slot or
// takes one that is free or idle (kGlyphTintIdleFrames).
bool glyph_atlas_take_tint(GlyphAtlas* atlas, uint32_t rgba);

// --- Measuring (pure; fonts are immutable once loaded) ---------------------

// stb_truetype's scale for a pixel height: P / (ascent - descent).
float font_scale(const Font* font, float pixel_size);
// Decodes the next UTF-8 codepoint at *cursor (before `end`) and advances the
// cursor; invalid sequences (overlong, surrogates, above U+10FFFF, truncated)
// consume one byte and give kInvalidCodepoint.
uint32_t utf8_next(const char** cursor, const char* end);
// Kerning between two codepoints in font units (kern table or GPOS; 0 when
// the font has neither).
int font_kerning(const Font* font, uint32_t left, uint32_t right);
// Label width at `pixel_size`: integer advances (the cached glyph's, else the
// hmtx advance times the scale) plus kerning times the scale. Render thread.
float text_width(const Font* font, const char* text, float pixel_size);

// One codepoint of a laid-out text: its glyph index and the kerning to the
// next codepoint (font units; 0 for the last).
struct TextRun {
  uint32_t codepoint;
  int index;
  int kerning;
};
// Decodes `text` once, looking up glyph indices and pair kerning through the
// font's caches, and answers the runs (a buffer reused by the next call) and
// their count; *out_width is text_width's figure at `pixel_size`. Measuring
// and drawing a label share this pass. Render thread; nullptr runs (count 0)
// when out of memory.
int layout_text(const Font* font, const char* text, float pixel_size, const TextRun** out_runs,
                float* out_width);
// Empties the font's index and kerning caches (a new font).
void clear_text_caches(Font* font);
// calcstringbox's box for size_enum: pixel size 22 + 2 * size_enum.
void measure_string_box(const Font* font, const char* text, float size_enum, float* out_width,
                        float* out_height);

// --- Labels (render thread) ------------------------------------------------

// The fields of a label record (kind 3) the layout uses.
struct LabelLayout {
  const char* text;       // UTF-8; nullptr draws nothing
  const char* font_path;  // nullptr: the fallback font
  float size_enum;
  int alignment_enum;
  int r, g, b, a;
  int vertical_alignment_enum;
  int blendmode_enum;
  float size_px;  // > 0 overrides size_enum
  int has_anchor_x;
  float anchor_x;
  int has_anchor_y;
  float anchor_y;
};

// Pixel size of a label: size_px when > 0, else 22 + integer(2 * size_enum).
float label_pixel_size(const LabelLayout& label);
// Anchors from the record's anchors or its alignment enums.
float label_horizontal_anchor(const LabelLayout& label);
float label_vertical_anchor(const LabelLayout& label);

// Draws a label whose position the frame interpreter has transformed into
// the renderer's logical units: x = (x + x offset) * pixel scale, y = (flip
// height - y) * pixel scale, plus the letterbox offsets when the pass draws
// to the window (the canvas's top-left, 0 and 0, before the grid is set).
// Glyphs are drawn 1:1 in output pixels with the logical size switched off
// and the clip rectangle set to the viewport; with `to_window` the clip
// rectangle is cleared and the logical size restored to the output size
// afterwards.
void draw_label(RenderState* state, const LabelLayout& label, float x, float y, bool to_window);

// --- Simulation thread -----------------------------------------------------

// FFI::Misc#calcstringbox(text, size_enum, font) ("zfz"): [width, height] as
// Floats, [0.0, 0.0] when no font is available.
void define_font_bindings(mrb_state* mrb, RClass* misc_class);
