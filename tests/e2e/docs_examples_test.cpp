// End-to-end: every Ruby example of the game developer's guide (docs/*.md)
// runs on the real executable.
//
// The convention the guide follows:
// - A ```ruby block is a complete game: it becomes app/main.rb of a copy of
//   tests/games/docs_examples (metadata, a sprite, sounds, data files) and
//   runs headless for 30 global ticks. It fails on a non-zero exit, anything
//   on standard error (load errors are printed there), a warning or error
//   line in the log, or an exception report.
// - A line "expr  # => text" states a result: every time the line runs,
//   expr.inspect must equal text, and it must run at least once.
// - A ```ruby <path> block is another file of the game above it (for
//   `require`, data files, tests). When <path> starts with "tests/", the game
//   is run with --test <path> instead, and every test_* method in that file
//   must pass.
// - Any other fence (```sh, ```text) is not run. A fence that looks like Ruby
//   but does not follow the convention fails the test, so no Ruby example can
//   slip past it.
#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/engine_runner.h"

namespace fs = std::filesystem;

namespace {

constexpr int kGlobalTicks = 30;  // must match $docs_run_for in docs_harness.rb
constexpr size_t kParallelRuns = 3;

struct Expectation {
  int id;
  int doc_line;
  std::string code;
  std::string expected;
};

struct ExtraFile {
  std::string path;
  std::string text;
};

struct Example {
  std::string where;  // "docs/x.md:12"
  std::string main_rb;
  std::vector<ExtraFile> files;
  std::vector<Expectation> expectations;
  std::string test_file;               // set when a tests/ file is attached
  std::vector<std::string> test_names;  // its test_* methods
};

struct Problem {
  std::string where;
  std::string text;
};

std::string trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) lines.push_back(line);
  return lines;
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// Rewrites "expr  # => text" lines so that each evaluation of expr is
// recorded, keeping the line count (error line numbers stay those of the
// guide). `first_line` is the guide's line number of the block's first line.
std::string instrument(const std::string& code, int first_line, int* next_id,
                       std::vector<Expectation>* expectations) {
  static const std::regex pattern(R"(^(\s*)(\S.*?)\s+# => (.+?)\s*$)");
  std::string out;
  std::vector<std::string> lines = split_lines(code);
  for (size_t i = 0; i < lines.size(); i++) {
    std::smatch match;
    const std::string& line = lines[i];
    if (std::regex_match(line, match, pattern) && !starts_with(trim(match[2].str()), "#")) {
      int id = (*next_id)++;
      expectations->push_back({id, first_line + static_cast<int>(i), match[2].str(), match[3].str()});
      out += match[1].str() + "(" + match[2].str() + ").tap { |__docs_value__| (($docs_values ||= {})[" +
             std::to_string(id) + "] ||= []) << __docs_value__.inspect }  # => " + match[3].str() + "\n";
    } else {
      out += line + "\n";
    }
  }
  return out;
}

