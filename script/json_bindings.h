// The JSON bridge: cJSON parses the text, and the tree becomes ordinary
// script values (false, true, nil, Integer or Float, String, Array, Hash
// with String keys). Simulation thread (it owns the interpreter).
#pragma once

#include <cstddef>

#include <cjson/cJSON.h>
#include <mruby.h>

// Converts one cJSON item and, when `parent` is given, attaches the result:
// a named item to a parent Hash under a new String key, an unnamed item to a
// parent Array. Items of an invalid or unknown type print "JSON: INVALID
// TYPE!" / "JSON: UNKNOWN TYPE!" on standard output, are skipped and give
// nil. May raise only when the interpreter runs out of memory.
mrb_value json_to_value(mrb_state* mrb, const mrb_value* parent, const cJSON* item);

// Where a parse failed: set when the text is not JSON.
struct JsonParseFailure {
  bool failed;
  size_t offset;  // byte where the parser gave up
  size_t line;    // of that byte, from 1
  size_t column;  // of that byte within its line, from 1
};

// Parses text up to its first NUL byte or `length` bytes, ignoring anything
// after a complete value. nil when it is not JSON (then `failure`, when
// given, says where). The cJSON tree is always freed, even when the
// conversion raises.
mrb_value json_parse_text(mrb_state* mrb, const char* text, size_t length,
                          JsonParseFailure* failure = nullptr);
