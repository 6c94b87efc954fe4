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
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
// keep the last value. When expat reports one, the whole input is copied
// once with every repeat folded into its first occurrence (which takes the
// last value and keeps its place) and parsed again from the start: one
// linear pass, however many tags repeat attributes.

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

bool starts_with(const char* bytes, size_t length, size_t at, const char* prefix) {
  size_t n = strlen(prefix);
  return length - at >= n && memcmp(bytes + at, prefix, n) == 0;
}

// The offset just past the first `terminator` at or after `from`, or
// `length` when there is none.
size_t past(const char* bytes, size_t length, size_t from, const char* terminator) {
  size_t n = strlen(terminator);
  for (size_t p = from; p + n <= length;) {
    const void* hit = memchr(bytes + p, terminator[0], length - p);
    if (hit == nullptr) break;
    p = static_cast<size_t>(static_cast<const char*>(hit) - bytes);
    if (p + n <= length && memcmp(bytes + p, terminator, n) == 0) return p + n;
    p++;
  }
  return length;
}

// The offset just past a markup declaration starting at `at` ("<!DOCTYPE
// ...>" with its internal subset, whose quoted texts, comments and
// instructions may hold '>').
size_t past_declaration(const char* bytes, size_t length, size_t at) {
  int brackets = 0;
  size_t p = at + 2;
  while (p < length) {
    char c = bytes[p];
    if (c == '"' || c == '\'') {
      const void* close = memchr(bytes + p + 1, c, length - p - 1);
      if (close == nullptr) return length;
      p = static_cast<size_t>(static_cast<const char*>(close) - bytes) + 1;
    } else if (starts_with(bytes, length, p, "<!--")) {
      p = past(bytes, length, p + 4, "-->");
    } else if (starts_with(bytes, length, p, "<?")) {
      p = past(bytes, length, p + 2, "?>");
    } else {
      if (c == '[') brackets++;
      if (c == ']') brackets--;
      p++;
      if (c == '>' && brackets <= 0) return p;
    }
  }
  return length;
}

bool same_name(const char* bytes, const AttributeSpan& a, const AttributeSpan& b) {
  size_t n = a.name_end - a.name_start;
  return n == b.name_end - b.name_start && memcmp(bytes + a.name_start, bytes + b.name_start, n) == 0;
}

// For each attribute of a tag, the index of the last attribute of the same
// name, or -1 for a repeat that the first occurrence absorbs. False when no
// name repeats. Tags with many attributes use a hash table, so a hostile tag
// cannot make this quadratic.
bool plan_fold(const char* bytes, const std::vector<AttributeSpan>& spans, std::vector<long>* plan) {
  plan->assign(spans.size(), 0);
  for (size_t i = 0; i < spans.size(); i++) (*plan)[i] = static_cast<long>(i);
  bool repeated = false;
  if (spans.size() <= 16) {
    for (size_t i = 1; i < spans.size(); i++) {
      for (size_t j = 0; j < i; j++) {
        if ((*plan)[j] >= 0 && same_name(bytes, spans[j], spans[i])) {
          (*plan)[j] = static_cast<long>(i);
          (*plan)[i] = -1;
          repeated = true;
          break;
        }
      }
    }
    return repeated;
  }
  std::unordered_map<std::string_view, size_t> first;
  first.reserve(spans.size());
  for (size_t i = 0; i < spans.size(); i++) {
    std::string_view name(bytes + spans[i].name_start, spans[i].name_end - spans[i].name_start);
    auto [found, inserted] = first.emplace(name, i);
    if (!inserted) {
      (*plan)[found->second] = static_cast<long>(i);
      (*plan)[i] = -1;
      repeated = true;
    }
  }
  return repeated;
}

// A copy of the input (SDL_malloc'd, its length in `*out_length`) in which
// every start tag that repeats an attribute keeps each name once, at its
// first place with its last value; nullptr when nothing was folded or
// memory ran out. Markup this scan cannot read is copied unchanged, for
// expat to report.
char* fold_repeated_attributes(const char* bytes, size_t length, size_t* out_length) {
  std::string out;
  std::vector<AttributeSpan> spans;
  std::vector<long> plan;
  bool folded = false;
  try {
    out.reserve(length);
    size_t p = 0;
    while (p < length) {
      const void* open = memchr(bytes + p, '<', length - p);
      size_t tag = open != nullptr ? static_cast<size_t>(static_cast<const char*>(open) - bytes) : length;
      out.append(bytes + p, tag - p);
      p = tag;
      if (p >= length) break;
      size_t end;
      if (starts_with(bytes, length, p, "<!--")) {
        end = past(bytes, length, p + 4, "-->");
      } else if (starts_with(bytes, length, p, "<![CDATA[")) {
        end = past(bytes, length, p + 9, "]]>");
      } else if (starts_with(bytes, length, p, "<?")) {
        end = past(bytes, length, p + 2, "?>");
      } else if (starts_with(bytes, length, p, "<!")) {
        end = past_declaration(bytes, length, p);
      } else if (starts_with(bytes, length, p, "</")) {
        end = past(bytes, length, p + 2, ">");
      } else {
        // A start tag: its name, its attributes, then "/>" or ">".
        size_t q = p + 1;
        while (q < length && !ends_name(bytes[q])) q++;
        spans.clear();
        AttributeSpan span;
        while (read_attribute(bytes, length, q, &span)) {
          spans.push_back(span);
          q = span.end;
        }
        size_t close = q;
        while (close < length && is_xml_space(bytes[close])) close++;
        if (close < length && bytes[close] == '/') close++;
        if (close >= length || bytes[close] != '>' || !plan_fold(bytes, spans, &plan)) {
          // Nothing to fold here (or not a tag this scan reads): copy the
          // '<' and go on after it.
          out.push_back('<');
          p++;
          continue;
        }
        out.append(bytes + p, spans[0].space_start - p);
        for (size_t i = 0; i < spans.size(); i++) {
          if (plan[i] < 0) continue;
          const AttributeSpan& last = spans[static_cast<size_t>(plan[i])];
          out.append(bytes + spans[i].space_start, spans[i].value_start - spans[i].space_start);
          out.append(bytes + last.value_start, last.value_end - last.value_start);
        }
        out.append(bytes + q, close + 1 - q);
        p = close + 1;
        folded = true;
        continue;
      }
      out.append(bytes + p, end - p);
      p = end;
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (!folded) return nullptr;
  char* copy = static_cast<char*>(SDL_malloc(out.size() > 0 ? out.size() : 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, out.data(), out.size());
  *out_length = out.size();
  return copy;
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
  char* folded = nullptr;  // the input with repeated attributes folded
  XML_Status status = XML_STATUS_ERROR;
  for (int pass = 0;; pass++) {
    if (event->start_document != nullptr && !event->start_document(event, input_length)) {
      state.error = kXmlErrorCancelled;
      SDL_free(folded);
      return finish(&state, false);
    }
    status = run_expat(&state, input, input_length);
    if (status == XML_STATUS_OK || state.error != nullptr || pass > 0 ||
        XML_GetErrorCode(state.parser) != XML_ERROR_DUPLICATE_ATTRIBUTE) {
      break;
    }
    size_t folded_length = 0;
    folded = fold_repeated_attributes(input, input_length, &folded_length);
    if (folded == nullptr) break;
    // Start over on the folded copy: the handlers hear a new document.
    XML_ParserFree(state.parser);
    state.parser = nullptr;
    input = folded;
    input_length = folded_length;
    state.value_length = 0;
    state.has_pending = false;
    state.pending = nullptr;
    state.stack_used = 0;
  }
  SDL_free(folded);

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
