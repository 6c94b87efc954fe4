// Window-level commands of the frame command stream (cursor visibility and
// images, fullscreen, window scale, mouse grab, open URL) and the cursor
// cache they use. Run by the frame interpreter on the main thread, once per
// frame that carries them.
#include <cstdio>
#include <cstring>

#include <SDL.h>

#include "core/log.h"
#include "core/name_hash.h"
#include "render/render_state.h"

namespace {

// Finds the cursor node for `key`, creating an empty one; nullptr when out
// of memory.
CursorNode* cursor_node(RenderState* state, const char* key) {
  // Masking the name hash selects the bucket; nodes chain through `next` and are matched by exact
  // string comparison.
  CursorNode** bucket = &state->cursor_cache[name_hash(key) & (kCursorBuckets - 1)];
  for (CursorNode* node = *bucket; node != nullptr; node = node->next) {
    if (std::strcmp(node->name, key) == 0) return node;
  }
  // A missing key gets a zeroed node with no cursor pushed at the head of its bucket, so callers
  // test node->cursor to know whether a load is still needed.
  CursorNode* node = static_cast<CursorNode*>(SDL_calloc(1, sizeof(CursorNode)));
  if (node == nullptr) return nullptr;
  node->name = SDL_strdup(key);
  if (node->name == nullptr) {
    SDL_free(node);
    return nullptr;
  }
  node->next = *bucket;
  *bucket = node;
  return node;
}

SDL_Cursor* load_image_cursor(const char* path, int hot_x, int hot_y) {
  int width = 0;
  int height = 0;
  uint8_t* pixels = load_window_image_rgba(path, &width, &height);
  if (pixels == nullptr) return nullptr;
  SDL_Cursor* cursor = nullptr;
  // The surface borrows `pixels` as 4-byte RGBA rows, so the pixels are freed only after the
  // surface.
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(pixels, width, height, 32, width * 4,
                                                            SDL_PIXELFORMAT_ABGR8888);
  if (surface != nullptr) {
    cursor = SDL_CreateColorCursor(surface, hot_x, hot_y);
    SDL_FreeSurface(surface);
  }
  SDL_free(pixels);
  return cursor;
}

}  // namespace

void window_show_cursor(RenderState*, int visible) {
  SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

void window_set_fullscreen(RenderState* state, int on) {
  SDL_SetWindowFullscreen(state->window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

void window_set_scale(RenderState* state, float scale) {
  // Example: with a quantized scale of 2, a 1280 x 720 canvas asks for a 2560 x 1440 window; the
  // canvas transform is recomputed after the resize.
  float v = quantize_window_scale(scale);
  SDL_SetWindowSize(state->window, static_cast<int>(static_cast<float>(state->canvas_width) * v),
                    static_cast<int>(static_cast<float>(state->canvas_height) * v));
  update_canvas_transform(state);
}

void window_open_url(const char* url) {
  if (url == nullptr || url[0] == '\0') return;
  SDL_OpenURL(url);
}

// A nullptr path, an out-of-memory node or a failed load all fall back to SDL's default cursor.
void window_set_cursor_image(RenderState* state, const char* path, int hot_x, int hot_y) {
  SDL_Cursor* cursor = nullptr;
  if (path != nullptr) {
    CursorNode* node = cursor_node(state, path);
    if (node != nullptr) {
      // A failed load leaves the node empty, so the next command retries.
      if (node->cursor == nullptr) node->cursor = load_image_cursor(path, hot_x, hot_y);
      cursor = node->cursor;
    }
  }
  SDL_SetCursor(cursor != nullptr ? cursor : SDL_GetDefaultCursor());
}

void window_set_system_cursor(RenderState* state, const char* name) {
  if (name == nullptr) return;
  // Names other than the four listed return before SDL_SetCursor, leaving the current cursor
  // unchanged.
  SDL_SystemCursor id;
  if (std::strcmp(name, "arrow") == 0) {
    id = SDL_SYSTEM_CURSOR_ARROW;
  } else if (std::strcmp(name, "ibeam") == 0) {
    id = SDL_SYSTEM_CURSOR_IBEAM;
  } else if (std::strcmp(name, "wait") == 0) {
    id = SDL_SYSTEM_CURSOR_WAIT;
  } else if (std::strcmp(name, "hand") == 0) {
    id = SDL_SYSTEM_CURSOR_HAND;
  } else {
    return;
  }
  char key[32];
  // Formatting the SDL id into the key gives each system cursor its own node in the same cache as
  // image cursors, so it is created at most once.
  std::snprintf(key, sizeof(key), "$MLNOX$%d", static_cast<int>(id));
  SDL_Cursor* cursor = nullptr;
  CursorNode* node = cursor_node(state, key);
  if (node != nullptr) {
    if (node->cursor == nullptr) node->cursor = SDL_CreateSystemCursor(id);
    cursor = node->cursor;
  }
  SDL_SetCursor(cursor != nullptr ? cursor : SDL_GetDefaultCursor());
}

void window_set_mouse_grab(RenderState* state, int mode) {
  // Mode 0 frees the mouse, mode 1 confines it to the window with absolute motion, and mode 2
  // switches to relative mode with the window grab released.
  switch (mode) {
    case 0:
      SDL_SetRelativeMouseMode(SDL_FALSE);
      SDL_SetWindowGrab(state->window, SDL_FALSE);
      break;
    case 1:
      SDL_SetRelativeMouseMode(SDL_FALSE);
      SDL_SetWindowGrab(state->window, SDL_TRUE);
      break;
    case 2:
      SDL_SetWindowGrab(state->window, SDL_FALSE);
      SDL_SetRelativeMouseMode(SDL_TRUE);
      break;
    default:
      // Any other value changes neither grab nor relative mode; the shared counter throttles the
      // error log when a script sends bad values every frame.
      log_throttled(&state->mouse_grab_log_counter, "Engine", LOG_LEVEL_ERROR,
                    "App tried to set an invalid mouse grab value of %d, ignoring", mode);
      break;
  }
}