// Collects the examples of one guide page; convention breaches go to
// `problems`.
void parse_page(const fs::path& page, std::vector<Example>* examples, std::vector<Problem>* problems) {
  std::ifstream in(page);
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::vector<std::string> lines = split_lines(buffer.str());
  const std::string name = "docs/" + page.filename().string();

  int next_id = 1;
  Example* current = nullptr;
  const size_t first_example = examples->size();
  size_t i = 0;
  while (i < lines.size()) {
    std::string stripped = trim(lines[i]);
    if (!starts_with(stripped, "```")) {
      i++;
      continue;
    }
    const int fence_line = static_cast<int>(i) + 1;
    const std::string where = name + ":" + std::to_string(fence_line);
    const std::string info = trim(stripped.substr(3));
    std::string body;
    size_t j = i + 1;
    while (j < lines.size() && trim(lines[j]) != "```") body += lines[j++] + "\n";
    if (j >= lines.size()) {
      problems->push_back({where, "code fence is never closed"});
      return;
    }
    i = j + 1;

    std::string language = info.substr(0, info.find(' '));
    std::string path = language.size() < info.size() ? trim(info.substr(language.size())) : "";
    std::string lower = language;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    const bool rubyish = starts_with(lower, "rb") || starts_with(lower, "ruby") || lower == "mruby";
    if (!rubyish) continue;
    if (language != "ruby") {
      problems->push_back({where, "fence \"```" + info + "\": Ruby examples use ```ruby (and are run)"});
      continue;
    }
    if (path.empty()) {
      examples->push_back(Example{});
      current = &examples->back();
      current->where = where;
      next_id = 1;
      current->main_rb = instrument(body, fence_line + 1, &next_id, &current->expectations);
      continue;
    }
    if (current == nullptr) {
      problems->push_back({where, "```ruby " + path + " needs a ```ruby game block before it on the page"});
      continue;
    }
    if (path == "app/main.rb" || starts_with(path, "/") || contains(path, "..")) {
      problems->push_back({where, "```ruby " + path + ": not a file the example game can have"});
      continue;
    }
    if (starts_with(path, "tests/")) {
      if (!current->test_file.empty()) {
        problems->push_back({where, "an example game can run one tests/ file"});
        continue;
      }
      current->test_file = path;
      static const std::regex test_method(R"(^\s*def\s+(test_\w+))");
      for (const std::string& line : split_lines(body)) {
        std::smatch match;
        if (std::regex_search(line, match, test_method)) current->test_names.push_back(match[1].str());
      }
      if (current->test_names.empty()) problems->push_back({where, path + " defines no test_ method"});
    }
    current->files.push_back({path, instrument(body, fence_line + 1, &next_id, &current->expectations)});
  }
  // A --test run has no harness to record "# =>" results: they would go
  // unchecked, so they are refused.
  for (size_t k = first_example; k < examples->size(); k++) {
    const Example& example = (*examples)[k];
    if (!example.test_file.empty() && !example.expectations.empty()) {
      problems->push_back({example.where, "\"# =>\" results cannot be checked in a game run with --test; "
                                          "assert in the test instead"});
    }
  }
}

int free_loopback_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) close(fd);
  return port > 0 ? port : 29000 + static_cast<int>(getpid() % 1000);
}

struct Running {
  const Example* example;
  std::unique_ptr<EngineSandbox> sandbox;
};

void start(Running* running) {
  const Example& example = *running->example;
  running->sandbox = std::make_unique<EngineSandbox>("docs_examples");
  EngineSandbox& sandbox = *running->sandbox;
  sandbox.write("docs_examples/app/main.rb", example.main_rb);
  for (const ExtraFile& file : example.files) sandbox.write("docs_examples/" + file.path, file.text);
  std::vector<std::string> args = {"docs_examples"};
  if (example.test_file.empty()) {
    // The harness keeps the game running until each stated line has run.
    std::string ids = "$docs_expected_ids = [";
    for (size_t i = 0; i < example.expectations.size(); i++) {
      ids += (i > 0 ? ", " : "") + std::to_string(example.expectations[i].id);
    }
    std::ifstream harness(source_dir() + "/tests/support/docs_harness.rb");
    std::stringstream text;
    text << harness.rdbuf();
    sandbox.write("docs_harness.rb", ids + "]\n" + text.str());
    args.insert(args.end(), {"--eval", "docs_harness.rb"});
  } else {
    args.insert(args.end(), {"--test", example.test_file});
  }
  args.insert(args.end(), {"--set", "devserver.port", std::to_string(free_loopback_port())});
  sandbox.start(args);
}

