// The image reader. See image_reader.h.
//
// The header is read through stb_image's callback interface straight from
// the PhysicsFS file, so refusing a 16000 x 16000 "image bomb" costs a few
// hundred bytes of reading, not the gigabytes its decode would allocate.
#include "core/image_reader.h"

#include <climits>

#include <SDL.h>
#include <physfs.h>
#include <stb_image.h>

#include "core/cvars.h"
#include "core/file_reports.h"

namespace {

// The reader's limits, bound to the cvars; read by any thread.
struct ImageReaderState {
  uint32_t max_image_side = kDefaultMaxImageSide;
  uint32_t max_image_megabytes = kDefaultMaxImageMegabytes;
};

ImageReaderState g_image_reader;

constexpr const char* kReportKind = "image";

int stb_read(void* user, char* data, int size) {
  PHYSFS_sint64 got = PHYSFS_readBytes(static_cast<PHYSFS_File*>(user), data,
                                       static_cast<PHYSFS_uint64>(size > 0 ? size : 0));
  return got > 0 ? static_cast<int>(got) : 0;
}

void stb_skip(void* user, int count) {
  PHYSFS_File* file = static_cast<PHYSFS_File*>(user);
  PHYSFS_sint64 position = PHYSFS_tell(file);
  if (position < 0) return;
  PHYSFS_sint64 length = PHYSFS_fileLength(file);
  PHYSFS_sint64 target = position + count;
  if (target < 0) target = 0;
  if (length >= 0 && target > length) target = length;
  PHYSFS_seek(file, static_cast<PHYSFS_uint64>(target));
}

int stb_eof(void* user) { return PHYSFS_eof(static_cast<PHYSFS_File*>(user)) != 0 ? 1 : 0; }

const char* stb_reason() {
  const char* reason = stbi_failure_reason();
  return reason != nullptr ? reason : "unknown reason";
}

}  // namespace

bool register_image_limit_cvars() {
  return cvar_define_uint("renderer.max_image_side",
                          "Largest width or height, in pixels, of an image file the engine will "
                          "decode; larger images show the missing-image checkerboard",
                          &g_image_reader.max_image_side, kDefaultMaxImageSide) &&
         cvar_define_uint("renderer.max_image_megabytes",
                          "Largest decoded size (width x height x 4 bytes), in megabytes, of an "
                          "image file the engine will decode",
                          &g_image_reader.max_image_megabytes, kDefaultMaxImageMegabytes);
}

bool image_size_allowed(long long width, long long height) {
  if (width <= 0 || height <= 0) return false;
  if (width > g_image_reader.max_image_side || height > g_image_reader.max_image_side) return false;
  unsigned long long bytes = static_cast<unsigned long long>(width) * height * 4;
  return bytes <= static_cast<unsigned long long>(g_image_reader.max_image_megabytes) * 1024 * 1024;
}

uint8_t* read_image_rgba(const char* path, int* out_width, int* out_height) {
  *out_width = 0;
  *out_height = 0;
  if (path == nullptr || path[0] == '\0') return nullptr;
  // PhysicsFS 3.0 crashes on lookups before it is initialised.
  if (!PHYSFS_isInit()) return nullptr;

  PHYSFS_Stat stat;
  if (PHYSFS_stat(path, &stat) == 0 || stat.filetype == PHYSFS_FILETYPE_DIRECTORY) {
    file_report_once(kReportKind, path, "Render", "Couldn't load image '%s': %s", path,
                     game_fs_unreadable_reason(path));
    return nullptr;
  }
  PHYSFS_File* file = PHYSFS_openRead(path);
  if (file == nullptr) {
    file_report_once(kReportKind, path, "Render", "Couldn't load image '%s': %s", path,
                     game_fs_unreadable_reason(path));
    return nullptr;
  }

  // The header first: the size it declares decides whether to decode.
  const stbi_io_callbacks callbacks = {stb_read, stb_skip, stb_eof};
  int width = 0;
  int height = 0;
  int channels = 0;
  if (stbi_info_from_callbacks(&callbacks, file, &width, &height, &channels) == 0) {
    PHYSFS_close(file);
    file_report_once(kReportKind, path, "Render", "Couldn't load image '%s': %s", path,
                     stb_reason());
    return nullptr;
  }
  if (!image_size_allowed(width, height)) {
    PHYSFS_close(file);
    file_report_once(kReportKind, path, "Render",
                     "Refusing image '%s': it declares %d x %d pixels, more than the limits "
                     "(renderer.max_image_side %u, renderer.max_image_megabytes %u)",
                     path, width, height, g_image_reader.max_image_side,
                     g_image_reader.max_image_megabytes);
    return nullptr;
  }

  // Read the whole file and decode it from memory (stb_image's callback
  // reader would ask for it 128 bytes at a time). Asking for 4 channels
  // gives RGBA whatever the file holds; the 8-bit entry point reduces 16-bit
  // samples to their high byte.
  PHYSFS_sint64 file_length = PHYSFS_fileLength(file);
  stbi_uc* decoded = nullptr;
  int decoded_width = 0;
  int decoded_height = 0;
  if (file_length <= 0 || file_length > INT_MAX || PHYSFS_seek(file, 0) == 0) {
    PHYSFS_close(file);
    file_report_once(kReportKind, path, "Render", "Couldn't load image '%s': %s", path,
                     "its length cannot be read or is too large");
    return nullptr;
  }
  size_t length = static_cast<size_t>(file_length);
  const char* failure = nullptr;
  stbi_uc* contents = static_cast<stbi_uc*>(SDL_malloc(length));
  if (contents == nullptr) {
    failure = "out of memory";
  } else if (PHYSFS_readBytes(file, contents, length) != static_cast<PHYSFS_sint64>(length)) {
    failure = "a short read";
  } else {
    decoded = stbi_load_from_memory(contents, static_cast<int>(length), &decoded_width,
                                    &decoded_height, &channels, 4);
    if (decoded == nullptr) failure = stb_reason();
  }
  SDL_free(contents);
  PHYSFS_close(file);
  if (decoded == nullptr) {
    file_report_once(kReportKind, path, "Render", "Couldn't load image '%s': %s", path, failure);
    return nullptr;
  }
  if (decoded_width != width || decoded_height != height) {
    stbi_image_free(decoded);
    file_report_once(kReportKind, path, "Render",
                     "Couldn't load image '%s': its header and its data disagree on its size",
                     path);
    return nullptr;
  }
  // Hand back SDL-owned memory so every caller frees with SDL_free.
  size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  uint8_t* pixels = static_cast<uint8_t*>(SDL_malloc(bytes));
  if (pixels != nullptr) SDL_memcpy(pixels, decoded, bytes);
  stbi_image_free(decoded);
  if (pixels == nullptr) {
    file_report_once(kReportKind, path, "Render", "Couldn't load image '%s': out of memory", path);
    return nullptr;
  }
  file_report_forget(kReportKind, path);
  *out_width = width;
  *out_height = height;
  return pixels;
}
