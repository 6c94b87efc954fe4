// Fonts on SDL's dummy driver: loading and its errors, the font cache and
// its fallback, the glyph key hash, skyline packing and atlas pages,
// kerning, text_width and calcstringbox against the font's own metrics
// (read here straight from its hhea, hmtx and cmap tables), label drawing and
// device-reset recovery.
#include <SDL.h>
#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/array.h>
#include <physfs.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "script/engine_context.h"
#include "render/font_cache.h"
#include "render/glyph_atlas.h"
#include "render/render_state.h"
#include "support/image_fixtures.h"
#include "support/render_harness.h"
#include "support/test_support.h"

namespace {

// The metrics a font file states, read without stb_truetype: hhea's ascent,
// descent and line gap, hmtx advances, and the Windows Unicode BMP cmap
// (format 4) for glyph indices.
class FontFileMetrics {
 public:
  // Reads the hhea fields at fixed offsets: ascent at 4, descent at 6, line gap at 8 and the count
  // of full horizontal metrics at 34. It then scans the cmap encoding records for a Windows
  // Unicode BMP subtable in format 4. A table that is absent leaves its offset at 0.
  explicit FontFileMetrics(std::string data) : data_(std::move(data)) {
    uint32_t hhea = table("hhea");
    ascent = s16(hhea + 4);
    descent = s16(hhea + 6);
    line_gap = s16(hhea + 8);
    hmetrics_ = u16(hhea + 34);
    hmtx_ = table("hmtx");
    uint32_t cmap = table("cmap");
    // The u16 at cmap+2 is the number of encoding records. Each record is 8 bytes: platform,
    // encoding, and a 32-bit offset measured from the start of the cmap table.
    for (uint32_t i = 0; i < u16(cmap + 2); ++i) {
      uint32_t record = cmap + 4 + i * 8;
      uint32_t subtable = cmap + u32(record + 4);
      // Platform 3 with encoding 1 is Windows Unicode BMP. If several records match, the last one
      // wins.
      if (u16(record) == 3 && u16(record + 2) == 1 && u16(subtable) == 4) cmap4_ = subtable;
    }
  }
  // The metrics are usable only if hmtx and a format-4 cmap were both found and the ascent is
  // positive.
  bool valid() const { return hmtx_ != 0 && cmap4_ != 0 && ascent > 0; }

  // Maps a codepoint to a glyph index through the format-4 parallel arrays: segment end codes, a
  // 2-byte pad, start codes, id deltas, then id range offsets. Index 0 means the font has no glyph
  // for it.
  int glyph(uint32_t codepoint) const {
    // Format 4 holds only 16-bit codes, so anything above the BMP, including the invalid-codepoint
    // marker, is unmapped.
    if (codepoint > 0xFFFF) return 0;
    // The header stores the segment count doubled (segCountX2), so halving it gives the number of
    // segments.
    uint32_t segments = u16(cmap4_ + 6) / 2;
    uint32_t ends = cmap4_ + 14;
    // The extra 2 bytes skip the reserved pad word that sits between the end codes and the start
    // codes.
    uint32_t starts = ends + segments * 2 + 2;
    uint32_t deltas = starts + segments * 2;
    uint32_t ranges = deltas + segments * 2;
    for (uint32_t i = 0; i < segments; ++i) {
      // End codes are sorted, so the first segment whose end is at or above the codepoint is the
      // only one that can hold it.
      if (codepoint > u16(ends + i * 2)) continue;
      uint32_t start = u16(starts + i * 2);
      // The codepoint falls in a gap before this segment's start, so it has no glyph.
      if (codepoint < start) return 0;
      uint32_t delta = u16(deltas + i * 2);
      uint32_t range = u16(ranges + i * 2);
      // With no range offset the glyph is codepoint plus delta, modulo 65536. For example, 0x41
      // with delta 0xFFE3 gives 65 + 65507 = 65572, and 65572 & 0xFFFF is 36.
      if (range == 0) return static_cast<int>((codepoint + delta) & 0xFFFF);
      // A nonzero range offset is a byte distance counted from this segment's own slot in the
      // range array into the glyph id array. Each codepoint past the start moves 2 bytes further
      // on.
      uint32_t g = u16(ranges + i * 2 + range + (codepoint - start) * 2);
      // A zero entry in the glyph id array means unmapped, and the delta is not applied to it.
      return g == 0 ? 0 : static_cast<int>((g + delta) & 0xFFFF);
    }
    return 0;
  }
  // Gives the advance in font units. Unmapped codepoints give 0 rather than the advance of glyph
  // 0, which matches the tests' rule that missing characters add no width.
  int advance(uint32_t codepoint) const {
    int g = glyph(codepoint);
    if (g == 0) return 0;
    // Glyphs past the last full hmtx entry share the advance of that last entry, as the hmtx
    // layout defines.
    uint32_t index = static_cast<uint32_t>(g) < hmetrics_ ? g : hmetrics_ - 1;
    // Each full hmtx entry is 4 bytes: the advance first, then the left side bearing.
    return u16(hmtx_ + index * 4);
  }
  // Scales font units so that ascent minus descent spans the pixel size. Descent is negative, so
  // ascent 1900 and descent -500 give 2400 units, and 30 pixels gives 0.0125.
  float scale(float pixel_size) const { return pixel_size / static_cast<float>(ascent - descent); }

  int ascent = 0;
  int descent = 0;
  int line_gap = 0;

 private:
  // Searches the table directory, which holds numTables at offset 4 and 16-byte records from
  // offset 12 (tag, checksum, offset, length). It returns the table's file offset, or 0 if the tag
  // is absent.
  uint32_t table(const char* tag) const {
    for (uint32_t i = 0; i < u16(4); ++i) {
      if (std::memcmp(&data_[12 + i * 16], tag, 4) == 0) return u32(12 + i * 16 + 8);
    }
    return 0;
  }
  // Font data is big-endian. The bytes are cast to uint8_t first so that a signed char cannot
  // sign-extend into the high bits.
  uint32_t u16(uint32_t at) const {
    return (static_cast<uint8_t>(data_[at]) << 8) | static_cast<uint8_t>(data_[at + 1]);
  }
  // Reinterpreting the 16 bits as int16_t makes descent and other signed fields come out negative.
  int s16(uint32_t at) const { return static_cast<int16_t>(u16(at)); }
  // u16 already returns uint32_t, so shifting its result by 16 keeps all 32 bits.
  uint32_t u32(uint32_t at) const { return (u16(at) << 16) | u16(at + 2); }

