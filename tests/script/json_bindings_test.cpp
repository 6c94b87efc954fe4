// The JSON bridge through FFI::Misc#parse_json and #parse_json_file: the
// value mapping and its edge cases, and the public JSONTestSuite (beside the
// repository in ../shared/testdata/json): every y_ file gives the value an
// independent parser (Python's json module) gives, the n_ files give nil
// except the ones cJSON is known to accept, and no file crashes.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <physfs.h>

#include "core/log.h"
#include "core/file_reports.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

std::string suite_directory() {
  std::string here = __FILE__;
  return here.substr(0, here.rfind("/tests/")) + "/../shared/testdata/json";
}

// A canonical text of a script value: Integers "i<n>", Floats "d<%.17g>",
// Strings "s<hex bytes>", Arrays and Hashes in order.
std::string canonical(mrb_state* mrb, mrb_value value) {
  if (mrb_nil_p(value)) return "nil";
  if (mrb_true_p(value)) return "true";
  if (mrb_false_p(value)) return "false";
  if (mrb_integer_p(value)) return "i" + std::to_string(mrb_integer(value));
  if (mrb_float_p(value)) {
    char text[64];
    snprintf(text, sizeof(text), "d%.17g", mrb_float(value));
    return text;
  }
  if (mrb_string_p(value)) {
    static const char kHex[] = "0123456789abcdef";
    std::string text = "s";
    for (mrb_int i = 0; i < RSTRING_LEN(value); i++) {
      unsigned char c = static_cast<unsigned char>(RSTRING_PTR(value)[i]);
      text += kHex[c >> 4];
      text += kHex[c & 15];
    }
    return text;
  }
  if (mrb_array_p(value)) {
    std::string text = "[";
    for (mrb_int i = 0; i < RARRAY_LEN(value); i++) {
      if (i > 0) text += ",";
      text += canonical(mrb, RARRAY_PTR(value)[i]);
    }
    return text + "]";
  }
  if (mrb_hash_p(value)) {
    mrb_value keys = mrb_hash_keys(mrb, value);
    std::string text = "{";
    for (mrb_int i = 0; i < RARRAY_LEN(keys); i++) {
      if (i > 0) text += ",";
      mrb_value key = RARRAY_PTR(keys)[i];
      text += canonical(mrb, key) + ":" + canonical(mrb, mrb_hash_get(mrb, value, key));
    }
    return text + "}";
  }
  return "?";
}

// The same canonical text from Python's json module, with the bridge's
// number rule (integral values in the 64-bit range are Integers) and the
// one storage rule of cJSON: strings end at their first NUL.
const char* kPythonCanonical = R"PY(
import json, math, os, sys
def text(b):
    return "s" + b.split(b"\0")[0].hex()
def canon(v):
    if v is None: return "nil"
    if v is True: return "true"
    if v is False: return "false"
    if isinstance(v, (int, float)):
        d = float(v)
        if math.isfinite(d) and d == int(d) and -2**63 <= d < 2**63: return "i%d" % int(d)
        return "d%.17g" % d
    if isinstance(v, str): return text(v.encode("utf-8", "surrogatepass"))
    if isinstance(v, list): return "[" + ",".join(canon(x) for x in v) + "]"
    return "{" + ",".join(k + ":" + canon(x) for k, x in v.items()) + "}"
def pairs(items):
    merged = {}
    for k, v in items: merged[text(k.encode("utf-8", "surrogatepass"))] = v
    return merged
folder = sys.argv[1]
for name in sorted(os.listdir(folder)):
    if name.startswith("y_"):
        with open(os.path.join(folder, name), "rb") as f:
            print(name + "\t" + canon(json.loads(f.read(), object_pairs_hook=pairs)))
)PY";

std::map<std::string, std::string> python_values(const std::string& folder, const TempDir& scratch) {
  scratch.write("canonical.py", kPythonCanonical);
  std::string command = "python3 " + scratch.join("canonical.py") + " " + folder;
  std::map<std::string, std::string> values;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return values;
  std::string output;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, got);
  pclose(pipe);
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    std::string line = output.substr(start, end - start);
    size_t tab = line.find('\t');
    if (tab != std::string::npos) values[line.substr(0, tab)] = line.substr(tab + 1);
    start = end == std::string::npos ? output.size() : end + 1;
  }
  return values;
}

