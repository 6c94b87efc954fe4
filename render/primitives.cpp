// The primitive renderer: solids, borders, lines, sprites, labels and
// triangles of the pass being drawn, with the canvas mapping (bottom-left origin, grid
// origin, pixel scale, letterbox offsets) and the sprite source-rectangle
// rules. Main thread.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log.h"
#include "render/frame_interpreter.h"
#include "render/label_primitive.h"
#include "render/render_state.h"
#include "render/texture_cache.h"

namespace {

// The software renderer scales a rotated or flipped copy into a temporary
// surface of the destination's size before rotating it; a destination this
// large would need gigabytes for something no output can show.
constexpr float kMaxTransformedCopySide = 16384.0f;

// Coordinates the renderer is handed stay within +-kCoordinateLimit: SDL
// turns them into ints (times its own scale) and its software renderer
// overflows, and can crash, far beyond that. No output is anywhere near
// this size, so everything cut off here is invisible anyway.
constexpr float kCoordinateLimit = 1048576.0f;

// True only when all four fields are finite; NaN or infinity from script values would otherwise
// reach the renderer's int conversions.
bool finite_rect(const SDL_FRect& rect) {
  return std::isfinite(rect.x) && std::isfinite(rect.y) && std::isfinite(rect.w) &&
         std::isfinite(rect.h);
}

// Tests the far edges as x + w and y + h, so a rectangle that starts inside but reaches past a
// limit fails.
bool within_limits(const SDL_FRect& rect) {
  return finite_rect(rect) && rect.x >= -kCoordinateLimit && rect.y >= -kCoordinateLimit &&
         rect.x + rect.w <= kCoordinateLimit && rect.y + rect.h <= kCoordinateLimit;
}

// Cuts a rectangle to the coordinate limits; false when nothing is left.
bool clamp_to_limits(SDL_FRect* rect) {
  if (!finite_rect(*rect)) return false;
  // Example: x -2000000 and w 3000000 give left -1048576 and right 1000000, so the width becomes
  // 2048576.
  float left = std::max(rect->x, -kCoordinateLimit);
  float top = std::max(rect->y, -kCoordinateLimit);
  float right = std::min(rect->x + rect->w, kCoordinateLimit);
  float bottom = std::min(rect->y + rect->h, kCoordinateLimit);
  // Also rejects a rectangle lying wholly beyond one limit, where the cut edges meet or cross.
  if (!(right > left && bottom > top)) return false;
  *rect = SDL_FRect{left, top, right - left, bottom - top};
  return true;
}

// Clips the segment to the square of the coordinate limits (Liang-Barsky);
// false when it lies outside.
bool clip_line_to_limits(SDL_FPoint* from, SDL_FPoint* to) {
  if (!std::isfinite(from->x) || !std::isfinite(from->y) || !std::isfinite(to->x) ||
      !std::isfinite(to->y)) {
    return false;
  }
  double x0 = from->x;
  double y0 = from->y;
  double dx = static_cast<double>(to->x) - x0;
  double dy = static_cast<double>(to->y) - y0;
  double enter = 0.0;
  double leave = 1.0;
  const double limit = kCoordinateLimit;
  // For the left, right, top and bottom edges in turn, p is the segment's rate toward outside and
  // q the start's distance inside that edge; t = q / p is where the line crosses it.
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x0 + limit, limit - x0, y0 + limit, limit - y0};
  for (int i = 0; i < 4; i++) {
    // Parallel to this edge: wholly outside if the start is beyond it, otherwise this edge never
    // cuts the segment.
    if (p[i] == 0.0) {
      if (q[i] < 0.0) return false;
      continue;
    }
    double t = q[i] / p[i];
    // p < 0 means the segment crosses this edge going inward, so t can only raise the entry
    // parameter; p > 0 can only lower the exit.
    if (p[i] < 0.0) {
      enter = std::max(enter, t);
    } else {
      leave = std::min(leave, t);
    }
  }
  // Entry after exit means the segment misses the square. With from (-2000000, 0) and to (0, 0),
  // dx is 2000000, the left edge gives entry t = -951424 / -2000000 = 0.475712, exit stays 1, and
  // from becomes (-1048576, 0).
  if (enter > leave) return false;
  *to = SDL_FPoint{static_cast<float>(x0 + leave * dx), static_cast<float>(y0 + leave * dy)};
  *from = SDL_FPoint{static_cast<float>(x0 + enter * dx), static_cast<float>(y0 + enter * dy)};
  return true;
}

