// The XML event layer on its own: the order and content of the seven
// handlers' events, the joining of character data, cancelling, the nesting
// bound and the error texts.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/xml_events.h"

namespace {

// Per-parse record; events holds one text line per content event, but on_start clears it, so after
// a restarted parse it keeps only the last pass while start_calls still counts every start.
struct Trace {
  std::vector<std::string> events;
  int cancel_at = -1;  // cancel when this many content events were seen
  size_t start_length = 0;
  int start_calls = 0;
  int end_calls = 0;
  int32_t end_status = 0;
  std::string end_message;
};

// Every handler below casts user_data to a Trace, so they need parse() to have set it; the last
// test stores a std::string there and sets only its own text handler.
Trace* trace_of(XmlEvent* event) { return static_cast<Trace*>(event->user_data); }

// A null pointer becomes "(none)" rather than being passed to the std::string constructor, so a
// missing name or value shows up in a trace line.
std::string field(const char* text, size_t length) {
  return text != nullptr ? std::string(text, length) : std::string("(none)");
}

// Returning false cancels the parse. With cancel_at 2, the first event leaves size 1 < 2 and
// parsing goes on; the second leaves size 2, returns false, and no third event is recorded. A
// negative cancel_at never cancels.
bool note(XmlEvent* event, const std::string& line) {
  Trace* trace = trace_of(event);
  trace->events.push_back(line);
  return trace->cancel_at < 0 || static_cast<int>(trace->events.size()) < trace->cancel_at;
}

// Records the input length given at the start and counts starts, so tests can bound how often the
// parser begins again.
bool on_start(XmlEvent* event, size_t length) {
  trace_of(event)->start_length = length;
  trace_of(event)->start_calls++;
  trace_of(event)->events.clear();  // a fresh start is a new document
  return true;
}
// A null message is stored as "", so a successful parse can be compared with the empty string.
void on_end(XmlEvent* event) {
  Trace* trace = trace_of(event);
  trace->end_calls++;
  trace->end_status = event->status;
  trace->end_message = event->message != nullptr ? event->message : "";
}
// Line formats: "start r", "attr b=x & y", "text [one <two<>3four]", "pi style [href=...]";
// element_end records only "end".
bool on_element_start(XmlEvent* e) { return note(e, "start " + field(e->data, e->data_length)); }
bool on_text(XmlEvent* e) { return note(e, "text [" + field(e->data, e->data_length) + "]"); }
bool on_attribute(XmlEvent* e) {
  return note(e, "attr " + field(e->name, e->name_length) + "=" + field(e->data, e->data_length));
}
bool on_element_end(XmlEvent* e) { return note(e, "end"); }
bool on_pi(XmlEvent* e) {
  return note(e, "pi " + field(e->name, e->name_length) + " [" + field(e->data, e->data_length) + "]");
}

// Zero-initialising XmlEvent leaves every field null before all seven handlers are wired; returns
// the parser's own result.
bool parse(const std::string& input, Trace* trace) {
  XmlEvent event{};
  event.user_data = trace;
  event.start_document = on_start;
  event.end_document = on_end;
  event.element_start = on_element_start;
  event.text = on_text;
  event.attribute = on_attribute;
  event.element_end = on_element_end;
  event.processing_instruction = on_pi;
  return xml_sax_parse(input.data(), input.size(), &event);
}

// In the expected list, the XML declaration, DOCTYPE and comments yield no events, and <?empty?>
// has no entry. Text split by entity, CDATA, character reference and comment arrives as one event,
// and "\r\n" arrives as "\n".
TEST(XmlEvents, HandlersSeeWholeNamesValuesAndJoinedTextInDocumentOrder) {
  const std::string input =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE r>\n<?style href=\"a.css\"?>\n"
      "<r a=\"1\" b='x &amp; y'>one &lt;<![CDATA[two<>]]>&#51;<!-- c -->four"
      "<e/><?empty?><f g=\"&#x41;\">\r\nz</f></r>\n<!-- after -->";
  Trace trace;
  ASSERT_TRUE(parse(input, &trace));
  const std::vector<std::string> expected = {
      "pi style [href=\"a.css\"]",
      "start r",
      "attr a=1",
      "attr b=x & y",
      "text [one <two<>3four]",
      "start e",
      "end",
      "start f",
      "attr g=A",
      "text [\nz]",
      "end",
      "end",
  };
  EXPECT_EQ(trace.events, expected);
  EXPECT_EQ(trace.start_length, input.size());
  EXPECT_EQ(trace.end_calls, 1);
  // Status 1 marks success; the failure cases expect -1.
  EXPECT_EQ(trace.end_status, 1);
  EXPECT_EQ(trace.end_message, "");
}

// Each failing input must still end the document exactly once, with status -1 and one of the
// kXmlError texts.
TEST(XmlEvents, FailuresReportTheirTextAndEndTheDocumentOnce) {
  const std::pair<std::string, const char*> cases[] = {
      {"", kXmlErrorIncomplete},
      {"<a>", kXmlErrorIncomplete},
      {"<a><b></b>", kXmlErrorIncomplete},
      {"<a x=\"1", kXmlErrorIncomplete},
      {"<a></b>", kXmlErrorCloseTag},
      {"<a>&nope;</a>", kXmlErrorReference},
      {"<a>&#0;</a>", kXmlErrorReference},
      {"<a></a><b/>", kXmlErrorSyntax},
      {"<a>x</a>trailing", kXmlErrorSyntax},
      {"<a b=1/>", kXmlErrorSyntax},
      {std::string("<a>\0</a>", 8), kXmlErrorSyntax},
      {"just text", kXmlErrorSyntax},
  };
  // A fresh Trace per case keeps one case's counts out of the next.
  for (const auto& [input, message] : cases) {
    Trace trace;
    EXPECT_FALSE(parse(input, &trace)) << input;
    EXPECT_EQ(trace.end_calls, 1) << input;
    EXPECT_EQ(trace.end_status, -1) << input;
    EXPECT_EQ(trace.end_message, message) << input;
  }
}

// With cancel_at 2 the attribute event is the one that returns false, so <b/> is never reported.
TEST(XmlEvents, AHandlerReturningFalseCancelsAtOnce) {
  Trace trace;
  trace.cancel_at = 2;
  EXPECT_FALSE(parse("<a k=\"v\"><b/><c/></a>", &trace));
  EXPECT_EQ(trace.events, (std::vector<std::string>{"start a", "attr k=v"}));
  EXPECT_EQ(trace.end_message, kXmlErrorCancelled);
  EXPECT_EQ(trace.end_status, -1);
}

TEST(XmlEvents, NestingIsBoundedByTheBytesOfOpenNames) {
  // 2048 open <a> elements take 4096 bytes: fine. 64-byte names 130 deep
  // take 8450: too deep.
  std::string fine;
  for (int i = 0; i < 2048; i++) fine += "<a>";
  for (int i = 0; i < 2048; i++) fine += "</a>";
  Trace ok;
  EXPECT_TRUE(parse(fine, &ok));

  // 130 names of 64 bytes cost 130 × (64 + 1) = 8450 bytes, each open name counting its length
  // plus one.
  std::string name(64, 'n');
  std::string deep;
  for (int i = 0; i < 130; i++) deep += "<" + name + ">";
  for (int i = 0; i < 130; i++) deep += "</" + name + ">";
  Trace too_deep;
  EXPECT_FALSE(parse(deep, &too_deep));
  EXPECT_EQ(too_deep.end_message, kXmlErrorStack);

  Trace long_attribute;
  // One 9000-byte attribute name hits the same bound and gives the same error text.
  EXPECT_FALSE(parse("<a " + std::string(9000, 'x') + "=\"1\"/>", &long_attribute));
  EXPECT_EQ(long_attribute.end_message, kXmlErrorStack);
}

// Only text is set, so the attribute and instruction must be skipped without a call. Because
// assign overwrites, seen equals the 100000-byte text only if it arrives in a single event.
TEST(XmlEvents, UnsetHandlersAreSkippedAndLargeTextsGrowTheBuffer) {
  std::string big(100000, 'q');
  XmlEvent event{};
  std::string seen;
  event.user_data = &seen;
  event.text = [](XmlEvent* e) {
    static_cast<std::string*>(e->user_data)->assign(e->data, e->data_length);
    return true;
  };
  std::string input = "<r a=\"1\"><?pi x?>" + big + "</r>";
  EXPECT_TRUE(xml_sax_parse(input.data(), input.size(), &event));
  EXPECT_EQ(seen, big);
  EXPECT_EQ(event.status, 1);
}

}  // namespace

