// The window's own images (the window icon and image cursors) come through
// the engine's image loader. Main thread.
#include "render/render_state.h"
#include "render/texture_cache.h"

uint8_t* load_window_image_rgba(const char* path, int* out_width, int* out_height) {
  return load_image_rgba(path, out_width, out_height);
}
