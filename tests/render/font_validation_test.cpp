// Hostile fonts: a table of hand-made broken fonts (each refused with its
// reason and one log line, labels falling back to the default font), broken
// glyph outlines (refused one by one, the rest of the font still drawn),
// malformed kerning tables (dropped), and a bounded fuzz run over mutated
// copies of real Debian fonts that measures and draws text from each. Run
// it under the sanitizer build too: a crash or an out-of-bounds read here is
// the fault these checks exist for.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "render/font_cache.h"
#include "render/font_validation.h"
#include "render/glyph_atlas.h"
#include "render/render_state.h"
#include "support/render_harness.h"
#include "support/test_support.h"

namespace {

void put16(std::string* out, size_t at, uint32_t value) {
  (*out)[at] = static_cast<char>((value >> 8) & 0xFF);
  (*out)[at + 1] = static_cast<char>(value & 0xFF);
}
void put32(std::string* out, size_t at, uint32_t value) {
  put16(out, at, value >> 16);
  put16(out, at + 2, value & 0xFFFF);
}
void add16(std::string* out, uint32_t value) {
  out->push_back(static_cast<char>((value >> 8) & 0xFF));
  out->push_back(static_cast<char>(value & 0xFF));
}
void add32(std::string* out, uint32_t value) {
  add16(out, value >> 16);
  add16(out, value & 0xFFFF);
}
uint32_t get16(const std::string& in, size_t at) {
  return (static_cast<uint8_t>(in[at]) << 8) | static_cast<uint8_t>(in[at + 1]);
}

// Glyph outlines in glyf format.
struct Point {
  int x, y;
  bool on_curve = true;
};

// A simple glyph: contours of points (2-byte coordinates), its box as
// given or, when `box` is empty, the points' own.
std::string simple_glyph(const std::vector<std::vector<Point>>& contours,
                         std::vector<int> box = {}) {
  int x_min = 32767, y_min = 32767, x_max = -32768, y_max = -32768;
  for (const auto& contour : contours) {
    for (const Point& p : contour) {
      x_min = std::min(x_min, p.x);
      y_min = std::min(y_min, p.y);
      x_max = std::max(x_max, p.x);
      y_max = std::max(y_max, p.y);
    }
  }
  if (box.empty()) box = {x_min, y_min, x_max, y_max};
  std::string g;
  add16(&g, static_cast<uint32_t>(contours.size()));
  for (int v : box) add16(&g, static_cast<uint16_t>(v));
  int end = -1;
  for (const auto& contour : contours) {
    end += static_cast<int>(contour.size());
    add16(&g, static_cast<uint32_t>(end));
  }
  add16(&g, 0);  // no instructions
  for (const auto& contour : contours) {
    for (const Point& p : contour) g.push_back(p.on_curve ? 1 : 0);
  }
  for (int axis = 0; axis < 2; ++axis) {
    int previous = 0;
    for (const auto& contour : contours) {
      for (const Point& p : contour) {
        int v = axis == 0 ? p.x : p.y;
        add16(&g, static_cast<uint16_t>(v - previous));
        previous = v;
      }
    }
  }
  return g;
}

std::string square(int x0, int y0, int x1, int y1) {
  return simple_glyph({{{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}}});
}

// A composite glyph: components (glyph, flags) placed at offset 0, 0 with
// byte arguments.
std::string composite_glyph(const std::vector<std::pair<int, int>>& components) {
  std::string g;
  add16(&g, 0xFFFF);  // -1 contours
  for (int v : {0, 0, 500, 700}) add16(&g, static_cast<uint32_t>(v));
  for (size_t i = 0; i < components.size(); ++i) {
    int flags = components[i].second;
    if (i + 1 < components.size()) flags |= 1 << 5;  // more components
    add16(&g, static_cast<uint32_t>(flags));
    add16(&g, static_cast<uint32_t>(components[i].first));
    g.push_back(0);
    g.push_back(0);
  }
  return g;
}
constexpr int kXyOffsets = 2;  // ARGS_ARE_XY_VALUES

// A minimal TrueType font: glyph 0 empty, glyph i + 1 drawn for 'A' + i,
// advance 600 of 1000 units, ascent 800, descent -200. Tables are kept by
// tag so a case can break one before assembling.
struct TinyFont {
  explicit TinyFont(std::vector<std::string> glyph_outlines) {
    glyphs.push_back("");
    for (auto& g : glyph_outlines) glyphs.push_back(g);
    uint32_t count = static_cast<uint32_t>(glyphs.size());

    std::string& head = tables["head"];
    head.assign(54, '\0');
    put32(&head, 0, 0x00010000);
    put32(&head, 12, 0x5F0F3CF5);
    put16(&head, 18, 1000);
    put16(&head, 50, 1);  // long loca offsets

    std::string& hhea = tables["hhea"];
    hhea.assign(36, '\0');
    put32(&hhea, 0, 0x00010000);
    put16(&hhea, 4, 800);
    put16(&hhea, 6, static_cast<uint16_t>(-200));
    put16(&hhea, 34, count);

    std::string& maxp = tables["maxp"];
    add32(&maxp, 0x00005000);
    add16(&maxp, count);

    std::string& hmtx = tables["hmtx"];
    for (uint32_t i = 0; i < count; ++i) {
      add16(&hmtx, 600);
      add16(&hmtx, 0);
    }

    // cmap: one Windows Unicode BMP subtable of format 4, two segments:
    // 'A'.. mapped by delta to glyph 1.., and the closing 0xFFFF.
    std::string& cmap = tables["cmap"];
    add16(&cmap, 0);
    add16(&cmap, 1);
    add16(&cmap, 3);
    add16(&cmap, 1);
    add32(&cmap, 12);
    size_t sub = cmap.size();
    add16(&cmap, 4);
    add16(&cmap, 0);  // length, set below
    add16(&cmap, 0);
    add16(&cmap, 4);  // segCountX2
    add16(&cmap, 4);  // searchRange
    add16(&cmap, 1);  // entrySelector
    add16(&cmap, 0);  // rangeShift
    add16(&cmap, 'A' + count - 2);
    add16(&cmap, 0xFFFF);
    add16(&cmap, 0);
    add16(&cmap, 'A');
    add16(&cmap, 0xFFFF);
    add16(&cmap, static_cast<uint16_t>(1 - 'A'));
    add16(&cmap, 1);
    add16(&cmap, 0);
    add16(&cmap, 0);
    put16(&cmap, sub + 2, static_cast<uint32_t>(cmap.size() - sub));
  }

