// Native methods installed on script classes for speed: the iteration
// helpers (Fn, Array#a_map, Array#a_each), the do-what-I-mean append of the
// output collections (NOX::OutputsArray#resolved?, #add_dwim) and the
// rectangle searches of NOX::Geometry.
//
// Threads: defined at boot on the main thread; called on the simulation
// thread.
#pragma once

#include <mruby.h>

// Defines everything below. The script layer's NOX module, NOX::OutputsArray
// (an Array subclass) and NOX::Geometry are created when they do not exist
// yet, so the natives can be defined before or after the script layer
// loads; the script layer keeps its own Ruby versions only where no native
// exists.
void define_shared_natives(mrb_state* mrb);

// The two halves, for callers that need only one.
void define_collection_bindings(mrb_state* mrb);
void define_geometry_bindings(mrb_state* mrb);