// Colours are saturated, not wrapped. The blend mode is set together with the colour because both
// stay as renderer state across draw calls.
void set_draw_colour(SDL_Renderer* renderer, int32_t r, int32_t g, int32_t b, int32_t a,
                     int32_t blendmode_enum) {
  SDL_SetRenderDrawColor(renderer, clamp_colour(r), clamp_colour(g), clamp_colour(b),
                         clamp_colour(a));
  SDL_SetRenderDrawBlendMode(renderer, blend_mode_from_enum(blendmode_enum));
}

// These tile_* values mean the record uses source_*; a change to any tile field switches
// sprite_source_rect to top-edge tile coordinates.
bool tile_fields_at_defaults(const SpriteRecord& sprite) {
  return sprite.tile_x == 0.0f && sprite.tile_y == 0.0f && sprite.tile_w == -1.0f &&
         sprite.tile_h == -1.0f;
}

// Warns at most once per texture entry. The flag is checked again under the cache lock, because
// the caller reads it without the lock.
void warn_boundaries(TextureCache* cache, TextureEntry* entry, const char* path, int width,
                     int height, const SpriteSource& source) {
  TextureCacheLock lock(cache);
  if (entry->boundaries_warned) return;
  entry->boundaries_warned = 1;
  log_warn("Render",
           "* WARNING: You are rendering passed the boundaries of the =%s=.\n"
           "This will cause stretching of the sprite.\n"
           "=%s='s ~w~ and ~h~ are: ~w: %d, h: %d~.\n"
           "The ~rect~ you requested was: ~x: %f, y: %f, w: %f, h: %f]~.",
           path, path, width, height, static_cast<double>(source.x),
           static_cast<double>(source.top), static_cast<double>(source.w),
           static_cast<double>(source.h));
}

}  // namespace

// --- Mapping and conversions ---------------------------------------------------

SDL_FPoint map_point(const CanvasMapping& mapping, float x, float y) {
  // x is shifted by x_offset and scaled. y is flipped against flip_height so a larger y goes up
  // the screen. Both then get the letterbox offsets. Example: flip_height 720, scale 2, zero
  // offsets and y 20 give screen y 1400.
  return SDL_FPoint{(x + mapping.x_offset) * mapping.pixel_scale + mapping.offset_x,
                    (mapping.flip_height - y) * mapping.pixel_scale + mapping.offset_y};
}

SDL_FRect map_rectangle(const CanvasMapping& mapping, float x, float y, float w, float h) {
  // Before the grid transform is set the rectangle is empty, which each rectangle caller treats as
  // nothing to draw.
  if (!mapping.transform_set) return SDL_FRect{0, 0, 0, 0};
  // A negative width extends left from x instead of flipping: x 10 with w -4 gives left edge 6 and
  // width 4.
  float left = w < 0 ? x + w : x;
  // With positive h, y is the bottom edge, so the screen top is flip_height - y - h; with negative
  // h, y is already the top edge.
  float top = h > 0 ? mapping.flip_height - y - h : mapping.flip_height - y;
  return SDL_FRect{(left + mapping.x_offset) * mapping.pixel_scale + mapping.offset_x,
                   top * mapping.pixel_scale + mapping.offset_y, std::fabs(w) * mapping.pixel_scale,
                   std::fabs(h) * mapping.pixel_scale};
}

// Saturates to 0..255: 300 gives 255 and -5 gives 0.
uint8_t clamp_colour(int32_t value) {
  if (value < 1) return 0;
  if (value > 255) return 255;
  return static_cast<uint8_t>(value);
}

