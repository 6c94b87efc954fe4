// Text helpers of the HTTP client: percent-encoding and form bodies, the
// walk over a response's header block, and the masking of credentials in
// log lines.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "io/http_encoding.h"

namespace {

TEST(HttpEncoding, PercentEncodingKeepsOnlyUnreservedBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"a&b=c+d", "a%26b%3Dc%2Bd"},
      {"/?#%", "%2F%3F%23%25"},
      {"\xC3\xA9", "%C3%A9"},
      {std::string("\x00\xff", 2), "%00%FF"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) {
    std::string out;
    http_percent_encode(text.data(), text.size(), &out);
    EXPECT_EQ(out, expected) << text;
  }
}

TEST(HttpEncoding, FormBodyJoinsEncodedPairsAndKeepsATrailingKey) {
  const char* fields[] = {"first name", "Ann & Bo", "n", "1", "lonely"};
  EXPECT_EQ(http_form_body(fields, 4), "first%20name=Ann%20%26%20Bo&n=1");
  EXPECT_EQ(http_form_body(fields, 5), "first%20name=Ann%20%26%20Bo&n=1&lonely=");
  EXPECT_EQ(http_form_body(fields, 0), "");
}

bool collect(void* context, const char* name, size_t name_length, const char* value,
             size_t value_length) {
  static_cast<std::vector<std::string>*>(context)->push_back(
      std::string(name, name_length) + "|" + std::string(value, value_length));
  return true;
}

TEST(HttpEncoding, HeaderBlockSkipsTheStatusLineTrimsAndSplitsAtTheFirstColon) {
  const std::string block =
      "HTTP/1.1 200 OK\r\n"
      "Content-Type:  text/plain \r\n"
      "\tX-Padded :\tvalue with: colon\t\r\n"
      "\r\n"
      "NoColon\r\n"
      ":leading colon\r\n"
      "Empty:\r\n"
      "   \r\n"
      "Last: no line end";
  std::vector<std::string> seen;
  EXPECT_TRUE(http_for_each_response_header(block.data(), block.size(), collect, &seen));
  const std::vector<std::string> expected = {
      "Content-Type|text/plain", "X-Padded|value with: colon", "NoColon|",
      ":leading colon|",         "Empty|",                     "Last|no line end",
  };
  EXPECT_EQ(seen, expected);

  seen.clear();
  const std::string status_only = "HTTP/1.1 204 No Content";
  EXPECT_TRUE(http_for_each_response_header(status_only.data(), status_only.size(), collect, &seen));
  EXPECT_TRUE(seen.empty());
}

TEST(HttpEncoding, ContentLengthIsTheFirstNumericContentLengthHeader) {
  struct Case {
    std::string block;
    bool found;
    int64_t value;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", true, 12},
      {"HTTP/1.1 200 OK\r\ncontent-length:0\r\n", true, 0},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", false, 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: twelve\r\n", false, 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5000000000\r\n", true, 5000000000},
      {"Content-Length: 7\r\n", false, 0},  // a status line, not a header
  };
  for (const Case& c : cases) {
    int64_t value = -1;
    EXPECT_EQ(http_response_content_length(c.block.data(), c.block.size(), &value), c.found) << c.block;
    if (c.found) {
      EXPECT_EQ(value, c.value) << c.block;
    }
  }
}

TEST(HttpEncoding, SecretHeaderValuesAreMaskedInLogLines) {
  const std::pair<const char*, const char*> cases[] = {
      {"Authorization: Bearer abc", "Authorization: ***"},
      {"authorization:Basic Ym9iOnB3", "authorization: ***"},
      {"Proxy-Authorization: Basic eA==", "Proxy-Authorization: ***"},
      {"Cookie: a=1; b=2", "Cookie: ***"},
      {"Set-Cookie: id=1", "Set-Cookie: ***"},
      {"X-Authorization-Hint: shown", "X-Authorization-Hint: shown"},
      {"Content-Type: text/plain", "Content-Type: text/plain"},
      {"no colon at all", "no colon at all"},
  };
  for (const auto& [line, shown] : cases) EXPECT_EQ(http_masked_header_line(line), shown) << line;
}

TEST(HttpEncoding, UrlPasswordsAreMaskedAndEverythingElseIsKept) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://bob:hunter2@example.com/x", "http://bob:***@example.com/x"},
      {"https://bob:p%40ss@example.com:8443/a?b=c", "https://bob:***@example.com:8443/a?b=c"},
      {"https://bob:p@ss@example.com/", "https://bob:***@example.com/"},
      {"http://bob@example.com/", "http://bob@example.com/"},
      {"http://example.com:8080/user:pw@x", "http://example.com:8080/user:pw@x"},
      {"http://:secret@example.com", "http://:***@example.com"},
      {"not a url", "not a url"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(http_masked_url(url), shown) << url;
}

}  // namespace
