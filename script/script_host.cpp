// The script host: interpreter creation, top-level loading, engine-to-script
// calls with exception reporting, and the FFI module with the host's own
// native methods (FFI::MRB, FFI::Compiler, FFI::CPtr).
// Threads: whichever thread owns the interpreter (see script_host.h).
#include "script/script_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <SDL.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/compile.h>
#include <mruby/data.h>
#include <mruby/dump.h>
#include <mruby/error.h>
#include <mruby/irep.h>
#include <mruby/proc.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "script/cvars_bindings.h"
#include "script/input_bindings.h"
#include "script/engine_context.h"
#include "core/log.h"
#include "script/log_bindings.h"
#include "script/data_bindings.h"
#include "script/file_bindings.h"
#include "script/http_bindings.h"
#include "script/http_server_bindings.h"
#include "script/draw_bindings.h"
#include "render/font_cache.h"
#include "script/shared_natives.h"
#include "render/texture_cache.h"
#include "script/texture_bindings.h"
#include "script/window_bindings.h"
#include "script/method_table.h"

extern "C" void mrb_codedump_all(mrb_state*, struct RProc*);

namespace {

void* interpreter_allocator(mrb_state*, void* pointer, size_t size, void*) {
  if (size == 0) {
    free(pointer);
    return nullptr;
  }
  return realloc(pointer, size);
}

// The interpreter keeps a class's constants in an open-addressing table
// that grows only once every slot is taken, and its probe runs get long well
// before that: with the engine's own top-level constants filling 121 of 128
// slots, each lookup of a game's constant (BUNNY_MAX_X in a loop over
// thousands of sprites) walked dozens of slots, ~100 ns instead of ~5.
// After every top-level load, when Object's table is more than three
// quarters full, placeholder constants fill it until it grows, and are
// removed again.
int count_table_entry(mrb_state*, mrb_sym, mrb_value, void* count) {
  ++*static_cast<size_t*>(count);
  return 0;
}

size_t object_table_slots(mrb_state* mrb) {
  // The table's size in bytes: a small header and one value and one key
  // per slot.
  size_t bytes = mrb_obj_iv_tbl_memsize(mrb_obj_value(mrb->object_class));
  constexpr size_t kHeaderBytes = sizeof(int) * 2 + sizeof(void*);
  if (bytes <= kHeaderBytes) return 0;
  return (bytes - kHeaderBytes) / (sizeof(mrb_value) + sizeof(mrb_sym));
}

void keep_constant_table_sparse(mrb_state* mrb) {
  RObject* pending = mrb->exc;
  mrb->exc = nullptr;
  mrb_value object = mrb_obj_value(mrb->object_class);
  for (int growths = 0; growths < 4; growths++) {
    size_t slots = object_table_slots(mrb);
    size_t entries = 0;
    mrb_iv_foreach(mrb, object, count_table_entry, &entries);
    if (slots == 0 || entries * 4 <= slots * 3 || entries >= slots + 1) break;
    size_t placeholders = slots - entries + 1;
    char name[48];
    for (size_t i = 0; i < placeholders; i++) {
      snprintf(name, sizeof(name), "MarrowlarkConstantRoom%zu", i);
      mrb_const_set(mrb, object, mrb_intern_cstr(mrb, name), mrb_fixnum_value(0));
    }
    for (size_t i = 0; i < placeholders; i++) {
      snprintf(name, sizeof(name), "MarrowlarkConstantRoom%zu", i);
      mrb_const_remove(mrb, object, mrb_intern_cstr(mrb, name));
    }
    // A table that did not grow is managed some other way: leave it be.
    if (object_table_slots(mrb) <= slots) break;
  }
  mrb->exc = pending;
}

mrb_value run_proc_in_fresh_frame(mrb_state* mrb, void* userdata) {
  mrb_value proc = *static_cast<mrb_value*>(userdata);
  return mrb_yield_with_class(mrb, proc, 0, nullptr, mrb_top_self(mrb), mrb->object_class);
}

// Runs a top-level proc in its own call frame and leaves any exception
// pending instead of letting it unwind into the caller.
mrb_value run_top_level_proc(mrb_state* mrb, RProc* proc) {
  MRB_PROC_SET_TARGET_CLASS(proc, mrb->object_class);
  mrb_value proc_value = mrb_obj_value(proc);
  mrb_bool failed = FALSE;
  mrb_value result = mrb_protect_error(mrb, run_proc_in_fresh_frame, &proc_value, &failed);
  keep_constant_table_sparse(mrb);
  if (failed) {
    mrb->exc = mrb_obj_ptr(result);
    return mrb_nil_value();
  }
  return result;
}

const mrb_data_type cptr_type = {"FFI::CPtr", [](mrb_state*, void*) {}};

const char* const kCodeGenerationFailed =
    "code generation failed (too many local variables, arguments or registers)";

// FFI::MRB#eval(source): runs the source at the top level; an exception
// stays pending and so raises in the caller.
mrb_value mrb_eval_binding(mrb_state* mrb, mrb_value) {
  mrb_value source;
  mrb_get_args(mrb, "o", &source);
  if (!mrb_string_p(source)) {
    mrb_raise(mrb, E_TYPE_ERROR, "eval expects a String");
  }
  script_load_string(mrb, RSTRING_PTR(source), RSTRING_LEN(source), "(eval)");
  return mrb_nil_value();
}

// FFI::MRB#parse(source): syntax check without running anything.
mrb_value mrb_parse_binding(mrb_state* mrb, mrb_value) {
  mrb_value source;
  mrb_get_args(mrb, "o", &source);
  if (!mrb_string_p(source)) {
    mrb_raise(mrb, E_TYPE_ERROR, "parse expects a String");
  }
  char errors[3000];
  int arena = mrb_gc_arena_save(mrb);
  RProc* proc =
      script_compile(mrb, RSTRING_PTR(source), RSTRING_LEN(source), nullptr, errors, sizeof(errors));
  mrb_gc_arena_restore(mrb, arena);
  if (proc != nullptr) return mrb_str_new_lit(mrb, "Syntax OK");
  return mrb_str_new_cstr(mrb, errors);
}

// FFI::Compiler#dump_codegen(source): prints the bytecode listing.
mrb_value compiler_dump_codegen(mrb_state* mrb, mrb_value) {
  const char* source;
  mrb_get_args(mrb, "z", &source);
  mrbc_context* context = mrbc_context_new(mrb);
  context->capture_errors = TRUE;
  mrb_parser_state* parser = mrb_parse_string(mrb, source, context);
  if (parser != nullptr && parser->nerr == 0) {
    RProc* proc = mrb_generate_code(mrb, parser);
    if (proc != nullptr) mrb_codedump_all(mrb, proc);
  }
  if (parser != nullptr) mrb_parser_free(parser);
  mrbc_context_free(mrb, context);
  return mrb_nil_value();
}

}  // namespace

