// FFI::Misc#calcspritebox and the measuring it runs on the simulation
// thread. That thread never touches the renderer: an image nobody has drawn
// yet is decoded here and stashed in its cache entry, and the render thread
// uploads it on the next lookup.
#include "script/texture_bindings.h"

#include <mruby.h>
#include <mruby/array.h>

#include "render/render_state.h"
#include "render/texture_cache.h"
#include "script/method_table.h"

namespace {

enum class Known { Yes, No, Failed };

// The size a lookup of the entry would answer without decoding anything.
Known known_size(TextureEntry* entry, int* width, int* height) {
  if (entry->texture != nullptr) {
    if (SDL_QueryTexture(entry->texture, nullptr, nullptr, width, height) != 0) {
      return Known::Failed;
    }
    return Known::Yes;
  }
  if (entry->managed_copy != nullptr || entry->pending_pixels != nullptr) {
    *width = entry->width;
    *height = entry->height;
    return Known::Yes;
  }
  return Known::No;
}

mrb_value misc_calcspritebox(mrb_state* mrb, mrb_value) {
  const char* path = nullptr;
  mrb_get_args(mrb, "z", &path);
  int width = 0;
  int height = 0;
  if (!measure_sprite(g_render_state, path, &width, &height)) return mrb_nil_value();
  mrb_value box = mrb_ary_new_capa(mrb, 2);
  mrb_ary_push(mrb, box, mrb_int_value(mrb, width));
  mrb_ary_push(mrb, box, mrb_int_value(mrb, height));
  return box;
}

}  // namespace

bool measure_sprite(RenderState* state, const char* path, int* out_width, int* out_height) {
  *out_width = 0;
  *out_height = 0;
  TextureCache* cache = state != nullptr ? state->texture_cache : nullptr;
  if (cache == nullptr || path == nullptr) return false;
  {
    TextureCacheLock lock(cache);
    TextureEntry* entry = find_texture_entry(cache, path);
    if (entry == nullptr) {
      *out_width = kCheckerboardSize;
      *out_height = kCheckerboardSize;
      return true;
    }
    Known known = known_size(entry, out_width, out_height);
    if (known != Known::No) return known == Known::Yes;
  }
  // Decode without the lock: the render thread keeps drawing meanwhile.
  int width = 0;
  int height = 0;
  uint8_t* pixels = load_image_rgba(path, &width, &height);
  if (pixels == nullptr) {
    // The checkerboard is what a draw would show; the file is tried again
    // on the next draw or measurement.
    *out_width = kCheckerboardSize;
    *out_height = kCheckerboardSize;
    return true;
  }
  TextureCacheLock lock(cache);
  TextureEntry* entry = find_texture_entry(cache, path);
  if (entry == nullptr) {
    SDL_free(pixels);
    *out_width = width;
    *out_height = height;
    return true;
  }
  // The render thread may have loaded it in the meantime; its answer wins.
  Known known = known_size(entry, out_width, out_height);
  if (known != Known::No) {
    SDL_free(pixels);
    return known == Known::Yes;
  }
  entry->pending_pixels = pixels;
  entry->width = width;
  entry->height = height;
  entry->kind = TEXTURE_KIND_IMAGE;
  *out_width = width;
  *out_height = height;
  return true;
}

void define_texture_bindings(mrb_state* mrb, RClass* misc_class) {
  static const MethodEntry kMethods[] = {
      {"calcspritebox", misc_calcspritebox, MRB_ARGS_REQ(1)},
  };
  define_methods(mrb, misc_class, kMethods);
}