// Everything wrong with one finished run ("" when it passed).
std::string judge(const Example& example, EngineSandbox& sandbox, const EngineRun& run) {
  std::string problems;
  auto add = [&problems](const std::string& text) { problems += "  - " + text + "\n"; };

  if (run.timed_out) add("timed out");
  if (run.exit_status != 0) add("exit status " + std::to_string(run.exit_status));
  if (!trim(run.err).empty()) add("standard error:\n" + run.err);
  const std::string log = sandbox.read("logs/docs-examples.log");
  for (const std::string& line : split_lines(log)) {
    if (starts_with(line, "# ") || starts_with(line, "! ")) add("log: " + line);
  }
  if (sandbox.exists("logs/exceptions/docs-examples/current.txt")) {
    add("exception report:\n" + sandbox.read("logs/exceptions/docs-examples/current.txt").substr(0, 1500));
  }

  if (!example.test_file.empty()) {
    for (const std::string& name : example.test_names) {
      // Log lines end with "\r\n".
      if (!contains(log, "** PASSED: " + name + "\r\n")) add(name + " did not pass");
    }
    return problems;
  }

  const std::string results = sandbox.read("docs_results.txt");
  if (results.empty()) {
    add("no results: the example did not run to its end");
    return problems;
  }
  std::map<int, std::vector<std::string>> values;
  int global_ticks = -1, game_ticks = -1;
  std::string quit_by;
  for (const std::string& line : split_lines(results)) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "global_ticks") fields >> global_ticks;
    if (key == "game_ticks") fields >> game_ticks;
    if (key == "quit_by") fields >> quit_by;
    if (key == "value") {
      int id = 0;
      fields >> id;
      std::string rest;
      std::getline(fields, rest);
      values[id].push_back(rest.empty() ? rest : rest.substr(1));
    }
  }
  if (game_ticks < 1) add("the game never ticked");
  if (quit_by == "harness" && global_ticks < kGlobalTicks) add("quit before its ticks were up");
  for (const Expectation& e : example.expectations) {
    const std::string at = "line " + std::to_string(e.doc_line) + " `" + e.code + "`";
    auto found = values.find(e.id);
    if (found == values.end()) {
      add(at + " never ran (expected " + e.expected + ")");
      continue;
    }
    for (const std::string& got : found->second) {
      if (got != e.expected) {
        add(at + ": expected " + e.expected + ", got " + got);
        break;
      }
    }
  }
  return problems;
}

// Runs the examples a few at a time; answers one report per example
// ("" for a pass), in the examples' order.
std::vector<std::string> run_examples(const std::vector<Example>& examples) {
  std::vector<std::string> reports(examples.size());
  std::deque<size_t> waiting;
  for (size_t i = 0; i < examples.size(); i++) waiting.push_back(i);
  std::vector<std::pair<size_t, Running>> running;
  while (!waiting.empty() || !running.empty()) {
    while (!waiting.empty() && running.size() < kParallelRuns) {
      size_t index = waiting.front();
      waiting.pop_front();
      Running r{&examples[index], nullptr};
      start(&r);
      running.emplace_back(index, std::move(r));
    }
    // Collect the oldest run (they all take about the same time).
    auto& [index, r] = running.front();
    EngineRun run = r.sandbox->finish(30);
    reports[index] = judge(examples[index], *r.sandbox, run);
    if (!reports[index].empty()) {
      reports[index] += "  main.rb as run:\n" + examples[index].main_rb + "  stdout tail:\n" +
                        run.out.substr(run.out.size() > 1500 ? run.out.size() - 1500 : 0);
    }
    running.erase(running.begin());
  }
  return reports;
}

std::vector<fs::path> guide_pages() {
  std::vector<fs::path> pages;
  for (const auto& entry : fs::directory_iterator(source_dir() + "/docs")) {
    if (entry.path().extension() == ".md") pages.push_back(entry.path());
  }
  std::sort(pages.begin(), pages.end());
  return pages;
}

