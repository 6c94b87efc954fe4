// FFI::Misc methods over the cvar table: cvar_register, cvar_get, cvar_set,
// cvar_islocked. The receiver is ignored. Simulation thread (or the main
// thread while it owns the interpreter).
//
// mrb_get_args may raise, so each method reads its arguments before doing
// anything else; the argument strings stay valid for the call.
#include "script/cvars_bindings.h"
#include "script/method_table.h"

#include <SDL.h>
#include <mruby/string.h>

#include "core/cvars.h"
#include "core/log.h"

namespace {

bool type_from_name(const char* type_name, CvarType* out) {
  static const struct {
    const char* name;
    CvarType type;
  } kTypes[] = {
      {"string", CVAR_TYPE_STRING}, {"int", CVAR_TYPE_INT},   {"uint", CVAR_TYPE_UINT},
      {"float", CVAR_TYPE_FLOAT},   {"bool", CVAR_TYPE_BOOL},
  };
  for (const auto& entry : kTypes) {
    if (SDL_strcmp(entry.name, type_name) == 0) {
      *out = entry.type;
      return true;
    }
  }
  return false;
}

// cvar_register(name, description, type_name, default) -> true/false
mrb_value misc_cvar_register(mrb_state* mrb, mrb_value) {
  const char* name;
  const char* description;
  const char* type_name;
  const char* default_text;
  mrb_get_args(mrb, "zzzz", &name, &description, &type_name, &default_text);
  CvarType type;
  if (!type_from_name(type_name, &type)) {
    log_error("Engine",
              "Can't register cvar '%s' with unknown type '%s' (try 'string', 'int', 'uint', "
              "'float', or 'bool').",
              name, type_name);
    return mrb_false_value();
  }
  return mrb_bool_value(cvar_define(name, type, description, nullptr, default_text));
}

// cvar_get(name) -> the value by type, or nil when there is no such cvar
mrb_value misc_cvar_get(mrb_state* mrb, mrb_value) {
  const char* name;
  mrb_get_args(mrb, "z", &name);
  CvarInfo info;
  if (!cvar_lookup(name, &info)) return mrb_nil_value();
  switch (info.type) {
    case CVAR_TYPE_STRING: {
      const char* value = *static_cast<char**>(info.storage);
      return mrb_str_new_cstr(mrb, value != nullptr ? value : "");
    }
    case CVAR_TYPE_INT:
      return mrb_fixnum_value(*static_cast<int32_t*>(info.storage));
    case CVAR_TYPE_UINT:
      return mrb_fixnum_value(static_cast<mrb_int>(*static_cast<uint32_t*>(info.storage)));
    case CVAR_TYPE_FLOAT:
      return mrb_float_value(mrb, static_cast<mrb_float>(*static_cast<float*>(info.storage)));
    case CVAR_TYPE_BOOL:
      return mrb_bool_value(*static_cast<int32_t*>(info.storage) != 0);
  }
  return mrb_nil_value();
}

// cvar_set(name, value) -> true/false
mrb_value misc_cvar_set(mrb_state* mrb, mrb_value) {
  const char* name;
  const char* value;
  mrb_get_args(mrb, "zz", &name, &value);
  return mrb_bool_value(cvar_assign(name, value));
}

// cvar_islocked(name) -> true when the cvar exists and is locked
mrb_value misc_cvar_islocked(mrb_state* mrb, mrb_value) {
  const char* name;
  mrb_get_args(mrb, "z", &name);
  return mrb_bool_value(cvar_is_locked(name));
}

}  // namespace

void define_cvars_bindings(mrb_state* mrb, RClass* misc_class) {
  static const MethodEntry kMethods[] = {
      {"cvar_register", misc_cvar_register, MRB_ARGS_REQ(4)},
      {"cvar_get", misc_cvar_get, MRB_ARGS_REQ(1)},
      {"cvar_set", misc_cvar_set, MRB_ARGS_REQ(2)},
      {"cvar_islocked", misc_cvar_islocked, MRB_ARGS_REQ(1)},
  };
  define_methods(mrb, misc_class, kMethods);
}
