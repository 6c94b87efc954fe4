// The XML event layer over expat. See xml_events.h.
//
// expat already joins names and resolves references; this layer keeps the
// contract of a token stream: character data, attribute values and
// instruction content are collected into one value buffer and handed to
// the pending handler when the next structural event arrives ("flushing"),
// so split character data becomes one text. The nesting bound is kept by
// counting the bytes of open element names.
#include "io/xml_events.h"

#include <climits>
#include <cstring>

#include <SDL.h>
#include <expat.h>

namespace {

// The value buffer grows in steps of this many bytes, keeping at least
// kValueSlack bytes free.
constexpr size_t kValueStep = 256;
constexpr size_t kValueSlack = 8;

struct ParseState {
  XmlEvent* event;
  XML_Parser parser;
  char* value;  // SDL_malloc'd, grows, freed at the end
  size_t value_length;
  size_t value_capacity;
  bool has_pending;
  XmlHandler pending;  // may be nullptr when the event's handler is unset
  size_t stack_used;   // bytes of open element names (each plus one)
  const char* error;   // the first failure; the parse stops there
};

void copy_position(ParseState* state) {
  XmlEvent* event = state->event;
  event->line = static_cast<uint64_t>(XML_GetCurrentLineNumber(state->parser));
  event->line_byte = static_cast<uint64_t>(XML_GetCurrentColumnNumber(state->parser));
  XML_Index index = XML_GetCurrentByteIndex(state->parser);
  event->total_bytes = index > 0 ? static_cast<uint64_t>(index) : 0;
}

void fail(ParseState* state, const char* message) {
  if (state->error != nullptr) return;
  state->error = message;
  XML_StopParser(state->parser, XML_FALSE);
}

bool stopped(const ParseState* state) { return state->error != nullptr; }

bool append_value(ParseState* state, const char* bytes, size_t length) {
  size_t needed = state->value_length + length + kValueSlack;
  if (needed > state->value_capacity) {
    size_t capacity = (needed + kValueStep - 1) / kValueStep * kValueStep;
    char* grown = static_cast<char*>(SDL_realloc(state->value, capacity));
    if (grown == nullptr) {
      fail(state, kXmlErrorOutOfMemory);
      return false;
    }
    state->value = grown;
    state->value_capacity = capacity;
  }
  memcpy(state->value + state->value_length, bytes, length);
  state->value_length += length;
  state->value[state->value_length] = '\0';
  return true;
}

void set_pending(ParseState* state, XmlHandler handler) {
  state->has_pending = true;
  state->pending = handler;
}

// Hands the gathered value to the pending handler: the current data (a
// name) moves into the name fields and the value becomes the data.
bool flush_pending(ParseState* state) {
  if (!state->has_pending) return true;
  XmlEvent* event = state->event;
  XmlHandler handler = state->pending;
  state->has_pending = false;
  state->pending = nullptr;
  bool keep_going = true;
  if (handler != nullptr) {
    event->name = event->data;
    event->name_length = event->data_length;
    event->data = state->value != nullptr ? state->value : "";
    event->data_length = state->value_length;
    keep_going = handler(event);
    event->name = nullptr;
    event->name_length = 0;
    event->data = nullptr;
    event->data_length = 0;
  }
  state->value_length = 0;
  if (!keep_going) fail(state, kXmlErrorCancelled);
  return keep_going;
}

void set_data(XmlEvent* event, const char* text) {
  event->data = text;
  event->data_length = text != nullptr ? strlen(text) : 0;
}

void XMLCALL on_element_start(void* user, const XML_Char* name, const XML_Char** attributes) {
  ParseState* state = static_cast<ParseState*>(user);
  XmlEvent* event = state->event;
  if (stopped(state)) return;
  copy_position(state);
  if (!flush_pending(state)) return;
  size_t name_bytes = strlen(name) + 1;
  if (state->stack_used + name_bytes > kXmlStackBytes) {
    fail(state, kXmlErrorStack);
    return;
  }
  state->stack_used += name_bytes;
  set_data(event, name);
  bool keep_going = event->element_start == nullptr || event->element_start(event);
  set_data(event, nullptr);
  if (!keep_going) {
    fail(state, kXmlErrorCancelled);
    return;
  }
  for (const XML_Char** pair = attributes; pair[0] != nullptr; pair += 2) {
    if (state->stack_used + strlen(pair[0]) + 1 > kXmlStackBytes) {
      fail(state, kXmlErrorStack);
      return;
    }
    set_data(event, pair[0]);
    set_pending(state, event->attribute);
    if (!append_value(state, pair[1], strlen(pair[1])) || !flush_pending(state)) return;
  }
  set_data(event, nullptr);
}

void XMLCALL on_element_end(void* user, const XML_Char* name) {
  ParseState* state = static_cast<ParseState*>(user);
  XmlEvent* event = state->event;
  if (stopped(state)) return;
  copy_position(state);
  if (!flush_pending(state)) return;
  size_t name_bytes = strlen(name) + 1;
  state->stack_used = state->stack_used > name_bytes ? state->stack_used - name_bytes : 0;
  if (event->element_end != nullptr && !event->element_end(event)) fail(state, kXmlErrorCancelled);
}

void XMLCALL on_character_data(void* user, const XML_Char* text, int length) {
  ParseState* state = static_cast<ParseState*>(user);
  if (stopped(state)) return;
  copy_position(state);
  set_pending(state, state->event->text);
  append_value(state, text, static_cast<size_t>(length));
}

void XMLCALL on_processing_instruction(void* user, const XML_Char* target, const XML_Char* data) {
  ParseState* state = static_cast<ParseState*>(user);
  XmlEvent* event = state->event;
  if (stopped(state)) return;
  copy_position(state);
  if (!flush_pending(state)) return;
  // An instruction without content calls no handler.
  if (data != nullptr && data[0] != '\0') {
    set_data(event, target);
    set_pending(state, event->processing_instruction);
    if (append_value(state, data, strlen(data))) flush_pending(state);
  }
  set_data(event, nullptr);
}

const char* error_text(XML_Error code) {
  switch (code) {
    case XML_ERROR_NO_MEMORY:
      return kXmlErrorOutOfMemory;
    case XML_ERROR_TAG_MISMATCH:
      return kXmlErrorCloseTag;
    case XML_ERROR_UNDEFINED_ENTITY:
    case XML_ERROR_BAD_CHAR_REF:
    case XML_ERROR_RECURSIVE_ENTITY_REF:
    case XML_ERROR_ASYNC_ENTITY:
    case XML_ERROR_BINARY_ENTITY_REF:
    case XML_ERROR_ATTRIBUTE_EXTERNAL_ENTITY_REF:
    case XML_ERROR_PARAM_ENTITY_REF:
    case XML_ERROR_AMPLIFICATION_LIMIT_BREACH:
      return kXmlErrorReference;
    // The input ended inside a token or before the root element closed.
    case XML_ERROR_NO_ELEMENTS:
    case XML_ERROR_UNCLOSED_TOKEN:
    case XML_ERROR_PARTIAL_CHAR:
    case XML_ERROR_UNCLOSED_CDATA_SECTION:
    case XML_ERROR_INCOMPLETE_PE:
      return kXmlErrorIncomplete;
    case XML_ERROR_NONE:
      return kXmlErrorUnknown;
    default:
      return kXmlErrorSyntax;
  }
}

bool finish(ParseState* state, bool success) {
  XmlEvent* event = state->event;
  event->status = success ? 1 : -1;
  event->message = success ? nullptr : state->error;
  if (event->end_document != nullptr) event->end_document(event);
  if (state->parser != nullptr) XML_ParserFree(state->parser);
  SDL_free(state->value);
  return success;
}

// -- Repeated attributes ------------------------------------------------------
// expat refuses a start tag that repeats an attribute, while our documents
// keep the last value. On that error the input is copied with the repeat
// folded into the first occurrence (which takes the later value and keeps
// its place) and parsed again from the start.

constexpr int kMaxAttributeRepairs = 64;

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool ends_name(char c) { return is_xml_space(c) || c == '=' || c == '/' || c == '>' || c == '<'; }

// One attribute of a start tag: where it starts (at the white space before
// it), its name, its quoted value and its end.
struct AttributeSpan {
  size_t space_start, name_start, name_end, value_start, value_end, end;
};

// Reads the attribute whose white space starts at `at`; false when the tag
// does not continue with one.
bool read_attribute(const char* bytes, size_t length, size_t at, AttributeSpan* out) {
  size_t p = at;
  out->space_start = p;
  while (p < length && is_xml_space(bytes[p])) p++;
  if (p == at || p >= length || ends_name(bytes[p])) return false;
  out->name_start = p;
  while (p < length && !ends_name(bytes[p])) p++;
  out->name_end = p;
  while (p < length && is_xml_space(bytes[p])) p++;
  if (p >= length || bytes[p] != '=') return false;
  p++;
  while (p < length && is_xml_space(bytes[p])) p++;
  if (p >= length || (bytes[p] != '"' && bytes[p] != '\'')) return false;
  const char quote = bytes[p];
  out->value_start = p;
  const void* close = memchr(bytes + p + 1, quote, length - p - 1);
  if (close == nullptr) return false;
  out->value_end = static_cast<size_t>(static_cast<const char*>(close) - bytes) + 1;
  out->end = out->value_end;
  return true;
}

// A copy of the input (SDL_malloc'd, its length in `*out_length`) in which
// the repeated attribute whose name starts at `index` is folded into its
// first occurrence in the same tag, or nullptr when the tag cannot be read.
char* fold_repeated_attribute(const char* bytes, size_t length, size_t index, size_t* out_length) {
  if (index == 0 || index >= length) return nullptr;
  size_t tag = index;
  while (tag > 0 && bytes[tag] != '<') tag--;
  if (bytes[tag] != '<') return nullptr;
  AttributeSpan repeat;
  size_t space = index;
  while (space > tag && is_xml_space(bytes[space - 1])) space--;
  if (!read_attribute(bytes, length, space, &repeat) || repeat.name_start != index) return nullptr;
  const size_t name_length = repeat.name_end - repeat.name_start;

  size_t p = tag + 1;
  while (p < space && !ends_name(bytes[p])) p++;  // the element name
  AttributeSpan first;
  while (p < space && read_attribute(bytes, length, p, &first)) {
    if (first.name_end - first.name_start == name_length &&
        memcmp(bytes + first.name_start, bytes + index, name_length) == 0) {
      const size_t value_length = repeat.value_end - repeat.value_start;
      const size_t size = length - (first.value_end - first.value_start) + value_length -
                          (repeat.end - repeat.space_start);
      char* copy = static_cast<char*>(SDL_malloc(size > 0 ? size : 1));
      if (copy == nullptr) return nullptr;
      size_t n = 0;
      memcpy(copy + n, bytes, first.value_start);
      n += first.value_start;
      memcpy(copy + n, bytes + repeat.value_start, value_length);
      n += value_length;
      memcpy(copy + n, bytes + first.value_end, repeat.space_start - first.value_end);
      n += repeat.space_start - first.value_end;
      memcpy(copy + n, bytes + repeat.end, length - repeat.end);
      n += length - repeat.end;
      *out_length = n;
      return copy;
    }
    p = first.end;
  }
  return nullptr;
}

// One pass of expat over the input, with the handlers of this layer.
XML_Status run_expat(ParseState* state, const char* bytes, size_t length) {
  state->parser = XML_ParserCreate(nullptr);
  if (state->parser == nullptr) {
    state->error = kXmlErrorOutOfMemory;
    return XML_STATUS_ERROR;
  }
  XML_SetUserData(state->parser, state);
  XML_SetElementHandler(state->parser, on_element_start, on_element_end);
  XML_SetCharacterDataHandler(state->parser, on_character_data);
  XML_SetProcessingInstructionHandler(state->parser, on_processing_instruction);

  // expat takes int lengths: feed very large inputs in pieces.
  constexpr size_t kPiece = static_cast<size_t>(INT_MAX) / 2;
  size_t offset = 0;
  XML_Status status = XML_STATUS_OK;
  do {
    size_t piece = length - offset < kPiece ? length - offset : kPiece;
    bool last = offset + piece == length;
    status = XML_Parse(state->parser, bytes + offset, static_cast<int>(piece), last ? 1 : 0);
    offset += piece;
  } while (status == XML_STATUS_OK && offset < length);
  return status;
}

}  // namespace

