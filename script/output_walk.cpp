// The per-pass output walk (see output_walk.h). Sprites, labels and lines
// given as Hashes, entities or plain objects are read natively; Arrays,
// solids, borders and the generic collections go through the runtime's
// draw methods, which end in FFI::Draw. Every call into a script is
// protected: an exception is reported with its inspect text and the walk
// goes on with the next element. Simulation thread.
#include "script/output_walk.h"

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "script/engine_context.h"
#include "core/frame_handoff.h"
#include "script/script_host.h"
#include "render/frame_records.h"
#include "script/record_values.h"
#include "script/primitive_readers.h"
#include "script/symbol_cache.h"

namespace {

// How a collection's elements are drawn; draw_element maps each value to its native reader or to a
// runtime draw method.
enum class Handler {
  RuntimeSolid,      // runtime draw_solid(element)
  Sprite,            // native sprite dispatch
  Primitive,         // by primitive_marker
  Label,             // native label dispatch
  Line,              // native line dispatch
  RuntimeBorder,     // runtime draw_border(element)
  RuntimePrimitive,  // runtime draw_primitive(element)
};

// method points at a ScriptSymbols member, so the constant table can name a pass method before any
// symbol is interned; it is resolved as s.*method against the current interpreter's cache during
// the walk.
struct Collection {
  mrb_sym ScriptSymbols::*method;
  Handler handler;
};

// Later collections are drawn over earlier ones.
const Collection kCollections[] = {
    {&ScriptSymbols::solids, Handler::RuntimeSolid},
    {&ScriptSymbols::static_solids, Handler::RuntimeSolid},
    {&ScriptSymbols::sprites, Handler::Sprite},
    {&ScriptSymbols::static_sprites, Handler::Sprite},
    {&ScriptSymbols::pass_primitives, Handler::Primitive},
    {&ScriptSymbols::static_primitives, Handler::Primitive},
    {&ScriptSymbols::labels, Handler::Label},
    {&ScriptSymbols::static_labels, Handler::Label},
    {&ScriptSymbols::lines, Handler::Line},
    {&ScriptSymbols::static_lines, Handler::Line},
    {&ScriptSymbols::borders, Handler::RuntimeBorder},
    {&ScriptSymbols::static_borders, Handler::RuntimeBorder},
    {&ScriptSymbols::debug, Handler::RuntimePrimitive},
    {&ScriptSymbols::static_debug, Handler::RuntimePrimitive},
    {&ScriptSymbols::reserved, Handler::RuntimePrimitive},
    {&ScriptSymbols::static_reserved, Handler::RuntimePrimitive},
};

// What every element of a walk needs: the interpreter and the receiver handed to draw_override.
struct Walk {
  mrb_state* mrb;
  mrb_value draw_receiver;
};

void runtime_draw(mrb_sym method, mrb_value element) { call_runtime_symbol(method, 1, &element); }

// Without an OpenEntity class nothing counts as an entity, and the element falls through to the
// Array and object branches.
bool is_open_entity(mrb_state* mrb, mrb_value object) {
  RClass* open_entity = script_open_entity_class(mrb);
  return open_entity != nullptr && mrb_obj_is_kind_of(mrb, object, open_entity);
}

// True when the object draws itself; the call has then been made.
bool drew_itself(const Walk& walk, mrb_value element) {
  const ScriptSymbols& s = script_symbols(walk.mrb);
  // Checked first so objects lacking draw_override reach the native reader; once sent, an
  // exception inside it still counts as drawn, and nothing else is tried for that element.
  if (!mrb_respond_to(walk.mrb, element, s.draw_override)) return false;
  protected_send(walk.mrb, element, s.draw_override, 1, &walk.draw_receiver, nullptr);
  return true;
}

void draw_sprite_element(const Walk& walk, mrb_value element) {
  mrb_state* mrb = walk.mrb;
  const ScriptSymbols& s = script_symbols(mrb);
  // Order matters: Hashes first, then an entity's hash instance variable read with no script call,
  // Arrays through the runtime, and last draw_override or the method-by-method read.
  if (mrb_hash_p(element)) {
    write_sprite_hash(mrb, g_frame_handoff.current_frame, element);
  } else if (is_open_entity(mrb, element)) {
    mrb_value hash = mrb_iv_get(mrb, element, s.hash_ivar);
    if (mrb_hash_p(hash)) write_sprite_hash(mrb, g_frame_handoff.current_frame, hash);
  } else if (mrb_array_p(element)) {
    runtime_draw(s.draw_sprite, element);
  } else if (!drew_itself(walk, element)) {
    write_sprite_object(mrb, g_frame_handoff.current_frame, element);
  }
}

// An entity as a Hash for the label and line readers (its as_hash).
bool entity_hash(mrb_state* mrb, mrb_value entity, mrb_value* out) {
  // False when as_hash raised or returned a non-Hash; the caller then skips the entity.
  return protected_send(mrb, entity, script_symbols(mrb).as_hash, 0, nullptr, out) &&
         mrb_hash_p(*out);
}

void draw_label_element(const Walk& walk, mrb_value element) {
  mrb_state* mrb = walk.mrb;
  mrb_value hash;
  if (mrb_hash_p(element)) {
    write_label_hash(mrb, g_frame_handoff.current_frame, element);
  } else if (is_open_entity(mrb, element)) {
    if (entity_hash(mrb, element, &hash)) write_label_hash(mrb, g_frame_handoff.current_frame, hash);
  } else if (mrb_array_p(element)) {
    runtime_draw(script_symbols(mrb).draw_label, element);
  } else if (!drew_itself(walk, element)) {
    write_label_object(mrb, g_frame_handoff.current_frame, element);
  }
}

void draw_line_element(const Walk& walk, mrb_value element) {
  mrb_state* mrb = walk.mrb;
  mrb_value hash;
  if (mrb_hash_p(element)) {
    write_line_hash(mrb, g_frame_handoff.current_frame, element);
  } else if (is_open_entity(mrb, element)) {
    if (entity_hash(mrb, element, &hash)) write_line_hash(mrb, g_frame_handoff.current_frame, hash);
  } else if (mrb_array_p(element)) {
    runtime_draw(script_symbols(mrb).draw_line, element);
  } else if (!drew_itself(walk, element)) {
    write_line_object(mrb, g_frame_handoff.current_frame, element);
  }
}

void draw_generic_element(const Walk& walk, mrb_value element) {
  const ScriptSymbols& s = script_symbols(walk.mrb);
  if (mrb_hash_p(element)) {
    mrb_value marker;
    // A raising primitive_marker drops the element instead of falling back to the runtime's
    // draw_primitive.
    if (!protected_send(walk.mrb, element, s.primitive_marker, 0, nullptr, &marker)) return;
    // A Hash marked :sprite, :label or :line takes the native path; any other marker, a non-Symbol
    // marker or a non-Hash element ends in draw_primitive.
    if (mrb_symbol_p(marker)) {
      mrb_sym kind = mrb_symbol(marker);
      if (kind == s.sprite) return draw_sprite_element(walk, element);
      if (kind == s.label) return draw_label_element(walk, element);
      if (kind == s.line) return draw_line_element(walk, element);
    }
  }
  runtime_draw(s.draw_primitive, element);
}

void draw_element(const Walk& walk, Handler handler, mrb_value element) {
  const ScriptSymbols& s = script_symbols(walk.mrb);
  switch (handler) {
    case Handler::RuntimeSolid: return runtime_draw(s.draw_solid, element);
    case Handler::Sprite: return draw_sprite_element(walk, element);
    case Handler::Primitive: return draw_generic_element(walk, element);
    case Handler::Label: return draw_label_element(walk, element);
    case Handler::Line: return draw_line_element(walk, element);
    case Handler::RuntimeBorder: return runtime_draw(s.draw_border, element);
    case Handler::RuntimePrimitive: return runtime_draw(s.draw_primitive, element);
  }
}

RecordText target_text(mrb_state* mrb, mrb_value target) {
  // A Symbol target is written as its name; any other value is handed to record_text_of_string as
  // it is.
  if (mrb_symbol_p(target)) {
    mrb_int length = 0;
    const char* name = mrb_sym_name_len(mrb, mrb_symbol(target), &length);
    return record_text(name, static_cast<size_t>(length));
  }
  return record_text_of_string(target);
}

void write_pass_header(mrb_state* mrb, mrb_value pass) {
  const ScriptSymbols& s = script_symbols(mrb);
  PassHeader header;
  mrb_value color;
  if (protected_send(mrb, pass, s.background_color, 0, nullptr, &color) && mrb_array_p(color)) {
    int32_t* channels[4] = {&header.r, &header.g, &header.b, &header.a};
    // At most four channels, and no more than the Array holds: [10, 20] sets only r = 10 and g =
    // 20, leaving b and a at PassHeader's defaults; an entry record_int cannot convert becomes 0.
    for (mrb_int i = 0; i < 4 && i < RARRAY_LEN(color); i++) {
      *channels[i] = record_int(RARRAY_PTR(color)[i], 0);
    }
  }
  // Size and transient come from runtime methods given the pass, not from the pass object itself.
  header.render_width = record_int(call_runtime_symbol(s.render_width, 1, &pass), 0);
  header.render_height = record_int(call_runtime_symbol(s.render_height, 1, &pass), 0);
  header.transient = record_bool(call_runtime_symbol(s.render_transient, 1, &pass));
  mrb_value clear;
  // clear keeps the header default when clear_before_render raises.
  if (protected_send(mrb, pass, s.clear_before_render, 0, nullptr, &clear)) {
    header.clear = record_bool(clear);
  }
  // Read last: the text is borrowed from the String until the header is
  // written.
  mrb_value target = call_runtime_symbol(s.target, 1, &pass);
  header.target = target_text(mrb, target);
  record_pass_begin(g_frame_handoff.current_frame, header);
}

}  // namespace

