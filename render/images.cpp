// The engine's image loader: a whole file read through the game file system
// and decoded by stb_image to 8-bit RGBA. Used for sprites (texture cache),
// the window icon and image cursors. Any thread: it touches no renderer.
#include <physfs.h>
#include <stb_image.h>

#include <climits>

#include "io/game_fs.h"
#include "render/texture_cache.h"

uint8_t* load_image_rgba(const char* path, int* out_width, int* out_height) {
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
  // Asking for 4 channels gives RGBA whatever the file holds; the 8-bit entry
  // point reduces 16-bit samples to their high byte.
  stbi_uc* decoded = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(file),
                                           static_cast<int>(length), &width, &height, &channels, 4);
  SDL_free(file);
  if (decoded == nullptr) return nullptr;
  if (width <= 0 || height <= 0) {
    stbi_image_free(decoded);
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
