// FFI::Misc methods of the HTTP client (http_get, http_head, http_post,
// http_post_body, http_put) and the native callbacks that forward a
// request's headers, body chunks and completion to the script's callback
// object. Simulation thread.
#pragma once

#include <mruby.h>

void define_http_bindings(mrb_state* mrb, RClass* misc_class);