  std::string data_;
  uint32_t hmetrics_ = 0;
  uint32_t hmtx_ = 0;
  uint32_t cmap4_ = 0;
};

// Reads a texture region's pixels as bytes R, G, B, A (unblended copy into
// a target).
std::vector<uint8_t> read_pixels(SDL_Renderer* renderer, SDL_Texture* texture, int w, int h) {
  // Four bytes per pixel, with rows packed tightly to match the w*4 pitch given to
  // SDL_RenderReadPixels below.
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
  SDL_Texture* target =
      SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, w, h);
  // Reads go through a render target because the glyph pages are static textures and cannot be
  // read back directly.
  SDL_SetRenderTarget(renderer, target);
  SDL_BlendMode previous;
  SDL_GetTextureBlendMode(texture, &previous);
  // With blending off, the copy writes the texture's own RGBA, alpha included, instead of
  // compositing it over the new target's initial contents.
  SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
  SDL_Rect area{0, 0, w, h};
  SDL_RenderCopy(renderer, texture, &area, &area);
  SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ABGR8888, pixels.data(), w * 4);
  // Puts back the caller's blend mode so that later label drawing is unaffected.
  SDL_SetTextureBlendMode(texture, previous);
  // Restores the default target before the temporary one is destroyed.
  SDL_SetRenderTarget(renderer, nullptr);
  SDL_DestroyTexture(target);
  return pixels;
}

class FontTest : public GameFsTest {
 protected:
  void SetUp() override {
    GameFsTest::SetUp();
    // Every test works from the same font file bytes, so figures read through FontFileMetrics
    // describe the fonts the engine loads.
    font_bytes = fallback_font_bytes();
    ASSERT_FALSE(font_bytes.empty()) << "font.ttf is missing beside the test executable";
    game_dir_.write("fonts/plain.ttf", font_bytes);
    // A second copy without kerning tables lets width checks isolate truncated advances from
    // kerning.
    game_dir_.write("fonts/unkerned.ttf", without_kerning_tables(font_bytes));
    ASSERT_TRUE(harness.start({{"renderer.start_headless", "true"}})) << SDL_GetError();
    state = harness.state();
    // Drains the messages logged during startup, so tests that compare log contents see only their
    // own.
    take_log_messages();
  }
  void TearDown() override {
    harness.stop();
    GameFsTest::TearDown();
  }

  // Draws into a fresh black target and answers its pixels.
  std::vector<uint8_t> draw_into_target(const LabelLayout& label, float x, float y) {
    // A new target of kTargetW by kTargetH per call means earlier draws cannot leak into the
    // pixels returned.
    SDL_Texture* target = SDL_CreateTexture(state->renderer, SDL_PIXELFORMAT_ABGR8888,
                                            SDL_TEXTUREACCESS_TARGET, kTargetW, kTargetH);
    SDL_SetRenderTarget(state->renderer, target);
    // The clear is opaque black, so an rgb() of 0 means the label did not touch that pixel.
    SDL_SetRenderDrawColor(state->renderer, 0, 0, 0, 255);
    SDL_RenderClear(state->renderer);
    draw_label(state, label, x, y, false);
    std::vector<uint8_t> pixels(static_cast<size_t>(kTargetW) * kTargetH * 4);
    SDL_RenderReadPixels(state->renderer, nullptr, SDL_PIXELFORMAT_ABGR8888, pixels.data(),
                         kTargetW * 4);
    SDL_SetRenderTarget(state->renderer, nullptr);
    SDL_DestroyTexture(target);
    return pixels;
  }
  // Packs the pixel's R, G and B bytes into 0xRRGGBB and ignores alpha. For example, bytes 255, 0,
  // 0 give 0xFF0000.
  static uint32_t rgb(const std::vector<uint8_t>& pixels, int x, int y) {
    const uint8_t* p = &pixels[(static_cast<size_t>(y) * kTargetW + x) * 4];
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  }
  // Builds an opaque white label. Vertical alignment 2 maps to anchor 0, so the pen's y is the top
  // of the line. A non-positive size_px defers to size_enum, here 0, and the anchoring test relies
  // on that drawing at 22 pixels.
  static LabelLayout white_label(const char* text) {
    LabelLayout label{};
    label.text = text;
    label.r = label.g = label.b = label.a = 255;
    label.vertical_alignment_enum = 2;
    label.blendmode_enum = 1;
    label.size_px = -1;
    return label;
  }

  static constexpr int kTargetW = 240;
  static constexpr int kTargetH = 120;
  std::string font_bytes;
  RenderHarness harness;
  RenderState* state = nullptr;
};

// A key puts the codepoint in the high 32 bits and the size in ten-thousandths of a pixel in the
// low bits. For example, 22.0 gives 220000, which is 0x35B60, and 13.5 gives 135000, which is
// 0x20F58. The bucket values are pinned as given.
TEST(GlyphKeyTest, KeysPackCodepointAndSizeAndSpreadOverThirtyTwoBuckets) {
  struct Case {
    uint32_t codepoint;
    float size;
    uint64_t key;
    uint32_t bucket;
  };
  const Case cases[] = {
      {0x41, 22.0f, 0x4100035B60ull, 5},
      {0x1F600, 22.0f, 0x1F60000035B60ull, 26},
      {0x20, 40.0f, 0x2000061A80ull, 31},
      {0x41, 24.0f, 0x410003A980ull, 2},
      {0xFFFFFFFF, 22.0f, 0xFFFFFFFF00035B60ull, 4},
      {0x4E2D, 13.5f, 0x4E2D00020F58ull, 20},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(glyph_key(c.codepoint, c.size), c.key) << std::hex << c.codepoint;
    EXPECT_EQ(glyph_bucket(c.key), c.bucket) << std::hex << c.codepoint;
  }
  // Sizes differing below 1/10000 of a pixel share a key.
  EXPECT_EQ(glyph_key(65, 22.00001f), glyph_key(65, 22.0f));
}