// Repeated attributes keep the last value at the place of the first. They
// are folded in one pass over the whole input, so a document with
// thousands of such tags (or one tag with thousands of attributes) parses
// with at most one fresh start; markup that only looks like a tag
// (comments, CDATA, instructions, the document type) is left alone.
TEST(XmlEvents, RepeatedAttributesAreFoldedInOnePass) {
  // The entity value holds a '>' and the DOCTYPE comment holds a repeated attribute; folding must
  // leave both alone.
  std::string xml =
      "<?xml version='1.0'?>\n<!DOCTYPE r [<!ENTITY e 'a>b'> <!-- <x a='1' a='2'> -->]>\n<r>";
  const int kTags = 3000;
  for (int i = 0; i < kTags; i++) {
    // For i = 0 the tag is a='0' b="x" a = '1'; folding gives "attr a=1" then "attr b=x", with
    // spaces around '=' and a newline before the repeat.
    xml += "<t a='" + std::to_string(i) + "' b=\"x\"\n a = '" + std::to_string(i + 1) + "'/>";
  }
  xml += "<![CDATA[<c k='1' k='2'>]]><!-- <d k='1' k='2'> --><?pi <e k='1' k='2'>?><w";
  const int kAttributes = 5000;
  for (int j = 0; j < kAttributes; j++) xml += " n" + std::to_string(j) + "='" + std::to_string(j) + "'";
  // Repeating n17 and n4999 puts "last" at position 17 and "end" at position 4999.
  xml += " n17=\"last\" n4999='end'>&e;</w></r>";

  Trace trace;
  ASSERT_TRUE(parse(xml, &trace)) << trace.end_message;
  // At most two starts, so at most one fresh start for the whole input.
  EXPECT_LE(trace.start_calls, 2);
  EXPECT_EQ(trace.end_calls, 1);
  // r, then four events per t, then the CDATA text, the instruction, w.
  ASSERT_EQ(trace.events.size(), 1u + 4u * kTags + 1u + 1u + 1u + kAttributes + 1u + 1u + 1u);
  EXPECT_EQ(trace.events[0], "start r");
  const std::vector<std::string> first_tag(trace.events.begin() + 1, trace.events.begin() + 5);
  EXPECT_EQ(first_tag, (std::vector<std::string>{"start t", "attr a=1", "attr b=x", "end"}));
  // Index of the last t's start event; its first attribute, i = 2999, folds to a=3000.
  const size_t last = 1 + 4 * (kTags - 1);
  EXPECT_EQ(trace.events[last + 1], "attr a=" + std::to_string(kTags));
  // First index after the 3000 t tags, each of which gave four events.
  size_t at = 1 + 4 * kTags;
  EXPECT_EQ(trace.events[at], "text [<c k='1' k='2'>]");
  EXPECT_EQ(trace.events[at + 1], "pi pi [<e k='1' k='2'>]");
  EXPECT_EQ(trace.events[at + 2], "start w");
  EXPECT_EQ(trace.events[at + 3], "attr n0=0");
  EXPECT_EQ(trace.events[at + 3 + 17], "attr n17=last");
  EXPECT_EQ(trace.events[at + 3 + 18], "attr n18=18");
  EXPECT_EQ(trace.events[at + 3 + kAttributes - 1], "attr n4999=end");
  // The entity expands to "a>b" as ordinary text.
  EXPECT_EQ(trace.events[at + 3 + kAttributes], "text [a>b]");
}
