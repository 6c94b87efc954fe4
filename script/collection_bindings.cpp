// Iteration helpers and the output collections' append, run for every
// element of every collection each tick: Fn.each_send and friends call a
// method or block per element without making block objects, Fn.map sizes
// its result up front, and NOX::OutputsArray#add_dwim sorts what a game
// pushes (one primitive, a list of primitives, an array primitive) without
// entering Ruby for the common cases; NOX::OutputsArray#<< appends a pushed
// Hash natively. Simulation thread.
//
// Walks re-read the array's length on every step: a block or method may
// shorten or grow the array, and the walk must never read past its end.
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/proc.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "script/primitive_readers.h"
#include "script/symbol_cache.h"
#include "script/shared_natives.h"
#include "script/method_table.h"

namespace {

// Arrays nested deeper than this in one add_dwim call are refused: only a
// cyclic array gets there, and following it would never end.
constexpr int kAddDwimMaxDepth = 64;

// nil for nil; the Array itself; anything else through to_a.
mrb_value elements_of(mrb_state* mrb, mrb_value collection) {
  if (mrb_nil_p(collection) || mrb_array_p(collection)) return collection;
  mrb_value converted = mrb_funcall_argv(mrb, collection, script_symbols(mrb).to_a, 0, nullptr);
  return mrb_ensure_array_type(mrb, converted);
}

mrb_value require_block(mrb_state* mrb, mrb_value block) {
  if (mrb_nil_p(block)) mrb_raise(mrb, E_ARGUMENT_ERROR, "no block given");
  return block;
}

void each_element(mrb_state* mrb, mrb_value array, mrb_value block, bool with_index) {
  int arena = mrb_gc_arena_save(mrb);
  for (mrb_int i = 0; i < RARRAY_LEN(array); i++) {
    mrb_value arguments[2] = {RARRAY_PTR(array)[i], mrb_fixnum_value(i)};
    mrb_yield_argv(mrb, block, with_index ? 2 : 1, arguments);
    mrb_gc_arena_restore(mrb, arena);
  }
}

mrb_value map_elements(mrb_state* mrb, mrb_value array, mrb_value block) {
  mrb_value result = mrb_ary_new_capa(mrb, RARRAY_LEN(array));
  int arena = mrb_gc_arena_save(mrb);
  for (mrb_int i = 0; i < RARRAY_LEN(array); i++) {
    mrb_value element = RARRAY_PTR(array)[i];
    mrb_ary_push(mrb, result, mrb_yield_argv(mrb, block, 1, &element));
    mrb_gc_arena_restore(mrb, arena);
  }
  return result;
}

void send_each(mrb_state* mrb, mrb_value array, mrb_value receiver, mrb_sym method,
               bool with_index) {
  int arena = mrb_gc_arena_save(mrb);
  for (mrb_int i = 0; i < RARRAY_LEN(array); i++) {
    mrb_value arguments[2] = {RARRAY_PTR(array)[i], mrb_fixnum_value(i)};
    mrb_funcall_argv(mrb, receiver, method, with_index ? 2 : 1, arguments);
    mrb_gc_arena_restore(mrb, arena);
  }
}

// --- Fn ------------------------------------------------------------------------

mrb_value fn_each_send(mrb_state* mrb, mrb_value) {
  mrb_value collection, receiver;
  mrb_sym method;
  mrb_get_args(mrb, "oon", &collection, &receiver, &method);
  mrb_value array = elements_of(mrb, collection);
  if (!mrb_nil_p(array)) send_each(mrb, array, receiver, method, false);
  return mrb_nil_value();
}

// Fn.__truthy_ivars__(object, names): those of the instance variables
// `names` (Symbols, other entries skipped) whose values on `object` are
// neither nil nor false, in order; nil when there are none, so the common
// answer allocates nothing. The input layer ages its key sets with it every
// tick, where a loop of instance_variable_get over every key name costs
// tens of microseconds.
mrb_value fn_truthy_ivars(mrb_state* mrb, mrb_value) {
  mrb_value object, names;
  mrb_get_args(mrb, "oA", &object, &names);
  mrb_value found = mrb_nil_value();
  for (mrb_int i = 0; i < RARRAY_LEN(names); i++) {
    mrb_value name = RARRAY_PTR(names)[i];
    if (!mrb_symbol_p(name)) continue;
    if (!mrb_test(mrb_iv_get(mrb, object, mrb_symbol(name)))) continue;
    if (mrb_nil_p(found)) found = mrb_ary_new(mrb);
    mrb_ary_push(mrb, found, name);
  }
  return found;
}

mrb_value fn_each_with_index_send(mrb_state* mrb, mrb_value) {
  mrb_value collection, receiver;
  mrb_sym method;
  mrb_get_args(mrb, "oon", &collection, &receiver, &method);
  mrb_value array = elements_of(mrb, collection);
  if (!mrb_nil_p(array)) send_each(mrb, array, receiver, method, true);
  return mrb_nil_value();
}

mrb_value fn_each(mrb_state* mrb, mrb_value) {
  mrb_value collection, block;
  mrb_get_args(mrb, "o&", &collection, &block);
  require_block(mrb, block);
  mrb_value array = elements_of(mrb, collection);
  if (!mrb_nil_p(array)) each_element(mrb, array, block, false);
  return mrb_nil_value();
}

mrb_value fn_each_with_index(mrb_state* mrb, mrb_value) {
  mrb_value collection, block;
  mrb_get_args(mrb, "o&", &collection, &block);
  require_block(mrb, block);
  mrb_value array = elements_of(mrb, collection);
  if (!mrb_nil_p(array)) each_element(mrb, array, block, true);
  return mrb_nil_value();
}

mrb_value fn_map(mrb_state* mrb, mrb_value) {
  mrb_value collection, block;
  mrb_get_args(mrb, "o&", &collection, &block);
  require_block(mrb, block);
  mrb_value array = elements_of(mrb, collection);
  if (mrb_nil_p(array)) return mrb_ary_new(mrb);
  return map_elements(mrb, array, block);
}

// --- Array -----------------------------------------------------------------------

mrb_value array_a_map(mrb_state* mrb, mrb_value self) {
  mrb_value block;
  mrb_get_args(mrb, "&", &block);
  require_block(mrb, block);
  return map_elements(mrb, self, block);
}

mrb_value array_a_each(mrb_state* mrb, mrb_value self) {
  mrb_value block;
  mrb_get_args(mrb, "&", &block);
  require_block(mrb, block);
  each_element(mrb, self, block, false);
  return mrb_nil_value();
}

// --- NOX::OutputsArray -------------------------------------------------------------

bool is_value_type(mrb_state* mrb, mrb_value object) {
  RClass* value_type = script_value_type_module(mrb);
  if (value_type != nullptr) return mrb_obj_is_kind_of(mrb, object, value_type);
  // Without the script layer's marker module: the plain values it marks.
  return mrb_integer_p(object) || mrb_float_p(object) || mrb_string_p(object) ||
         mrb_symbol_p(object) || mrb_true_p(object) || mrb_false_p(object);
}

bool is_struct(mrb_state* mrb, mrb_value object) {
  RClass* struct_class = script_struct_class(mrb);
  return struct_class != nullptr && mrb_obj_is_kind_of(mrb, object, struct_class);
}

// The rule itself; may call the object's primitive_marker.
bool object_is_resolved(mrb_state* mrb, mrb_value object) {
  if (mrb_hash_p(object)) return true;
  RClass* open_entity = script_open_entity_class(mrb);
  if (open_entity != nullptr && mrb_obj_is_kind_of(mrb, object, open_entity)) return true;
  if (is_struct(mrb, object)) return true;
  const ScriptSymbols& s = script_symbols(mrb);
  if (mrb_respond_to(mrb, object, s.draw_override)) return true;
  if (!mrb_respond_to(mrb, object, s.primitive_marker)) return false;
  mrb_value marker = mrb_funcall_argv(mrb, object, s.primitive_marker, 0, nullptr);
  if (!mrb_test(marker)) return false;
  return !(mrb_symbol_p(marker) && mrb_symbol(marker) == s.pending);
}

mrb_value outputs_array_resolved_p(mrb_state* mrb, mrb_value) {
  mrb_value object;
  mrb_get_args(mrb, "o", &object);
  return mrb_bool_value(object_is_resolved(mrb, object));
}

// How one add_dwim call asks whether an element is resolved: natively when
// the collection uses the native resolved?, else through its own override
// (the generic collections raise for objects without a marker).
struct DwimContext {
  mrb_value collection;
  bool native_resolved;
};

bool resolved_in(mrb_state* mrb, const DwimContext& context, mrb_value object) {
  if (context.native_resolved) return object_is_resolved(mrb, object);
  return mrb_test(mrb_funcall_argv(mrb, context.collection, script_symbols(mrb).resolved_p, 1,
                                   &object));
}

void add_dwim(mrb_state* mrb, const DwimContext& context, mrb_value object, int depth) {
  if (mrb_nil_p(object)) return;
  if (depth > kAddDwimMaxDepth) {
    mrb_raise(mrb, E_ARGUMENT_ERROR, "add_dwim: arrays nested too deeply (is an array inside itself?)");
  }
  if (!mrb_hash_p(object) && !is_struct(mrb, object)) {
    if (is_value_type(mrb, object)) return;
    if (mrb_array_p(object)) {
      if (RARRAY_LEN(object) == 0) return;
    } else {
      RClass* enumerable = script_enumerable_module(mrb);
      if (enumerable != nullptr && mrb_obj_is_kind_of(mrb, object, enumerable)) {
        object = mrb_funcall_argv(mrb, object, script_symbols(mrb).to_a, 0, nullptr);
        if (!mrb_array_p(object) || RARRAY_LEN(object) == 0) return;
      }
    }
  }
  mrb_value collection = context.collection;
  if (mrb_array_p(object) && !resolved_in(mrb, context, object)) {
    // The length is taken once: pushing a collection into itself must not
    // walk the elements it is adding.
    mrb_int count = RARRAY_LEN(object);
    bool all_resolved = true;
    for (mrb_int i = 0; i < count && i < RARRAY_LEN(object); i++) {
      if (!resolved_in(mrb, context, RARRAY_PTR(object)[i])) {
        all_resolved = false;
        break;
      }
    }
    const ScriptSymbols& s = script_symbols(mrb);
    if (all_resolved) {
      for (mrb_int i = 0; i < count && i < RARRAY_LEN(object); i++) {
        mrb_ary_push(mrb, collection, RARRAY_PTR(object)[i]);
      }
    } else if (mrb_test(mrb_funcall_argv(mrb, collection, s.array_primitive_p, 1, &object))) {
      mrb_funcall_argv(mrb, collection, s.mark_and_id_bang, 1, &object);
      mrb_ary_push(mrb, collection, object);
    } else {
      int arena = mrb_gc_arena_save(mrb);
      for (mrb_int i = 0; i < count && i < RARRAY_LEN(object); i++) {
        add_dwim(mrb, context, RARRAY_PTR(object)[i], depth + 1);
        mrb_gc_arena_restore(mrb, arena);
      }
    }
    return;
  }
  mrb_ary_push(mrb, collection, object);
}

mrb_value outputs_array_add_dwim(mrb_state* mrb, mrb_value self) {
  mrb_value object;
  mrb_get_args(mrb, "o", &object);
  DwimContext context{
      self,
      mrb_func_basic_p(mrb, self, script_symbols(mrb).resolved_p, outputs_array_resolved_p) != 0};
  add_dwim(mrb, context, object, 0);
  return self;
}

// OutputsArray#<< for the case every game hits thousands of times a tick: a
// Hash pushed to a collection whose add_dwim is the native one, which would
// append it as it is. Counts the push and appends without entering Ruby.
// Everything else goes to the script layer's own #<< (kept as
// __push_general__), which counts and sorts it.
mrb_value outputs_array_push(mrb_state* mrb, mrb_value self) {
  mrb_value value = mrb_get_arg1(mrb);
  const ScriptSymbols& s = script_symbols(mrb);
  if (mrb_hash_p(value) && mrb_array_p(self) &&
      mrb_func_basic_p(mrb, self, s.add_dwim, outputs_array_add_dwim)) {
    mrb_value count = mrb_gv_get(mrb, s.push_count);
    if (mrb_fixnum_p(count) && mrb_fixnum(count) < MRB_INT_MAX) {
      mrb_gv_set(mrb, s.push_count, mrb_fixnum_value(mrb_fixnum(count) + 1));
      mrb_ary_push(mrb, self, value);
      return self;
    }
  }
  return mrb_funcall_argv(mrb, self, s.push_general, 1, &value);
}

// Puts the native #<< in front of the script layer's, once the script layer
// has defined it; without it (natives defined first) the script version
// stays alone.
void install_outputs_array_push(mrb_state* mrb, RClass* outputs_array) {
  const ScriptSymbols& s = script_symbols(mrb);
  RClass* owner = outputs_array;
  mrb_method_t current = mrb_method_search_vm(mrb, &owner, s.push);
  if (MRB_METHOD_UNDEF_P(current) || owner != outputs_array) return;
  if (MRB_METHOD_CFUNC_P(current) && MRB_METHOD_CFUNC(current) == outputs_array_push) return;
  mrb_define_method_raw(mrb, outputs_array, s.push_general, current);
  mrb_define_method(mrb, outputs_array, "<<", outputs_array_push, MRB_ARGS_REQ(1));
}

}  // namespace

