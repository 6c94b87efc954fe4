// Text helpers of the HTTP client: percent-encoding and form bodies for
// requests, the header lines of a response, and the masking of credentials
// in log lines. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Copies "0"-"9", "A"-"Z", "a"-"z", "-", ".", "_" and "~"; every other byte
// becomes "%" and two upper-case hexadecimal digits (a space is "%20").
void http_percent_encode(const char* text, size_t length, std::string* out);

// "key=value&key=value..." from alternating keys and values, both
// percent-encoded. A trailing key without a value is written as "key=".
std::string http_form_body(const char* const* fields, size_t count);

// True when `line` ("Name: value") names the header `name` (compared
// without regard to case).
bool http_header_line_is(const char* line, const char* name);

// Walks a response header block (status line first, lines ended by "\n" or
// "\r\n"): skips the status line and, for each other non-empty line, trims
// blanks (space, tab, CR, LF) at both ends, splits it at the first ":" after
// its first character, trims blanks around both halves and calls `visit`
// with the name and the value (a line without ":" has an empty value), unless
// both are empty. Stops and returns false as soon as `visit` does.
using HttpHeaderVisitor = bool (*)(void* context, const char* name, size_t name_length,
                                   const char* value, size_t value_length);
bool http_for_each_response_header(const char* block, size_t length, HttpHeaderVisitor visit,
                                   void* context);

// The value of the block's first Content-Length header as a number; false
// when there is none or it is not a number.
bool http_response_content_length(const char* block, size_t length, int64_t* out);

// Log masking. Credentials never reach the log in the clear: the values of
// the Authorization, Proxy-Authorization, Cookie and Set-Cookie headers and
// the password of a url are replaced by kHttpMaskedText.
inline constexpr const char* kHttpMaskedText = "***";
bool http_header_name_is_secret(const char* name, size_t length);
// The header line as it may be logged: "Cookie: ***" for secret ones.
std::string http_masked_header_line(const char* line);
// The url as it may be logged: "https://user:***@host/..." when it carries
// a password.
std::string http_masked_url(const char* url);
