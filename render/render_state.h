// RenderState: the window, the renderer and everything the main (render)
// thread keeps between frames, plus the two queues it shares with the
// simulation thread. Also the renderer's cvars, renderer creation and
// destruction, the canvas transform, the window commands of the frame stream
// and the recovery after render-target and render-device resets.
//
// Threads: the main thread owns the window, the renderer and every field not
// marked otherwise. The simulation thread touches only the queues, the
// atomics, the focus flags and, under geometry_lock, the published geometry.
#pragma once

#include <cstdint>

#include <SDL.h>

#include "core/frame_handoff.h"
#include "core/frame_rate.h"
#include "core/threadstream.h"
#include "render/canvas_transform.h"

struct CommandBuffer;
// Caches of the texture and font modules; they own their definitions.
struct TextureCache;
struct FontCache;
struct Font;

inline constexpr int kCursorBuckets = 16;

struct CursorNode {
  char* name;          // owned copy: the image path or "$MLNOX$<id>"
  SDL_Cursor* cursor;  // nullptr until created (a failed image load retries)
  CursorNode* next;
};

struct RenderState {
  // Queues shared with the simulation thread (see core/main_loop.h).
  Threadstream frames_queue;  // simulation -> main: frame command streams
  Threadstream events_queue;  // main -> simulation: batches of SDL events
  CommandBuffer* last_frame;  // the frame interpreted most recently (repeats)

  SDL_Window* window;
  uint32_t window_id;
  SDL_Renderer* renderer;

  // Device resources. The checkerboard texture, the texture cache and the
  // font caches belong to the texture and font modules; they stay nullptr
  // until those modules create them.
  SDL_Texture* checkerboard_texture;
  SDL_Texture* screenshot_texture;
  // With the software renderer, a standard-mode window whose pixel size is
  // not the canvas's gets its window passes drawn 1:1 into this canvas-sized
  // texture, which is scaled into the window once per frame: the software
  // renderer copies unscaled sprites on its fast blitters and scaled ones
  // pixel by pixel. nullptr until first needed; a render target like any
  // other (dropped on resets, recreated on the next frame).
  SDL_Texture* window_canvas;
  int window_canvas_wanted;
  int software_renderer;
  TextureCache* texture_cache;
  FontCache* font_cache;
  Font* fallback_font;
  CursorNode* cursor_cache[kCursorBuckets];

  // Presentation switches of the game metadata, read once at creation: the
  // metadata cvars are locked, and the main thread must not walk the cvar
  // table while the simulation thread owns it.
  int hd_mode;
  int allscreen;
  int allscreen_max_scale;

  // Canvas: 1280x720 in landscape, 720x1280 in portrait.
  int canvas_width;
  int canvas_height;
  int landscape;

  // Current mapping of the canvas to the output (main thread).
  int logical_width;
  int logical_height;
  int output_width;
  int output_height;
  int window_width;  // points
  int window_height;
  float pixel_scale;
  int texture_scale_enum;
  int letterbox_x;
  int letterbox_y;

  // The same mapping as published to the simulation thread: written under
  // geometry_lock with transform_changed set afterwards, read by the frame
  // routine under the lock, so it never sees a half-written set.
  SDL_mutex* geometry_lock;
  CanvasTransform published_geometry;
  SDL_atomic_t transform_changed;

  int max_texture_width;
  int max_texture_height;

  // Written by the simulation thread from window focus events, read by the
  // main thread (background sleep). Both start at 1.
  SDL_atomic_t keyboard_focus;
  SDL_atomic_t mouse_focus;

  // Frame interpretation state (main thread, record interpreter).
  int window_not_cleared;
  uint8_t last_background_r;
  uint8_t last_background_g;
  uint8_t last_background_b;
  int grid_origin_x;
  int grid_origin_y;
  int centred_grid;
  int x_offset;
  int flip_height;
  // Set by the first set-grid record (main thread); read together with the
  // grid origin x by the frame routine to report sizes.
  SDL_atomic_t transform_set;
  SDL_atomic_t published_grid_origin_x;

  uint64_t presented_frames;
  // Main thread: when the last present returned (performance counter).
  uint64_t last_present_counter;
  FrameRateCounter render_frame_rate;  // main thread
  SDL_atomic_t render_fps;             // published each iteration

  // Rate-limit counters of the reset warnings and the mouse-grab error.
  int targets_reset_log_counter;
  int device_reset_log_counter;
  int mouse_grab_log_counter;
};

// The renderer of the process (set by create_renderer, cleared by
// destroy_renderer); the FFI::Misc window methods and input dispatch use it.
extern RenderState* g_render_state;

// Registers renderer.fullscreen, renderer.borderless, renderer.start_headless,
// renderer.vsync, renderer.background_sleep and renderer.stats. False when
// any fails.
bool register_renderer_cvars();

// Creates the window and renderer (video subsystem up, cvars registered).
// nullptr on failure, with SDL's error set; nothing is left behind.
RenderState* create_renderer();
// Frees everything the state owns; queued and kept buffers go back to the
// pool.
void destroy_renderer(RenderState* state);

// Recomputes the canvas mapping from the window's current sizes, applies it
// to the renderer and publishes it to the simulation thread.
void update_canvas_transform(RenderState* state);
// Makes "the window" the render target: the window itself, or the window
// canvas when one is in use (created on first need). Returns the texture
// selected (nullptr for the window).
SDL_Texture* select_window_target(RenderState* state);
// After a frame was drawn: scales the window canvas, when one is in use,
// into the window (letter-boxed with the last window background colour) and
// leaves the window selected. Does nothing otherwise.
void show_window_canvas(RenderState* state);
// Record 7 (set grid): grid origin from the logical origin, centred-grid and
// transform-set flags; publishes the origin x for the frame routine.
void apply_grid_origin(RenderState* state, float origin_x, float origin_y);
// Copies the published geometry (simulation thread) when it changed since
// the last call and the grid has been set; false otherwise. Clears the
// changed flag when it returns true.
bool take_changed_geometry(RenderState* state, CanvasTransform* out_geometry,
                           int* out_grid_origin_x);

// Window commands of the frame stream (main thread).
void window_show_cursor(RenderState* state, int visible);
void window_set_fullscreen(RenderState* state, int on);
void window_set_scale(RenderState* state, float scale);
void window_open_url(const char* url);
void window_set_cursor_image(RenderState* state, const char* path, int hot_x, int hot_y);
void window_set_system_cursor(RenderState* state, const char* name);
void window_set_mouse_grab(RenderState* state, int mode);

// Reset events seen by the main thread's event pump.
void handle_render_targets_reset(RenderState* state);
void handle_render_device_reset(RenderState* state);

// Post a render-targets-reset (0x2000) or render-device-reset (0x2001) event
// with every other byte 0 through SDL's event queue (any thread).
void simulate_render_targets_reset();
void simulate_render_device_reset();

// Decodes an image of the game file system to 8-bit RGBA rows from the top
// (stb_image). Returns SDL_malloc'd pixels or nullptr; logs nothing. Used for
// the window icon and image cursors.
uint8_t* load_window_image_rgba(const char* path, int* out_width, int* out_height);

// Canvas facts the boot sequence hands to the runtime constructor.
inline int render_state_canvas_width(const RenderState* state) { return state->canvas_width; }
inline int render_state_canvas_height(const RenderState* state) { return state->canvas_height; }
inline bool render_state_is_landscape(const RenderState* state) { return state->landscape != 0; }