  // Builds loca and glyf from `glyphs` (unless a case replaced them) and
  // the file.
  std::string assemble() {
    if (!laid_out) {
      laid_out = true;
      std::string& glyf = tables["glyf"];
      std::string& loca = tables["loca"];
      for (const std::string& g : glyphs) {
        add32(&loca, static_cast<uint32_t>(glyf.size()));
        glyf += g;
        while (glyf.size() % 4 != 0) glyf.push_back('\0');
      }
      add32(&loca, static_cast<uint32_t>(glyf.size()));
    }
    std::string file;
    add32(&file, 0x00010000);
    add16(&file, static_cast<uint32_t>(tables.size()));
    add16(&file, 0);
    add16(&file, 0);
    add16(&file, 0);
    size_t offset = 12 + 16 * tables.size();
    std::string body;
    for (const auto& [tag, bytes] : tables) {
      file += tag;
      add32(&file, 0);
      add32(&file, static_cast<uint32_t>(offset + body.size()));
      add32(&file, static_cast<uint32_t>(bytes.size()));
      body += bytes;
      while (body.size() % 4 != 0) body.push_back('\0');
    }
    return file + body;
  }

  std::vector<std::string> glyphs;
  std::map<std::string, std::string> tables;
  bool laid_out = false;  // glyf and loca built
};

// The directory offset of a table in an assembled font (0 when absent).
size_t directory_record(const std::string& font, const char* tag) {
  for (size_t i = 0; i < get16(font, 4); ++i) {
    if (font.compare(12 + i * 16, 4, tag) == 0) return 12 + i * 16;
  }
  return 0;
}

class FontValidationTest : public GameFsTest {
 protected:
  void SetUp() override {
    GameFsTest::SetUp();
    ASSERT_TRUE(harness.start({{"renderer.start_headless", "true"}})) << SDL_GetError();
    state = harness.state();
    take_log_messages();
  }
  void TearDown() override {
    harness.stop();
    GameFsTest::TearDown();
  }
  // Draws `text` in `font_path` at a few sizes into a small target.
  void draw_text(const char* font_path, const char* text) {
    SDL_Texture* target = SDL_CreateTexture(state->renderer, SDL_PIXELFORMAT_ABGR8888,
                                            SDL_TEXTUREACCESS_TARGET, 320, 160);
    SDL_SetRenderTarget(state->renderer, target);
    for (float size : {9.0f, 22.0f, 61.5f}) {
      LabelLayout label{};
      label.text = text;
      label.font_path = font_path;
      label.r = label.g = label.b = label.a = 255;
      label.vertical_alignment_enum = 2;
      label.blendmode_enum = 1;
      label.size_px = size;
      draw_label(state, label, 4, 4, false);
    }
    SDL_SetRenderTarget(state->renderer, nullptr);
    SDL_DestroyTexture(target);
  }
  RenderHarness harness;
  RenderState* state = nullptr;
};

TEST_F(FontValidationTest, TheTinyFixtureFontLoadsAndDraws) {
  TinyFont tiny({square(50, 0, 550, 700), square(100, 100, 500, 500)});
  game_dir_.write("fonts/tiny.ttf", tiny.assemble());
  const char* reason = nullptr;
  Font* font = load_font(state->renderer, "fonts/tiny.ttf", &reason);
  ASSERT_NE(font, nullptr) << SDL_GetError() << " " << (reason ? reason : "");
  const Glyph* a = get_glyph(font, 'A', 40.0f);
  EXPECT_NE(a->page, nullptr);
  EXPECT_FLOAT_EQ(a->advance, 24.0f);
  EXPECT_EQ(a->w, 20);
  EXPECT_EQ(a->h, 28);
  EXPECT_FLOAT_EQ(text_width(font, "AB", 40.0f), 48.0f);
  free_font(font);
}

TEST_F(FontValidationTest, BrokenFontsAreRefusedWithTheirReasonAndLoggedOnce) {
  struct Case {
    const char* name;
    std::function<std::string()> build;
    const char* reason;
  };
  auto tiny = [] { return TinyFont({square(50, 0, 550, 700), square(100, 100, 500, 500)}); };
  const Case cases[] = {
      {"loca beyond glyf",
       [&] {
         TinyFont f = tiny();
         std::string file = f.assemble();
         // The last loca offset (glyph 2's end) far past glyf's end.
         size_t loca = get16(file, directory_record(file, "loca") + 8) << 16 |
                       get16(file, directory_record(file, "loca") + 10);
         put32(&file, loca + 12, 0x00100000);
         return file;
       },
       "loca offsets point outside glyf"},
      {"loca out of order",
       [&] {
         TinyFont f = tiny();
         f.assemble();
         put32(&f.tables["loca"], 4, 50);
         return f.assemble();
       },
       "loca offsets out of order"},
      {"loca shorter than the glyph count",
       [&] {
         TinyFont f = tiny();
         f.assemble();
         f.tables["loca"].resize(8);
         return f.assemble();
       },
       "loca shorter than the glyph count"},
      {"hmtx truncated",
       [&] {
         TinyFont f = tiny();
         f.tables["hmtx"].resize(6);
         return f.assemble();
       },
       "hmtx shorter than the glyph count"},
      {"no horizontal metrics",
       [&] {
         TinyFont f = tiny();
         put16(&f.tables["hhea"], 34, 0);
         return f.assemble();
       },
       "hhea has no horizontal metrics"},
      {"maxp missing",
       [&] {
         TinyFont f = tiny();
         f.tables.erase("maxp");
         return f.assemble();
       },
       "maxp table missing or truncated"},
      {"head truncated",
       [&] {
         TinyFont f = tiny();
         f.tables["head"].resize(40);
         return f.assemble();
       },
       "head table missing or truncated"},
      {"table beyond the end of the file",
       [&] {
         std::string file = tiny().assemble();
         put32(&file, directory_record(file, "hmtx") + 12, 0x01000000);
         return file;
       },
       "table outside the file"},
      {"not a font signature",
       [&] {
         std::string file = tiny().assemble();
         file.replace(0, 4, "WOFF");
         return file;
       },
       "not a TrueType or OpenType font"},
      {"directory truncated",
       [&] { return tiny().assemble().substr(0, 40); },
       "table directory truncated"},
      {"cmap search parameters",
       [&] {
         TinyFont f = tiny();
         put16(&f.tables["cmap"], 12 + 8, 0x4000);  // searchRange
         return f.assemble();
       },
       "cmap format 4 search parameters inconsistent"},
      {"cmap glyph array outside cmap",
       [&] {
         TinyFont f = tiny();
         std::string& cmap = f.tables["cmap"];
         put16(&cmap, cmap.size() - 4, 0x7000);  // idRangeOffset of 'A'..
         return f.assemble();
       },
       "cmap format 4 glyph array outside cmap"},
      {"cmap subtable outside cmap",
       [&] {
         TinyFont f = tiny();
         put32(&f.tables["cmap"], 8, 0x00F00000);
         return f.assemble();
       },
       "cmap subtable outside cmap"},
      {"cmap format 2",
       [&] {
         TinyFont f = tiny();
         put16(&f.tables["cmap"], 12, 2);
         return f.assemble();
       },
       "cmap subtable format not supported"},
      {"cmap encoding records truncated",
       [&] {
         TinyFont f = tiny();
         put16(&f.tables["cmap"], 2, 4000);
         return f.assemble();
       },
       "cmap encoding records truncated"},
      {"CFF outlines",
       [&] {
         TinyFont f = tiny();
         f.assemble();
         f.tables["CFF "] = f.tables["glyf"];
         f.tables.erase("glyf");
         f.tables.erase("loca");
         return f.assemble();
       },
       "CFF outlines are not supported (use TrueType outlines)"},
      {"no ascent",
       [&] {
         TinyFont f = tiny();
         put16(&f.tables["hhea"], 4, static_cast<uint16_t>(-200));
         return f.assemble();
       },
       "hhea ascent not above descent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = std::string("fonts/") + c.name + ".ttf";
    game_dir_.write(path, c.build());
    const char* reason = nullptr;
    SDL_ClearError();
    EXPECT_EQ(load_font(state->renderer, path.c_str(), &reason), nullptr);
    EXPECT_EQ(std::string(SDL_GetError()), "Font '" + path + "' is bogus or corrupt");
    EXPECT_STREQ(reason, c.reason);

    // Through the cache: the default font answers, and the refusal is
    // logged once with its reason however often the font is used.
    take_log_messages();
    EXPECT_EQ(lookup_font(state, path.c_str()), state->fallback_font);
    draw_text(path.c_str(), "ABBA");
    EXPECT_EQ(lookup_font(state, path.c_str()), state->fallback_font);
    std::vector<std::string> lines = take_log_messages();
    std::string expected = "Render|Font '" + path + "' is bogus or corrupt (" + c.reason +
                           "); labels use the default font";
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], expected);
  }
}

