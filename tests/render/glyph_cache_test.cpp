// The bounded glyph cache on SDL's dummy driver: animated text (a size that
// pulses, a size that keeps growing, text that changes) never takes the
// cache past its budget; glyphs drawn in the current frame survive any
// amount of demand in that frame; evicted glyphs come back pixel for pixel;
// coloured labels on the software renderer draw from glyphs tinted in their
// colour, as the modulated plain glyphs would draw them, with a bounded
// number of colours per font.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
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

  // Draws `label` in frame `frame` over a blue-grey background into a fresh
  // target; answers its RGBA pixels. With `modulated`, the renderer is taken
  // for one that colours plain glyphs by modulation.
  std::vector<uint8_t> draw_coloured(uint64_t frame, const LabelLayout& label, bool modulated) {
    state->presented_frames = frame;
    int software = state->software_renderer;
    if (modulated) state->software_renderer = 0;
    SDL_Texture* target = SDL_CreateTexture(state->renderer, SDL_PIXELFORMAT_ABGR8888,
                                            SDL_TEXTUREACCESS_TARGET, kTargetW, kTargetH);
    SDL_SetRenderTarget(state->renderer, target);
    SDL_SetRenderDrawColor(state->renderer, 90, 140, 200, 255);
    SDL_RenderClear(state->renderer);
    draw_label(state, label, 4, 4, false);
    std::vector<uint8_t> pixels(static_cast<size_t>(kTargetW) * kTargetH * 4);
    SDL_RenderReadPixels(state->renderer, nullptr, SDL_PIXELFORMAT_ABGR8888, pixels.data(),
                         kTargetW * 4);
    SDL_SetRenderTarget(state->renderer, nullptr);
    SDL_DestroyTexture(target);
    state->software_renderer = software;
    return pixels;
  }

  static LabelLayout coloured_label(const char* text, uint32_t rgba) {
    LabelLayout label{};
    label.text = text;
    label.r = static_cast<int>(rgba >> 24);
    label.g = static_cast<int>((rgba >> 16) & 0xFF);
    label.b = static_cast<int>((rgba >> 8) & 0xFF);
    label.a = static_cast<int>(rgba & 0xFF);
    label.vertical_alignment_enum = 2;
    label.blendmode_enum = 1;
    label.size_px = 30.0f;
    return label;
  }

  // The two renderings agree within two steps per channel (SDL's blitters
  // for modulated and plain copies round the blend differently), and the
  // label drew something.
  static void expect_same_picture(const std::vector<uint8_t>& tinted,
                                  const std::vector<uint8_t>& modulated, const char* what) {
    ASSERT_EQ(tinted.size(), modulated.size());
    int worst = 0;
    int drawn = 0;
    for (size_t i = 0; i < tinted.size(); ++i) {
      worst = std::max(worst, std::abs(static_cast<int>(tinted[i]) - modulated[i]));
    }
    for (size_t i = 0; i < modulated.size(); i += 4) {
      drawn += (modulated[i] != 90 || modulated[i + 1] != 140 || modulated[i + 2] != 200) ? 1 : 0;
    }
    EXPECT_LE(worst, 2) << what;
    EXPECT_GT(drawn, 100) << what;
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

TEST_F(GlyphCacheTest, TintedLabelsDrawLikeModulatedOnes) {
  ASSERT_NE(state->software_renderer, 0) << "the dummy driver gives the software renderer";
  struct Case {
    const char* name;
    uint32_t rgba;
  };
  const Case cases[] = {
      {"black", 0x000000FFu},
      {"red", 0xC8285AFFu},
      {"half-transparent green", 0x1EDC7880u},
      {"faint white", 0xFFFFFF4Du},
      {"almost invisible", 0x0A0A0A01u},
  };
  uint64_t frame = 1;
  for (const Case& c : cases) {
    LabelLayout label = coloured_label("Hgj&Wq 123", c.rgba);
    std::vector<uint8_t> modulated = draw_coloured(frame++, label, true);
    EXPECT_EQ(find_tinted_glyph(font, 'H', 30.0f, c.rgba), nullptr)
        << c.name << ": modulation draws from the plain glyphs";
    std::vector<uint8_t> tinted = draw_coloured(frame++, label, false);
    const Glyph* glyph = find_tinted_glyph(font, 'H', 30.0f, c.rgba);
    ASSERT_NE(glyph, nullptr) << c.name << ": the software renderer draws tinted glyphs";
    EXPECT_EQ(glyph->tint, c.rgba);
    expect_same_picture(tinted, modulated, c.name);
  }
  // Opaque white is what the plain glyphs hold already.
  LabelLayout white = coloured_label("Hgj&Wq 123", 0xFFFFFFFFu);
  draw_coloured(frame, white, false);
  const Glyph* plain = find_glyph(font, 'H', 30.0f);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->tint, kUntinted);
  // Other blend modes keep modulating the plain glyphs.
  LabelLayout added = coloured_label("Q", 0x336699FFu);
  added.blendmode_enum = 2;
  draw_coloured(frame + 1, added, false);
  EXPECT_EQ(find_tinted_glyph(font, 'Q', 30.0f, 0x336699FFu), nullptr);
  EXPECT_NE(find_glyph(font, 'Q', 30.0f), nullptr);
}

