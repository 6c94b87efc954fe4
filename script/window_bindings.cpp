// FFI::Misc window methods. They run on the simulation thread; the window
// title and clipboard calls are among the SDL calls that may come from there.
#include "script/window_bindings.h"
#include "script/method_table.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/string.h>

#include "render/render_state.h"

namespace {

// set_window_title(title): nil.
mrb_value misc_set_window_title(mrb_state* mrb, mrb_value) {
  const char* title = nullptr;
  mrb_get_args(mrb, "z", &title);
  if (g_render_state != nullptr && g_render_state->window != nullptr) {
    SDL_SetWindowTitle(g_render_state->window, title);
  }
  return mrb_nil_value();
}

// getclipboard: the clipboard's text, "" when there is none.
mrb_value misc_getclipboard(mrb_state* mrb, mrb_value) {
  char* text = SDL_GetClipboardText();
  if (text == nullptr) return mrb_str_new_lit(mrb, "");
  // Only an out-of-memory raise can skip the SDL_free below; nothing with a
  // destructor is alive here.
  mrb_value result = mrb_str_new_cstr(mrb, text);
  SDL_free(text);
  return result;
}

// device_size: an empty Array (sizes reach the script layer through
// device_and_render_sizes).
mrb_value misc_device_size(mrb_state* mrb, mrb_value) { return mrb_ary_new(mrb); }

// get_local_ip_address: nil.
mrb_value misc_get_local_ip_address(mrb_state*, mrb_value) { return mrb_nil_value(); }

}  // namespace

void define_window_bindings(mrb_state* mrb, RClass* misc_class) {
  static const MethodEntry kMethods[] = {
      {"set_window_title", misc_set_window_title, MRB_ARGS_REQ(1)},
      {"getclipboard", misc_getclipboard, MRB_ARGS_NONE()},
      {"device_size", misc_device_size, MRB_ARGS_NONE()},
      {"get_local_ip_address", misc_get_local_ip_address, MRB_ARGS_NONE()},
  };
  define_methods(mrb, misc_class, kMethods);
}
