// The engine's image loader for sprites (texture cache), the window icon and
// image cursors: the game file system's image reader, which checks the
// declared size against the limits before decoding and reports failures
// once per path. Any thread: it touches no renderer.
#include "core/image_reader.h"
#include "render/texture_cache.h"

uint8_t* load_image_rgba(const char* path, int* out_width, int* out_height) {
  return read_image_rgba(path, out_width, out_height);
}