// Any value not listed falls back to alpha blending.
SDL_BlendMode blend_mode_from_enum(int32_t blendmode_enum) {
  switch (blendmode_enum) {
    case kBlendNone:
      return SDL_BLENDMODE_NONE;
    case kBlendAdditive:
      return SDL_BLENDMODE_ADD;
    case kBlendModulate:
      return SDL_BLENDMODE_MOD;
    case kBlendMultiply:
      return SDL_BLENDMODE_MUL;
    default:
      return SDL_BLENDMODE_BLEND;
  }
}

// Infinity lands in the clamps and NaN gives 0, because a float-to-int cast out of range is
// undefined.
int truncate_to_int(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483520.0f) return INT32_MAX;  // largest float below 2^31
  if (value <= -2147483648.0f) return INT32_MIN;
  return static_cast<int>(value);
}

// Render targets always use pixel_scale. Other textures use the enum as a percentage, and any
// unlisted value, 0 included, falls back to pixel_scale. Example: enum 150 gives 1.5, so a source
// width of 10 covers 15 texture pixels.
float sprite_texture_factor(int texture_kind, int32_t texture_scale_enum, float pixel_scale) {
  if (texture_kind == TEXTURE_KIND_RENDER_TARGET) return pixel_scale;
  switch (texture_scale_enum) {
    case 100:
      return 1.0f;
    case 125:
      return 1.25f;
    case 150:
      return 1.5f;
    case 200:
      return 2.0f;
    case 250:
      return 2.5f;
    case 300:
      return 3.0f;
    case 400:
      return 4.0f;
    default:
      return pixel_scale;
  }
}

// Converts script source coordinates to texture pixels at factor. A width or height of -1 stands
// for the full texture extent.
SpriteSource sprite_source_rect(const SpriteRecord& sprite, float factor, int texture_width,
                                int texture_height) {
  const float width = static_cast<float>(texture_width);
  const float height = static_cast<float>(texture_height);
  SpriteSource source{};
  if (tile_fields_at_defaults(sprite)) {
    // source_* are measured from the texture's bottom edge.
    source.x = sprite.source_x * factor;
    if (sprite.source_w != -1.0f) {
      source.w = sprite.source_w * factor;
      source.h = sprite.source_h * factor;
    } else {
      source.w = -1.0f;
      source.h = sprite.source_h;
    }
    if (source.w < 0) source.w = width;
    // source_y 0 with a full height starts at the top row. Otherwise the top is measured down from
    // the bottom edge: texture height 64, factor 1, source_y 16 and h 32 give top 64 - 16 - 32 =
    // 16.
    if (sprite.source_y == 0.0f && source.h == -1.0f) {
      source.top = 0;
      source.h = height;
    } else {
      if (source.h < 0) source.h = height;
      source.top = height - sprite.source_y * factor - source.h;
    }
  } else {
    // tile_* are measured from the texture's top edge.
    source.x = sprite.tile_x * factor;
    // tile_y is already measured from the top edge, so it is not flipped.
    source.top = sprite.tile_y * factor;
    if (sprite.tile_w != -1.0f) {
      source.w = sprite.tile_w * factor;
      source.h = sprite.tile_h * factor;
    } else {
      source.w = -1.0f;
      source.h = sprite.tile_h;
    }
    if (source.w < 0) source.w = width;
    if (source.h < 0) source.h = height;
  }
  return source;
}

// --- Primitives ----------------------------------------------------------------

void draw_rectangle_primitive(FrameRun* run, const SolidRecord& record, bool outline) {
  // Records of a pass that is not being drawn are skipped.
  if (!run->pass_drawn) return;
  SDL_FRect rect = map_rectangle(run->mapping, record.x, record.y, record.w, record.h);
  // Anchors shift by a fraction of the size, x to the left and y down the screen: anchor_x 0.5 on
  // a width of 100 moves the rectangle 50 left.
  rect.x -= record.anchor_x * rect.w;
  rect.y += record.anchor_y * rect.h;
  // Zero size (which includes an unset grid), NaN, or a rectangle wholly beyond the limits draws
  // nothing; a rectangle partly beyond them is cut.
  if (!(rect.w > 0 && rect.h > 0) || !clamp_to_limits(&rect)) return;
  SDL_Renderer* renderer = run->state->renderer;
  set_draw_colour(renderer, record.r, record.g, record.b, record.a, record.blendmode_enum);
  if (outline) {
    SDL_RenderDrawRectF(renderer, &rect);
  } else {
    SDL_RenderFillRectF(renderer, &rect);
  }
}

