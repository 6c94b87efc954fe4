// Method tables of the binding files (see method_table.h).
#include "script/method_table.h"

void define_methods(mrb_state* mrb, RClass* target, const MethodEntry* entries, size_t count,
                    MethodKind kind) {
  for (size_t i = 0; i < count; i++) {
    const MethodEntry& entry = entries[i];
    // Each definition is bracketed by its own save and restore, so objects the define calls leave
    // in the GC arena do not accumulate across a long table.
    int arena = mrb_gc_arena_save(mrb);
    switch (kind) {
      case MethodKind::kInstance:
        mrb_define_method(mrb, target, entry.name, entry.function, entry.arguments);
        break;
      case MethodKind::kClass:
        mrb_define_class_method(mrb, target, entry.name, entry.function, entry.arguments);
        break;
      case MethodKind::kModuleFunction:
        mrb_define_module_function(mrb, target, entry.name, entry.function, entry.arguments);
        break;
      // Both definitions share one function, which is then called with the class itself or with an
      // instance as self and must cope with either.
      case MethodKind::kClassAndInstance:
        mrb_define_class_method(mrb, target, entry.name, entry.function, entry.arguments);
        mrb_define_method(mrb, target, entry.name, entry.function, entry.arguments);
        break;
    }
    mrb_gc_arena_restore(mrb, arena);
  }
}