// The interpreter keeps Floats with slightly less precision than a double
// (Debian's mruby boxes them into one word and drops the lowest mantissa
// bits), so the independent parser's Floats go through the same boxing
// before they are compared.
std::string as_interpreter_floats(mrb_state* mrb, const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    bool token_start = i == 0 || std::string("[{,:").find(text[i - 1]) != std::string::npos;
    if (token_start && text[i] == 'd') {
      size_t end = text.find_first_of(",]}:", i);
      if (end == std::string::npos) end = text.size();
      double number = std::strtod(text.substr(i + 1, end - i - 1).c_str(), nullptr);
      char boxed[64];
      snprintf(boxed, sizeof(boxed), "d%.17g", mrb_float(mrb_float_value(mrb, number)));
      out += boxed;
      i = end;
    } else {
      out += text[i++];
    }
  }
  return out;
}

class JsonBridgeTest : public InterpreterTest {
 protected:
  std::string parsed(const std::string& ruby) { return inspect(eval(ruby)); }
};

TEST_F(JsonBridgeTest, ValuesMapToScriptTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"'[1, 2.5, 3.0, null, true]'", "[1, 2.5, 3, nil, true]"},
      {"'{\"a\": 1, \"a\": 2}'", "{\"a\"=>2}"},
      {"'{\"k\": {\"x\": [false, \"s\"]}, \"e\": {}, \"l\": []}'",
       "{\"k\"=>{\"x\"=>[false, \"s\"]}, \"e\"=>{}, \"l\"=>[]}"},
      {"'[1e3, -0.0, 1.5e300, 9007199254740993, -9223372036854775808, 9223372036854775807]'",
       "[1000, 0, 1.5e+300, 9007199254740992, -9223372036854775808, 9.22337203685478e+18]"},
      {"'\"caf\\\\u00e9 \\\\ud83d\\\\ude00\"'", "\"caf\\xc3\\xa9 \\xf0\\x9f\\x98\\x80\""},
      {"'  \"plain\"  '", "\"plain\""},
      {"'[1] and then some text'", "[1]"},
      {"\"[2]\\0[3]\"", "[2]"},
      {"'not json'", "nil"},
      {"''", "nil"},
      {"\"\\0[1]\"", "nil"},
      {"'[1, 2'", "nil"},
  };
  for (const auto& [ruby, expected] : cases) {
    EXPECT_EQ(parsed(std::string("FFI::Misc.new.parse_json(") + ruby + ")"), expected) << ruby;
  }
  // Integers stay Integers and fractions Floats.
  EXPECT_EQ(parsed("FFI::Misc.new.parse_json('[3.0, 2.5]').map(&:class)"), "[Integer, Float]");
}

TEST_F(JsonBridgeTest, FilesAreReadThroughTheGameFileSystem) {
  game_dir_.write("data/level.json", "{\"name\": \"one\", \"size\": [4, 8]}\n");
  EXPECT_EQ(parsed("FFI::Misc.new.parse_json_file('data/level.json')"),
            "{\"name\"=>\"one\", \"size\"=>[4, 8]}");
  EXPECT_EQ(parsed("FFI::Misc.new.parse_json_file('data/missing.json')"), "nil");
  game_dir_.write("data/bad.json", "{\"name\": ");
  EXPECT_EQ(parsed("FFI::Misc.new.parse_json_file('data/bad.json')"), "nil");
}

// A data file that cannot be read or parsed gives nil and one logged error
// per path with the reason, however often it is asked for; once it parses,
// breaking it again is reported again.
TEST_F(JsonBridgeTest, FailedDataFilesAreLoggedOncePerPathWithTheReason) {
  ASSERT_TRUE(log_init());
  file_reports_clear();
  game_dir_.write("data/bad.json", "{\n  \"name\": \"x\",\n  \"size\": [4, 8\n}\n");
  game_dir_.write("data/bad.xml", "<level>\n  <row>1</row>\n</levle>\n");
  game_dir_.write("data/folder/inside.txt", "x");
  struct Case {
    const char* call;
    const char* logged;
  };
  const Case cases[] = {
      {"parse_json_file('data/missing.json')",
       "Engine|parse_json_file: couldn't read 'data/missing.json': not found"},
      {"parse_json_file('data/folder')", "Engine|parse_json_file: couldn't read 'data/folder': it is a directory"},
      {"parse_json_file('data/bad.json')",
       "Engine|parse_json_file: 'data/bad.json' is not valid JSON (line 4, column 1)"},
      {"parse_xml_file('data/missing.xml', true)",
       "Engine|parse_xml_file: couldn't read 'data/missing.xml': not found"},
      {"parse_xml_file('data/bad.xml', true)",
       "Engine|parse_xml_file: 'data/bad.xml' is not well-formed XML: Close tag does not match open "
       "tag (<Tag> .. </OtherTag>) (line 3, column"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    take_log_messages();
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(parsed(std::string("FFI::Misc.new.") + c.call), "nil");
    }
    const std::vector<std::string> logged = take_log_messages();
    EXPECT_EQ(logged.size(), 1u) << ::testing::PrintToString(logged);
    EXPECT_TRUE(log_contains(logged, c.logged)) << ::testing::PrintToString(logged);
  }
  game_dir_.write("data/bad.json", "[1]");
  EXPECT_EQ(parsed("FFI::Misc.new.parse_json_file('data/bad.json')"), "[1]");
  game_dir_.write("data/bad.json", "[1");
  EXPECT_EQ(parsed("FFI::Misc.new.parse_json_file('data/bad.json')"), "nil");
  const std::vector<std::string> again = take_log_messages();
  EXPECT_TRUE(log_contains(again, "'data/bad.json' is not valid JSON (line 1, column 2)"))
      << ::testing::PrintToString(again);
}