TEST_F(FontValidationTest, BrokenGlyphsAreRefusedOneByOneAndTheRestIsDrawn) {
  std::vector<std::vector<Point>> many_contours;
  for (int i = 0; i < kMaxGlyphContours + 1; ++i) {
    many_contours.push_back({{i % 500, 0}, {i % 500, 10}, {i % 500 + 5, 10}});
  }
  std::vector<Point> many_points;
  for (int i = 0; i < kMaxGlyphPoints + 1; ++i) many_points.push_back({i % 400, (i * 7) % 600});
  std::string out_of_order =
      simple_glyph({{{0, 0}, {0, 9}, {9, 9}}, {{20, 20}, {20, 29}, {29, 29}}});
  put16(&out_of_order, 12, 1);  // the second contour ends before the first
  using Glyphs = std::vector<std::string>;
  struct Case {
    const char* name;
    Glyphs more;  // glyph 2 ('B') onward; glyph 1 ('A') is a good square
    const char* reason;
  };
  const Case cases[] = {
      {"too many contours", {simple_glyph(many_contours)}, "too many contours"},
      {"too many points", {simple_glyph({many_points})}, "too many points"},
      {"points far outside the box",
       {simple_glyph({{{0, 0}, {0, 30000}, {30000, 30000}, {30000, -30000}}}, {0, 0, 500, 700})},
       "points far outside the glyph box"},
      {"contour ends out of order", {out_of_order}, "contour ends out of order"},
      {"header truncated", {std::string("\0\1\0\0\0\0\0\0", 8)}, "glyph header truncated"},
      {"coordinates truncated", {square(0, 0, 100, 100).substr(0, 18)}, "coordinates truncated"},
      {"last contour one off-curve point",
       {simple_glyph({{{0, 0}, {0, 500}, {500, 500}}, {{250, 250, false}}})},
       "last contour is a single off-curve point"},
      {"component refers to itself", {composite_glyph({{2, kXyOffsets}})},
       "components nested too deep"},
      {"components refer to each other",
       {composite_glyph({{3, kXyOffsets}}), composite_glyph({{2, kXyOffsets}})},
       "components nested too deep"},
      {"component loop beside a good component",
       {composite_glyph({{1, kXyOffsets}, {2, kXyOffsets}})}, "components nested too deep"},
      {"component placed by point numbers", {composite_glyph({{1, 0}})},
       "component placed by point numbers"},
      {"too many components",
       {composite_glyph(
           std::vector<std::pair<int, int>>(kMaxGlyphComponents + 1, {1, kXyOffsets}))},
       "too many components"},
      {"component out of range", {composite_glyph({{4000, kXyOffsets}})}, "glyph out of range"},
  };
  Glyphs everything = {square(50, 0, 550, 700)};
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // Each case in a font of its own, so each refusal is its font's first
    // and is logged.
    Glyphs glyphs = {square(50, 0, 550, 700)};
    glyphs.insert(glyphs.end(), c.more.begin(), c.more.end());
    everything.push_back(c.more[0]);
    std::string path = "fonts/glyph " + std::to_string(i) + ".ttf";
    game_dir_.write(path, TinyFont(glyphs).assemble());
    take_log_messages();
    Font* font = lookup_font(state, path.c_str());
    ASSERT_NE(font, state->fallback_font) << SDL_GetError();
    const char* why = nullptr;
    EXPECT_FALSE(validate_glyph_outline(font->info, 2, &why));
    EXPECT_STREQ(why, c.reason);

    // The broken glyph advances but draws nothing; the good one draws.
    const Glyph* broken = get_glyph(font, 'B', 40.0f);
    EXPECT_EQ(broken->page, nullptr);
    EXPECT_FLOAT_EQ(broken->advance, 24.0f);
    EXPECT_NE(get_glyph(font, 'A', 40.0f)->page, nullptr);
    draw_text(path.c_str(), "ABAB");
    get_glyph(font, 'B', 13.0f);
    std::vector<std::string> lines = take_log_messages();
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "Render|Font '" + path + "': glyph 2 refused (" + c.reason +
                            "); such glyphs are not drawn");
  }

  // All of them in one font: measuring and drawing the whole alphabet is
  // harmless, and every letter still advances.
  game_dir_.write("fonts/broken glyphs.ttf", TinyFont(everything).assemble());
  draw_text("fonts/broken glyphs.ttf", "ABCDEFGHIJKLMN");
  Font* all = lookup_font(state, "fonts/broken glyphs.ttf");
  ASSERT_NE(all, state->fallback_font);
  EXPECT_FLOAT_EQ(text_width(all, "ABCDEFGHIJKLMN", 40.0f), 14 * 24.0f);
}

