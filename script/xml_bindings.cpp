// The XML bridge's handlers. See xml_bindings.h.
//
// The handlers run inside the XML parser's callbacks, which are C frames an
// interpreter error must not unwind: each handler body runs under
// mrb_protect_error, and an error other than the reported String calls
// cancels the parse (the result is then nil and the error is reported).
#include "script/xml_bindings.h"

#include <mruby/array.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include "script/script_host.h"
#include "script/symbol_cache.h"
#include "io/xml_events.h"

namespace {

// Shared by every handler of one parse through the event's user_data. current is the element whose
// children Array receives new nodes. stack holds the elements to go back to, and it begins with
// the document itself, so ending a top-level element pops the document back. failed and failure
// keep only the first error a handler raised.
struct BridgeState {
  mrb_state* mrb;
  mrb_value document;  // the result
  mrb_value current;   // the element receiving children
  mrb_value stack;     // Array of enclosing elements
  bool strip;
  bool failed;
  mrb_value failure;  // the error that cancelled the parse
};

mrb_value symbol(mrb_state* mrb, const char* name) {
  return mrb_symbol_value(mrb_intern_cstr(mrb, name));
}

// A null byte pointer gives an empty String whatever the length says, so an event without data
// still yields a String key or value.
mrb_value new_string(mrb_state* mrb, const char* bytes, size_t length) {
  if (bytes == nullptr) return mrb_str_new_lit(mrb, "");
  return mrb_str_new(mrb, bytes, static_cast<mrb_int>(length));
}

// Appends a node to the current element's children.
void append_child(BridgeState* state, mrb_value node) {
  mrb_state* mrb = state->mrb;
  // current is nil once end_document has run, or after an end event popped an empty stack
  // (Array#pop then gives nil). The node is then dropped and nothing raises.
  if (!mrb_hash_p(state->current)) return;
  mrb_value children = mrb_hash_get(mrb, state->current, symbol(mrb, "children"));
  if (mrb_array_p(children)) mrb_ary_push(mrb, children, node);
}

struct ScriptCall {
  mrb_value receiver;
  mrb_sym method;
};

mrb_value run_script_call(mrb_state* mrb, void* userdata) {
  const ScriptCall* call = static_cast<const ScriptCall*>(userdata);
  return mrb_funcall_argv(mrb, call->receiver, call->method, 0, nullptr);
}

// Calls a String method the game may have redefined; an exception is
// reported like every engine-to-script call and gives nil.
mrb_value call_reported(mrb_state* mrb, mrb_value receiver, mrb_sym method) {
  // Runs through mrb_protect_error so that a redefined String method which raises cannot unwind
  // the parser's C frames.
  ScriptCall call{receiver, method};
  mrb_bool failed = FALSE;
  mrb_value result = mrb_protect_error(mrb, run_script_call, &call, &failed);
  if (!failed) return result;
  // The caught exception is put in mrb->exc before report_script_exception. The caller then gets
  // nil and the parse carries on.
  mrb->exc = mrb_obj_ptr(result);
  report_script_exception(mrb);
  return mrb_nil_value();
}

// --- Handler bodies (run protected) ------------------------------------------

void element_start_body(BridgeState* state, XmlEvent* event) {
  mrb_state* mrb = state->mrb;
  mrb_value element = mrb_hash_new_capa(mrb, 4);
  mrb_hash_set(mrb, element, symbol(mrb, "type"), symbol(mrb, "element"));
  mrb_hash_set(mrb, element, symbol(mrb, "name"), new_string(mrb, event->data, event->data_length));
  mrb_hash_set(mrb, element, symbol(mrb, "children"), mrb_ary_new(mrb));
  append_child(state, element);
  // The element being left is pushed, not the new one. For a top-level element the stack becomes
  // [document, document].
  mrb_ary_push(mrb, state->stack, state->current);
  state->current = element;
}

void text_body(BridgeState* state, XmlEvent* event) {
  mrb_state* mrb = state->mrb;
  mrb_value text = new_string(mrb, event->data, event->data_length);
  // strip! changes text in place. Its result, nil when nothing was stripped, is ignored.
  if (state->strip) call_reported(mrb, text, script_symbols(mrb).strip_bang);
  // empty? is asked whether or not strip is set, so an empty text is dropped even without it. When
  // empty? raises, call_reported gives nil, mrb_test is false, and the text is kept.
  if (mrb_test(call_reported(mrb, text, script_symbols(mrb).empty_p))) return;
  mrb_value node = mrb_hash_new_capa(mrb, 2);
  mrb_hash_set(mrb, node, symbol(mrb, "type"), symbol(mrb, "content"));
  mrb_hash_set(mrb, node, symbol(mrb, "data"), text);
  append_child(state, node);
}

void attribute_body(BridgeState* state, XmlEvent* event) {
  mrb_state* mrb = state->mrb;
  if (!mrb_hash_p(state->current)) return;
  mrb_value key = symbol(mrb, "attributes");
  mrb_value attributes = mrb_hash_get(mrb, state->current, key);
  // The attributes Hash is made on the first attribute, so an element without attributes has no
  // :attributes key. A repeated attribute name overwrites the earlier value.
  if (!mrb_hash_p(attributes)) {
    attributes = mrb_hash_new(mrb);
    mrb_hash_set(mrb, state->current, key, attributes);
  }
  mrb_hash_set(mrb, attributes, new_string(mrb, event->name, event->name_length),
               new_string(mrb, event->data, event->data_length));
}

void element_end_body(BridgeState* state, XmlEvent*) {
  // Restores the element that was current before the matching start. The popped element is already
  // in its parent's children.
  state->current = mrb_ary_pop(state->mrb, state->stack);
}

void processing_instruction_body(BridgeState* state, XmlEvent* event) {
  mrb_state* mrb = state->mrb;
  mrb_value node = mrb_hash_new_capa(mrb, 3);
  mrb_hash_set(mrb, node, symbol(mrb, "type"), symbol(mrb, "pi"));
  mrb_hash_set(mrb, node, symbol(mrb, "name"), new_string(mrb, event->name, event->name_length));
  mrb_hash_set(mrb, node, symbol(mrb, "data"), new_string(mrb, event->data, event->data_length));
  append_child(state, node);
}

// --- Handlers ---------------------------------------------------------------

using Body = void (*)(BridgeState* state, XmlEvent* event);

struct BodyCall {
  BridgeState* state;
  XmlEvent* event;
  Body body;
};

mrb_value run_body(mrb_state*, void* userdata) {
  const BodyCall* call = static_cast<const BodyCall*>(userdata);
  call->body(call->state, call->event);
  return mrb_nil_value();
}

// Everything a handler creates is reachable from the document, so the GC
// arena goes back to where it was (the document and stack stay protected
// from the start handler).
bool run_protected(XmlEvent* event, Body body) {
  BridgeState* state = static_cast<BridgeState*>(event->user_data);
  mrb_state* mrb = state->mrb;
  // Objects a handler makes go on the GC arena. Restoring the arena after each event keeps it from
  // growing with the size of the document.
  int arena = mrb_gc_arena_save(mrb);
  BodyCall call{state, event, body};
  mrb_bool failed = FALSE;
  mrb_value result = mrb_protect_error(mrb, run_body, &call, &failed);
  mrb_gc_arena_restore(mrb, arena);
  if (!failed) return true;
  // Only the first error is kept. mrb_gc_protect holds it after the arena restore above, so it
  // survives until xml_parse_to_value reports it.
  if (!state->failed) {
    state->failed = true;
    state->failure = result;
    mrb_gc_protect(mrb, result);
  }
  return false;
}

// Runs unprotected and without an arena restore, so the document and the stack stay in the arena
// for the whole parse. They are the roots that keep every later node alive.
bool on_start_document(XmlEvent* event, size_t) {
  BridgeState* state = static_cast<BridgeState*>(event->user_data);
  mrb_state* mrb = state->mrb;
  mrb_value document = mrb_hash_new_capa(mrb, 3);
  mrb_hash_set(mrb, document, symbol(mrb, "type"), symbol(mrb, "element"));
  mrb_hash_set(mrb, document, symbol(mrb, "name"), mrb_nil_value());
  mrb_hash_set(mrb, document, symbol(mrb, "children"), mrb_ary_new(mrb));
  state->document = document;
  state->current = document;
  state->stack = mrb_ary_new_from_values(mrb, 1, &document);
  return true;
}

void on_end_document(XmlEvent* event) {
  BridgeState* state = static_cast<BridgeState*>(event->user_data);
  state->current = mrb_nil_value();
  state->stack = mrb_nil_value();
  // A non-null message means the event layer met malformed input. Dropping the document makes the
  // result nil even though a partial tree was built.
  if (event->message != nullptr) state->document = mrb_nil_value();
}

bool on_element_start(XmlEvent* event) { return run_protected(event, element_start_body); }
bool on_text(XmlEvent* event) { return run_protected(event, text_body); }
bool on_attribute(XmlEvent* event) { return run_protected(event, attribute_body); }
bool on_element_end(XmlEvent* event) { return run_protected(event, element_end_body); }
bool on_processing_instruction(XmlEvent* event) {
  return run_protected(event, processing_instruction_body);
}

}  // namespace

