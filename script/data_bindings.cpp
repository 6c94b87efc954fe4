// FFI::Misc JSON and XML methods. See data_bindings.h.
#include "script/data_bindings.h"

#include <SDL.h>

#include "core/file_reports.h"
#include "core/game_fs.h"
#include "script/json_bindings.h"
#include "script/xml_bindings.h"
#include "script/method_table.h"

namespace {

// parse_json(text): the value, or nil when the text is not JSON.
mrb_value misc_parse_json(mrb_state* mrb, mrb_value) {
  const char* text;
  mrb_int length;
  mrb_get_args(mrb, "s", &text, &length);
  return json_parse_text(mrb, text, static_cast<size_t>(length));
}

// parse_json_file(path): the value, or nil when the file cannot be read or
// is not JSON; either failure is logged once per path with its reason. The
// file's buffer carries its own terminating NUL.
mrb_value misc_parse_json_file(mrb_state* mrb, mrb_value) {
  const char* path;
  mrb_get_args(mrb, "z", &path);
  size_t length = 0;
  char* contents = read_entire_file(path, &length);
  if (contents == nullptr) {
    file_report_once("json", path, "Engine", "parse_json_file: couldn't read '%s': %s", path,
                     game_fs_unreadable_reason(path));
    return mrb_nil_value();
  }
  // Only an out-of-memory raise can skip the SDL_free (the buffer leaks then).
  JsonParseFailure failure;
  mrb_value result = json_parse_text(mrb, contents, length, &failure);
  SDL_free(contents);
  if (failure.failed) {
    file_report_once("json", path, "Engine",
                     "parse_json_file: '%s' is not valid JSON (line %zu, column %zu)", path,
                     failure.line, failure.column);
  } else {
    file_report_forget("json", path);
  }
  return result;
}

// parse_xml(text, strip): the document Hash, or nil.
mrb_value misc_parse_xml(mrb_state* mrb, mrb_value) {
  const char* text;
  mrb_int length;
  mrb_bool strip;
  mrb_get_args(mrb, "sb", &text, &length, &strip);
  return xml_parse_to_value(mrb, text, static_cast<size_t>(length), strip);
}

// parse_xml_file(path, strip): the document Hash, or nil when the file cannot
// be read or is not well-formed; either failure is logged once per path
// with its reason.
mrb_value misc_parse_xml_file(mrb_state* mrb, mrb_value) {
  const char* path;
  mrb_bool strip;
  mrb_get_args(mrb, "zb", &path, &strip);
  size_t length = 0;
  char* contents = read_entire_file(path, &length);
  if (contents == nullptr) {
    file_report_once("xml", path, "Engine", "parse_xml_file: couldn't read '%s': %s", path,
                     game_fs_unreadable_reason(path));
    return mrb_nil_value();
  }
  XmlParseFailure failure{};
  mrb_value result = xml_parse_to_value(mrb, contents, length, strip, &failure);
  SDL_free(contents);
  if (failure.message != nullptr) {
    file_report_once("xml", path, "Engine",
                     "parse_xml_file: '%s' is not well-formed XML: %s (line %llu, column %llu)",
                     path, failure.message, static_cast<unsigned long long>(failure.line),
                     static_cast<unsigned long long>(failure.column));
  } else {
    file_report_forget("xml", path);
  }
  return result;
}

}  // namespace

void define_data_bindings(mrb_state* mrb, RClass* misc_class) {
  static const MethodEntry kMethods[] = {
      {"parse_json", misc_parse_json, MRB_ARGS_REQ(1)},
      {"parse_json_file", misc_parse_json_file, MRB_ARGS_REQ(1)},
      {"parse_xml", misc_parse_xml, MRB_ARGS_REQ(2)},
      {"parse_xml_file", misc_parse_xml_file, MRB_ARGS_REQ(2)},
  };
  define_methods(mrb, misc_class, kMethods);
}
