// Boot-time set-up of the script side: the command-line strings, the native
// classes with the script layer's classes they rely on, the runtime object,
// the $cvars handles and the default tick. Main thread, during boot.
#pragma once

#include <mruby.h>

// Joins argv (argv[0] first, each word followed by one blank) into the
// runtime's command-line String, at most 253 characters: a word that would
// make the running total exceed that is dropped with a warning, and so is
// every word after it. Also zeroes the controller key states.
void build_argv_strings(mrb_state* mrb, int argc, char** argv);

// Checks NOX and NOX::OpenEntity, then defines the FFI classes and every
// native method. A missing script-layer class raises (boot cannot continue).
void define_native_classes(mrb_state* mrb);

// NOXRuntime.new with the ten constructor arguments, then ffi_draw and the
// $cvars handles. An exception here is fatal: its inspect text goes to
// standard output and the log, and the process exits with status -1.
void create_runtime(mrb_state* mrb, int logical_width, int logical_height, bool landscape);

// Defines an empty top-level tick so a game without one still runs.
void eval_default_tick(mrb_state* mrb);
