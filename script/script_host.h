// The script host: creates the one interpreter of the process, loads code
// into it at the top level, defines the FFI classes through which the script
// layer reaches the engine, and is the single way the engine calls scripts
// and reports their exceptions.
//
// Threads: the main thread during boot and shutdown, the simulation thread in
// between; never both at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include <mruby.h>

// Allocates and initialises an interpreter with its library extensions.
// nullptr on failure.
mrb_state* create_interpreter();

// Loads and runs source at the top level in a fresh call frame. Debian's
// mruby keeps a top-level load's environment on the VM stack, where a later
// load would overwrite it; running each load in its own frame closes the
// environment when the frame returns, so top-level blocks stay valid.
// Returns the value of the last expression; an exception (including a
// SyntaxError for parse errors, "file:line:column: message") is left pending
// in mrb->exc.
mrb_value script_load_string(mrb_state* mrb, const char* source, size_t length,
                             const char* filename);
// Parses and compiles source without running it. On parse errors returns
// nullptr and, when `errors` is given, fills it with one
// "line %d:%d: %s\n" line per parser error (at most `errors_size` - 1
// characters, NUL-terminated).
struct RProc* script_compile(mrb_state* mrb, const char* source, size_t length,
                             const char* filename, char* errors, size_t errors_size);
// Runs a compiled top-level program in a fresh call frame; an exception is
// left pending in mrb->exc.
mrb_value script_run_top_level(mrb_state* mrb, struct RProc* proc);

// Same for a precompiled container (RITE image). `length` 0 trusts the size
// recorded in the image's header (only for the embedded image).
mrb_value script_load_irep(mrb_state* mrb, const uint8_t* image, size_t length);

// Reports a pending exception with its inspect text on the platform log stream
// and in the engine log (at error, "Engine", with the backtrace below the
// text; a text reported again is logged only at its 10th, 100th... report)
// and clears it. Returns true when there was one.
bool report_script_exception(mrb_state* mrb);

// Calls a method of the runtime object (g_engine.runtime) with positional
// arguments and reports an exception it raises. Returns nil when there is no
// runtime or the call raised. The engine names its methods through the
// interpreter's symbol table (runtime_methods.h, symbol_cache.h); the form
// taking a name interns it on every call.
mrb_value call_runtime(const char* method, mrb_int argc, const mrb_value* argv);
mrb_value call_runtime_symbol(mrb_sym method, mrb_int argc, const mrb_value* argv);

// Defines the module FFI and its classes File, Misc, MRB, CPtr, Compiler and
// registers the methods of the script host and of the file, cvar and log
// bindings. Stores the classes in g_engine.
void define_ffi_classes(mrb_state* mrb);

// FFI::CPtr: wraps a native pointer the script object does not own.
mrb_value cptr_wrap(mrb_state* mrb, void* pointer);
// The pointer held by a CPtr, or nullptr for anything else.
void* cptr_get(mrb_state* mrb, mrb_value value);
