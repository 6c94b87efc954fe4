// Boot-time set-up of the script side (see runtime_setup.h). Main thread.
#include "script/runtime_setup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <SDL.h>
#include <mruby.h>
#include <mruby/class.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "core/cvars.h"
#include "script/engine_context.h"
#include "core/log.h"
#include "script/script_host.h"
#include "script/vector_bindings.h"
#include "script/symbol_cache.h"

namespace {

// The joined command line never exceeds this many characters, so it always
// fits the 256-byte buffer with its terminator.
constexpr size_t kArgvLineLimit = 253;


// Looks up the name as a constant of outer. A missing constant raises from the lookup itself, and
// one that exists but is not a Class raises TypeError, so callers get either a usable pointer or
// an exception.
RClass* require_class(mrb_state* mrb, RClass* outer, const char* name) {
  mrb_value value = mrb_const_get(mrb, mrb_obj_value(outer), mrb_intern_cstr(mrb, name));
  if (!mrb_class_p(value)) {
    mrb_raisef(mrb, E_TYPE_ERROR, "%s is not a Class", name);
  }
  return mrb_class_ptr(value);
}

// Same as require_class but demands a Module, so a Class with that name is refused.
RClass* require_module(mrb_state* mrb, RClass* outer, const char* name) {
  mrb_value value = mrb_const_get(mrb, mrb_obj_value(outer), mrb_intern_cstr(mrb, name));
  if (!mrb_module_p(value)) {
    mrb_raisef(mrb, E_TYPE_ERROR, "%s is not a Module", name);
  }
  return mrb_class_ptr(value);
}

// A class or module constant that the script layer may not define yet
// (value types arrive with the vector types); nullptr when absent.
RClass* optional_class(mrb_state* mrb, const char* name) {
  mrb_sym symbol = mrb_intern_cstr(mrb, name);
  // Checking first keeps an absent name from raising NameError. A constant holding anything other
  // than a class or module also yields nullptr.
  if (!mrb_const_defined(mrb, mrb_obj_value(mrb->object_class), symbol)) return nullptr;
  mrb_value value = mrb_const_get(mrb, mrb_obj_value(mrb->object_class), symbol);
  if (!mrb_class_p(value) && !mrb_module_p(value)) return nullptr;
  return mrb_class_ptr(value);
}

// Maps the cvar type to the type-name string passed to NOXCvar.new. A value outside these five
// returns nullptr, and the callback then creates no handle.
const char* cvar_type_name(CvarType type) {
  switch (type) {
    case CVAR_TYPE_STRING: return "string";
    case CVAR_TYPE_INT: return "int";
    case CVAR_TYPE_UINT: return "uint";
    case CVAR_TYPE_FLOAT: return "float";
    case CVAR_TYPE_BOOL: return "bool";
  }
  return nullptr;
}

struct CvarHandleRequest {
  const char* name;
  const char* description;
  const char* type_name;
};

// Runs under mrb_protect_error. When $cvars is not a Hash it returns nil without building
// anything. Otherwise it builds NOXCvar.new(name, description, type_name) and stores it in $cvars
// under the name, so a name registered twice replaces its earlier handle.
mrb_value make_cvar_handle(mrb_state* mrb, void* userdata) {
  const CvarHandleRequest* request = static_cast<const CvarHandleRequest*>(userdata);
  mrb_value cvars = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$cvars"));
  if (!mrb_hash_p(cvars)) return mrb_nil_value();
  RClass* handle_class = require_class(mrb, mrb->object_class, "NOXCvar");
  mrb_value args[3] = {mrb_str_new_cstr(mrb, request->name),
                       mrb_str_new_cstr(mrb, request->description),
                       mrb_str_new_cstr(mrb, request->type_name)};
  mrb_value handle = mrb_obj_new(mrb, handle_class, 3, args);
  mrb_hash_set(mrb, cvars, mrb_str_new_cstr(mrb, request->name), handle);
  return handle;
}

// Creates the $cvars handle of one cvar. Runs inside cvar registration, which
// may itself be called from a script, so errors are contained here.
void cvar_handle_callback(void*, const char* name, const char* description, CvarType type) {
  mrb_state* mrb = g_engine.mrb;
  const char* type_name = cvar_type_name(type);
  if (mrb == nullptr || type_name == nullptr) return;
  CvarHandleRequest request{name, description != nullptr ? description : "", type_name};
  // Saving and restoring the arena drops the temporary strings and the handle from the GC arena,
  // while the handle stays reachable through $cvars.
  int arena = mrb_gc_arena_save(mrb);
  mrb_bool failed = FALSE;
  mrb_value result = mrb_protect_error(mrb, make_cvar_handle, &request, &failed);
  // On failure, result is the exception object. Putting it in mrb->exc lets
  // report_script_exception log and clear it, so registration's caller never sees it pending.
  if (failed) {
    mrb->exc = mrb_obj_ptr(result);
    report_script_exception(mrb);
  }
  mrb_gc_arena_restore(mrb, arena);
}

}  // namespace