TEST_F(JsonBridgeTest, WrongArgumentClassesRaiseTheInterpretersErrors) {
  EXPECT_NE(eval_error("FFI::Misc.new.parse_json(12)"), "");
  EXPECT_NE(eval_error("FFI::Misc.new.parse_json_file(nil)"), "");
  EXPECT_NE(eval_error("FFI::Misc.new.parse_json_file(\"a\\0b\")"), "");
}

TEST_F(JsonBridgeTest, EveryFileOfTheTestSuiteParsesAsExpected) {
  const std::string folder = suite_directory();
  if (!std::filesystem::exists(folder)) GTEST_SKIP() << "shared test data not found at " << folder;
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  ASSERT_NE(PHYSFS_mount(folder.c_str(), "suite", 1), 0);

  TempDir scratch;
  std::map<std::string, std::string> expected = python_values(folder, scratch);
  ASSERT_GE(expected.size(), 95u) << "python3 could not read the suite";

  // n_ files cJSON accepts: 17 because text after a complete value is
  // ignored, the others because cJSON is lenient. Listed so a change in
  // leniency shows up here.
  const std::set<std::string> accepted_n = {
      "n_array_comma_after_close.json", "n_array_extra_close.json",
      "n_multidigit_number_then_00.json", "n_number_-01.json", "n_number_-2..json",
      "n_number_0.e1.json", "n_number_2.e+3.json", "n_number_2.e-3.json", "n_number_2.e3.json",
      "n_number_neg_int_starting_with_zero.json", "n_number_neg_real_without_int_part.json",
      "n_number_real_without_fractional_part.json", "n_number_with_leading_zero.json",
      "n_object_trailing_comment.json", "n_object_trailing_comment_open.json",
      "n_object_trailing_comment_slash_open.json",
      "n_object_trailing_comment_slash_open_incomplete.json", "n_object_with_trailing_garbage.json",
      "n_string_invalid_unicode_escape.json", "n_string_unescaped_newline.json",
      "n_string_unescaped_tab.json", "n_string_with_trailing_garbage.json",
      "n_structure_array_trailing_garbage.json", "n_structure_array_with_extra_array_close.json",
      "n_structure_close_unopened_array.json", "n_structure_double_array.json",
      "n_structure_number_with_trailing_garbage.json",
      "n_structure_object_followed_by_closing_object.json",
      "n_structure_object_with_trailing_garbage.json", "n_structure_trailing_#.json",
      "n_structure_whitespace_formfeed.json",
  };

  int y_files = 0, n_files = 0, i_files = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".json") continue;
    int arena = mrb_gc_arena_save(mrb_);
    mrb_value result = eval("FFI::Misc.new.parse_json_file('suite/" + name + "')");
    // The same bytes through parse_json (a String) give the same value.
    mrb_value from_string =
        eval("FFI::Misc.new.parse_json(File.open('" + entry.path().string() + "', 'rb') { |f| f.read })");
    EXPECT_EQ(canonical(mrb_, result), canonical(mrb_, from_string)) << name;
    if (name.rfind("y_", 0) == 0) {
      y_files++;
      EXPECT_EQ(canonical(mrb_, result), as_interpreter_floats(mrb_, expected[name])) << name;
    } else if (name.rfind("n_", 0) == 0) {
      n_files++;
      EXPECT_EQ(!mrb_nil_p(result), accepted_n.count(name) == 1) << name;
    } else {
      i_files++;  // either answer is fine; the file must not crash or leak
    }
    mrb_gc_arena_restore(mrb_, arena);
  }
  EXPECT_EQ(y_files, 95);
  EXPECT_EQ(n_files, 188);
  EXPECT_EQ(i_files, 35);
}

}  // namespace
