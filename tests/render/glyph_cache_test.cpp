// The bounded glyph cache on SDL's dummy driver: animated text (a size that
// pulses, a size that keeps growing, text that changes) never takes the
// cache past its budget; glyphs drawn in the current frame survive any
// amount of demand in that frame; evicted glyphs come back pixel for pixel.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "render/font_cache.h"
#include "render/glyph_atlas.h"
#include "render/render_state.h"
#include "support/image_fixtures.h"
#include "support/render_harness.h"
#include "support/test_support.h"

namespace {

class GlyphCacheTest : public GameFsTest {
 protected:
  void SetUp() override {
    GameFsTest::SetUp();
    ASSERT_TRUE(harness.start({{"renderer.start_headless", "true"}})) << SDL_GetError();
    state = harness.state();
    font = state->fallback_font;
    ASSERT_NE(font, nullptr);
    take_log_messages();
  }
  void TearDown() override {
    harness.stop();
    GameFsTest::TearDown();
  }

  // Draws a label as the frame interpreter does, in frame `frame`, into a
  // fresh black target; answers its pixels.
  std::vector<uint8_t> draw_frame(uint64_t frame, const char* text, float size) {
    state->presented_frames = frame;
    SDL_Texture* target = SDL_CreateTexture(state->renderer, SDL_PIXELFORMAT_ABGR8888,
                                            SDL_TEXTUREACCESS_TARGET, kTargetW, kTargetH);
    SDL_SetRenderTarget(state->renderer, target);
    SDL_SetRenderDrawColor(state->renderer, 0, 0, 0, 255);
    SDL_RenderClear(state->renderer);
    LabelLayout label{};
    label.text = text;
    label.r = label.g = label.b = label.a = 255;
    label.vertical_alignment_enum = 2;
    label.blendmode_enum = 1;
    label.size_px = size;
    draw_label(state, label, 2, 2, false);
    std::vector<uint8_t> pixels(static_cast<size_t>(kTargetW) * kTargetH * 4);
    SDL_RenderReadPixels(state->renderer, nullptr, SDL_PIXELFORMAT_ABGR8888, pixels.data(),
                         kTargetW * 4);
    SDL_SetRenderTarget(state->renderer, nullptr);
    SDL_DestroyTexture(target);
    return pixels;
  }

  void expect_within_budget(const char* what, int frame) {
    EXPECT_LE(glyph_atlas_page_count(font->atlas), kGlyphPageBudget) << what << " frame " << frame;
    EXPECT_LE(glyph_atlas_glyph_count(font->atlas), kGlyphRecordBudget)
        << what << " frame " << frame;
    EXPECT_LE(font->atlas.record_count, kGlyphRecordBudget) << what << " frame " << frame;
  }