TEST_F(GlyphCacheTest, ColoursShareABoundedSetOfTintSlots) {
  // One frame with more colours than slots: the first kGlyphTintSlots get
  // tinted glyphs, the rest are modulated, and all draw the same picture.
  const uint64_t frame = 10;
  std::vector<uint32_t> colours;
  for (int i = 0; i < kGlyphTintSlots + 4; ++i) {
    colours.push_back((static_cast<uint32_t>(16 * (i + 1)) << 24) | 0x004000FFu);
  }
  for (size_t i = 0; i < colours.size(); ++i) {
    LabelLayout label = coloured_label("Hx", colours[i]);
    std::vector<uint8_t> drawn = draw_coloured(frame, label, false);
    bool tinted = find_tinted_glyph(font, 'H', 30.0f, colours[i]) != nullptr;
    EXPECT_EQ(tinted, i < static_cast<size_t>(kGlyphTintSlots)) << "colour " << i;
    expect_same_picture(drawn, draw_coloured(frame, label, true), "colour beyond the slots");
  }

  // Slots stay taken while their colour is drawn and for
  // kGlyphTintIdleFrames frames after; then a new colour takes the idlest.
  const uint32_t fresh = 0x00FF00FFu;
  for (uint64_t f = frame + 1; f < frame + kGlyphTintIdleFrames; ++f) {
    draw_coloured(f, coloured_label("H", colours[0]), false);
  }
  draw_coloured(frame + kGlyphTintIdleFrames - 1, coloured_label("H", fresh), false);
  EXPECT_EQ(find_tinted_glyph(font, 'H', 30.0f, fresh), nullptr) << "no slot is idle yet";
  draw_coloured(frame + kGlyphTintIdleFrames, coloured_label("H", fresh), false);
  EXPECT_NE(find_tinted_glyph(font, 'H', 30.0f, fresh), nullptr) << "an idle slot is taken";
  draw_coloured(frame + kGlyphTintIdleFrames + 1, coloured_label("Z", colours[0]), false);
  EXPECT_NE(find_tinted_glyph(font, 'Z', 30.0f, colours[0]), nullptr)
      << "a colour drawn every frame keeps its slot";

  // A fade (a new alpha every frame) tints a few colours per second and
  // stays within the cache's budget.
  uint64_t f = frame + 100;
  int tinted_alphas = 0;
  for (int alpha = 255; alpha > 0; alpha -= 1, ++f) {
    uint32_t rgba = 0x202020u << 8 | static_cast<uint32_t>(alpha);
    draw_coloured(f, coloured_label("Fading text", rgba), false);
    tinted_alphas += find_tinted_glyph(font, 'F', 30.0f, rgba) != nullptr ? 1 : 0;
    expect_within_budget("fade", alpha);
  }
  EXPECT_GE(tinted_alphas, kGlyphTintSlots);
  EXPECT_LE(tinted_alphas, kGlyphTintSlots * (1 + 255 / static_cast<int>(kGlyphTintIdleFrames)));
}