// Each call consumes one valid sequence, or a single byte of an invalid one. That is why an
// overlong two-byte NUL decodes as two invalid codepoints and a truncated three-byte sequence as
// two.
TEST(Utf8Test, DecodesStrictlyAndSkipsOneByteOfEachInvalidSequence) {
  struct Case {
    const char* text;
    std::vector<uint32_t> codepoints;
  };
  const uint32_t bad = kInvalidCodepoint;
  const Case cases[] = {
      {"Ab", {0x41, 0x62}},
      {"\xC3\xA9", {0xE9}},
      {"\xE2\x82\xAC", {0x20AC}},
      {"\xF0\x9F\x98\x80", {0x1F600}},
      {"\xF4\x8F\xBF\xBF", {0x10FFFF}},
      {"\xC0\x80", {bad, bad}},                    // overlong NUL
      {"\xE0\x80\xAF", {bad, bad, bad}},           // overlong '/'
      {"\xED\xA0\x80", {bad, bad, bad}},           // surrogate
      {"\xF4\x90\x80\x80", {bad, bad, bad, bad}},  // above U+10FFFF
      {"\xE2\x82", {bad, bad}},                    // truncated
      {"\x80"
       "A",
       {bad, 0x41}},  // stray continuation
      {"\xFF"
       "A",
       {bad, 0x41}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> decoded;
    const char* cursor = c.text;
    const char* end = c.text + std::strlen(c.text);
    while (cursor < end) decoded.push_back(utf8_next(&cursor, end));
    EXPECT_EQ(decoded, c.codepoints) << c.text;
  }
}

// The skyline is a list of segments {x, top y, width} across the page. Placing a slot raises the
// covered span to the slot's bottom and splits or merges neighbouring segments to match.
TEST(SkylineTest, PlacesOnTheLowestBottomAndRaisesTheSkyline) {
  Skyline skyline{};
  ASSERT_TRUE(skyline_init(&skyline, 100));
  auto segments = [&] {
    std::vector<std::vector<int>> out;
    for (int i = 0; i < skyline.count; ++i) {
      out.push_back({skyline.segments[i].x, skyline.segments[i].y, skyline.segments[i].width});
    }
    return out;
  };
  using Segs = std::vector<std::vector<int>>;
  EXPECT_EQ(segments(), (Segs{{0, 0, 100}}));

  SkylinePlacement at{};
  // Arguments are the page width, page height, slot width and slot height. The placement gives x
  // and the slot's top and bottom rows.
  ASSERT_TRUE(skyline_find(skyline, 100, 100, 10, 20, &at));
  EXPECT_EQ(at.x, 0);
  EXPECT_EQ(at.top, 0);
  EXPECT_EQ(at.bottom, 20);
  ASSERT_TRUE(skyline_place(&skyline, at, 10, 20));
  EXPECT_EQ(segments(), (Segs{{0, 20, 10}, {10, 0, 90}}));

  // The lower spot to the right wins over stacking on the first slot.
  ASSERT_TRUE(skyline_find(skyline, 100, 100, 10, 10, &at));
  EXPECT_EQ(at.x, 10);
  EXPECT_EQ(at.top, 0);
  ASSERT_TRUE(skyline_place(&skyline, at, 10, 10));
  EXPECT_EQ(segments(), (Segs{{0, 20, 10}, {10, 10, 10}, {20, 0, 80}}));

  // A slot whose top meets its left neighbour's merges with it.
  ASSERT_TRUE(skyline_find(skyline, 100, 100, 80, 10, &at));
  EXPECT_EQ(at.x, 20);
  ASSERT_TRUE(skyline_place(&skyline, at, 80, 10));
  EXPECT_EQ(segments(), (Segs{{0, 20, 10}, {10, 10, 90}}));

  // A slot spanning several segments rests on the highest of them and cuts
  // the ones it covers.
  ASSERT_TRUE(skyline_find(skyline, 100, 100, 95, 5, &at));
  EXPECT_EQ(at.x, 0);
  EXPECT_EQ(at.top, 20);
  EXPECT_EQ(at.bottom, 25);
  ASSERT_TRUE(skyline_place(&skyline, at, 95, 5));
  EXPECT_EQ(segments(), (Segs{{0, 25, 95}, {95, 10, 5}}));

  // Nothing fits: too wide, or too tall for what is left.
  EXPECT_FALSE(skyline_find(skyline, 100, 100, 101, 1, &at));
  // The lowest start wide enough is x=0 at row 25, and 25 + 81 = 106 exceeds the 100-row page. The
  // segment at x=95 is too narrow for 10 columns.
  EXPECT_FALSE(skyline_find(skyline, 100, 100, 10, 81, &at));
  skyline_free(&skyline);
}

TEST(SkylineTest, TiesGoToTheNarrowerStartingSegment) {
  Skyline skyline{};
  ASSERT_TRUE(skyline_init(&skyline, 100));
  // Writes segments directly to set up a tie, relying on init having left room for at least three.
  skyline.segments[0] = {0, 0, 60};
  skyline.segments[1] = {60, 5, 10};
  skyline.segments[2] = {70, 0, 30};
  skyline.count = 3;
  SkylinePlacement at{};
  // Both x=0 and x=70 give a bottom of 5, but the segment at 70 is 30 wide against 60, so it is
  // chosen. Starting at x=60 would end at row 10.
  ASSERT_TRUE(skyline_find(skyline, 100, 100, 10, 5, &at));
  EXPECT_EQ(at.x, 70);
  EXPECT_EQ(at.segment_index, 2);
  // Equal widths: the first found stays.
  skyline.segments[0] = {0, 0, 30};
  skyline.segments[1] = {30, 5, 40};
  skyline.segments[2] = {70, 0, 30};
  ASSERT_TRUE(skyline_find(skyline, 100, 100, 10, 5, &at));
  EXPECT_EQ(at.x, 0);
  skyline_free(&skyline);
}

TEST(SkylineTest, PageSizeIsTheTextureLimitCappedAt1024) {
  struct Case {
    int max_w, max_h, w, h;
  };
  // A limit of 0 means none was reported and gives 1024. Larger limits are capped at 1024 on each
  // axis independently, so 512 by 2048 gives 512 by 1024.
  const Case cases[] = {{0, 0, 1024, 1024}, {16384, 8192, 1024, 1024}, {512, 2048, 512, 1024}};
  for (const Case& c : cases) {
    int w = 0;
    int h = 0;
    glyph_page_size(c.max_w, c.max_h, &w, &h);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
}

TEST_F(FontTest, LoadFontReportsWhyItFailed) {
  game_dir_.write("fonts/bogus.ttf", "this is not a font at all, just some text");
  // The first 3000 bytes keep a plausible header but cut off tables the directory still points at.
  game_dir_.write("fonts/truncated.ttf", font_bytes.substr(0, 3000));
  std::string no_cmap = font_bytes;
  // Byte 5 is the low byte of the big-endian numTables field. Renaming the directory tag hides
  // cmap while leaving its data in place.
  for (size_t i = 0; i < static_cast<size_t>(no_cmap[5]); ++i) {
    if (no_cmap.compare(12 + i * 16, 4, "cmap") == 0) no_cmap.replace(12 + i * 16, 4, "xmap");
  }
  game_dir_.write("fonts/no_cmap.ttf", no_cmap);
  struct Case {
    const char* path;
    const char* error;
  };
  const Case cases[] = {
      {"fonts/missing.ttf", "Couldn't load 'fonts/missing.ttf': not found"},
      {"fonts/bogus.ttf", "Font 'fonts/bogus.ttf' is bogus or corrupt"},
      {"fonts/truncated.ttf", "Font 'fonts/truncated.ttf' is bogus or corrupt"},
      {"fonts/no_cmap.ttf", "Font 'fonts/no_cmap.ttf' is bogus or corrupt"},
  };
  for (const Case& c : cases) {
    // Clearing first means a stale message from an earlier case cannot satisfy the comparison.
    SDL_ClearError();
    EXPECT_EQ(load_font(state->renderer, c.path), nullptr) << c.path;
    EXPECT_STREQ(SDL_GetError(), c.error);
  }
  Font* font = load_font(state->renderer, "fonts/plain.ttf");
  ASSERT_NE(font, nullptr);
  FontFileMetrics metrics(font_bytes);
  // A successful load exposes the hhea vertical metrics unchanged, in font units.
  EXPECT_EQ(font->ascent, metrics.ascent);
  EXPECT_EQ(font->descent, metrics.descent);
  EXPECT_EQ(font->line_gap, metrics.line_gap);
  free_font(font);
}

TEST_F(FontTest, LookupFallsBackToFontTtfAndRemembersFailures) {
  ASSERT_NE(state->fallback_font, nullptr);
  // A null path goes straight to the fallback font.
  EXPECT_EQ(lookup_font(state, nullptr), state->fallback_font);
  EXPECT_EQ(lookup_font(state, "fonts/late.ttf"), state->fallback_font);
  // A failed font is not tried again, even once the file exists, and its
  // failure is logged once.
  game_dir_.write("fonts/late.ttf", font_bytes);
  // The second lookup must also return the fallback even though the file now exists. Together with
  // the single log line below, this shows the failure is cached by path.
  EXPECT_EQ(lookup_font(state, "fonts/late.ttf"), state->fallback_font);
  EXPECT_EQ(take_log_messages(),
            std::vector<std::string>{
                "Render|Couldn't load 'fonts/late.ttf': not found; labels use the default font"});

  Font* plain = lookup_font(state, "fonts/plain.ttf");
  EXPECT_NE(plain, state->fallback_font);
  // A repeated successful lookup returns the same Font, with no reload.
  EXPECT_EQ(lookup_font(state, "fonts/plain.ttf"), plain);
  // "font.ttf" by name is a cache entry of its own.
  Font* named = lookup_font(state, "font.ttf");
  EXPECT_NE(named, state->fallback_font);
  // Same file, so same metrics, even though it is a separate Font object.
  EXPECT_EQ(named->ascent, state->fallback_font->ascent);
}

TEST_F(FontTest, TextWidthSumsWholePixelAdvancesAndScaledKerning) {
  Font* font = lookup_font(state, "fonts/plain.ttf");
  Font* unkerned = lookup_font(state, "fonts/unkerned.ttf");
  ASSERT_NE(unkerned, state->fallback_font);
  FontFileMetrics metrics(font_bytes);
  ASSERT_TRUE(metrics.valid());

  const float size = 30.0f;
  const float f = metrics.scale(size);
  EXPECT_FLOAT_EQ(font_scale(font, size), f);
  // Scales the advance and truncates toward zero. For example, 1400 units at 0.0125 is 17.5, which
  // counts as 17 pixels.
  auto whole_advance = [&](char c) {
    return static_cast<float>(static_cast<int>(static_cast<float>(metrics.advance(c)) * f));
  };

  // Without kerning tables the width is the sum of truncated advances.
  for (const char* text : {"", "A", "AV", "Hello, World", "To WAVE"}) {
    float expected = 0.0f;
    for (const char* c = text; *c != '\0'; ++c) expected += whole_advance(*c);
    EXPECT_FLOAT_EQ(text_width(unkerned, text, size), expected) << text;
    for (const char* c = text; *c != '\0' && c[1] != '\0'; ++c) {
      // No adjacent pair kerns in the copy without kerning tables, so any width difference here
      // would come from advances alone.
      EXPECT_EQ(font_kerning(unkerned, c[0], c[1]), 0) << text;
    }
  }

  // "AV" kerns in this font: the kerned width is the advances plus the
  // pair's kerning times the scale.
  int kern = font_kerning(font, 'A', 'V');
  // The kerned-width check below needs a negative pair, so the test stops if the font lacks one.
  ASSERT_LT(kern, 0) << "the fixture font kerns A and V";
  EXPECT_FLOAT_EQ(text_width(font, "AV", size),
                  whole_advance('A') + whole_advance('V') + static_cast<float>(kern) * f);

  // A cached glyph's advance is the same figure.
  get_glyph(font, 'A', size);
  EXPECT_FLOAT_EQ(text_width(font, "A", size), whole_advance('A'));

  // Codepoints the font lacks (and invalid UTF-8) add nothing.
  EXPECT_FLOAT_EQ(text_width(unkerned, "A\xEE\x80\x80\xC0\x80", size), whole_advance('A'));
}

TEST_F(FontTest, LayoutRunsCarryEachGlyphIndexAndPairKerning) {
  Font* font = lookup_font(state, "fonts/plain.ttf");
  FontFileMetrics metrics(font_bytes);
  // Every ordered pair of these letters, then Latin-1 and a few symbols:
  // far more codepoints and pairs than the caches have slots, so lookups
  // collide and replace each other.
  std::string text;
  // 15 letters give 225 ordered pairs, so 450 characters, before the 223 Latin-1 and Latin
  // Extended codepoints are appended.
  const std::string letters = "AVTWYLPFkoeyv.,";
  for (char a : letters) {
    for (char b : letters) {
      text.push_back(a);
      text.push_back(b);
    }
  }
  for (uint32_t c = 0xA1; c < 0x180; ++c) {
    // Two-byte UTF-8: 0xC0 with the top bits, then 0x80 with the low six. For example, 0xE9
    // becomes C3 A9.
    text.push_back(static_cast<char>(0xC0 | (c >> 6)));
    text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  text += "\xE2\x82\xAC\xE2\x96\x88\xC0\x80Z";
  const float size = 27.0f;
  const float f = metrics.scale(size);
  // The second pass runs on caches filled by the first, so both the miss path and the hit path
  // must give identical runs and width.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "cold caches" : "warm caches");
    const TextRun* runs = nullptr;
    float width = -1.0f;
    // Returns the run count, points runs at an array of that many entries, and stores the total
    // width.
    int count = layout_text(font, text.c_str(), size, &runs, &width);
    std::vector<uint32_t> codepoints;
    const char* cursor = text.c_str();
    while (cursor < text.c_str() + text.size()) {
      codepoints.push_back(utf8_next(&cursor, text.c_str() + text.size()));
    }
    ASSERT_EQ(count, static_cast<int>(codepoints.size()));
    float expected_width = 0.0f;
    int wrong = 0;
    for (int i = 0; i < count; ++i) {
      uint32_t c = codepoints[i];
      // Codepoints beyond U+10FFFF are given index 0 without asking stb_truetype.
      int index = c <= 0x10FFFF ? stbtt_FindGlyphIndex(&font->info, static_cast<int>(c)) : 0;
      // The final run has no following codepoint, so its kerning is 0.
      int kerning = i + 1 < count ? font_kerning(font, c, codepoints[i + 1]) : 0;
      // Mismatches are counted rather than asserted one by one, so a broken cache reports once
      // instead of hundreds of times.
      if (runs[i].codepoint != c || runs[i].index != index || runs[i].kerning != kerning) ++wrong;
      // A run whose glyph index is 0 adds no advance. Kerning is still added, scaled and
      // untruncated.
      expected_width += static_cast<float>(
          static_cast<int>(static_cast<float>(index != 0 ? metrics.advance(c) : 0) * f));
      expected_width += static_cast<float>(kerning) * f;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_FLOAT_EQ(width, expected_width);
    EXPECT_FLOAT_EQ(text_width(font, text.c_str(), size), width);
  }
}

TEST_F(FontTest, StringBoxUsesHundredthsOfPixels) {
  FontFileMetrics metrics(font_bytes);
  Font* font = lookup_font(state, "fonts/unkerned.ttf");
  struct Case {
    const char* text;
    float size_enum;
  };
  const Case cases[] = {{"", 0.0f}, {"Hello", 0.0f}, {"Hello", 1.5f}, {"wide WAVES", -3.0f}};
  for (const Case& c : cases) {
    // The pixel size is 22 plus 2 per size step: 1.5 gives 25 and -3 gives 16.
    float pixel_size = 22.0f + 2.0f * c.size_enum;
    float f = metrics.scale(pixel_size);
    float hundredths = 0.0f;
    for (const char* p = c.text; *p != '\0'; ++p) {
      // Each advance is truncated in hundredths of a pixel, not whole pixels. For example, 1234.7
      // hundredths counts as 1234, which is 12.34 pixels.
      hundredths += static_cast<float>(
          static_cast<int>(100.0f * f * static_cast<float>(metrics.advance(*p))));
    }
    float width = 0.0f;
    float height = 0.0f;
    measure_string_box(font, c.text, c.size_enum, &width, &height);
    EXPECT_FLOAT_EQ(width, hundredths / 100.0f) << c.text << " " << c.size_enum;
    // Height is one full line (ascent minus descent plus line gap) at the scale, with no rounding.
    EXPECT_FLOAT_EQ(height,
                    static_cast<float>(metrics.ascent - metrics.descent + metrics.line_gap) * f);
  }
  // Kerned pairs add their kerning in hundredths too.
  Font* kerned = lookup_font(state, "fonts/plain.ttf");
  float f = metrics.scale(22.0f);
  // Only the advances are truncated in hundredths. The scaled kerning goes in as is before the
  // division by 100.
  float expected = (static_cast<float>(static_cast<int>(100.0f * f * metrics.advance('A'))) +
                    static_cast<float>(static_cast<int>(100.0f * f * metrics.advance('V'))) +
                    100.0f * f * static_cast<float>(font_kerning(kerned, 'A', 'V'))) /
                   100.0f;
  float width = 0.0f;
  float height = 0.0f;
  measure_string_box(kerned, "AV", 0.0f, &width, &height);
  EXPECT_FLOAT_EQ(width, expected);
}

TEST_F(FontTest, GlyphsAreWhiteWithCoverageAlphaOnArgbPages) {
  Font* font = lookup_font(state, "fonts/plain.ttf");
  const float size = 40.0f;
  // The first request rasterises 'g' into a page. Later requests for the same codepoint and size
  // return the same pointer.
  const Glyph* g = get_glyph(font, 'g', size);
  ASSERT_NE(g, nullptr);
  ASSERT_NE(g->page, nullptr);
  EXPECT_EQ(get_glyph(font, 'g', size), g) << "rasterised once";
  // find_glyph only looks in the cache, so a size never requested misses.
  EXPECT_EQ(find_glyph(font, 'g', size), g);
  EXPECT_EQ(find_glyph(font, 'g', 41.0f), nullptr);

  Uint32 format = 0;
  int access = -1;
  int page_w = 0;
  int page_h = 0;
  // Pages are ARGB8888 static textures, one page width across the atlas.
  SDL_QueryTexture(g->page, &format, &access, &page_w, &page_h);
  EXPECT_EQ(format, SDL_PIXELFORMAT_ARGB8888);
  EXPECT_EQ(access, SDL_TEXTUREACCESS_STATIC);
  EXPECT_EQ(page_w, font->atlas.page_width);
  EXPECT_LE(page_w, kMaxGlyphPageSize);

  // The glyph's box and bitmap are stb_truetype's at the font's scale.
  float f = font_scale(font, size);
  int x0, y0, x1, y1;
  // The expected glyph box comes from stb_truetype at the same scale the engine uses.
  stbtt_GetCodepointBitmapBox(&font->info, 'g', f, f, &x0, &y0, &x1, &y1);
  EXPECT_EQ(g->x0, x0);
  EXPECT_EQ(g->y0, y0);
  EXPECT_EQ(g->w, x1 - x0);
  EXPECT_EQ(g->h, y1 - y0);
  int advance = 0;
  int bearing = 0;
  stbtt_GetCodepointHMetrics(&font->info, 'g', &advance, &bearing);
  EXPECT_FLOAT_EQ(g->advance, static_cast<float>(advance) * f);
  EXPECT_FLOAT_EQ(g->left_side_bearing, static_cast<float>(bearing) * f);

  std::vector<uint8_t> coverage(static_cast<size_t>(g->w) * g->h);
  // Renders the reference coverage with a stride of w, matching the index used below.
  stbtt_MakeCodepointBitmap(&font->info, coverage.data(), g->w, g->h, g->w, f, f, 'g');
  std::vector<uint8_t> page = read_pixels(state->renderer, g->page, page_w, page_h);
  int mismatches = 0;
  // Spans the glyph plus a one-pixel ring around it. The ring must be fully transparent, and
  // inside it RGB must be white with alpha equal to the coverage.
  for (int y = -1; y <= g->h; ++y) {
    for (int x = -1; x <= g->w; ++x) {
      // g->x and g->y are the glyph's top-left on its page, and the ring lies at offsets -1 and w
      // or h.
      const uint8_t* p = &page[(static_cast<size_t>(g->y + y) * page_w + g->x + x) * 4];
      bool margin = x < 0 || y < 0 || x == g->w || y == g->h;
      uint8_t alpha = margin ? 0 : coverage[static_cast<size_t>(y) * g->w + x];
      if (p[3] != alpha || (!margin && (p[0] != 255 || p[1] != 255 || p[2] != 255))) ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0);

  // A space has an advance but nothing to draw; a missing codepoint is empty.
  const Glyph* space = get_glyph(font, ' ', size);
  EXPECT_EQ(space->page, nullptr);
  EXPECT_GT(space->advance, 0.0f);
  const Glyph* missing = get_glyph(font, 0xE000, size);
  EXPECT_EQ(missing->page, nullptr);
  EXPECT_EQ(missing->advance, 0.0f);
  EXPECT_EQ(missing->w, 0);
  // The invalid-codepoint marker is cached like a missing glyph, with zero advance.
  EXPECT_EQ(get_glyph(font, kInvalidCodepoint, size)->advance, 0.0f);
}

TEST_F(FontTest, PagesFillBeforeANewPageOpens) {
  Font* font = lookup_font(state, "fonts/plain.ttf");
  // At 400 pixels a few capitals fill a 1024 page, which forces new pages to open.
  const float size = 400.0f;
  std::vector<const Glyph*> glyphs;
  int pages = 0;
  for (char c = 'A'; c <= 'Z'; ++c) {
    GlyphAtlasPage* newest_before = font->atlas.pages;
    const Glyph* g = get_glyph(font, static_cast<uint32_t>(c), size);
    ASSERT_NE(g, nullptr);
    ASSERT_NE(g->page, nullptr) << c;
    // A new page, if one opened, must be the only one added by this glyph and must sit at the head
    // of the page list.
    int now = glyph_atlas_page_count(font->atlas);
    if (now != pages) {
      EXPECT_EQ(now, pages + 1) << c;
      EXPECT_EQ(g->page, font->atlas.pages->texture) << "a new page becomes the newest";
      if (newest_before != nullptr) {
        // It opened only because no older page had room for the slot.
        for (GlyphAtlasPage* old = newest_before; old != nullptr; old = old->next) {
          SkylinePlacement at{};
          EXPECT_FALSE(skyline_find(old->skyline, font->atlas.page_width, font->atlas.page_height,
                                    g->w + 2, g->h + 2, &at))
              << c;
        }
      }
      pages = now;
    }
    glyphs.push_back(g);
  }
  EXPECT_GE(pages, 2) << "26 capitals at 400 pixels need more than one 1024 page";

  // Slots (glyph plus margin) stay on their page and never overlap.
  for (size_t i = 0; i < glyphs.size(); ++i) {
    const Glyph* a = glyphs[i];
    // A margin pixel on each side means the glyph never starts at row or column 0 and ends at
    // least one pixel inside the far edge.
    EXPECT_GE(a->x, 1);
    EXPECT_GE(a->y, 1);
    EXPECT_LE(a->x + a->w + 1, font->atlas.page_width);
    EXPECT_LE(a->y + a->h + 1, font->atlas.page_height);
    for (size_t j = i + 1; j < glyphs.size(); ++j) {
      const Glyph* b = glyphs[j];
      if (a->page != b->page) continue;
      // Each slot is the glyph grown by one pixel on every side. Two slots are apart if they are
      // separated on either axis, so they may abut but not overlap.
      bool apart = a->x + a->w + 1 <= b->x - 1 || b->x + b->w + 1 <= a->x - 1 ||
                   a->y + a->h + 1 <= b->y - 1 || b->y + b->h + 1 <= a->y - 1;
      EXPECT_TRUE(apart) << static_cast<char>('A' + i) << " and " << static_cast<char>('A' + j);
    }
  }
  // Other sizes share the existing pages when they fit.
  const Glyph* small = get_glyph(font, 'a', 12.0f);
  EXPECT_EQ(glyph_atlas_page_count(font->atlas), pages);
  EXPECT_NE(small->page, nullptr);
}

TEST_F(FontTest, GlyphsTooLargeForAPageOnlyAdvance) {
  Font* font = lookup_font(state, "fonts/unkerned.ttf");
  FontFileMetrics metrics(font_bytes);
  const float size = 1400.0f;
  const Glyph* big = get_glyph(font, 'W', size);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->page, nullptr);
  // Even with its two margin pixels, the glyph exceeds the page in at least one dimension, so it
  // gets no page and none is opened.
  EXPECT_TRUE(big->w + 2 > font->atlas.page_width || big->h + 2 > font->atlas.page_height);
  EXPECT_EQ(glyph_atlas_page_count(font->atlas), 0);
  EXPECT_FLOAT_EQ(big->advance, static_cast<float>(metrics.advance('W')) * metrics.scale(size));
  // text_width truncates this unpaged glyph's advance per character, the same as for any other
  // glyph.
  EXPECT_FLOAT_EQ(text_width(font, "WW", size),
                  2.0f * static_cast<float>(static_cast<int>(big->advance)));
  // Drawing it is harmless, as is an absurd size.
  LabelLayout label = white_label("WW");
  label.font_path = "fonts/unkerned.ttf";
  label.size_px = size;
  draw_into_target(label, 0, 0);
  // Nothing is checked in these pixels; each draw only has to return normally with a huge or NaN
  // size.
  label.size_px = 3.0e38f;
  draw_into_target(label, 0, 0);
  label.size_px = NAN;
  label.size_enum = NAN;
  draw_into_target(label, 0, 0);
}

TEST_F(FontTest, LabelsDrawGlyphsAtTheAnchoredPenPosition) {
  // U+2588 FULL BLOCK fills its box, so its pixels show where it landed.
  const char* block = "\xE2\x96\x88";
  Font* font = state->fallback_font;
  FontFileMetrics metrics(font_bytes);
  const float size = 22.0f;
  float f = metrics.scale(size);
  int x0, y0, x1, y1;
  // The box is relative to the pen at the baseline, so y0 is negative above it.
  stbtt_GetCodepointBitmapBox(&font->info, 0x2588, f, f, &x0, &y0, &x1, &y1);
  // The label's width is the truncated advance, and the anchors subtract fractions of it.
  int width = static_cast<int>(static_cast<float>(metrics.advance(0x2588)) * f);
  int line_height =
      static_cast<int>(static_cast<float>(metrics.ascent - metrics.descent + metrics.line_gap) * f);
  int baseline_offset = static_cast<int>(static_cast<float>(metrics.ascent) * f);

  struct Case {
    int alignment_enum;
    int vertical_alignment_enum;
    int left;  // expected left edge of the glyph box
    int top;   // expected top edge
  };
  const int x = 100;
  const int y = 40;
  // Horizontal alignment 0, 1 and 2 shift left by 0, width/2 and width. Vertical 2, 1 and 0 shift
  // up by 0, line_height/2 and line_height from a top-anchored line. For example, a width of 20
  // puts a centred box at 100 - 10 + x0.
  const Case cases[] = {
      {0, 2, x + x0, y + baseline_offset + y0},
      {1, 2, x - width / 2 + x0, y + baseline_offset + y0},
      {2, 2, x - width + x0, y + baseline_offset + y0},
      {0, 1, x + x0, y + baseline_offset + y0 - line_height / 2},
      {0, 0, x + x0, y + baseline_offset + y0 - line_height},
  };
  for (const Case& c : cases) {
    LabelLayout label = white_label(block);
    label.alignment_enum = c.alignment_enum;
    label.vertical_alignment_enum = c.vertical_alignment_enum;
    std::vector<uint8_t> pixels = draw_into_target(label, x, y);
    int w = x1 - x0;
    int h = y1 - y0;
    SCOPED_TRACE(::testing::Message() << c.alignment_enum << "/" << c.vertical_alignment_enum);
    // Inside the box (one pixel in from antialiased edges) is white; just
    // outside it nothing was drawn.
    EXPECT_EQ(rgb(pixels, c.left + 1, c.top + 1), 0xFFFFFFu);
    EXPECT_EQ(rgb(pixels, c.left + w - 2, c.top + h - 2), 0xFFFFFFu);
    EXPECT_EQ(rgb(pixels, c.left - 1, c.top + h / 2), 0u);
    EXPECT_EQ(rgb(pixels, c.left + w, c.top + h / 2), 0u);
    EXPECT_EQ(rgb(pixels, c.left + w / 2, c.top - 1), 0u);
    EXPECT_EQ(rgb(pixels, c.left + w / 2, c.top + h), 0u);
  }

  // Colour and explicit anchors: anchor_x 1 is right alignment.
  LabelLayout red = white_label(block);
  red.g = red.b = 0;
  // anchor_x 1 overrides alignment 0 and lands the block where right alignment does. The sample
  // two pixels in must be pure red.
  red.has_anchor_x = 1;
  red.anchor_x = 1.0f;
  std::vector<uint8_t> pixels = draw_into_target(red, x, y);
  EXPECT_EQ(rgb(pixels, x - width + x0 + 2, y + baseline_offset + y0 + 2), 0xFF0000u);

  // Empty text draws nothing; a missing font draws like the fallback.
  LabelLayout empty = white_label("");
  std::vector<uint8_t> blank = draw_into_target(empty, x, y);
  // Counts every non-black pixel in the whole target.
  int lit = 0;
  for (int py = 0; py < kTargetH; ++py) {
    for (int px = 0; px < kTargetW; ++px) lit += rgb(blank, px, py) != 0 ? 1 : 0;
  }
  EXPECT_EQ(lit, 0);
  LabelLayout text = white_label("Hello");
  std::vector<uint8_t> fallback = draw_into_target(text, 10, 10);
  text.font_path = "fonts/none.ttf";
  // A path that fails to load must produce exactly the pixels of the label drawn with no font
  // path.
  EXPECT_EQ(draw_into_target(text, 10, 10), fallback);
}

TEST_F(FontTest, WindowLabelsRestoreLogicalSizeAndClip) {
  // With the window as the target, draw_label's true argument is exercised. Afterwards the
  // renderer must be back at the output size with no clip rectangle enabled.
  SDL_SetRenderTarget(state->renderer, nullptr);
  LabelLayout label = white_label("Hi");
  draw_label(state, label, 10, 10, true);
  int w = 0;
  int h = 0;
  SDL_RenderGetLogicalSize(state->renderer, &w, &h);
  EXPECT_EQ(w, state->output_width);
  EXPECT_EQ(h, state->output_height);
  EXPECT_FALSE(SDL_RenderIsClipEnabled(state->renderer));
}

TEST_F(FontTest, LabelPixelSizesAndAnchorsFollowTheRecord) {
  LabelLayout label = white_label("x");
  // The pixel size is 22 plus twice size_enum, truncated: 2 × 1.75 = 3.5, which becomes 3, giving
  // 25.
  label.size_enum = 1.75f;
  EXPECT_FLOAT_EQ(label_pixel_size(label), 25.0f) << "22 + integer(3.5)";
  // A positive size_px replaces the size_enum rule.
  label.size_px = 13.5f;
  EXPECT_FLOAT_EQ(label_pixel_size(label), 13.5f);
  // Zero size_px falls back to the enum rule: 22 + 2 × (-2) = 18.
  label.size_px = 0.0f;
  label.size_enum = -2.0f;
  EXPECT_FLOAT_EQ(label_pixel_size(label), 18.0f);
  struct Case {
    int alignment, vertical;
    float h, v;
  };
  const Case cases[] = {
      {0, 2, 0.0f, 0.0f}, {1, 1, 0.5f, 0.5f}, {2, 0, 1.0f, 1.0f}, {7, 7, 0.0f, 0.0f}};
  for (const Case& c : cases) {
    label.alignment_enum = c.alignment;
    label.vertical_alignment_enum = c.vertical;
    EXPECT_FLOAT_EQ(label_horizontal_anchor(label), c.h);
    EXPECT_FLOAT_EQ(label_vertical_anchor(label), c.v);
  }
  // Explicit anchors win over the alignment enums and are taken as given, even outside 0 to 1.
  label.has_anchor_x = 1;
  label.anchor_x = 0.25f;
  label.has_anchor_y = 1;
  label.anchor_y = -1.0f;
  EXPECT_FLOAT_EQ(label_horizontal_anchor(label), 0.25f);
  EXPECT_FLOAT_EQ(label_vertical_anchor(label), -1.0f);
}

TEST_F(FontTest, DeviceResetReloadsFontsAndEmptiesTheCache) {
  Font* plain = lookup_font(state, "fonts/plain.ttf");
  get_glyph(plain, 'A', 22.0f);
  get_glyph(state->fallback_font, 'A', 22.0f);
  // After a reset, both the fallback and the cached path must give fresh fonts with no glyphs and
  // no pages, because the old pages belonged to the lost device.
  handle_render_device_reset(state);
  ASSERT_NE(state->fallback_font, nullptr);
  EXPECT_EQ(find_glyph(state->fallback_font, 'A', 22.0f), nullptr);
  EXPECT_EQ(glyph_atlas_page_count(state->fallback_font->atlas), 0);
  Font* again = lookup_font(state, "fonts/plain.ttf");
  ASSERT_NE(again, state->fallback_font);
  EXPECT_EQ(find_glyph(again, 'A', 22.0f), nullptr);
  // Nothing during the reset logs a failure.
  EXPECT_FALSE(log_contains(take_log_messages(), "Failed"));
}

TEST_F(FontTest, DeviceResetWithoutFontTtfLogsAndLabelsDrawNothing) {
  char* base = SDL_GetBasePath();
  ASSERT_NE(base, nullptr);
  // font.ttf sits beside the executable, so unmounting the base path makes the fallback impossible
  // to reload.
  ASSERT_NE(PHYSFS_unmount(base), 0);
  handle_render_device_reset(state);
  EXPECT_EQ(state->fallback_font, nullptr);
  std::vector<std::string> lines = take_log_messages();
  EXPECT_TRUE(log_contains(lines, "Render|Failed to recreate the fallback font!"))
      << ::testing::PrintToString(lines);
  // Losing the fallback logs that one failure and says nothing about the font cache.
  EXPECT_FALSE(log_contains(lines, "font cache"));
  EXPECT_EQ(lookup_font(state, nullptr), nullptr);
  EXPECT_EQ(lookup_font(state, "missing.ttf"), nullptr);
  // With no fallback and no font path, drawing must still return normally.
  draw_into_target(white_label("still fine"), 0, 0);
  // Loaded fonts still work without the fallback.
  EXPECT_NE(lookup_font(state, "fonts/plain.ttf"), nullptr);

  // Remounting with append order and resetting again brings the fallback back for the remaining
  // tests.
  ASSERT_NE(PHYSFS_mount(base, nullptr, 1), 0);
  SDL_free(base);
  handle_render_device_reset(state);
  EXPECT_NE(state->fallback_font, nullptr);
}

class CalcstringboxTest : public InterpreterTest {
 protected:
  void SetUp() override {
    InterpreterTest::SetUp();
    font_bytes = fallback_font_bytes();
    ASSERT_TRUE(harness.start({{"renderer.start_headless", "true"}})) << SDL_GetError();
    state = harness.state();
    define_font_bindings(mrb_, g_engine.misc_class);
  }
  void TearDown() override {
    harness.stop();
    InterpreterTest::TearDown();
  }
  // Runs a Ruby call on a new FFI::Misc and returns its array as doubles. A non-array gives an
  // empty vector, and a non-float element is flagged and recorded as -1.
  std::vector<double> box(const std::string& call) {
    mrb_value result = eval("$box = FFI::Misc.new." + call);
    std::vector<double> out;
    if (!mrb_array_p(result)) return out;
    for (mrb_int i = 0; i < RARRAY_LEN(result); ++i) {
      mrb_value v = mrb_ary_ref(mrb_, result, i);
      EXPECT_TRUE(mrb_float_p(v)) << call;
      out.push_back(mrb_float_p(v) ? mrb_float(v) : -1.0);
    }
    return out;
  }
  std::string font_bytes;
  RenderHarness harness;
  RenderState* state = nullptr;
};

TEST_F(CalcstringboxTest, MeasuresWithTheNamedOrFallbackFont) {
  FontFileMetrics metrics(font_bytes);
  ASSERT_TRUE(metrics.valid());
  float line_22 = static_cast<float>(metrics.ascent - metrics.descent + metrics.line_gap) *
                  metrics.scale(22.0f);
  // Empty text is 0 wide and still one line tall at the default 22 pixels.
  std::vector<double> empty = box("calcstringbox('', 0.0, 'font.ttf')");
  ASSERT_EQ(empty.size(), 2u);
  EXPECT_EQ(empty[0], 0.0);
  EXPECT_FLOAT_EQ(static_cast<float>(empty[1]), line_22);

  std::vector<double> hi = box("calcstringbox('Hi', 2, 'font.ttf')");
  // Size step 2 gives 22 + 4 = 26 pixels.
  float f = metrics.scale(26.0f);
  float hundredths = static_cast<float>(static_cast<int>(100.0f * f * metrics.advance('H'))) +
                     static_cast<float>(static_cast<int>(100.0f * f * metrics.advance('i')));
  hundredths +=
      100.0f * f *
      static_cast<float>(stbtt_GetCodepointKernAdvance(&state->fallback_font->info, 'H', 'i'));
  ASSERT_EQ(hi.size(), 2u);
  EXPECT_FLOAT_EQ(static_cast<float>(hi[0]), hundredths / 100.0f);
  // A font path that fails to load measures the same as font.ttf.
  EXPECT_EQ(box("calcstringbox('Hi', 2, 'no/such/font.ttf')"), hi);
  // A nil font path raises a Ruby error instead of returning a box.
  EXPECT_FALSE(eval_error("FFI::Misc.new.calcstringbox('Hi', 0, nil)").empty());
}

TEST_F(CalcstringboxTest, AnswersZerosWithoutAnyFont) {
  char* base = SDL_GetBasePath();
  ASSERT_NE(PHYSFS_unmount(base), 0);
  handle_render_device_reset(state);
  // With no fallback and font.ttf unreachable, the box is zeros instead of an error.
  EXPECT_EQ(box("calcstringbox('Hello', 0.0, 'font.ttf')"), (std::vector<double>{0.0, 0.0}));
  PHYSFS_mount(base, nullptr, 1);
  SDL_free(base);
}

TEST_F(CalcstringboxTest, MeasuringOnAnotherThreadIsSerialisedWithResets) {
  // Unlike FontTest, this fixture does not write plain.ttf, so the test writes it itself.
  game_dir_.write("fonts/plain.ttf", font_bytes);
  std::atomic<bool> stop{false};
  std::atomic<int> measured{0};
  std::atomic<int> wrong{0};
  float expected_width = 0.0f;
  float expected_height = 0.0f;
  {
    // The expected box is taken under the same lock the measuring thread uses.
    FontCacheLock lock(state->font_cache);
    measure_string_box(lookup_font(state, "fonts/plain.ttf"), "Hello", 0.0f, &expected_width,
                       &expected_height);
  }
  std::thread simulation([&] {
    while (!stop.load()) {
      FontCacheLock lock(state->font_cache);
      float w = 0.0f;
      float h = 0.0f;
      // Alternates between the fallback (null path) and plain.ttf. Both hold the same font bytes,
      // so both must give the expected box.
      measure_string_box(lookup_font(state, measured % 2 ? "fonts/plain.ttf" : nullptr), "Hello",
                         0.0f, &w, &h);
      if (w != expected_width || h != expected_height) ++wrong;
      ++measured;
    }
  });
  LabelLayout label{};
  label.text = "Hello";
  label.a = 255;
  label.font_path = "fonts/plain.ttf";
  // Each round draws with plain.ttf and then resets, replacing the fonts the other thread is
  // measuring with.
  for (int round = 0; round < 60; ++round) {
    draw_label(state, label, 10, 10, true);
    handle_render_device_reset(state);
  }
  while (measured.load() < 100) SDL_Delay(1);
  stop.store(true);
  simulation.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
