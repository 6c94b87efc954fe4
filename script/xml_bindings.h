// The XML bridge: builds a tree of Hashes from the XML event layer.
//   document:  { type: :element, name: nil, children: [...] }
//   element:   { type: :element, name: "tag", children: [...], attributes: { "name" => "value" } }
//              (attributes only when the element has some)
//   text:      { type: :content, data: "..." }
//   processing instruction: { type: :pi, name: "target", data: "content" }
// Comments, the XML declaration and the document type declaration produce
// no nodes. Simulation thread (it owns the interpreter).
#pragma once

#include <cstddef>
#include <cstdint>

#include <mruby.h>

// Why a parse gave nil: the event layer's error text and where it was met.
struct XmlParseFailure {
  const char* message;  // nullptr after a success; a static text otherwise
  uint64_t line;        // from 1
  uint64_t column;      // byte within the line
};

// The document Hash, or nil when the input is not one well-formed document.
// With `strip`, each text is stripped (String#strip!) and dropped when it is
// then empty. An exception raised by those two calls is reported and the
// parse goes on.
mrb_value xml_parse_to_value(mrb_state* mrb, const char* bytes, size_t length, bool strip,
                             XmlParseFailure* failure = nullptr);