void draw_line_primitive(FrameRun* run, const LineRecord& record) {
  if (!run->pass_drawn) return;
  SDL_Renderer* renderer = run->state->renderer;
  SDL_FPoint from = map_point(run->mapping, record.x, record.y);
  SDL_FPoint to = map_point(run->mapping, record.x2, record.y2);
  // Clipped before the int truncation, so far-off endpoints cannot overflow the integer line
  // drawing.
  if (!clip_line_to_limits(&from, &to)) return;
  set_draw_colour(renderer, record.r, record.g, record.b, record.a, record.blendmode_enum);
  // Endpoints are truncated toward zero, not rounded.
  SDL_RenderDrawLine(renderer, truncate_to_int(from.x), truncate_to_int(from.y),
                     truncate_to_int(to.x), truncate_to_int(to.y));
}

void draw_sprite_primitive(FrameRun* run, const SpriteRecord& record) {
  if (!run->pass_drawn) return;
  RenderState* state = run->state;
  SDL_FRect dest = map_rectangle(run->mapping, record.x, record.y, record.w, record.h);
  // Nothing to draw: checked before the lookup so an invisible sprite never
  // loads its image.
  if (dest.w == 0 || dest.h == 0 || !finite_rect(dest)) return;

  TextureLookup texture = lookup_texture(state, record.path.bytes);
  if (texture.texture == nullptr || texture.width == 0 || texture.height == 0) return;

  float factor = sprite_texture_factor(texture.kind, record.texture_scale_enum, state->pixel_scale);
  SpriteSource source = sprite_source_rect(record, factor, texture.width, texture.height);
  // A source starting at or past the texture's right or bottom edge draws nothing, and the negated
  // tests also catch NaN. A source that only extends past the edge is still drawn, stretched, with
  // a warning.
  if (!(source.x < static_cast<float>(texture.width)) ||
      !(source.top < static_cast<float>(texture.height)) || source.w == 0 || source.h == 0) {
    return;
  }
  // This unlocked flag check only spares the lock on later draws; warn_boundaries checks the flag
  // again.
  if (texture.entry != nullptr && !texture.entry->boundaries_warned &&
      (source.top + source.h > static_cast<float>(texture.height) ||
       source.x + source.w > static_cast<float>(texture.width))) {
    warn_boundaries(state->texture_cache, texture.entry,
                    record.path.bytes != nullptr ? record.path.bytes : "", texture.width,
                    texture.height, source);
  }

  // Anchor fractions shift the target left and down by the destination size, as for rectangles.
  SDL_FRect target{dest.x - record.anchor_x * dest.w, dest.y + record.anchor_y * dest.h, dest.w,
                   dest.h};
  // Dropped whole rather than cut as rectangles are, because cutting only the target would squeeze
  // the whole source into what is left.
  if (!within_limits(target)) return;
  SDL_Rect source_rect{truncate_to_int(source.x), truncate_to_int(source.top),
                       truncate_to_int(source.w), truncate_to_int(source.h)};

  // Tint, alpha and blend are texture state, so they are set on each draw; triangles reset them
  // for the same reason.
  SDL_SetTextureColorMod(texture.texture, clamp_colour(record.r), clamp_colour(record.g),
                         clamp_colour(record.b));
  SDL_SetTextureAlphaMod(texture.texture, clamp_colour(record.a));
  SDL_SetTextureBlendMode(texture.texture, blend_mode_from_enum(record.blendmode_enum));

  int flip = SDL_FLIP_NONE;
  if (record.flip_horizontally) flip |= SDL_FLIP_HORIZONTAL;
  if (record.flip_vertically) flip |= SDL_FLIP_VERTICAL;
  // The y axis points down on screen, so a positive (counter-clockwise)
  // angle turns by 360 - angle degrees.
  double angle = std::fmod(360.0 - static_cast<double>(record.angle), 360.0);
  // fmod of an infinite or NaN angle is NaN, so such sprites are skipped.
  if (!std::isfinite(angle)) return;
  // fmod keeps the dividend's sign: angle 450 gives 360 - 450 = -90, which stays -90 and becomes
  // 270.
  if (angle < 0) angle += 360.0;
  // Unrotated, unflipped sprites take the plain copy, which avoids the software renderer's
  // temporary surface.
  if (angle == 0.0 && flip == SDL_FLIP_NONE) {
    SDL_RenderCopyF(state->renderer, texture.texture, &source_rect, &target);
    return;
  }
  if (target.w > kMaxTransformedCopySide || target.h > kMaxTransformedCopySide) return;
  // The pivot is relative to the target's top-left corner, so angle_anchor_y is flipped: 0.25 on a
  // height of 80 puts the pivot 60 below the top.
  SDL_FPoint centre{record.angle_anchor_x * dest.w, (1.0f - record.angle_anchor_y) * dest.h};
  // A pivot beyond the coordinate limits swings the copy just as far away
  // (and overflows the renderer's rotation arithmetic).
  if (!(std::fabs(centre.x) <= kCoordinateLimit && std::fabs(centre.y) <= kCoordinateLimit)) return;
  SDL_RenderCopyExF(state->renderer, texture.texture, &source_rect, &target, angle, &centre,
                    static_cast<SDL_RendererFlip>(flip));
}

