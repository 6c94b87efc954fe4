// Text helpers of the HTTP client. See http_encoding.h.
#include "io/http_encoding.h"

#include <cstring>

#include <SDL.h>

namespace {

bool is_unreserved(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Narrows [*begin, *end) past blanks at both ends.
void trim(const char** begin, const char** end) {
  while (*begin < *end && is_blank(**begin)) (*begin)++;
  while (*end > *begin && is_blank((*end)[-1])) (*end)--;
}

bool name_equals(const char* name, size_t length, const char* expected) {
  return SDL_strlen(expected) == length && SDL_strncasecmp(name, expected, length) == 0;
}

}  // namespace

void http_percent_encode(const char* text, size_t length, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < length; i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (is_unreserved(c)) {
      out->push_back(static_cast<char>(c));
    } else {
      out->push_back('%');
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
    }
  }
}

std::string http_form_body(const char* const* fields, size_t count) {
  std::string body;
  for (size_t i = 0; i < count; i += 2) {
    if (i > 0) body.push_back('&');
    http_percent_encode(fields[i], SDL_strlen(fields[i]), &body);
    body.push_back('=');
    if (i + 1 < count) http_percent_encode(fields[i + 1], SDL_strlen(fields[i + 1]), &body);
  }
  return body;
}

bool http_header_line_is(const char* line, const char* name) {
  size_t length = SDL_strlen(name);
  return SDL_strncasecmp(line, name, length) == 0 && line[length] == ':';
}

bool http_for_each_response_header(const char* block, size_t length, HttpHeaderVisitor visit,
                                   void* context) {
  const char* end = block + length;
  const char* line = static_cast<const char*>(memchr(block, '\n', length));
  if (line == nullptr) return true;  // nothing after the status line
  line++;
  while (line < end) {
    const char* line_end = static_cast<const char*>(memchr(line, '\n', end - line));
    if (line_end == nullptr) line_end = end;
    const char* begin = line;
    const char* stop = line_end;
    trim(&begin, &stop);
    line = line_end < end ? line_end + 1 : end;
    if (begin == stop) continue;
    const char* colon =
        stop - begin > 1 ? static_cast<const char*>(memchr(begin + 1, ':', stop - begin - 1)) : nullptr;
    const char* name_end = colon != nullptr ? colon : stop;
    const char* value = colon != nullptr ? colon + 1 : stop;
    const char* value_end = stop;
    const char* name = begin;
    trim(&name, &name_end);
    trim(&value, &value_end);
    if (name == name_end && value == value_end) continue;
    if (!visit(context, name, name_end - name, value, value_end - value)) return false;
  }
  return true;
}

namespace {

struct ContentLengthSearch {
  bool found;
  int64_t value;
};

bool find_content_length(void* context, const char* name, size_t name_length, const char* value,
                         size_t value_length) {
  auto* search = static_cast<ContentLengthSearch*>(context);
  if (!name_equals(name, name_length, "Content-Length")) return true;
  if (value_length == 0) return true;
  int64_t number = 0;
  for (size_t i = 0; i < value_length; i++) {
    if (value[i] < '0' || value[i] > '9') return true;
    if (number > (INT64_MAX - 9) / 10) return true;
    number = number * 10 + (value[i] - '0');
  }
  search->found = true;
  search->value = number;
  return false;
}

}  // namespace

bool http_response_content_length(const char* block, size_t length, int64_t* out) {
  ContentLengthSearch search{false, 0};
  http_for_each_response_header(block, length, find_content_length, &search);
  if (search.found) *out = search.value;
  return search.found;
}

bool http_header_name_is_secret(const char* name, size_t length) {
  return name_equals(name, length, "Authorization") ||
         name_equals(name, length, "Proxy-Authorization") || name_equals(name, length, "Cookie") ||
         name_equals(name, length, "Set-Cookie");
}

std::string http_masked_header_line(const char* line) {
  const char* colon = strchr(line, ':');
  if (colon == nullptr) return line;
  const char* name = line;
  const char* name_end = colon;
  trim(&name, &name_end);
  if (!http_header_name_is_secret(name, name_end - name)) return line;
  std::string shown(line, colon + 1 - line);
  shown += " ";
  shown += kHttpMaskedText;
  return shown;
}

std::string http_masked_url(const char* url) {
  std::string shown = url;
  size_t scheme_end = shown.find("://");
  if (scheme_end == std::string::npos) return shown;
  size_t authority = scheme_end + 3;
  size_t authority_end = shown.find_first_of("/?#", authority);
  if (authority_end == std::string::npos) authority_end = shown.size();
  // The user information ends at the last "@" of the authority (a password
  // may itself contain "@" when a client did not encode it).
  size_t at = shown.rfind('@', authority_end == 0 ? 0 : authority_end - 1);
  if (at == std::string::npos || at < authority) return shown;
  size_t colon = shown.find(':', authority);
  if (colon == std::string::npos || colon > at) return shown;
  shown.replace(colon + 1, at - colon - 1, kHttpMaskedText);
  return shown;
}
