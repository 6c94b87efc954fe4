// Label drawing for the frame interpreter: alignment from the text width,
// then one copy per glyph from the font's atlas pages, drawn 1:1 in output
// pixels (the renderer's logical scaling is switched off meanwhile so glyphs
// rasterised at the output size are not resampled). On the software
// renderer, labels with the default blend draw from glyphs tinted in their
// colour, which it copies several times faster than modulated ones. Render
// thread.
#include "render/font_cache.h"
#include "render/glyph_atlas.h"
#include "render/render_state.h"

namespace {

SDL_BlendMode blend_mode(int blendmode_enum) {
  switch (blendmode_enum) {
    case 0:
      return SDL_BLENDMODE_NONE;
    case 2:
      return SDL_BLENDMODE_ADD;
    case 3:
      return SDL_BLENDMODE_MOD;
    case 4:
      return SDL_BLENDMODE_MUL;
    default:
      return SDL_BLENDMODE_BLEND;
  }
}

uint8_t clamp_colour(int value) {
  if (value < 1) return 0;
  if (value > 255) return 255;
  return static_cast<uint8_t>(value);
}

}  // namespace

float label_pixel_size(const LabelLayout& label) {
  if (label.size_px > 0.0f) return label.size_px;
  return 22.0f + static_cast<float>(truncate_to_int(2.0 * static_cast<double>(label.size_enum)));
}

float label_horizontal_anchor(const LabelLayout& label) {
  if (label.has_anchor_x) return label.anchor_x;
  if (label.alignment_enum == 2) return 1.0f;
  if (label.alignment_enum == 1) return 0.5f;
  return 0.0f;
}

float label_vertical_anchor(const LabelLayout& label) {
  if (label.has_anchor_y) return label.anchor_y;
  if (label.vertical_alignment_enum == 0) return 1.0f;
  if (label.vertical_alignment_enum == 1) return 0.5f;
  return 0.0f;
}

void draw_label(RenderState* state, const LabelLayout& label, float x, float y, bool to_window) {
  if (label.text == nullptr || label.text[0] == '\0') return;
  Font* font = lookup_font(state, label.font_path);
  if (font == nullptr) return;
  SDL_Renderer* renderer = state->renderer;

  float pixel_size = label_pixel_size(label);
  float scale = font_scale(font, pixel_size);
  float pixel_scale = state->pixel_scale;
  // One pass decodes the text and looks up indices and kerning for both the
  // width and the glyphs drawn below.
  const TextRun* runs = nullptr;
  float text_w = 0.0f;
  int run_count = layout_text(font, label.text, pixel_size, &runs, &text_w);

  // Draw in output pixels: the current viewport, scaled, becomes the clip
  // rectangle once logical scaling is off.
  float scale_x = 1.0f;
  float scale_y = 1.0f;
  SDL_RenderGetScale(renderer, &scale_x, &scale_y);
  SDL_Rect viewport;
  SDL_RenderGetViewport(renderer, &viewport);
  SDL_Rect pixel_viewport{
      truncate_to_int(viewport.x * scale_x), truncate_to_int(viewport.y * scale_y),
      truncate_to_int(viewport.w * scale_x), truncate_to_int(viewport.h * scale_y)};
  SDL_RenderSetLogicalSize(renderer, 0, 0);
  SDL_RenderSetClipRect(renderer, &pixel_viewport);

  float output_size = pixel_size * scale_y * pixel_scale;
  float output_scale = font_scale(font, output_size);
  int line_height = truncate_to_int(
      static_cast<float>(font->ascent - font->descent + font->line_gap) * output_scale);
  float pen_x = static_cast<float>(pixel_viewport.x) +
                scale_x * (x - label_horizontal_anchor(label) * text_w * pixel_scale);
  float baseline =
      static_cast<float>(pixel_viewport.y) +
      scale_y * (y + static_cast<float>(truncate_to_int(static_cast<float>(font->ascent) * scale)) *
                         pixel_scale);
  float vertical_offset = static_cast<float>(
      truncate_to_int(-label_vertical_anchor(label) * static_cast<float>(line_height)));

  uint8_t r = clamp_colour(label.r);
  uint8_t g = clamp_colour(label.g);
  uint8_t b = clamp_colour(label.b);
  uint8_t a = clamp_colour(label.a);
  SDL_BlendMode blend = blend_mode(label.blendmode_enum);

  // Glyphs got from here to the present stay cached for the whole frame.
  glyph_atlas_begin_frame(&font->atlas, state->presented_frames + 1);
  // Opaque white needs no modulation: its plain glyphs are already fast.
  uint32_t tint = kUntinted;
  uint32_t rgba = (static_cast<uint32_t>(r) << 24) | (static_cast<uint32_t>(g) << 16) |
                  (static_cast<uint32_t>(b) << 8) | a;
  if (state->software_renderer != 0 && blend == SDL_BLENDMODE_BLEND && rgba != kUntinted &&
      glyph_atlas_take_tint(&font->atlas, rgba)) {
    tint = rgba;
    r = g = b = a = 255;
  }
  SDL_Texture* configured_page = nullptr;
  for (int i = 0; i < run_count; ++i) {
    const Glyph* glyph = get_tinted_glyph(font, runs[i].codepoint, output_size, tint);
    if (glyph == nullptr) continue;
    if (glyph->page != nullptr) {
      if (glyph->page != configured_page) {
        SDL_SetTextureColorMod(glyph->page, r, g, b);
        SDL_SetTextureAlphaMod(glyph->page, a);
        SDL_SetTextureBlendMode(glyph->page, blend);
        configured_page = glyph->page;
      }
      SDL_Rect source{glyph->x, glyph->y, glyph->w, glyph->h};
      SDL_FRect destination{pen_x + static_cast<float>(glyph->x0),
                            baseline + static_cast<float>(glyph->y0) + vertical_offset,
                            static_cast<float>(glyph->w), static_cast<float>(glyph->h)};
      SDL_RenderCopyF(renderer, glyph->page, &source, &destination);
    }
    // Kerning to the next codepoint, at the size the glyphs were drawn.
    pen_x += glyph->advance;
    pen_x += static_cast<float>(runs[i].kerning) * output_scale;
  }

  if (to_window) {
    SDL_RenderSetClipRect(renderer, nullptr);
    SDL_RenderSetLogicalSize(renderer, state->output_width, state->output_height);
  }
}