void draw_label_primitive(FrameRun* run, const LabelRecord& record) {
  // Null text stops here; empty text reaches draw_label, which returns on it.
  if (!run->pass_drawn || record.text.bytes == nullptr) return;
  StreamLabelFields label{};
  label.text = record.text.bytes;
  label.font_path = record.font.bytes;
  label.size_enum = record.size_enum;
  label.alignment_enum = record.alignment_enum;
  label.r = record.r;
  label.g = record.g;
  label.b = record.b;
  label.a = record.a;
  label.vertical_alignment_enum = record.vertical_alignment_enum;
  label.blendmode_enum = record.blendmode_enum;
  label.size_px = record.size_px;
  label.has_anchor_x = record.anchor_x_present;
  label.anchor_x = record.anchor_x;
  label.has_anchor_y = record.anchor_y_present;
  label.anchor_y = record.anchor_y;
  // Before the grid is set, labels sit at the canvas's top-left corner.
  SDL_FPoint at{run->mapping.offset_x, run->mapping.offset_y};
  if (run->mapping.transform_set) at = map_point(run->mapping, record.x, record.y);
  // An anchor point beyond the limits draws nothing.
  if (!(std::fabs(at.x) <= kCoordinateLimit && std::fabs(at.y) <= kCoordinateLimit)) return;
  // When pass_to_window is set, draw_label restores the clip rectangle and logical size it
  // changed.
  draw_stream_label(run->state, label, at.x, at.y, run->pass_to_window);
}

// Produces texture coordinates normalised to the texture. Explicit source points are used when
// given; otherwise the triangle's bounding box is fitted to the whole texture.
bool triangle_texture_coordinates(const TriangleRecord& record, float factor, int texture_width,
                                  int texture_height, SDL_FPoint out[3]) {
  const float width = static_cast<float>(texture_width);
  const float height = static_cast<float>(texture_height);
  if (!(width > 0 && height > 0)) return false;
  if (record.source_given) {
    // source_* are image pixels measured from the image's bottom edge.
    const float source[3][2] = {{record.source_x, record.source_y},
                                {record.source_x2, record.source_y2},
                                {record.source_x3, record.source_y3}};
    for (int i = 0; i < 3; i++) {
      // v is flipped because texture coordinates run down from the top: height 64, factor 1 and
      // source_y 16 give v = 1 - 0.25 = 0.75.
      out[i] = SDL_FPoint{source[i][0] * factor / width, 1.0f - source[i][1] * factor / height};
    }
    return true;
  }
  const float xs[3] = {record.x, record.x2, record.x3};
  const float ys[3] = {record.y, record.y2, record.y3};
  const float left = std::min({xs[0], xs[1], xs[2]});
  const float right = std::max({xs[0], xs[1], xs[2]});
  const float bottom = std::min({ys[0], ys[1], ys[2]});
  const float top = std::max({ys[0], ys[1], ys[2]});
  // A triangle flat in x or y has no box to map onto; the negated test also rejects NaN.
  if (!(right > left && top > bottom)) return false;
  for (int i = 0; i < 3; i++) {
    // Example: points (0,0), (10,0) and (0,20) give a 10 by 20 box, so (0,20) maps to (0, 0),
    // (10,0) to (1, 1) and (0,0) to (0, 1).
    out[i] = SDL_FPoint{(xs[i] - left) / (right - left), (top - ys[i]) / (top - bottom)};
  }
  return true;
}