  static constexpr int kTargetW = 400;
  static constexpr int kTargetH = 160;
  RenderHarness harness;
  RenderState* state = nullptr;
  Font* font = nullptr;
};

TEST_F(GlyphCacheTest, AnimatedTextStaysWithinTheBudget) {
  struct Case {
    const char* name;
    int frames;
    float (*size)(int frame);
    std::string (*text)(int frame);
  };
  const Case cases[] = {
      {"pulsing size", 1200, [](int t) { return 30.0f + 5.0f * std::sin(t * 0.05f); },
       [](int) { return std::string("Pulsing score 1234"); }},
      // Grows past the page size, where glyphs are cached without pixels.
      {"growing size", 1200, [](int t) { return 8.0f + t * 0.9f; },
       [](int) { return std::string("Grow!"); }},
      {"changing text", 1200, [](int t) { return 12.0f + (t % 97) * 0.37f; },
       [](int t) {
         std::string text = "Tick ";
         for (int i = 0; i < 6; ++i) text.push_back(static_cast<char>(33 + (t * 7 + i * 13) % 94));
         return text;
       }},
  };
  uint64_t frame = 0;
  for (const Case& c : cases) {
    uint64_t evicted_before = font->atlas.evicted_pages + font->atlas.evicted_glyphs;
    for (int t = 1; t <= c.frames; ++t) {
      state->presented_frames = ++frame;
      std::string text = c.text(t);
      LabelLayout label{};
      label.text = text.c_str();
      label.a = 255;
      label.size_px = c.size(t);
      draw_label(state, label, 10, 10, true);
      // Measuring between frames as calcstringbox does.
      text_width(font, text.c_str(), c.size(t));
      expect_within_budget(c.name, t);
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GT(font->atlas.evicted_pages + font->atlas.evicted_glyphs, evicted_before)
        << c.name << ": the test must push the cache past its budget";
  }
}

TEST_F(GlyphCacheTest, EvictedGlyphsAreDrawnAgainPixelForPixel) {
  std::vector<uint8_t> before = draw_frame(1, "Hgj&Wq", 40.0f);
  ASSERT_NE(find_glyph(font, 'H', 40.0f), nullptr);
  // Thousands of other sizes later, the glyphs of frame 1 are gone...
  for (int t = 2; t < 2000; ++t) {
    state->presented_frames = static_cast<uint64_t>(t);
    LabelLayout label{};
    label.text = "ABCDEFGHIJ";
    label.a = 255;
    label.size_px = 20.0f + t * 0.25f;
    draw_label(state, label, 10, 10, true);
  }
  EXPECT_EQ(find_glyph(font, 'H', 40.0f), nullptr);
  EXPECT_GT(font->atlas.evicted_pages, 0u);
  // ...and come back exactly as they were.
  std::vector<uint8_t> after = draw_frame(2000, "Hgj&Wq", 40.0f);
  EXPECT_EQ(after, before);
  int lit = 0;
  for (size_t i = 0; i < after.size(); i += 4) lit += after[i] != 0 ? 1 : 0;
  EXPECT_GT(lit, 200);
}

TEST_F(GlyphCacheTest, GlyphsOfTheCurrentFrameAreNeverEvicted) {
  struct Kept {
    const Glyph* glyph;
    uint64_t key;
    SDL_Texture* page;
    int x, y;
  };
  // One frame asks for more large glyphs than the page budget holds: each
  // stays where it was put until the frame ends.
  glyph_atlas_begin_frame(&font->atlas, 1);
  std::vector<Kept> kept;
  for (char c = 'A'; c <= 'Z'; ++c) {
    const Glyph* g = get_glyph(font, static_cast<uint32_t>(c), 700.0f);
    ASSERT_NE(g->page, nullptr) << c;
    kept.push_back({g, g->key, g->page, g->x, g->y});
  }
  EXPECT_GT(glyph_atlas_page_count(font->atlas), kGlyphPageBudget);
  EXPECT_LE(glyph_atlas_page_count(font->atlas), kGlyphPageLimit);
  EXPECT_EQ(font->atlas.evicted_pages, 0u);
  for (size_t i = 0; i < kept.size(); ++i) {
    const Glyph* g = find_glyph(font, static_cast<uint32_t>('A' + i), 700.0f);
    EXPECT_EQ(g, kept[i].glyph);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->key, kept[i].key);
    EXPECT_EQ(g->page, kept[i].page);
    EXPECT_EQ(g->x, kept[i].x);
    EXPECT_EQ(g->y, kept[i].y);
  }
  // Many more glyph records than the budget, also in one frame.
  for (int i = 0; i < kGlyphRecordBudget + 500; ++i) get_glyph(font, 'i', 6.0f + i * 0.001f);
  EXPECT_GT(glyph_atlas_glyph_count(font->atlas), kGlyphRecordBudget);
  EXPECT_EQ(font->atlas.evicted_glyphs, 0u);
  EXPECT_EQ(find_glyph(font, 'i', 6.0f), get_glyph(font, 'i', 6.0f));

  // The next frame gives the surplus pages back; new demand spread over
  // later frames then recycles records instead of growing.
  glyph_atlas_begin_frame(&font->atlas, 2);
  EXPECT_LE(glyph_atlas_page_count(font->atlas), kGlyphPageBudget);
  int records = font->atlas.record_count;
  uint64_t evicted = font->atlas.evicted_glyphs;
  for (int i = 0; i < 12000; ++i) {
    if (i % 200 == 0) glyph_atlas_begin_frame(&font->atlas, 3 + i / 200);
    get_glyph(font, 'l', 7.0f + i * 0.001f);
  }
  EXPECT_EQ(font->atlas.record_count, records);
  EXPECT_GT(font->atlas.evicted_glyphs, evicted);
  EXPECT_LE(glyph_atlas_page_count(font->atlas), kGlyphPageBudget);

  // A frame that needs more than the hard limit: the extra glyphs advance
  // but are not drawn, with one warning.
  take_log_messages();
  glyph_atlas_begin_frame(&font->atlas, 100);
  int undrawn = 0;
  for (int i = 0; i < kGlyphPageLimit + 4; ++i) {
    const Glyph* g = get_glyph(font, 'M', 900.0f + i);
    EXPECT_GT(g->advance, 0.0f);
    undrawn += g->page == nullptr ? 1 : 0;
  }
  EXPECT_EQ(glyph_atlas_page_count(font->atlas), kGlyphPageLimit);
  EXPECT_GE(undrawn, 4);
  std::vector<std::string> lines = take_log_messages();
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_NE(lines[0].find("more glyphs than the glyph cache holds"), std::string::npos);
  glyph_atlas_begin_frame(&font->atlas, 101);
  EXPECT_LE(glyph_atlas_page_count(font->atlas), kGlyphPageBudget);
}

}  // namespace