namespace {

// Exceptions reported over and over (an input callback or a draw method that
// raises on every frame) would fill the log file with one line per frame.
// Each distinct text is logged the first time it is reported and then again
// at its 10th, 100th, 1000th... report, with the count. The table belongs to
// the interpreter's owner thread, like every report.
struct RepeatedReport {
  uint32_t text_hash;
  uint32_t count;
};
constexpr size_t kRememberedReports = 16;
RepeatedReport g_reports[kRememberedReports];
size_t g_next_report_slot = 0;

uint32_t hash_text(const char* text) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c != '\0'; c++) {
    hash = (hash ^ *c) * 16777619u;
  }
  return hash;
}

// How many times this text has been reported, this report included.
uint32_t count_report(const char* text) {
  const uint32_t hash = hash_text(text);
  for (RepeatedReport& report : g_reports) {
    if (report.count > 0 && report.text_hash == hash) {
      if (report.count < UINT32_MAX) report.count++;
      return report.count;
    }
  }
  RepeatedReport& slot = g_reports[g_next_report_slot];
  g_next_report_slot = (g_next_report_slot + 1) % kRememberedReports;
  slot = RepeatedReport{hash, 1};
  return 1;
}

bool is_power_of_ten(uint32_t value) {
  while (value >= 10 && value % 10 == 0) value /= 10;
  return value == 1;
}

// The engine log's copy of a report: the inspect text and, below it, the
// backtrace, one frame a line, so the log names the file and line that
// raised.
void log_script_exception(mrb_state* mrb, mrb_value exception, const char* text) {
  const uint32_t count = count_report(text);
  if (!is_power_of_ten(count)) return;
  mrb_value backtrace = mrb_exc_backtrace(mrb, exception);
  if (mrb->exc != nullptr) {
    mrb->exc = nullptr;
    backtrace = mrb_nil_value();
  }
  mrb_value lines = mrb_str_new_cstr(mrb, text);
  if (mrb_array_p(backtrace)) {
    for (mrb_int i = 0; i < RARRAY_LEN(backtrace); i++) {
      mrb_value frame = mrb_ary_ref(mrb, backtrace, i);
      if (!mrb_string_p(frame)) continue;
      mrb_str_cat_lit(mrb, lines, "\n");
      mrb_str_cat_str(mrb, lines, frame);
    }
  }
  const char* message = RSTRING_PTR(lines);
  int length = static_cast<int>(RSTRING_LEN(lines));
  if (count == 1) {
    log_error("Engine", "%.*s", length, message);
  } else {
    log_error("Engine", "%.*s\n(reported %u times)", length, message, count);
  }
}

}  // namespace

