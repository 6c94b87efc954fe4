// FFI::Misc#calcstringbox: the box of a text in a font, measured on the
// simulation thread from the font's metrics alone (no glyphs, no renderer),
// under the font cache's lock so the render thread cannot free the font
// meanwhile.
#include <mruby.h>
#include <mruby/array.h>

#include "render/font_cache.h"
#include "render/render_state.h"
#include "script/method_table.h"

namespace {

void measure_string(const char* text, float size_enum, const char* font_path, float* width,
                    float* height) {
  *width = 0.0f;
  *height = 0.0f;
  RenderState* state = g_render_state;
  if (state == nullptr) return;
  FontCacheLock lock(state->font_cache);
  Font* font = lookup_font(state, font_path);
  if (font != nullptr) measure_string_box(font, text, size_enum, width, height);
}

mrb_value misc_calcstringbox(mrb_state* mrb, mrb_value) {
  const char* text = nullptr;
  mrb_float size_enum = 0;
  const char* font_path = nullptr;
  mrb_get_args(mrb, "zfz", &text, &size_enum, &font_path);
  float width = 0.0f;
  float height = 0.0f;
  measure_string(text, static_cast<float>(size_enum), font_path, &width, &height);
  mrb_value box = mrb_ary_new_capa(mrb, 2);
  mrb_ary_push(mrb, box, mrb_float_value(mrb, width));
  mrb_ary_push(mrb, box, mrb_float_value(mrb, height));
  return box;
}

}  // namespace

void define_font_bindings(mrb_state* mrb, RClass* misc_class) {
  static const MethodEntry kMethods[] = {
      {"calcstringbox", misc_calcstringbox, MRB_ARGS_REQ(3)},
  };
  define_methods(mrb, misc_class, kMethods);
}
