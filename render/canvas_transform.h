// The mapping from the logical canvas (1280x720, or 720x1280 in portrait) to
// the window's output: standard mode lets the renderer scale and letterbox a
// canvas-sized logical surface; HD mode draws one logical unit per output
// pixel with a quantised pixel scale and explicit letterbox offsets.
//
// The math is pure (no SDL calls) so it can be checked against known
// displays; update_canvas_transform (renderer.cpp) feeds it the window's
// sizes and applies the result. Main thread.
#pragma once

#include <cstdint>

struct CanvasTransformInput {
  int canvas_width;
  int canvas_height;
  bool hd;                  // game_metadata.hd
  bool allscreen;           // game_metadata.allscreen
  int allscreen_max_scale;  // game_metadata.allscreen_max_scale (100, 125, ... 400)
  int window_width_points;  // SDL_GetWindowSize
  int window_height_points;
  int output_width;  // SDL_GetRendererOutputSize (pixels)
  int output_height;
};

struct CanvasTransform {
  int logical_width;  // the logical render size (always the canvas)
  int logical_height;
  int output_width;  // what the renderer's logical size is set to
  int output_height;
  int window_width;  // window size in points
  int window_height;
  float pixel_scale;
  int texture_scale_enum;  // 100, 125, 150, 200, 250, 300 or 400
  int letterbox_x;
  int letterbox_y;
};

CanvasTransform compute_canvas_transform(const CanvasTransformInput& input);

// Rounds a scale down to the supported steps (0.1, 0.25, 0.5, 0.75, 1, 1.25,
// 1.5, 2, 2.5, 3, 4); scales below 0.1 stay as they are. `enum_out` (may be
// nullptr) receives 100 for steps up to 1, else the step times 100.
float quantize_canvas_scale(float scale, int* enum_out);

// Window-scale command: the requested scale rounded down to 0.1, 0.25, 0.5,
// 0.75, 1, 1.25, 1.5, 2, 2.5, 3 or 4 (everything below 0.25 becomes 0.1).
float quantize_window_scale(float scale);

// The fourteen arguments of the runtime's device_and_render_sizes, from the
// published geometry and the grid origin x.
struct DeviceAndRenderSizes {
  int left, right, top, bottom, width, height, offset_x, offset_y;
  int output_width, output_height;
  float pixel_scale;
  int texture_scale_enum;
  int window_width, window_height;
};
DeviceAndRenderSizes compute_device_and_render_sizes(const CanvasTransform& geometry,
                                                     int grid_origin_x, bool allscreen);
