// Screenshot records: a region of the screenshot texture (the last pass of
// the frame, drawn there first) read back, chroma-keyed, encoded as PNG and
// written below the game directory. Main thread.
#include <SDL.h>

#include <cmath>
#include <cstdlib>

#include "core/log.h"
#include "render/frame_interpreter.h"
#include "render/render_state.h"
#include "render/render_targets.h"
#include "render/texture_cache.h"

namespace {

// Throttle counter of the screenshot errors (main thread).
struct ScreenshotState {
  int log_counter = 0;
};

ScreenshotState g_screenshot;

int channel_distance(uint8_t value, int32_t reference) {
  return std::abs(static_cast<int>(value) - static_cast<int>(clamp_colour(reference)));
}

}  // namespace

void apply_chroma_key(uint8_t* rgba, size_t pixel_count, int32_t tolerance, int32_t r, int32_t g,
                      int32_t b, int32_t a) {
  if (a == 255) return;
  uint8_t alpha = clamp_colour(a);
  for (size_t i = 0; i < pixel_count; i++) {
    uint8_t* pixel = rgba + i * 4;
    if (channel_distance(pixel[0], r) <= tolerance && channel_distance(pixel[1], g) <= tolerance &&
        channel_distance(pixel[2], b) <= tolerance) {
      pixel[3] = alpha;
    }
  }
}

void take_screenshot_region(FrameRun* run, const ScreenshotRecord& record) {
  RenderState* state = run->state;
  if (state->screenshot_texture == nullptr) return;

  // The screenshot texture holds the whole output, letterbox included.
  CanvasMapping mapping = run->mapping;
  mapping.pixel_scale = state->pixel_scale;
  mapping.offset_x = static_cast<float>(state->letterbox_x);
  mapping.offset_y = static_cast<float>(state->letterbox_y);
  SDL_FRect region = map_rectangle(mapping, record.x, record.y, record.w, record.h);
  // Far outside the texture there is nothing to read (and SDL's int rectangle
  // arithmetic would overflow).
  if (!(std::fabs(region.x) <= 1048576.0f && std::fabs(region.y) <= 1048576.0f)) return;
  SDL_Rect rect{truncate_to_int(region.x), truncate_to_int(region.y), truncate_to_int(region.w),
                truncate_to_int(region.h)};
  if (rect.w <= 0 || rect.h <= 0) return;
  if (rect.w > kMaxRenderTargetSide || rect.h > kMaxRenderTargetSide) {
    log_throttled(&g_screenshot.log_counter, "Render", LOG_LEVEL_ERROR,
                  "Screenshot region of %dx%d pixels is too large, not saving '%s'", rect.w, rect.h,
                  record.path.bytes != nullptr ? record.path.bytes : "");
    return;
  }
  if (record.path.bytes == nullptr) return;

  size_t pixel_count = static_cast<size_t>(rect.w) * static_cast<size_t>(rect.h);
  uint8_t* pixels = static_cast<uint8_t*>(SDL_calloc(pixel_count, 4));
  if (pixels == nullptr) return;
  SDL_SetRenderTarget(state->renderer, state->screenshot_texture);
  int read =
      SDL_RenderReadPixels(state->renderer, &rect, SDL_PIXELFORMAT_ABGR8888, pixels, rect.w * 4);
  select_window_target(state);
  run->current_target = nullptr;
  run->target_known = true;
  if (read != 0) {
    SDL_free(pixels);
    return;
  }

  apply_chroma_key(pixels, pixel_count, record.tolerance, record.r, record.g, record.b, record.a);
  size_t png_length = 0;
  uint8_t* png = encode_png_rgba(pixels, rect.w, rect.h, &png_length);
  SDL_free(pixels);
  if (png == nullptr) return;
  frame_command_handlers().write_screenshot(record.path.bytes, png, png_length);
  SDL_free(png);
}
