// Canvas transform math. See canvas_transform.h.
#include "render/canvas_transform.h"

#include <algorithm>

namespace {

// Texture scale enum for the effective pixel density r = e * d.
int texture_scale_for(float r) {
  // Each threshold rounds r down to a supported step; for example, e = 125 and density 2 give r =
  // 250, which returns 250.
  if (r < 125.0f) return 100;
  if (r < 150.0f) return 125;
  if (r < 200.0f) return 150;
  if (r < 250.0f) return 200;
  if (r < 300.0f) return 250;
  if (r < 400.0f) return 300;
  return 400;
}

}  // namespace

// Example: m = 1.7 falls in [1.5, 2.0), so the result is 1.5 and the enum is 150; m = 0.6 gives
// 0.5 with the enum left at 100.
float quantize_canvas_scale(float m, int* enum_out) {
  int e = 100;
  float q;
  if (m < 0.1f) {
    q = m;
  } else if (m < 0.25f) {
    q = 0.1f;
  } else if (m < 0.5f) {
    q = 0.25f;
  } else if (m < 0.75f) {
    q = 0.5f;
  } else if (m < 1.0f) {
    q = 0.75f;
  } else if (m < 1.25f) {
    q = 1.0f;
  } else if (m < 1.5f) {
    q = 1.25f, e = 125;
  } else if (m < 2.0f) {
    q = 1.5f, e = 150;
  } else if (m < 2.5f) {
    q = 2.0f, e = 200;
  } else if (m < 3.0f) {
    q = 2.5f, e = 250;
  } else if (m < 4.0f) {
    q = 3.0f, e = 300;
  } else {
    q = 4.0f, e = 400;
  }
  if (enum_out != nullptr) *enum_out = e;
  return q;
}

float quantize_window_scale(float s) {
  if (s < 0.25f) return 0.1f;
  if (s < 0.5f) return 0.25f;
  if (s < 0.75f) return 0.5f;
  if (s < 1.0f) return 0.75f;
  if (s < 1.25f) return 1.0f;
  if (s < 1.5f) return 1.25f;
  if (s < 2.0f) return 1.5f;
  if (s < 2.5f) return 2.0f;
  if (s < 3.0f) return 2.5f;
  if (s < 4.0f) return 3.0f;
  return 4.0f;
}

CanvasTransform compute_canvas_transform(const CanvasTransformInput& in) {
  CanvasTransform out{};
  out.logical_width = in.canvas_width;
  out.logical_height = in.canvas_height;
  // Standard mode hands the renderer canvas-sized sizes everywhere, so the letterbox offsets stay
  // zero.
  if (!in.hd) {
    // The renderer's logical size does the scaling and letterboxing.
    out.output_width = in.canvas_width;
    out.output_height = in.canvas_height;
    out.window_width = in.canvas_width;
    out.window_height = in.canvas_height;
    out.pixel_scale = 1.0f;
    out.texture_scale_enum = 100;
    return out;
  }

  // Clamping to 1 keeps a zero or negative point width from dividing by zero.
  int wp = std::max(in.window_width_points, 1);
  int wo = in.output_width;
  int ho = in.output_height;
  // Pixels per point: a 2560-pixel output in a 1280-point window gives 2.
  float density = static_cast<float>(wo) / static_cast<float>(wp);
  // Phones with a 1080x2338 panel report a density near 3.4 that their
  // assets are not made for; treat them as 3x.
  bool tall_phone = (wo == 1080 && ho == 2338) || (wo == 2338 && ho == 1080);
  if (tall_phone && density > 3.3f && density < 3.5f) density = 3.0f;
  // A non-positive output width would otherwise make every later scale zero or negative.
  if (density <= 0.0f) density = 1.0f;

  // This is the largest uniform scale that fits the canvas. With a 2560x1600 output and a 1280x720
  // canvas it is min(2, 2.22) = 2, and dividing by density 2 quantizes to m = 1 with e = 100.
  float fit = std::min(static_cast<float>(wo) / static_cast<float>(in.canvas_width),
                       static_cast<float>(ho) / static_cast<float>(in.canvas_height));
  int e = 100;
  float m = quantize_canvas_scale(fit / density, &e);
  // The cap only lowers the scale. Quantizing again also moves e to match, so e = 200 with a cap
  // of 150 becomes m = 1.5 and e = 150; an uncapped m is already a step and comes back unchanged.
  if (in.allscreen) {
    if (in.allscreen_max_scale < e) m = static_cast<float>(in.allscreen_max_scale) / 100.0f;
    m = quantize_canvas_scale(m, &e);
  }

  // Example: e = 100 and density 2 give r = 200, so the enum is 200.
  out.texture_scale_enum = texture_scale_for(static_cast<float>(e) * density);
  out.pixel_scale = m * density;
  out.output_width = wo;
  out.output_height = ho;
  out.window_width = in.window_width_points;
  out.window_height = in.window_height_points;
  // Half the leftover output on each side. At scale 2 on 2560x1600 the x offset is (2560 - 2560) /
  // 2 = 0 and the y offset is (1600 - 1440) / 2 = 80.
  out.letterbox_x =
      static_cast<int>((static_cast<float>(wo) - out.pixel_scale * static_cast<float>(in.canvas_width)) * 0.5f);
  out.letterbox_y =
      static_cast<int>((static_cast<float>(ho) - out.pixel_scale * static_cast<float>(in.canvas_height)) * 0.5f);
  return out;
}

DeviceAndRenderSizes compute_device_and_render_sizes(const CanvasTransform& g, int grid_origin_x,
                                                     bool allscreen) {
  DeviceAndRenderSizes out{};
  // Without allscreen, the bounds are the fixed 1280x720 canvas whatever the geometry.
  if (!allscreen) {
    out.left = 0;
    out.right = 1280;
    out.top = 720;
    out.bottom = 0;
    out.width = 1280;
    out.height = 720;
    out.offset_x = 0;
    out.offset_y = 0;
  } else {
    // A zero pixel scale would make the divisions below divide by zero.
    float s = g.pixel_scale > 0.0f ? g.pixel_scale : 1.0f;
    // Float divisions truncated toward zero.
    int ox = static_cast<int>(static_cast<float>(g.letterbox_x) / s);
    int oy = static_cast<int>(static_cast<float>(g.letterbox_y) / s);
    // A grid origin at x 640 means centred coordinates, so left and bottom start at -640 and -360
    // before the offsets are subtracted.
    bool centred = grid_origin_x == 640;
    out.left = (centred ? -640 : 0) - ox;
    out.right = ox + 1280;
    out.top = oy + 720;
    out.bottom = (centred ? -360 : 0) - oy;
    out.width = static_cast<int>(static_cast<float>(g.logical_width) / s);
    out.height = static_cast<int>(static_cast<float>(g.logical_height) / s);
    out.offset_x = ox;
    out.offset_y = oy;
  }
  // Both branches pass the geometry's output, scale and window fields through unchanged.
  out.output_width = g.output_width;
  out.output_height = g.output_height;
  out.pixel_scale = g.pixel_scale;
  out.texture_scale_enum = g.texture_scale_enum;
  out.window_width = g.window_width;
  out.window_height = g.window_height;
  return out;
}