TEST(DocsExamplesEndToEnd, EveryRubyExampleOfTheGuideRunsAndMeetsItsStatedResults) {
  std::vector<fs::path> pages = guide_pages();
  ASSERT_FALSE(pages.empty()) << "no docs/*.md found";
  std::vector<Example> examples;
  std::vector<Problem> problems;
  for (const fs::path& page : pages) parse_page(page, &examples, &problems);
  for (const Problem& p : problems) ADD_FAILURE() << p.where << ": " << p.text;
  ASSERT_FALSE(examples.empty()) << "the guide has no ```ruby example";

  size_t stated = 0;
  for (const Example& example : examples) stated += example.expectations.size();
  std::cout << "[ DOCS     ] " << examples.size() << " examples from " << pages.size() << " pages, "
            << stated << " stated results\n";

  std::vector<std::string> reports = run_examples(examples);
  size_t passed = 0;
  for (size_t i = 0; i < examples.size(); i++) {
    if (reports[i].empty()) {
      passed++;
    } else {
      ADD_FAILURE() << examples[i].where << " failed:\n" << reports[i];
    }
  }
  EXPECT_EQ(passed, examples.size()) << "examples found: " << examples.size();
}

// The checker itself: a wrong stated result, a stated result that never
// runs, an exception in tick, an error while loading, a failing test, a
// mis-fenced block and a stated result in a --test game are each caught,
// while a correct game with a passing test goes through.
TEST(DocsExamplesEndToEnd, CheckerRejectsExamplesThatDoNotDoWhatTheyClaim) {
  TempDir docs;
  docs.write("page.md",
             "# A page\n"
             "```ruby\n"
             "def tick(args)\n"
             "  args.state.n ||= 2\n"
             "  args.state.n * 2  # => 5\n"
             "end\n"
             "```\n"
             "```ruby\n"
             "def tick(args)\n"
             "  if args.state.tick_count == 100_000\n"
             "    args.state.tick_count  # => 100000\n"
             "  end\n"
             "end\n"
             "```\n"
             "```ruby\n"
             "def tick(args)\n"
             "  raise 'broken example' if args.state.tick_count == 3\n"
             "end\n"
             "```\n"
             "```ruby\n"
             "undefined_helper_method(1)\n"
             "def tick(args); end\n"
             "```\n"
             "```ruby\n"
             "def double(x)\n  x * 3\nend\n"
             "```\n"
             "```ruby tests/double_test.rb\n"
             "def test_double(args, assert)\n"
             "  assert.equal! double(2), 4\n"
             "end\n"
             "```\n"
             "```ruby\n"
             "def double(x)\n  x * 2\nend\n"
             "```\n"
             "```ruby tests/double_test.rb\n"
             "def test_double(args, assert)\n"
             "  assert.equal! double(2), 4\n"
             "end\n"
             "```\n"
             "```ruby\n"
             "def triple(x)\n  x * 3  # => 6\nend\n"
             "```\n"
             "```ruby tests/triple_test.rb\n"
             "def test_triple(args, assert)\n"
             "  assert.equal! triple(2), 6\n"
             "end\n"
             "```\n"
             "```rb\n"
             "puts 1\n"
             "```\n");
  std::vector<Example> examples;
  std::vector<Problem> problems;
  parse_page(docs.join("page.md"), &examples, &problems);
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_TRUE(contains(problems[0].text, "```ruby")) << problems[0].text;
  EXPECT_TRUE(contains(problems[1].text, "cannot be checked")) << problems[1].text;
  ASSERT_EQ(examples.size(), 7u);
  examples.pop_back();  // refused above; nothing more to learn from running it
  EXPECT_EQ(examples[4].test_file, "tests/double_test.rb");
  EXPECT_EQ(examples[4].test_names, std::vector<std::string>{"test_double"});

  std::vector<std::string> reports = run_examples(examples);
  // The load error of example 3 is reported in the log and the exception
  // report, like an exception in tick.
  const char* reasons[] = {"expected 5, got 4", "never ran", "broken example",
                           "* EXCEPTION WHILE LOADING =app/main.rb=", "test_double did not pass"};
  for (size_t i = 0; i < 5; i++) {
    EXPECT_TRUE(contains(reports[i], reasons[i])) << "example " << i << ":\n" << reports[i];
  }
  // The same test file against a correct game passes: the checks can pass.
  EXPECT_EQ(reports[5], "");
}

}  // namespace
