// A binding file's Ruby methods as one table of {name, function, arguments}
// and one call that defines them, instead of a define call per method: the
// table reads as the list of what scripts can call.
//
// Threads: whichever thread defines the bindings (boot, main thread).
#pragma once

#include <cstddef>

#include <mruby.h>

struct MethodEntry {
  const char* name;
  mrb_func_t function;
  mrb_aspec arguments;
};

enum class MethodKind {
  kInstance,        // obj.name
  kClass,           // Klass.name (a singleton method of the class or module)
  kModuleFunction,  // Module.name and a private instance method of the module
  kClassAndInstance,  // both Klass.name and obj.name, one function
};

// Defines each entry on `target` in table order; each definition restores
// the GC arena it used.
void define_methods(mrb_state* mrb, RClass* target, const MethodEntry* entries, size_t count,
                    MethodKind kind = MethodKind::kInstance);

template <size_t N>
void define_methods(mrb_state* mrb, RClass* target, const MethodEntry (&entries)[N],
                    MethodKind kind = MethodKind::kInstance) {
  define_methods(mrb, target, entries, N, kind);
}
