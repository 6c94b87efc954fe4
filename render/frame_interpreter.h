// Pieces of the frame interpreter shared by its files (the top-level loop,
// the passes record, the primitives, screenshots) and by the tests that
// drive it: the canvas mapping, the sprite source rectangle rules, colour and
// blend conversions, and the table of one-shot command handlers.
//
// Main thread only.
//
// State: one FrameInterpreterState in frame_interpreter.cpp (the command
// handlers, set_frame_command_handlers replaces them).
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>

#include "render/frame_records.h"
#include "render/frame_stream.h"

struct CommandBuffer;
struct RenderState;

// --- One-shot commands -------------------------------------------------------

// What the interpreter calls for the one-shot top-level records. The engine
// uses the window, texture-cache and file functions; tests install their own
// table to observe the calls (and to keep a random stream from opening URLs
// or writing files).
struct FrameCommandHandlers {
  void (*show_cursor)(RenderState* state, int visible);
  void (*set_fullscreen)(RenderState* state, int on);
  void (*set_window_scale)(RenderState* state, float scale);
  void (*open_url)(const char* url);
  void (*set_cursor_image)(RenderState* state, const char* path, int hot_x, int hot_y);
  void (*set_system_cursor)(RenderState* state, const char* name);
  void (*set_mouse_grab)(RenderState* state, int mode);
  void (*unload_sprite)(RenderState* state, const char* path);
  void (*upload_pixel_array)(RenderState* state, const char* name, int width, int height,
                             const void* pixels, size_t length);
  // Writes an encoded screenshot to `path` relative to the game directory.
  bool (*write_screenshot)(const char* path, const void* png, size_t length);
};

const FrameCommandHandlers& default_frame_command_handlers();
// The game directory the default screenshot writer writes below (borrowed:
// it must outlive its use; the boot sequence gives the game directory it
// keeps for the whole run). nullptr, the start value, makes every
// screenshot fail with a logged error.
void set_screenshot_directory(const char* directory);
// Replaces the handlers (nullptr restores the defaults). The table is copied.
void set_frame_command_handlers(const FrameCommandHandlers* handlers);
const FrameCommandHandlers& frame_command_handlers();

// --- Canvas mapping ------------------------------------------------------------

// How logical points (y growing upward) map to the renderer's units for the
// pass being drawn: px = (x + x_offset) * pixel_scale + offset_x,
// py = (flip_height - y) * pixel_scale + offset_y. The offsets are the
// letterbox offsets for window passes (and the screenshot texture), else 0.
struct CanvasMapping {
  float x_offset;
  float flip_height;
  float pixel_scale;
  float offset_x;
  float offset_y;
  bool transform_set;  // false until the first set-grid record
};

SDL_FPoint map_point(const CanvasMapping& mapping, float x, float y);
// The output rectangle of a logical rectangle whose (x, y) is its bottom-left
// corner: negative w extends left of x, negative h extends downward; the
// size is |w| and |h| times the pixel scale. Empty before the grid is set.
SDL_FRect map_rectangle(const CanvasMapping& mapping, float x, float y, float w, float h);

// --- Colours and blending ------------------------------------------------------

// 0..255 (values below 1 give 0).
uint8_t clamp_colour(int32_t value);
SDL_BlendMode blend_mode_from_enum(int32_t blendmode_enum);

// Saturating float to int truncation (NaN gives 0), for coordinates that come
// straight from a stream.
int truncate_to_int(float value);

// --- Sprites -------------------------------------------------------------------

// Factor from logical units to texture pixels: the pixel scale for render
// targets, else the record's texture scale enum (100 -> 1.0 ... 400 -> 4.0;
// any other value -> the pixel scale).
float sprite_texture_factor(int texture_kind, int32_t texture_scale_enum, float pixel_scale);

// The source rectangle of a sprite in texture pixels, y downward (before
// truncation to integers).
struct SpriteSource {
  float x;
  float top;
  float w;
  float h;
};
// Applies the tile_* fields (from the top edge) when any differs from its
// default, else the source_* fields (from the bottom edge); negative sizes
// mean the texture's width or height.
SpriteSource sprite_source_rect(const SpriteRecord& sprite, float factor, int texture_width,
                                int texture_height);

// --- Screenshots ---------------------------------------------------------------

// Gives alpha `a` to every RGBA pixel whose R, G and B each lie within
// `tolerance` of r, g, b (clamped to 0..255); nothing when a is 255.
void apply_chroma_key(uint8_t* rgba, size_t pixel_count, int32_t tolerance, int32_t r, int32_t g,
                      int32_t b, int32_t a);

// --- Interpretation state (the interpreter's own files) -------------------------

struct TextureEntry;

// One run of interpret_frame.
struct FrameRun {
  RenderState* state;
  CommandBuffer* frame;
  FrameKind kind;
  // The renderer's current target as this run knows it (nullptr = window).
  // `target_known` is false after something may have changed it behind the
  // run's back (a texture destroyed while selected).
  SDL_Texture* current_target;
  bool target_known;
  CanvasMapping mapping;
  // False while the primitives of a skipped pass are read.
  bool pass_drawn;
  // The pass draws to the window (letterbox offsets apply, labels restore
  // the logical size afterwards).
  bool pass_to_window;
};

// Selects `target` (nullptr = window) unless it is already selected; a
// switch resets the x offset to the grid origin and the flip height to
// `render_height` (halved for a centred grid).
void select_render_target(FrameRun* run, SDL_Texture* target, int render_height);
// Selects the window again after the passes (flip height from the canvas).
void select_window_after_passes(FrameRun* run);

// Record 8 (after its opcode).
void interpret_passes(FrameRun* run);
// Record 6 (after reading it): reads the region back from the screenshot
// texture, applies the chroma key and writes the PNG.
void take_screenshot_region(FrameRun* run, const ScreenshotRecord& record);

// Primitives of the pass being drawn.
void draw_rectangle_primitive(FrameRun* run, const SolidRecord& record, bool outline);
void draw_line_primitive(FrameRun* run, const LineRecord& record);
void draw_sprite_primitive(FrameRun* run, const SpriteRecord& record);
void draw_label_primitive(FrameRun* run, const LabelRecord& record);
void draw_triangle_primitive(FrameRun* run, const TriangleRecord& record);

// Texture coordinates (0..1, v downward) of a textured triangle's three
// points: its source_* points for a texture of width x height pixels drawn
// with the texture factor, or, without them, the points' places in their
// bounding box (the image spans the box). False for a degenerate box.
bool triangle_texture_coordinates(const TriangleRecord& record, float factor, int texture_width,
                                  int texture_height, SDL_FPoint out[3]);
