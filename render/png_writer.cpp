// PNG encoding of RGBA pixels for screenshots: stb_image_write into a
// growing SDL buffer. Any thread.
#include <stb_image_write.h>

#include <climits>

#include "render/texture_cache.h"

namespace {

// Output buffer that the encoder's callback grows; failed latches on the first allocation failure,
// so later chunks are dropped and the result is discarded.
struct PngSink {
  uint8_t* data;
  size_t length;
  size_t capacity;
  bool failed;
};

void append_to_sink(void* context, void* bytes, int size) {
  PngSink* sink = static_cast<PngSink*>(context);
  if (sink->failed || size <= 0) return;
  size_t needed = sink->length + static_cast<size_t>(size);
  if (needed > sink->capacity) {
    // Starts at 4096 and doubles until the chunk fits: with 4096 held and 5000 needed it becomes
    // 8192.
    size_t capacity = sink->capacity != 0 ? sink->capacity : 4096;
    while (capacity < needed) capacity *= 2;
    uint8_t* grown = static_cast<uint8_t*>(SDL_realloc(sink->data, capacity));
    // The old buffer stays in data, so encode_png_rgba still frees it.
    if (grown == nullptr) {
      sink->failed = true;
      return;
    }
    sink->data = grown;
    sink->capacity = capacity;
  }
  SDL_memcpy(sink->data + sink->length, bytes, static_cast<size_t>(size));
  sink->length = needed;
}

}  // namespace

uint8_t* encode_png_rgba(const uint8_t* pixels, int width, int height, size_t* out_length) {
  if (out_length != nullptr) *out_length = 0;
  // The width cap keeps the row stride width * 4 within int.
  if (pixels == nullptr || width <= 0 || height <= 0 || width > INT_MAX / 4) return nullptr;
  PngSink sink{};
  // Bytes R, G, B, A per pixel: colour type 6, 8 bits per channel.
  int ok = stbi_write_png_to_func(append_to_sink, &sink, width, height, 4, pixels, width * 4);
  // Empty output also counts as failure, and the buffer is freed on every failed path.
  if (ok == 0 || sink.failed || sink.length == 0) {
    SDL_free(sink.data);
    if (sink.failed) SDL_OutOfMemory();
    return nullptr;
  }
  if (out_length != nullptr) *out_length = sink.length;
  return sink.data;
}
