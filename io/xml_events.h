// The XML event layer: runs the streaming XML parser (expat) over a whole
// input and reports whole names, texts, attribute values and processing
// instructions to seven handlers through one event record. Text, attribute
// values and instruction content are gathered into one reusable buffer, so
// consecutive character data (including CDATA sections and resolved entity
// and character references) arrives as one text. Comments, the XML
// declaration and the document type declaration produce no events.
//
// Threads: any; one parse uses only its own record and buffers.
#pragma once

#include <cstddef>
#include <cstdint>

// Open element names (each plus one byte) and the attribute name being read
// must fit this many bytes; deeper or longer input fails with the
// stack-overflow error.
inline constexpr size_t kXmlStackBytes = 8192;

struct XmlEvent;
using XmlHandler = bool (*)(XmlEvent* event);

struct XmlEvent {
  int32_t status;  // 0 while parsing, 1 after success, -1 after failure
  // Position of the current token: line (from 1), byte within the line, byte
  // offset from the start of the input.
  uint64_t line;
  uint64_t line_byte;
  uint64_t total_bytes;
  // The element name (element start), the text (text), the value
  // (attribute) or the content (processing instruction). Not NUL-terminated
  // in general; valid only while the handler runs.
  const char* data;
  size_t data_length;
  // The attribute name (attribute) or the target (processing instruction).
  const char* name;
  size_t name_length;
  const char* message;  // the error text after a failure, else nullptr
  void* user_data;

  // Handlers may be left unset. Each but end_document returns false to
  // cancel the parse.
  bool (*start_document)(XmlEvent* event, size_t input_length);
  void (*end_document)(XmlEvent* event);
  XmlHandler element_start;
  XmlHandler text;
  XmlHandler attribute;
  XmlHandler element_end;
  XmlHandler processing_instruction;
};

// Parses `length` bytes. Clears the record's state (not its handlers or
// user data), calls start_document, the content handlers in document order
// and end_document (also after a failure, with `message` set). True when the
// input is one complete, well-formed document.
bool xml_sax_parse(const char* bytes, size_t length, XmlEvent* event);

// Error texts.
inline constexpr const char* kXmlErrorCancelled = "Cancelled";
inline constexpr const char* kXmlErrorOutOfMemory = "Out of memory";
inline constexpr const char* kXmlErrorReference = "Invalid character or entity reference (&whatever;)";
inline constexpr const char* kXmlErrorCloseTag =
    "Close tag does not match open tag (<Tag> .. </OtherTag>)";
inline constexpr const char* kXmlErrorStack =
    "Stack overflow (too deeply nested tags or too long element/attribute name)";
inline constexpr const char* kXmlErrorSyntax = "Syntax error (unexpected byte)";
inline constexpr const char* kXmlErrorUnknown = "Unknown error";
inline constexpr const char* kXmlErrorIncomplete = "XML document is incomplete or malformed";
