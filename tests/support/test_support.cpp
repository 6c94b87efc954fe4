// Shared fixtures for the unit tests.
#include "support/test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <SDL.h>
#include <mruby/string.h>
#include <physfs.h>

#include "script/engine_context.h"
#include "core/log.h"
#include "script/script_host.h"

namespace fs = std::filesystem;

TempDir::TempDir() : TempDir("marrowlark-test") {}

TempDir::TempDir(const std::string& name) {
  // mkdtemp replaces the trailing XXXXXX in place and needs a writable NUL-terminated buffer,
  // hence the copy into a vector.
  std::string pattern = (fs::temp_directory_path() / (name + "-XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  char* made = mkdtemp(buffer.data());
  if (made == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    // path_ stays empty, so the test is marked failed but carries on and the destructor removes
    // nothing.
    return;
  }
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps removal failures from throwing out of a destructor.
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

void TempDir::write(const std::string& relative, const std::string& contents) const {
  fs::path full = fs::path(path_) / relative;
  fs::create_directories(full.parent_path());
  // Binary mode writes contents byte for byte; open or write errors are not reported.
  std::ofstream out(full, std::ios::binary);
  out << contents;
}

// Goes through read_os_file, so a missing file reads as "".
std::string TempDir::read(const std::string& relative) const { return read_os_file(join(relative)); }

bool TempDir::exists(const std::string& relative) const { return fs::exists(join(relative)); }

std::string read_os_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void GameFsTest::SetUp() {
  // A failed ASSERT returns from SetUp at once, so the mount and write directory are not attempted
  // on a failed init.
  ASSERT_NE(PHYSFS_init(nullptr), 0) << PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
  ASSERT_NE(PHYSFS_mount(game_dir_.path().c_str(), nullptr, 0), 0);
  ASSERT_NE(PHYSFS_setWriteDir(game_dir_.path().c_str()), 0);
}

void GameFsTest::TearDown() { PHYSFS_deinit(); }

void InterpreterTest::SetUp() {
  GameFsTest::SetUp();
  // g_engine is reset to defaults first so nothing from an earlier test carries over; the paths
  // are copied with SDL_strdup because TearDown frees them with SDL_free.
  g_engine = EngineContext{};
  g_engine.game_dir_path = SDL_strdup(game_dir_.path().c_str());
  g_engine.base_dir_path = SDL_strdup(game_dir_.path().c_str());
  mrb_ = create_interpreter();
  ASSERT_NE(mrb_, nullptr);
  g_engine.mrb = mrb_;
  define_ffi_classes(mrb_);
}

void InterpreterTest::TearDown() {
  // Undoes SetUp in reverse order: the interpreter closes before the paths are freed and PhysicsFS
  // is deinitialised last.
  if (mrb_ != nullptr) mrb_close(mrb_);
  mrb_ = nullptr;
  SDL_free(g_engine.game_dir_path);
  SDL_free(g_engine.base_dir_path);
  g_engine = EngineContext{};
  GameFsTest::TearDown();
}

mrb_value InterpreterTest::eval(const std::string& source) {
  mrb_value result = script_load_string(mrb_, source.data(), source.size(), "(test)");
  if (mrb_->exc != nullptr) {
    mrb_value exception = mrb_obj_value(mrb_->exc);
    // Clearing the pending exception lets later evaluations in the same test start clean; nil is
    // returned in its place.
    mrb_->exc = nullptr;
    ADD_FAILURE() << "Ruby raised: " << inspect(exception) << "\nin: " << source;
    return mrb_nil_value();
  }
  return result;
}

std::string InterpreterTest::eval_error(const std::string& source) {
  script_load_string(mrb_, source.data(), source.size(), "(test)");
  if (mrb_->exc == nullptr) return "";
  mrb_value exception = mrb_obj_value(mrb_->exc);
  mrb_->exc = nullptr;
  mrb_value message = mrb_funcall(mrb_, exception, "message", 0);
  return std::string(RSTRING_PTR(message), RSTRING_LEN(message));
}

std::string InterpreterTest::inspect(mrb_value value) {
  mrb_value text = mrb_inspect(mrb_, value);
  return std::string(RSTRING_PTR(text), RSTRING_LEN(text));
}

std::vector<std::string> take_log_messages() {
  std::vector<std::string> lines;
  // log_take_pending hands over the queued list; it is copied in list order and then freed with
  // log_free_entries.
  LogEntry* list = log_take_pending();
  for (const LogEntry* entry = list; entry != nullptr; entry = entry->next) {
    lines.push_back(std::string(entry->subsystem) + "|" + entry->message);
  }
  log_free_entries(list);
  return lines;
}

bool log_contains(const std::vector<std::string>& lines, const std::string& needle) {
  for (const std::string& line : lines) {
    if (line.find(needle) != std::string::npos) return true;
  }
  return false;
}