mrb_state* create_interpreter() {
  // A new interpreter starts a new run of reports.
  for (RepeatedReport& report : g_reports) report = RepeatedReport{0, 0};
  g_next_report_slot = 0;
  return mrb_open_allocf(interpreter_allocator, nullptr);
}

namespace {

// Writes the parser's errors as "line %d:%d: %s\n" lines.
void format_parse_errors(const mrb_parser_state* parser, char* errors, size_t errors_size) {
  if (errors == nullptr || errors_size == 0) return;
  size_t used = 0;
  errors[0] = '\0';
  for (size_t i = 0; i < parser->nerr && i < 10; i++) {
    const mrb_parser_message& error = parser->error_buffer[i];
    int written = snprintf(errors + used, errors_size - used, "line %d:%d: %s\n", error.lineno,
                           error.column, error.message != nullptr ? error.message : "syntax error");
    if (written < 0) break;
    used += static_cast<size_t>(written);
    if (used >= errors_size - 1) break;
  }
}

}  // namespace

RProc* script_compile(mrb_state* mrb, const char* source, size_t length, const char* filename,
                      char* errors, size_t errors_size) {
  if (errors != nullptr && errors_size > 0) errors[0] = '\0';
  mrbc_context* context = mrbc_context_new(mrb);
  if (context == nullptr) return nullptr;
  if (filename != nullptr) mrbc_filename(mrb, context, filename);
  context->capture_errors = TRUE;
  mrb_parser_state* parser = mrb_parse_nstring(mrb, source, length, context);
  if (parser == nullptr) {
    mrbc_context_free(mrb, context);
    if (errors != nullptr && errors_size > 0) snprintf(errors, errors_size, "line 0:0: out of memory\n");
    return nullptr;
  }
  if (parser->nerr > 0) {
    format_parse_errors(parser, errors, errors_size);
    mrb_parser_free(parser);
    mrbc_context_free(mrb, context);
    return nullptr;
  }
  RProc* proc = mrb_generate_code(mrb, parser);
  mrb_parser_free(parser);
  mrbc_context_free(mrb, context);
  // Parsed but too big for the bytecode (too many locals, arguments or
  // registers): the interpreter has printed why on stderr.
  if (proc == nullptr && errors != nullptr && errors_size > 0) {
    snprintf(errors, errors_size, "line 0:0: %s\n", kCodeGenerationFailed);
  }
  return proc;
}

mrb_value script_run_top_level(mrb_state* mrb, RProc* proc) { return run_top_level_proc(mrb, proc); }

mrb_value script_load_string(mrb_state* mrb, const char* source, size_t length,
                             const char* filename) {
  char errors[3000];
  RProc* proc = script_compile(mrb, source, length, filename, errors, sizeof(errors));
  if (proc == nullptr) {
    if (mrb->exc != nullptr) return mrb_nil_value();
    // The first error line without its "line " prefix and its line end,
    // after the file name, as a SyntaxError.
    const char* first = errors[0] != '\0' ? errors : "line 0:0: code generation failed\n";
    if (strncmp(first, "line ", 5) == 0) first += 5;
    char message[3200];
    size_t first_line = strcspn(first, "\n");
    int written = snprintf(message, sizeof(message), "%s:%.*s",
                           filename != nullptr ? filename : "(string)", static_cast<int>(first_line),
                           first);
    if (written < 0) written = 0;
    if (written >= static_cast<int>(sizeof(message))) written = sizeof(message) - 1;
    mrb->exc = mrb_obj_ptr(mrb_exc_new(mrb, E_SYNTAX_ERROR, message, written));
    return mrb_nil_value();
  }
  return run_top_level_proc(mrb, proc);
}

mrb_value script_load_irep(mrb_state* mrb, const uint8_t* image, size_t length) {
  // A length of 0 means a trusted image that carries its own size (the
  // embedded script layer); anything read from disk passes its real length.
  mrb_irep* irep = length == 0 ? mrb_read_irep(mrb, image) : mrb_read_irep_buf(mrb, image, length);
  if (irep == nullptr) {
    mrb->exc = mrb_obj_ptr(mrb_exc_new_lit(mrb, E_SCRIPT_ERROR, "irep load error"));
    return mrb_nil_value();
  }
  RProc* proc = mrb_proc_new(mrb, irep);
  mrb_irep_decref(mrb, irep);
  return run_top_level_proc(mrb, proc);
}