bool xml_sax_parse(const char* bytes, size_t length, XmlEvent* event) {
  event->status = 0;
  event->line = 0;
  event->line_byte = 0;
  event->total_bytes = 0;
  event->data = nullptr;
  event->data_length = 0;
  event->name = nullptr;
  event->name_length = 0;
  event->message = nullptr;

  ParseState state{};
  state.event = event;
  const char* input = bytes;
  size_t input_length = length;
  char* repaired = nullptr;  // the input with repeated attributes folded
  XML_Status status = XML_STATUS_ERROR;
  for (int repairs = 0;; repairs++) {
    if (event->start_document != nullptr && !event->start_document(event, input_length)) {
      state.error = kXmlErrorCancelled;
      SDL_free(repaired);
      return finish(&state, false);
    }
    status = run_expat(&state, input, input_length);
    if (status == XML_STATUS_OK || state.error != nullptr || repairs == kMaxAttributeRepairs ||
        XML_GetErrorCode(state.parser) != XML_ERROR_DUPLICATE_ATTRIBUTE) {
      break;
    }
    XML_Index index = XML_GetCurrentByteIndex(state.parser);
    size_t folded_length = 0;
    char* folded = index > 0 ? fold_repeated_attribute(input, input_length, static_cast<size_t>(index),
                                                       &folded_length)
                             : nullptr;
    if (folded == nullptr) break;
    // Start over on the folded copy: the handlers hear a new document.
    XML_ParserFree(state.parser);
    state.parser = nullptr;
    SDL_free(repaired);
    repaired = folded;
    input = folded;
    input_length = folded_length;
    state.value_length = 0;
    state.has_pending = false;
    state.pending = nullptr;
    state.stack_used = 0;
  }
  SDL_free(repaired);

  if (status == XML_STATUS_OK && state.error == nullptr) {
    // The closing handlers ran; report what the parser saw last.
    copy_position(&state);
    return finish(&state, true);
  }
  if (state.error == nullptr) {
    copy_position(&state);
    state.error = error_text(XML_GetErrorCode(state.parser));
  }
  return finish(&state, false);
}
