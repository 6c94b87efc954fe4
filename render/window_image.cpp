// Image decoding for the window's own images (the window icon and image
// cursors): the whole file read through the game file system and decoded by
// stb_image to 8-bit RGBA. Main thread.
#include <climits>

#include <physfs.h>
#include <stb_image.h>

#include "io/game_fs.h"
#include "render/render_state.h"

uint8_t* load_window_image_rgba(const char* path, int* out_width, int* out_height) {
  *out_width = 0;
  *out_height = 0;
  if (path == nullptr || path[0] == '\0') return nullptr;
  // PhysicsFS 3.0 crashes on lookups before it is initialised.
  if (!PHYSFS_isInit()) return nullptr;
  size_t length = 0;
  char* file = read_entire_file(path, &length);
  if (file == nullptr) return nullptr;
  if (length == 0 || length > INT_MAX) {
    SDL_free(file);
    return nullptr;
  }
  int width = 0;
  int height = 0;
  int channels = 0;
  // Asking for 4 channels gives RGBA whatever the file holds; 16-bit images
  // are reduced to their high bytes by the decoder.
  stbi_uc* decoded = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(file),
                                           static_cast<int>(length), &width, &height, &channels, 4);
  SDL_free(file);
  if (decoded == nullptr || width <= 0 || height <= 0) {
    if (decoded != nullptr) stbi_image_free(decoded);
    return nullptr;
  }
  // Hand back SDL-owned memory so every caller frees with SDL_free.
  size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  uint8_t* pixels = static_cast<uint8_t*>(SDL_malloc(bytes));
  if (pixels != nullptr) SDL_memcpy(pixels, decoded, bytes);
  stbi_image_free(decoded);
  if (pixels == nullptr) return nullptr;
  *out_width = width;
  *out_height = height;
  return pixels;
}