void define_collection_bindings(mrb_state* mrb) {
  intern_script_symbols(mrb);
  static const MethodEntry kFnMethods[] = {
      {"each_send", fn_each_send, MRB_ARGS_REQ(3)},
      {"__truthy_ivars__", fn_truthy_ivars, MRB_ARGS_REQ(2)},
      {"each_with_index_send", fn_each_with_index_send, MRB_ARGS_REQ(3)},
      {"each", fn_each, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK()},
      {"each_with_index", fn_each_with_index, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK()},
      {"map", fn_map, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK()},
  };
  static const MethodEntry kArrayMethods[] = {
      {"a_map", array_a_map, MRB_ARGS_BLOCK()},
      {"a_each", array_a_each, MRB_ARGS_BLOCK()},
  };
  static const MethodEntry kOutputsArrayMethods[] = {
      {"resolved?", outputs_array_resolved_p, MRB_ARGS_REQ(1)},
      {"add_dwim", outputs_array_add_dwim, MRB_ARGS_REQ(1)},
  };
  int arena = mrb_gc_arena_save(mrb);
  RClass* fn = mrb_define_class(mrb, "Fn", mrb->object_class);
  define_methods(mrb, fn, kFnMethods, MethodKind::kClass);
  define_methods(mrb, mrb->array_class, kArrayMethods);

  RClass* nox = mrb_define_module(mrb, "NOX");
  RClass* outputs_array = mrb_define_class_under(mrb, nox, "OutputsArray", mrb->array_class);
  define_methods(mrb, outputs_array, kOutputsArrayMethods);
  install_outputs_array_push(mrb, outputs_array);
  mrb_gc_arena_restore(mrb, arena);
}

void define_shared_natives(mrb_state* mrb) {
  define_collection_bindings(mrb);
  define_geometry_bindings(mrb);
}
