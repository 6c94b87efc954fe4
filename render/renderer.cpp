// The window and its 2D renderer: the renderer cvars, creation and
// destruction of the RenderState, and applying the canvas transform.
// Main thread (creation at boot, destruction at shutdown).
#include <cstring>

#include <SDL.h>

#include "core/cvars.h"
#include "core/log.h"
#include "core/game_fs.h"
#include "core/image_reader.h"
#include "core/command_buffer.h"
#include "render/font_cache.h"
#include "platform/platform.h"
#include "render/render_state.h"
#include "render/renderer_choice.h"
#include "render/texture_cache.h"

// Set by create_renderer only after every step has succeeded; destroy_renderer clears it when it
// points at the state being destroyed.
RenderState* g_render_state = nullptr;

namespace {

const char* yes_no(bool value) { return value ? "yes" : "no"; }

// A cvar that is missing reads as 0, so it counts as off; any nonzero integer counts as on.
bool metadata_flag(const char* name) { return cvar_get_integer(name, 0) != 0; }

// Window size for the canvas: the canvas itself, shrunk to fit inside
// display 0 when its bounds can be read, keeping the aspect ratio.
void fit_window_to_display(int canvas_width, int canvas_height, int* width, int* height) {
  // Width is fitted first, then height, so both limits hold at the end and the aspect ratio is
  // kept up to integer truncation; when the display bounds cannot be read, the canvas size is used
  // unchanged.
  int w = canvas_width;
  int h = canvas_height;
  SDL_Rect bounds;
  if (SDL_GetDisplayBounds(0, &bounds) == 0 && bounds.w > 0 && bounds.h > 0) {
    if (w > bounds.w) {
      // Example: canvas 1280x720 on a 1024x768 display gives h = 720*1024/1280 = 576 and w = 1024;
      // the 64-bit product keeps large sizes from overflowing int.
      h = static_cast<int>(static_cast<int64_t>(h) * bounds.w / w);
      w = bounds.w;
    }
    if (h > bounds.h) {
      // Example: a portrait canvas of 720x1280 on a 1920x1080 display passes the width check, then
      // gives w = 720*1080/1280 = 607 (607.5 truncated) and h = 1080.
      w = static_cast<int>(static_cast<int64_t>(w) * bounds.h / h);
      h = bounds.h;
    }
  }
  *width = w;
  *height = h;
}

void set_window_icon(SDL_Window* window) {
  // An empty cvar value turns the icon off.
  const char* path = cvar_get_string("game_metadata.icon", "metadata/icon.png");
  if (path == nullptr || path[0] == '\0') return;
  // The default icon is optional: a game without one keeps the platform's
  // icon quietly (an icon the game names and lacks is reported).
  if (SDL_strcmp(path, "metadata/icon.png") == 0 && !game_fs_exists(path)) return;
  int width = 0;
  int height = 0;
  // Four bytes per pixel in R, G, B, A order; the buffer belongs to this function and is released
  // with SDL_free below.
  uint8_t* pixels = load_window_image_rgba(path, &width, &height);
  if (pixels == nullptr) return;
  // The surface points into `pixels` without copying them, so it is freed before the buffer it
  // wraps; ABGR8888 is the packed format whose bytes are R, G, B, A in memory on little-endian
  // machines.
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(pixels, width, height, 32, width * 4,
                                                            SDL_PIXELFORMAT_ABGR8888);
  if (surface != nullptr) {
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
  }
  SDL_free(pixels);
}

// The index of SDL's render driver called `name`, or -1 (SDL's default).
int render_driver_index(const char* name) {
  // A null name comes from every choice that leaves the driver to SDL.
  if (name == nullptr) return -1;
  const int count = SDL_GetNumRenderDrivers();
  for (int i = 0; i < count; i++) {
    SDL_RendererInfo info;
    if (SDL_GetRenderDriverInfo(i, &info) == 0 && info.name != nullptr &&
        std::strcmp(info.name, name) == 0) {
      return i;
    }
  }
  // Reached when no driver of that name exists or its info cannot be read; -1 makes SDL pick its
  // own driver.
  log_warn("Render", "renderer.driver '%s' is not available here; using SDL's default", name);
  return -1;
}

// Tries, in order, accelerated with vsync (only when asked), accelerated without vsync, then any
// flags; if all of these fail on a named driver, the whole chain runs again with index -1. That
// retry cannot recurse further, because the index is then -1. Vsync is silently dropped when only
// a renderer without it can be made.
SDL_Renderer* create_renderer_with_fallback(SDL_Window* window, int index, bool vsync) {
  SDL_Renderer* renderer = nullptr;
  if (vsync) {
    renderer =
        SDL_CreateRenderer(window, index, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
  }
  if (renderer == nullptr) renderer = SDL_CreateRenderer(window, index, SDL_RENDERER_ACCELERATED);
  if (renderer == nullptr) renderer = SDL_CreateRenderer(window, index, 0);
  if (renderer == nullptr && index >= 0) renderer = create_renderer_with_fallback(window, -1, vsync);
  return renderer;
}

// The GL_RENDERER string of the current OpenGL context (the GL renderer
// makes its context current on this thread), or nullptr.
const char* current_gl_renderer_string() {
  using GetString = const unsigned char* (*)(unsigned int);
  // Null when no GL library is loaded, for example under a non-GL renderer.
  GetString get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (get_string == nullptr) return nullptr;
  constexpr unsigned int kGlRenderer = 0x1F01;
  return reinterpret_cast<const char*>(get_string(kGlRenderer));
}

// Creates the renderer the machine runs fastest: see renderer_choice.h.
SDL_Renderer* create_chosen_renderer(SDL_Window* window, bool vsync) {
  // Everything choose_renderer needs is gathered here, so its rules stay free of SDL calls.
  RendererProbe probe;
  probe.requested = g_frame_handoff.renderer_settings.driver;
  probe.environment = SDL_getenv("SDL_RENDER_DRIVER");
  probe.video_driver = SDL_GetCurrentVideoDriver();
  probe.has_render_node = platform_gpu_render_node_exists();
  RendererChoice choice = choose_renderer(probe);
  // Set before the renderer is created, so it applies to the renderer made just below.
  if (!choice.framebuffer_acceleration) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_Renderer* renderer =
      create_renderer_with_fallback(window, render_driver_index(choice.driver), vsync);
  // choose_renderer asks for this check only when a GPU render node was found. Any driver whose
  // name does not start with "opengl" (the prefix also covers "opengles2") yields a null string,
  // which gl_renderer_is_software treats as a GPU.
  if (renderer != nullptr && choice.check_gl_renderer) {
    SDL_RendererInfo info;
    SDL_zero(info);
    SDL_GetRendererInfo(renderer, &info);
    const char* gl = (info.name != nullptr && std::strncmp(info.name, "opengl", 6) == 0)
                         ? current_gl_renderer_string()
                         : nullptr;
    if (gl_renderer_is_software(gl)) {
      log_info("Render", "OpenGL runs on a software rasteriser (%s)", gl);
      // SDL allows one renderer per window, so the GL renderer is destroyed before the software
      // one is created.
      SDL_DestroyRenderer(renderer);
      choice = software_renderer_choice("OpenGL has no GPU here");
      SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
      // The same fallback chain applies, so if the software driver cannot be created, SDL's
      // default is tried.
      renderer = create_renderer_with_fallback(window, render_driver_index(choice.driver), vsync);
    }
  }
  if (renderer != nullptr) {
    SDL_RendererInfo info;
    SDL_zero(info);
    SDL_GetRendererInfo(renderer, &info);
    log_info("Render", "Renderer chosen: %s (%s)", info.name != nullptr ? info.name : "(none)",
             choice.reason);
  }
  return renderer;
}

// Device resources of the texture and font modules: the texture cache and
// its checkerboard, the font cache and the fallback font. False when any is
// missing; create_renderer then fails (SDL's error says why).
bool create_texture_resources(RenderState* state) {
  // The checkerboard is a device texture, so this must run after state->renderer exists.
  state->texture_cache = create_texture_cache();
  if (state->texture_cache == nullptr) return false;
  state->checkerboard_texture = create_checkerboard_texture(state->renderer);
  return state->checkerboard_texture != nullptr;
}
bool create_font_resources(RenderState* state) {
  state->font_cache = create_font_cache();
  if (state->font_cache == nullptr) return false;
  // Loaded through the renderer, since fonts keep atlas pages as textures.
  state->fallback_font = load_font(state->renderer, "font.ttf");
  return state->fallback_font != nullptr;
}
// Fonts (their atlas pages) and textures with their managed copies and
// names; before the renderer goes.
void free_font_caches(RenderState* state) {
  // destroy_renderer calls this before the renderer goes, because font atlas pages are textures of
  // that renderer.
  destroy_font_cache(state->font_cache);
  state->font_cache = nullptr;
  free_font(state->fallback_font);
  state->fallback_font = nullptr;
}
void free_texture_cache(RenderState* state) {
  destroy_texture_cache(state->texture_cache);
  state->texture_cache = nullptr;
}

// Each bucket is a singly linked list of nodes whose name and node memory come from SDL's
// allocator. A node may hold no cursor. The bucket is emptied before its list is walked, so the
// table is empty afterwards.
void free_cursor_cache(RenderState* state) {
  for (CursorNode*& bucket : state->cursor_cache) {
    CursorNode* node = bucket;
    bucket = nullptr;
    while (node != nullptr) {
      CursorNode* next = node->next;
      if (node->cursor != nullptr) SDL_FreeCursor(node->cursor);
      SDL_free(node->name);
      SDL_free(node);
      node = next;
    }
  }
}

}  // namespace

// The && chain stops at the first define that fails, leaving the cvars after it undefined, and
// returns false.
bool register_renderer_cvars() {
  return cvar_define_bool("renderer.fullscreen", "True if we should use the whole display",
                          &g_frame_handoff.renderer_settings.fullscreen, false) &&
         cvar_define_bool("renderer.borderless",
                          "True if non-fullscreen windows should be borderless",
                          &g_frame_handoff.renderer_settings.borderless, false) &&
         cvar_define_bool("renderer.start_headless",
                          "True if we shouldn't show a window at startup",
                          &g_frame_handoff.renderer_settings.start_headless, false) &&
         cvar_define_bool("renderer.vsync", "True if we should sync-to-vblank when presenting",
                          &g_frame_handoff.renderer_settings.vsync, true) &&
         cvar_define_uint("renderer.background_sleep",
                          "Milliseconds to sleep per frame when in the background (zero to "
                          "disable)",
                          &g_frame_handoff.renderer_settings.background_sleep, 50) &&
         cvar_define_int("renderer.stats",
                         "Log per-frame timing medians every this many simulation frames (zero "
                         "to disable)",
                         &g_frame_handoff.renderer_settings.stats, 0) &&
         cvar_define_string("renderer.driver",
                            "Render driver: auto (the fastest the machine has: software "
                            "without a GPU), software, opengl, opengles2, ...",
                            &g_frame_handoff.renderer_settings.driver, "auto") &&
         register_image_limit_cvars();
}

RenderState* create_renderer() {
  // Zeroed memory makes every pointer and lock null, which is what lets destroy_renderer run on a
  // partly built state.
  RenderState* state = static_cast<RenderState*>(SDL_calloc(1, sizeof(RenderState)));
  if (state == nullptr) {
    SDL_OutOfMemory();
    return nullptr;
  }
  state->geometry_lock = SDL_CreateMutex();
  bool queues_ok = threadstream_init(&state->frames_queue);
  // The init is placed left of &&, so the events queue is initialised even when the frames queue
  // failed; destroy_renderer checks each lock separately.
  queues_ok = threadstream_init(&state->events_queue) && queues_ok;
  if (state->geometry_lock == nullptr || !queues_ok) {
    destroy_renderer(state);
    return nullptr;
  }

  state->hd_mode = metadata_flag("game_metadata.hd") ? 1 : 0;
  state->allscreen = metadata_flag("game_metadata.allscreen") ? 1 : 0;
  // Read unvalidated; compute_canvas_transform receives it as is.
  state->allscreen_max_scale =
      static_cast<int>(cvar_get_integer("game_metadata.allscreen_max_scale", 100));

  const char* orientation = cvar_get_string("game_metadata.orientation", "landscape");
  // Any value other than exactly "portrait", including a missing one, gives a 1280x720 landscape
  // canvas.
  if (orientation == nullptr || std::strcmp(orientation, "portrait") != 0) {
    SDL_SetHint("SDL_IOS_ORIENTATIONS", "LandscapeRight");
    state->landscape = 1;
    state->canvas_width = 1280;
    state->canvas_height = 720;
  } else {
    SDL_SetHint("SDL_IOS_ORIENTATIONS", "Portrait");
    state->landscape = 0;
    state->canvas_width = 720;
    state->canvas_height = 1280;
  }
  // These placeholders hold only until update_canvas_transform, at the end of creation, computes
  // the real values.
  state->logical_width = state->canvas_width;
  state->logical_height = state->canvas_height;
  state->output_width = state->canvas_width;
  state->output_height = state->canvas_height;
  state->pixel_scale = 1.0f;
  state->texture_scale_enum = 100;

  int64_t quality = cvar_get_integer("game_metadata.scale_quality", 0);
  // Values other than 1 or 2 fall back to "0".
  SDL_SetHint("SDL_RENDER_SCALE_QUALITY", quality == 1 ? "1" : quality == 2 ? "2" : "0");

  int requested_width = 0;
  int requested_height = 0;
  fit_window_to_display(state->canvas_width, state->canvas_height, &requested_width,
                        &requested_height);

  SDL_SetHint("SDL_RENDER_LINE_METHOD", "3");

  // High DPI is requested only in HD mode, so standard mode always gets a point-sized drawable.
  bool high_dpi = state->hd_mode != 0 && metadata_flag("game_metadata.highdpi");
  bool fullscreen = g_frame_handoff.renderer_settings.fullscreen != 0;
  // The window starts hidden and is shown only once a renderer exists.
  Uint32 flags = SDL_WINDOW_HIDDEN;
  if (high_dpi) flags |= SDL_WINDOW_ALLOW_HIGHDPI;
  if (fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  if (g_frame_handoff.renderer_settings.borderless) flags |= SDL_WINDOW_BORDERLESS;
  if (!fullscreen) flags |= SDL_WINDOW_RESIZABLE;
  const char* title = cvar_get_string("game_metadata.gametitle", "");
  state->window = SDL_CreateWindow(title != nullptr ? title : "", SDL_WINDOWPOS_CENTERED,
                                   SDL_WINDOWPOS_CENTERED, requested_width, requested_height,
                                   flags);
  if (state->window == nullptr) {
    destroy_renderer(state);
    return nullptr;
  }
  state->window_id = SDL_GetWindowID(state->window);
  // Provisional; update_canvas_transform overwrites these from the computed transform.
  SDL_GetWindowSize(state->window, &state->window_width, &state->window_height);

  set_window_icon(state->window);

  // Hints are read when the renderer is created, so this has to come first.
  SDL_SetHint("SDL_RENDER_BATCHING", "1");
  state->renderer = create_chosen_renderer(state->window, g_frame_handoff.renderer_settings.vsync != 0);
  if (state->renderer == nullptr) {
    destroy_renderer(state);
    return nullptr;
  }

  // The first presented frame is black rather than whatever the window held.
  if (!g_frame_handoff.renderer_settings.start_headless) SDL_ShowWindow(state->window);
  SDL_SetRenderDrawColor(state->renderer, 0, 0, 0, 255);
  SDL_RenderClear(state->renderer);
  SDL_RenderPresent(state->renderer);

  SDL_RendererInfo info;
  SDL_zero(info);
  SDL_GetRendererInfo(state->renderer, &info);
  // Feeds window_canvas_wanted in update_canvas_transform.
  state->software_renderer = (info.flags & SDL_RENDERER_SOFTWARE) != 0 ? 1 : 0;
  // A renderer may report 0 for its limit; 2048 is used then.
  state->max_texture_width = info.max_texture_width != 0 ? info.max_texture_width : 2048;
  state->max_texture_height = info.max_texture_height != 0 ? info.max_texture_height : 2048;
  int actual_width = 0;
  int actual_height = 0;
  SDL_GetWindowSize(state->window, &actual_width, &actual_height);
  const char* video_driver = SDL_GetCurrentVideoDriver();
  log_info("Render", "SDL video backend: %s", video_driver != nullptr ? video_driver : "(none)");
  log_info("Render", "SDL renderer backend: %s", info.name != nullptr ? info.name : "(none)");
  log_info("Render", "Window size: %dx%d (requested %dx%d)", actual_width, actual_height,
           requested_width, requested_height);
  log_info("Render", "Fullscreen Desktop mode: %s", yes_no(fullscreen));
  log_info("Render", "Allow HighDPI: %s", yes_no(high_dpi));
  log_info("Render", "Max texture size: %dx%d (system reported %dx%d)", state->max_texture_width,
           state->max_texture_height, info.max_texture_width, info.max_texture_height);
  log_info("Render", "Logical render size: %dx%d", state->logical_width, state->logical_height);

  // Font resources are attempted only after the texture resources succeed; destroy_renderer copes
  // with either being partly made.
  if (!create_texture_resources(state) || !create_font_resources(state)) {
    destroy_renderer(state);
    return nullptr;
  }

  // Replaced by update_canvas_transform below with the computed output size.
  SDL_RenderSetLogicalSize(state->renderer, state->canvas_width, state->canvas_height);
  SDL_SetRenderDrawBlendMode(state->renderer, SDL_BLENDMODE_BLEND);
  // Both focuses are assumed at start, before any window event has arrived.
  SDL_AtomicSet(&state->keyboard_focus, 1);
  SDL_AtomicSet(&state->mouse_focus, 1);
  update_canvas_transform(state);
  // Published last, so other code never sees a half-built state.
  g_render_state = state;
  return state;
}

// Tolerates any partly built state from create_renderer. Caches and textures go before the
// renderer that owns their device textures, and the renderer goes before its window.
void destroy_renderer(RenderState* state) {
  if (state == nullptr) return;
  if (g_render_state == state) g_render_state = nullptr;
  free_font_caches(state);
  free_texture_cache(state);
  free_cursor_cache(state);
  if (state->checkerboard_texture != nullptr) SDL_DestroyTexture(state->checkerboard_texture);
  if (state->screenshot_texture != nullptr) SDL_DestroyTexture(state->screenshot_texture);
  if (state->window_canvas != nullptr) SDL_DestroyTexture(state->window_canvas);
  if (state->renderer != nullptr) SDL_DestroyRenderer(state->renderer);
  if (state->window != nullptr) SDL_DestroyWindow(state->window);
  buffer_pool_return(state->last_frame);
  state->last_frame = nullptr;
  // A null lock means the queue was never initialised.
  if (state->frames_queue.lock != nullptr) threadstream_destroy(&state->frames_queue);
  if (state->events_queue.lock != nullptr) threadstream_destroy(&state->events_queue);
  if (state->geometry_lock != nullptr) SDL_DestroyMutex(state->geometry_lock);
  SDL_free(state);
}

// Recomputes the geometry from the current window and output size, then publishes it for
// take_changed_geometry. It must be called after any window resize or display change, and once at
// creation.
void update_canvas_transform(RenderState* state) {
  CanvasTransformInput input{};
  input.canvas_width = state->canvas_width;
  input.canvas_height = state->canvas_height;
  input.hd = state->hd_mode != 0;
  input.allscreen = state->allscreen != 0;
  input.allscreen_max_scale = state->allscreen_max_scale;
  SDL_GetWindowSize(state->window, &input.window_width_points, &input.window_height_points);
  // The output size is the window's, also when a texture is selected.
  SDL_Texture* selected = SDL_GetRenderTarget(state->renderer);
  if (selected != nullptr) SDL_SetRenderTarget(state->renderer, nullptr);
  // When the pixel size cannot be read, points are used as pixels.
  if (SDL_GetRendererOutputSize(state->renderer, &input.output_width, &input.output_height) != 0) {
    input.output_width = input.window_width_points;
    input.output_height = input.window_height_points;
  }
  CanvasTransform t = compute_canvas_transform(input);
  state->logical_width = t.logical_width;
  state->logical_height = t.logical_height;
  state->output_width = t.output_width;
  state->output_height = t.output_height;
  state->window_width = t.window_width;
  state->window_height = t.window_height;
  state->pixel_scale = t.pixel_scale;
  state->texture_scale_enum = t.texture_scale_enum;
  state->letterbox_x = t.letterbox_x;
  state->letterbox_y = t.letterbox_y;
  // Standard mode: a canvas-sized logical surface that the renderer scales
  // and letterboxes. HD mode: one logical unit per output pixel.
  SDL_RenderSetLogicalSize(state->renderer, t.output_width, t.output_height);
  // The window canvas: only where the software renderer would otherwise
  // scale every copy (standard mode, window pixels not the canvas's).
  state->window_canvas_wanted =
      state->software_renderer != 0 && !input.hd &&
      (input.output_width != state->canvas_width || input.output_height != state->canvas_height);
  // The canvas is only destroyed here; it is created lazily by select_window_target. If it was the
  // selected target, clearing `selected` leaves the window selected instead of a freed texture.
  if (!state->window_canvas_wanted && state->window_canvas != nullptr) {
    if (selected == state->window_canvas) selected = nullptr;
    SDL_DestroyTexture(state->window_canvas);
    state->window_canvas = nullptr;
  }
  if (selected != nullptr) SDL_SetRenderTarget(state->renderer, selected);

  // take_changed_geometry reads this copy under the same lock. The flag is raised only after the
  // copy, so a reader that sees the flag also finds the new geometry.
  SDL_LockMutex(state->geometry_lock);
  state->published_geometry = t;
  SDL_UnlockMutex(state->geometry_lock);
  SDL_AtomicSet(&state->transform_changed, 1);
}

// Returns the texture now selected: the canvas-sized window canvas when one is wanted and exists,
// otherwise nullptr for the window itself.
SDL_Texture* select_window_target(RenderState* state) {
  if (state->window_canvas_wanted && state->window_canvas == nullptr) {
    state->window_canvas =
        SDL_CreateTexture(state->renderer, kTexturePixelFormat, SDL_TEXTUREACCESS_TARGET,
                          state->canvas_width, state->canvas_height);
    if (state->window_canvas == nullptr) {
      // Drawing straight into the window still works, only slower.
      log_error("Render", "Failed to create the window canvas (%s); drawing to the window directly",
                SDL_GetError());
      // Clearing the wish stops a retry every frame; the next update_canvas_transform recomputes
      // it.
      state->window_canvas_wanted = 0;
    } else {
      // Without blending, the copy to the window replaces pixels instead of mixing in the canvas's
      // alpha.
      SDL_SetTextureBlendMode(state->window_canvas, SDL_BLENDMODE_NONE);
    }
  }
  SDL_Texture* target = state->window_canvas_wanted ? state->window_canvas : nullptr;
  SDL_SetRenderTarget(state->renderer, target);
  return target;
}

void show_window_canvas(RenderState* state) {
  // A no-op unless frames were drawn into the window canvas.
  if (!state->window_canvas_wanted || state->window_canvas == nullptr) return;
  SDL_SetRenderTarget(state->renderer, nullptr);
  // The renderer's logical size letter-boxes the copy; the bars get the
  // background colour, as a window pass's clear would give them.
  SDL_SetRenderDrawColor(state->renderer, state->last_background_r, state->last_background_g,
                         state->last_background_b, 255);
  SDL_RenderClear(state->renderer);
  // Null rectangles copy the whole canvas onto the whole logical area, which the software renderer
  // scales once here.
  SDL_RenderCopy(state->renderer, state->window_canvas, nullptr, nullptr);
}

// Truncates toward zero. The grid counts as centred when the y origin is half the canvas height,
// for example 360 on a 720-pixel landscape canvas. Only x is published for take_changed_geometry.
void apply_grid_origin(RenderState* state, float origin_x, float origin_y) {
  state->grid_origin_x = static_cast<int>(origin_x);
  state->grid_origin_y = static_cast<int>(origin_y);
  state->centred_grid = state->grid_origin_y == state->canvas_height / 2 ? 1 : 0;
  SDL_AtomicSet(&state->published_grid_origin_x, state->grid_origin_x);
  // Until this first call, take_changed_geometry reports nothing.
  SDL_AtomicSet(&state->transform_set, 1);
}

// False until apply_grid_origin has run once, and whenever nothing has changed since the last
// successful call; true consumes the change.
bool take_changed_geometry(RenderState* state, CanvasTransform* out_geometry,
                           int* out_grid_origin_x) {
  if (SDL_AtomicGet(&state->transform_set) == 0) return false;
  if (SDL_AtomicGet(&state->transform_changed) == 0) return false;
  // Clear first: a recomputation racing with this read sets it again and is
  // reported next frame.
  SDL_AtomicSet(&state->transform_changed, 0);
  SDL_LockMutex(state->geometry_lock);
  *out_geometry = state->published_geometry;
  SDL_UnlockMutex(state->geometry_lock);
  *out_grid_origin_x = SDL_AtomicGet(&state->published_grid_origin_x);
  return true;
}