TEST_F(FontValidationTest, MalformedKerningIsDroppedAndTheFontStillLoads) {
  struct Case {
    const char* name;
    const char* table;
    std::function<std::string()> bytes;
    const char* warning;
  };
  const Case cases[] = {
      {"kern pairs beyond the table", "kern",
       [] {
         std::string kern;
         add16(&kern, 0);
         add16(&kern, 1);     // one subtable
         add16(&kern, 0);     // version
         add16(&kern, 1000);  // length
         add16(&kern, 1);     // horizontal, format 0
         add16(&kern, 500);   // nPairs
         kern.append(6, '\0');
         return kern;
       },
       "kern table malformed"},
      {"GPOS lookup list beyond the table", "GPOS",
       [] {
         std::string gpos;
         add16(&gpos, 1);
         add16(&gpos, 0);
         add16(&gpos, 0);
         add16(&gpos, 0);
         add16(&gpos, 0x4000);  // lookup list offset
         return gpos;
       },
       "GPOS table malformed"},
      {"GPOS pair set beyond the table", "GPOS",
       [] {
         std::string gpos;
         add16(&gpos, 1);
         add16(&gpos, 0);
         add16(&gpos, 0);
         add16(&gpos, 0);
         add16(&gpos, 10);  // lookup list
         add16(&gpos, 1);   // one lookup
         add16(&gpos, 4);   // at 14
         add16(&gpos, 2);   // pair adjustment
         add16(&gpos, 0);
         add16(&gpos, 1);   // one subtable
         add16(&gpos, 8);   // at 22
         add16(&gpos, 1);   // format 1
         add16(&gpos, 12);  // coverage at 34
         add16(&gpos, 4);   // x advance
         add16(&gpos, 0);
         add16(&gpos, 1);       // one pair set
         add16(&gpos, 0x7000);  // far away
         add16(&gpos, 1);       // coverage format 1
         add16(&gpos, 1);
         add16(&gpos, 1);  // glyph 1
         return gpos;
       },
       "GPOS table malformed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TinyFont tiny({square(50, 0, 550, 700), square(100, 100, 500, 500)});
    tiny.tables[c.table] = c.bytes();
    std::string path = std::string("fonts/") + c.name + ".ttf";
    game_dir_.write(path, tiny.assemble());
    take_log_messages();
    Font* font = lookup_font(state, path.c_str());
    ASSERT_NE(font, state->fallback_font) << SDL_GetError();
    EXPECT_EQ(font->info.kern, 0);
    EXPECT_EQ(font->info.gpos, 0);
    EXPECT_EQ(font_kerning(font, 'A', 'B'), 0);
    EXPECT_FLOAT_EQ(text_width(font, "ABAB", 40.0f), 96.0f);
    std::vector<std::string> lines = take_log_messages();
    EXPECT_TRUE(log_contains(lines, "Render|Font '" + path + "': " + c.warning +
                                        "; drawn without kerning"))
        << ::testing::PrintToString(lines);
  }
}

// Real fonts as Debian ships them pass every check, glyph by glyph.
TEST_F(FontValidationTest, RealFontsPassEveryCheck) {
  const char* fonts[] = {
      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
      "/usr/share/fonts/truetype/freefont/FreeSerif.ttf",
      "/usr/share/fonts/truetype/freefont/FreeMonoBold.ttf",
      "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
      "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf",
      "/usr/share/fonts/truetype/noto/NotoSerifDevanagari-Regular.ttf",
  };
  for (const char* file : fonts) {
    SCOPED_TRACE(file);
    std::string bytes = read_os_file(file);
    ASSERT_FALSE(bytes.empty()) << "scripts/install-deps.sh installs the fonts";
    game_dir_.write("fonts/real.ttf", bytes);
    const char* reason = nullptr;
    Font* font = load_font(state->renderer, "fonts/real.ttf", &reason);
    ASSERT_NE(font, nullptr) << (reason != nullptr ? reason : "");
    int refused = 0;
    for (int g = 0; g < font->info.numGlyphs; ++g) {
      const char* why = nullptr;
      if (!validate_glyph_outline(font->info, g, &why)) {
        ++refused;
        ADD_FAILURE() << "glyph " << g << ": " << why;
        if (refused > 5) break;
      }
    }
    free_font(font);
  }
  EXPECT_TRUE(take_log_messages().empty());
}

// Mutated copies of real fonts (a fixed seed, so every run tests the same
// files): each is loaded, measured and drawn. Passing means no crash, no
// assertion and (under the sanitizer build) no out-of-bounds access.
TEST_F(FontValidationTest, MutatedRealFontsNeverCrashMeasuringOrDrawing) {
  const char* fonts[] = {
      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
      "/usr/share/fonts/truetype/freefont/FreeSans.ttf",
      "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
  };
  const char* text = "Hello, World! AV To \xC3\xA9\xE2\x82\xAC\xE2\x96\x88 0123 fi";
  std::mt19937 random(20261214);
  int loaded = 0;
  int refused = 0;
  int mutants = 0;
  for (const char* file : fonts) {
    std::string original = read_os_file(file);
    ASSERT_FALSE(original.empty()) << file;
    for (int round = 0; round < 30; ++round) {
      std::string mutant = original;
      if (round % 10 == 9) {
        mutant.resize(random() % mutant.size());  // truncated
      } else {
        // 300 random bytes, as in the reports of crashing copies, anywhere
        // in the file, or only in the glyph outlines (so the font loads and
        // its broken glyphs are drawn), or only in the first 64 KB (the
        // directory and the small tables).
        size_t begin = 0;
        size_t span = mutant.size();
        if (round % 3 == 1) {
          size_t glyf = directory_record(original, "glyf");
          begin = get16(original, glyf + 8) << 16 | get16(original, glyf + 10);
          span = get16(original, glyf + 12) << 16 | get16(original, glyf + 14);
        } else if (round % 3 == 2) {
          span = std::min<size_t>(mutant.size(), 65536);
        }
        for (int i = 0; i < 300; ++i) {
          mutant[begin + random() % span] = static_cast<char>(random());
        }
      }
      std::string path = "fonts/mutant " + std::to_string(mutants++) + ".ttf";
      game_dir_.write(path, mutant);
      Font* font = lookup_font(state, path.c_str());
      if (font == state->fallback_font) {
        ++refused;
        continue;
      }
      ++loaded;
      float width = 0.0f;
      float height = 0.0f;
      measure_string_box(font, text, 3.0f, &width, &height);
      text_width(font, text, 17.0f);
      for (uint32_t codepoint = 0x20; codepoint < 0x250; codepoint += 3) {
        get_glyph(font, codepoint, 23.0f);
      }
      draw_text(path.c_str(), text);
    }
  }
  RecordProperty("loaded", loaded);
  RecordProperty("refused", refused);
  EXPECT_GE(loaded, 20) << "the drawing paths ran on mutated fonts";
  EXPECT_GT(refused, 0) << "some mutants were refused";
}

}  // namespace