bool report_script_exception(mrb_state* mrb) {
  if (mrb->exc == nullptr) return false;
  mrb_value exception = mrb_obj_value(mrb->exc);
  mrb->exc = nullptr;
  int arena = mrb_gc_arena_save(mrb);
  mrb_value text = mrb_inspect(mrb, exception);
  if (mrb->exc != nullptr || !mrb_string_p(text)) {
    mrb->exc = nullptr;
    log_platform_stream("%s", "(exception while inspecting an exception)");
    log_script_exception(mrb, exception, "(exception while inspecting an exception)");
  } else {
    // The interpreter keeps a terminating NUL after every string's bytes; a
    // NUL inside the text only cuts the line short.
    const char* inspected = RSTRING_PTR(text);
    log_platform_stream("%s", inspected);
    log_script_exception(mrb, exception, inspected);
  }
  mrb->exc = nullptr;
  mrb_gc_arena_restore(mrb, arena);
  return true;
}

namespace {

struct RuntimeCall {
  mrb_sym method;
  mrb_int argc;
  const mrb_value* argv;
};

mrb_value run_runtime_call(mrb_state* mrb, void* userdata) {
  const RuntimeCall* call = static_cast<const RuntimeCall*>(userdata);
  return mrb_funcall_argv(mrb, g_engine.runtime, call->method, call->argc, call->argv);
}

}  // namespace

mrb_value call_runtime_symbol(mrb_sym method, mrb_int argc, const mrb_value* argv) {
  mrb_state* mrb = g_engine.mrb;
  if (mrb == nullptr || mrb_nil_p(g_engine.runtime)) return mrb_nil_value();
  RuntimeCall call{method, argc, argv};
  mrb_bool failed = FALSE;
  mrb_value result = mrb_protect_error(mrb, run_runtime_call, &call, &failed);
  if (failed) {
    mrb->exc = mrb_obj_ptr(result);
    result = mrb_nil_value();
  }
  if (report_script_exception(mrb)) return mrb_nil_value();
  return result;
}

mrb_value call_runtime(const char* method, mrb_int argc, const mrb_value* argv) {
  if (g_engine.mrb == nullptr) return mrb_nil_value();
  return call_runtime_symbol(mrb_intern_cstr(g_engine.mrb, method), argc, argv);
}

mrb_value cptr_wrap(mrb_state* mrb, void* pointer) {
  RData* data = mrb_data_object_alloc(mrb, g_engine.cptr_class, pointer, &cptr_type);
  return mrb_obj_value(data);
}

void* cptr_get(mrb_state* mrb, mrb_value value) {
  if (!mrb_data_p(value) || DATA_TYPE(value) != &cptr_type) return nullptr;
  return DATA_PTR(value);
}

void define_ffi_classes(mrb_state* mrb) {
  int arena = mrb_gc_arena_save(mrb);
  RClass* ffi = mrb_define_module(mrb, "FFI");
  g_engine.ffi_module = ffi;
  g_engine.file_class = mrb_define_class_under(mrb, ffi, "File", mrb->object_class);
  g_engine.misc_class = mrb_define_class_under(mrb, ffi, "Misc", mrb->object_class);
  g_engine.mrb_class = mrb_define_class_under(mrb, ffi, "MRB", mrb->object_class);
  g_engine.cptr_class = mrb_define_class_under(mrb, ffi, "CPtr", mrb->object_class);
  MRB_SET_INSTANCE_TT(g_engine.cptr_class, MRB_TT_DATA);
  g_engine.compiler_class = mrb_define_class_under(mrb, ffi, "Compiler", mrb->object_class);
  // The drawing methods are registered by the draw bindings; the class exists
  // from the start because the runtime constructor creates its instance.
  g_engine.draw_class = mrb_define_class_under(mrb, ffi, "Draw", mrb->object_class);

  static const MethodEntry kMrbMethods[] = {
      {"eval", mrb_eval_binding, MRB_ARGS_REQ(1)},
      {"parse", mrb_parse_binding, MRB_ARGS_REQ(1)},
  };
  static const MethodEntry kCompilerMethods[] = {
      {"dump_codegen", compiler_dump_codegen, MRB_ARGS_REQ(1)},
  };
  define_methods(mrb, g_engine.mrb_class, kMrbMethods);
  define_methods(mrb, g_engine.compiler_class, kCompilerMethods);
  mrb_gc_arena_restore(mrb, arena);

  define_cvars_bindings(mrb, g_engine.misc_class);
  define_log_bindings(mrb, g_engine.misc_class);
  define_file_bindings(mrb, g_engine.file_class, g_engine.misc_class);
  define_window_bindings(mrb, g_engine.misc_class);
  define_data_bindings(mrb, g_engine.misc_class);
  define_http_bindings(mrb, g_engine.misc_class);
  define_http_server_bindings(mrb, g_engine.misc_class);
  define_texture_bindings(mrb, g_engine.misc_class);
  define_font_bindings(mrb, g_engine.misc_class);
  define_shared_natives(mrb);
  define_draw_bindings(mrb, g_engine.draw_class);
  define_input_bindings(mrb, g_engine.misc_class);
}