void walk_pass_outputs(mrb_state* mrb, mrb_value pass, mrb_value draw_receiver) {
  const ScriptSymbols& s = script_symbols(mrb);
  // A runtime answering primitives draws the whole pass itself; no collection below is walked.
  if (mrb_respond_to(mrb, g_engine.runtime, s.primitives)) {
    call_runtime_symbol(s.primitives, 1, &pass);
    return;
  }
  Walk walk{mrb, draw_receiver};
  for (const Collection& collection : kCollections) {
    // Two arena levels: this one is restored after each collection, dropping the Array the pass
    // method returned, and the inner one after each element, dropping what its drawing created.
    int arena = mrb_gc_arena_save(mrb);
    mrb_value elements;
    if (protected_send(mrb, pass, s.*collection.method, 0, nullptr, &elements) &&
        mrb_array_p(elements)) {
      int element_arena = mrb_gc_arena_save(mrb);
      // The length is read on every step: a draw_override may change the
      // collection, and the walk must not read past its end.
      for (mrb_int i = 0; i < RARRAY_LEN(elements); i++) {
        // The pointer is reread each step because a script may have replaced the Array's storage;
        // nil entries are skipped without any call.
        mrb_value element = RARRAY_PTR(elements)[i];
        if (mrb_nil_p(element)) continue;
        draw_element(walk, collection.handler, element);
        mrb_gc_arena_restore(mrb, element_arena);
      }
    }
    mrb_gc_arena_restore(mrb, arena);
  }
}

