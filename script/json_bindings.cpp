// The JSON bridge. See json_bindings.h.
#include "script/json_bindings.h"

#include <cstdint>
#include <cstring>

#include <mruby/array.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include "core/log.h"

namespace {

// Integers when the double is exactly a 64-bit integer (3.0 and 1e3 too);
// Floats for fractions, NaN and values outside the 64-bit range. The range
// check comes first: converting an out-of-range double is undefined.
mrb_value number_value(mrb_state* mrb, double number) {
  if (number >= -9223372036854775808.0 && number < 9223372036854775808.0) {
    int64_t integer = static_cast<int64_t>(number);
    if (static_cast<double>(integer) == number) return mrb_int_value(mrb, integer);
  }
  return mrb_float_value(mrb, number);
}

mrb_value string_value(mrb_state* mrb, const char* text) {
  if (text == nullptr) return mrb_str_new_lit(mrb, "");
  return mrb_str_new_cstr(mrb, text);
}

// Converts the children of an Array or Object item into `container`. Each
// child is reachable from the container once attached, so the GC arena is
// reset after each one and a large document does not grow it.
void convert_children(mrb_state* mrb, mrb_value container, const cJSON* item) {
  for (const cJSON* child = item->child; child != nullptr; child = child->next) {
    int arena = mrb_gc_arena_save(mrb);
    json_to_value(mrb, &container, child);
    mrb_gc_arena_restore(mrb, arena);
  }
}

struct ParseCall {
  const cJSON* root;
};

mrb_value convert_root(mrb_state* mrb, void* userdata) {
  return json_to_value(mrb, nullptr, static_cast<ParseCall*>(userdata)->root);
}

}  // namespace

mrb_value json_to_value(mrb_state* mrb, const mrb_value* parent, const cJSON* item) {
  mrb_value value;
  switch (item->type & 0xFF) {
    case cJSON_False:
      value = mrb_false_value();
      break;
    case cJSON_True:
      value = mrb_true_value();
      break;
    case cJSON_NULL:
      value = mrb_nil_value();
      break;
    case cJSON_Number:
      value = number_value(mrb, item->valuedouble);
      break;
    case cJSON_String:
    case cJSON_Raw:
      value = string_value(mrb, item->valuestring);
      break;
    case cJSON_Array:
      value = mrb_ary_new(mrb);
      convert_children(mrb, value, item);
      break;
    case cJSON_Object:
      value = mrb_hash_new(mrb);
      convert_children(mrb, value, item);
      break;
    case cJSON_Invalid:
      log_console_stdout("JSON: INVALID TYPE!");
      log_error("Engine", "JSON: INVALID TYPE!");
      return mrb_nil_value();
    default:
      log_console_stdout("JSON: UNKNOWN TYPE!");
      log_error("Engine", "JSON: UNKNOWN TYPE!");
      return mrb_nil_value();
  }
  if (parent != nullptr) {
    if (item->string != nullptr && !mrb_array_p(*parent)) {
      mrb_hash_set(mrb, *parent, mrb_str_new_cstr(mrb, item->string), value);
    } else if (item->string == nullptr && mrb_array_p(*parent)) {
      mrb_ary_push(mrb, *parent, value);
    }
  }
  return value;
}

mrb_value json_parse_text(mrb_state* mrb, const char* text, size_t length,
                          JsonParseFailure* failure) {
  if (failure != nullptr) *failure = JsonParseFailure{};
  // The text counts only up to its first NUL, as a C string would.
  const void* nul = memchr(text, '\0', length);
  if (nul != nullptr) length = static_cast<size_t>(static_cast<const char*>(nul) - text);
  const char* end = nullptr;
  cJSON* root = cJSON_ParseWithLengthOpts(text, length, &end, 0);
  if (root == nullptr) {
    if (failure != nullptr) {
      // cJSON leaves `end` where it gave up; count lines and columns up to
      // there.
      size_t offset = end != nullptr && end >= text && end <= text + length
                          ? static_cast<size_t>(end - text)
                          : 0;
      failure->failed = true;
      failure->offset = offset;
      failure->line = 1;
      failure->column = 1;
      for (size_t i = 0; i < offset; i++) {
        if (text[i] == '\n') {
          failure->line++;
          failure->column = 1;
        } else {
          failure->column++;
        }
      }
    }
    return mrb_nil_value();
  }
  ParseCall call{root};
  mrb_bool failed = FALSE;
  mrb_value result = mrb_protect_error(mrb, convert_root, &call, &failed);
  cJSON_Delete(root);
  if (failed) mrb_exc_raise(mrb, result);
  return result;
}