mrb_value xml_parse_to_value(mrb_state* mrb, const char* bytes, size_t length, bool strip,
                             XmlParseFailure* failure) {
  // The two flags start false. Each mrb_value is set to nil, so input that never reaches
  // start_document returns nil.
  BridgeState state{};
  state.mrb = mrb;
  state.document = mrb_nil_value();
  state.current = mrb_nil_value();
  state.stack = mrb_nil_value();
  state.failure = mrb_nil_value();
  state.strip = strip;

  XmlEvent event{};
  event.user_data = &state;
  event.start_document = on_start_document;
  event.end_document = on_end_document;
  event.element_start = on_element_start;
  event.text = on_text;
  event.attribute = on_attribute;
  event.element_end = on_element_end;
  event.processing_instruction = on_processing_instruction;
  xml_sax_parse(bytes, length, &event);
  // Filled after every parse, success included, from the event's own fields. The column is the
  // event layer's byte offset within the line.
  if (failure != nullptr) {
    failure->message = event.message;
    failure->line = event.line;
    failure->column = event.line_byte;
  }

  // A handler error outranks the tree: the document is thrown away, the first error is reported,
  // and the result is nil.
  if (state.failed) {
    mrb->exc = mrb_obj_ptr(state.failure);
    report_script_exception(mrb);
    return mrb_nil_value();
  }
  return state.document;
}