void draw_triangle_primitive(FrameRun* run, const TriangleRecord& record) {
  // As for rectangles, nothing is drawn before the grid is set.
  if (!run->pass_drawn || !run->mapping.transform_set) return;
  RenderState* state = run->state;
  SDL_Vertex vertices[3];
  const float points[3][2] = {{record.x, record.y}, {record.x2, record.y2}, {record.x3, record.y3}};
  const SDL_Color colour{clamp_colour(record.r), clamp_colour(record.g), clamp_colour(record.b),
                         clamp_colour(record.a)};
  for (int i = 0; i < 3; i++) {
    // One vertex outside the limits drops the whole triangle; nothing is clipped.
    SDL_FPoint at = map_point(run->mapping, points[i][0], points[i][1]);
    if (!(std::fabs(at.x) <= kCoordinateLimit && std::fabs(at.y) <= kCoordinateLimit)) return;
    // The vertex colour carries the tint. Texture coordinates stay zero unless a texture is used.
    vertices[i] = SDL_Vertex{at, colour, SDL_FPoint{0, 0}};
  }
  // A triangle without area covers no pixel (and the software renderer
  // would still paint its edge).
  const double area =
      (static_cast<double>(vertices[1].position.x) - vertices[0].position.x) *
          (static_cast<double>(vertices[2].position.y) - vertices[0].position.y) -
      (static_cast<double>(vertices[2].position.x) - vertices[0].position.x) *
          (static_cast<double>(vertices[1].position.y) - vertices[0].position.y);
  // The cross product is twice the signed area, and exact zero means the points are collinear:
  // (0,0), (1,1), (2,2) give 2 - 2 = 0.
  if (area == 0.0) return;

  SDL_Renderer* renderer = state->renderer;
  // Without a path the triangle is filled with the vertex colour alone.
  if (record.path.bytes == nullptr) {
    SDL_SetRenderDrawBlendMode(renderer, blend_mode_from_enum(record.blendmode_enum));
    SDL_RenderGeometry(renderer, nullptr, vertices, 3, nullptr, 0);
    return;
  }
  TextureLookup texture = lookup_texture(state, record.path.bytes);
  if (texture.texture == nullptr || texture.width == 0 || texture.height == 0) return;
  float factor = sprite_texture_factor(texture.kind, record.texture_scale_enum, state->pixel_scale);
  SDL_FPoint coordinates[3];
  // Fails for a flat bounding box. Explicit source points can still give non-finite values, which
  // the loop below rejects.
  if (!triangle_texture_coordinates(record, factor, texture.width, texture.height, coordinates)) {
    return;
  }
  for (int i = 0; i < 3; i++) {
    if (!std::isfinite(coordinates[i].x) || !std::isfinite(coordinates[i].y)) return;
    vertices[i].tex_coord = coordinates[i];
  }
  // The tint travels in the vertex colours; a sprite drawn earlier may have
  // left its own on the texture.
  SDL_SetTextureColorMod(texture.texture, 255, 255, 255);
  SDL_SetTextureAlphaMod(texture.texture, 255);
  SDL_SetTextureBlendMode(texture.texture, blend_mode_from_enum(record.blendmode_enum));
  SDL_RenderGeometry(renderer, texture.texture, vertices, 3, nullptr, 0);
}