void build_argv_strings(mrb_state* mrb, int argc, char** argv) {
  memset(g_engine.key_states, 0, sizeof(g_engine.key_states));
  char line[256];
  size_t used = 0;
  size_t total = 0;
  line[0] = '\0';
  // total counts every word, kept or not, plus its blank, so once it passes the limit every later
  // word is dropped too. For "game --fullscreen", total is 5 then 18, giving the 18-character line
  // "game --fullscreen " with a trailing blank.
  for (int i = 0; i < argc; i++) {
    size_t length = strlen(argv[i]);
    total += length + 1;
    if (total > kArgvLineLimit) {
      log_platform_stream(
          "WARNING: ARGV is too long. The following argument will not be sent over: %s.", argv[i]);
      log_warn("Engine", "WARNING: ARGV is too long. The following argument will not be sent over: %s.",
               argv[i]);
      continue;
    }
    memcpy(line + used, argv[i], length);
    used += length;
    line[used++] = ' ';
    line[used] = '\0';
  }
  // Both strings live in g_engine, outside any Ruby object, so they are registered with the GC;
  // create_runtime later passes them to the runtime constructor.
  g_engine.argv_line = mrb_str_new(mrb, line, used);
  g_engine.argv0 = argc > 0 ? mrb_str_new_cstr(mrb, argv[0]) : mrb_str_new_lit(mrb, "");
  mrb_gc_register(mrb, g_engine.argv_line);
  mrb_gc_register(mrb, g_engine.argv0);
}

void define_native_classes(mrb_state* mrb) {
  // The NOX module is kept in g_engine, and create_runtime looks up OpenEntity and StrictEntity
  // under it, so this has to run before create_runtime.
  g_engine.nox_module = require_module(mrb, mrb->object_class, "NOX");
  g_engine.open_entity_class = require_class(mrb, g_engine.nox_module, "OpenEntity");
  define_ffi_classes(mrb);
  // Vector and matrix arithmetic attaches to the script layer's Vec2..Mat4.
  define_vector_bindings(mrb);
}

void create_runtime(mrb_state* mrb, int logical_width, int logical_height, bool landscape) {
  // Each required constant raises when missing. The vector and matrix classes and ValueType may be
  // absent and are then stored as nullptr.
  RClass* runtime_class = require_class(mrb, mrb->object_class, "NOXRuntime");
  g_engine.hash_class = require_class(mrb, mrb->object_class, "Hash");
  g_engine.vec2_class = optional_class(mrb, "Vec2");
  g_engine.mat2_class = optional_class(mrb, "Mat2");
  g_engine.vec3_class = optional_class(mrb, "Vec3");
  g_engine.mat3_class = optional_class(mrb, "Mat3");
  g_engine.vec4_class = optional_class(mrb, "Vec4");
  g_engine.mat4_class = optional_class(mrb, "Mat4");
  g_engine.value_type_module = optional_class(mrb, "ValueType");
  g_engine.struct_class = require_class(mrb, mrb->object_class, "Struct");
  g_engine.enumerable_module = require_module(mrb, mrb->object_class, "Enumerable");
  g_engine.array_class = require_class(mrb, mrb->object_class, "Array");
  g_engine.open_entity_class = require_class(mrb, g_engine.nox_module, "OpenEntity");
  g_engine.strict_entity_class = require_class(mrb, g_engine.nox_module, "StrictEntity");

  const char* platform = SDL_GetPlatform();
  // When the SteamDeck hint is true, it overrides the platform name given to the runtime.
  if (SDL_GetHintBoolean("SteamDeck", SDL_FALSE)) platform = "Steam Deck";
  // Stored as 0 or 1: 1 when the deployment cvar is non-zero.
  g_engine.production = static_cast<int32_t>(cvar_get_integer("game_metadata.deployment", 0) != 0);

  // These ten values reach NOXRuntime's constructor positionally, in this order.
  mrb_value args[10] = {
      mrb_str_new_cstr(mrb, platform),
      mrb_bool_value(g_engine.production != 0),
      mrb_fixnum_value(cvar_get_integer("game_metadata.vrmode", 0)),
      mrb_fixnum_value(logical_width),
      mrb_fixnum_value(logical_height),
      g_engine.argv_line,
      g_engine.argv0,
      mrb_float_value(mrb, -43.0),
      mrb_symbol_value(landscape ? script_symbols(mrb).landscape : script_symbols(mrb).portrait),
      mrb_bool_value(cvar_get_integer("game_metadata.remote_hotload", 0) != 0),
  };
  g_engine.runtime = mrb_obj_new(mrb, runtime_class, 10, args);
  // ffi_draw is called, and both objects registered, only when construction left no exception
  // pending. An exception from either step is handled by the check below.
  if (mrb->exc == nullptr) {
    mrb_gc_register(mrb, g_engine.runtime);
    g_engine.draw_receiver =
        mrb_funcall_argv(mrb, g_engine.runtime, script_symbols(mrb).ffi_draw, 0, nullptr);
    mrb_gc_register(mrb, g_engine.draw_receiver);
  }
  if (mrb->exc != nullptr) {
    mrb_value exception = mrb_obj_value(mrb->exc);
    // The exception is cleared before inspect so that inspect can run. If inspect itself raises,
    // that exception is cleared too and the message falls back to "(exception)".
    mrb->exc = nullptr;
    mrb_value text = mrb_inspect(mrb, exception);
    if (mrb->exc != nullptr) {
      mrb->exc = nullptr;
      text = mrb_nil_value();
    }
    // Standard output, and the log file too, so a player's log says why the
    // game never started.
    FatalReport report;
    report.exit_status = -1;
    report.heading = "Creating the runtime failed:";
    report.message = mrb_string_p(text) ? RSTRING_PTR(text) : "(exception)";
    report.message_to_stdout = true;
    log_fatal(report);
  }
  // Installed only after the runtime exists, so cvars registered from now on get their $cvars
  // handles through cvar_handle_callback.
  cvar_set_script_callback(cvar_handle_callback, nullptr);
}

void eval_default_tick(mrb_state* mrb) {
  static const char kDefaultTick[] = "def tick args; end;";
  // The length leaves out the terminating NUL. Any exception, including a SyntaxError, is logged
  // and cleared at once.
  script_load_string(mrb, kDefaultTick, sizeof(kDefaultTick) - 1, "(default tick)");
  report_script_exception(mrb);
}
