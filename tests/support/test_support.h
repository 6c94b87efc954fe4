// Shared fixtures for the unit tests: temporary directories, a PhysicsFS
// search path over a temporary game directory, and an embedded interpreter
// with the FFI classes defined.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <mruby.h>

// A folder name the way people have them: longer than a short temporary
// name, with blanks. Under /tmp the whole path is longer than 64 bytes.
inline constexpr const char* kLongFolderWithBlanks = "marrowlark folder with a long name, as in a home folder";

// A fresh directory under $TMPDIR, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  // Named "<name>-XXXXXX" instead of "marrowlark-test-XXXXXX".
  explicit TempDir(const std::string& name);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string join(const std::string& relative) const { return path_ + "/" + relative; }
  // Writes a file below the directory, creating parent directories.
  void write(const std::string& relative, const std::string& contents) const;
  std::string read(const std::string& relative) const;
  bool exists(const std::string& relative) const;

 private:
  std::string path_;
};

// Reads a whole file of the OS file system ("" when missing).
std::string read_os_file(const std::string& path);

// PhysicsFS initialised with a temporary game directory mounted and set as
// the write directory, as the development boot does. Deinitialised after.
class GameFsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  TempDir game_dir_;
};

// An interpreter with the FFI classes defined (and PhysicsFS up, through
// GameFsTest). g_engine's directories point at the temporary directory.
class InterpreterTest : public GameFsTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Runs Ruby source at the top level; fails the test on an exception.
  mrb_value eval(const std::string& source);
  // Runs Ruby source and returns the pending exception's message ("" when
  // nothing was raised), clearing it.
  std::string eval_error(const std::string& source);
  // inspect text of a value.
  std::string inspect(mrb_value value);
  mrb_state* mrb_ = nullptr;
};

// Entries queued in the log since the last call, as formatted "subsystem|message"
// lines (takes them off the queue).
std::vector<std::string> take_log_messages();
// True when one of the lines contains `needle`.
bool log_contains(const std::vector<std::string>& lines, const std::string& needle);