void draw_frame_passes(RenderState* state) {
  mrb_state* mrb = g_engine.mrb;
  if (mrb == nullptr || mrb_nil_p(g_engine.runtime) || g_frame_handoff.current_frame == nullptr) return;
  const ScriptSymbols& s = script_symbols(mrb);
  // Read once before any drawing, so every sprite of the frame uses one texture scale for atlas
  // lookups.
  refresh_sprite_texture_scale(state);
  int arena = mrb_gc_arena_save(mrb);

  call_runtime_symbol(s.pixel_arrays, 0, nullptr);
  mrb_gc_arena_restore(mrb, arena);

  mrb_value draw_receiver = g_engine.draw_receiver;
  // With no cached receiver the runtime's ffi_draw is asked; if it raises, draw_receiver stays nil
  // and is passed on as such.
  if (mrb_nil_p(draw_receiver)) {
    protected_send(mrb, g_engine.runtime, s.ffi_draw, 0, nullptr, &draw_receiver);
  }
  mrb_value passes = call_runtime_symbol(s.passes, 0, nullptr);
  // A non-Array passes value announces zero passes; the count is clamped because the record stores
  // it as int32_t.
  mrb_int announced = mrb_array_p(passes) ? RARRAY_LEN(passes) : 0;
  if (announced > INT32_MAX) announced = INT32_MAX;
  bool take_screenshot = mrb_test(call_runtime_symbol(s.take_screenshot, 0, nullptr));
  // count_offset locates the announced count in the frame so it can be rewritten after the loop.
  size_t count_offset = record_passes_begin(g_frame_handoff.current_frame, static_cast<int32_t>(announced),
                                            take_screenshot ? 1 : 0);
  int32_t written = 0;
  int pass_arena = mrb_gc_arena_save(mrb);
  // A script may shorten the list while it is walked; the count written
  // first is then corrected.
  for (mrb_int i = 0; i < announced && i < RARRAY_LEN(passes); i++) {
    mrb_value pass = RARRAY_PTR(passes)[i];
    write_pass_header(mrb, pass);
    walk_pass_outputs(mrb, pass, draw_receiver);
    record_pass_end(g_frame_handoff.current_frame);
    written++;
    // The per-pass restore drops everything that pass's header and walk created.
    mrb_gc_arena_restore(mrb, pass_arena);
  }
  if (written != announced) record_patch_pass_count(g_frame_handoff.current_frame, count_offset, written);

  // Screenshots are drawn once the pass count is final, after the passes record.
  if (take_screenshot) call_runtime_symbol(s.draw_screenshots, 0, nullptr);
  mrb_gc_arena_restore(mrb, arena);
}
