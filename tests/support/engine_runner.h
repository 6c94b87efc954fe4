// Runs the real marrowlark executable for end-to-end tests. Each run gets a
// fresh directory holding a copy of the executable (so its base directory,
// and with it the development write directory, is private to the test) and
// a copy of a game folder from tests/games/. The layout tests root it at a
// long path with blanks (kLongFolderWithBlanks), like an install below a
// home folder.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

struct EngineRun {
  int exit_status = -1000;  // exit code, or -signal when killed by a signal
  bool timed_out = false;
  std::string out;  // standard output
  std::string err;  // standard error
};

class EngineSandbox {
 public:
  // Copies the executable into a fresh directory; copies tests/games/<game>
  // to <dir>/<game> when `game` is not empty.
  explicit EngineSandbox(const std::string& game = "");
  // The same, with the directory named "<folder_name>-XXXXXX" below $TMPDIR.
  EngineSandbox(const std::string& game, const std::string& folder_name);
  // Kills a started process that was never collected (a failed assertion
  // must not leave an engine running).
  ~EngineSandbox();

  const std::string& dir() const { return root_.path(); }
  std::string path(const std::string& relative) const { return root_.join(relative); }
  std::string binary() const { return root_.join("marrowlark"); }
  void write(const std::string& relative, const std::string& contents) const {
    root_.write(relative, contents);
  }
  std::string read(const std::string& relative) const { return root_.read(relative); }
  bool exists(const std::string& relative) const { return root_.exists(relative); }

  // Where the executable runs (dir() unless set).
  void set_working_directory(const std::string& directory) { working_directory_ = directory; }

  // Runs the executable with the arguments (argv[0] is added) in dir() (or
  // the working directory set), headless, and waits at most `timeout_seconds`; then it is killed.
  // `extra_env` entries are added to (or replace) the environment.
  EngineRun run(const std::vector<std::string>& args, double timeout_seconds = 20,
                const std::map<std::string, std::string>& extra_env = {}) const;

  // Starts the executable without waiting; finish() collects it.
  void start(const std::vector<std::string>& args,
             const std::map<std::string, std::string>& extra_env = {});
  // The started process's id (-1 when none runs).
  int pid() const { return pid_; }
  // Sends a signal to the started process.
  void signal(int signal_number) const;
  // Waits for the started process (killing it after the timeout).
  EngineRun finish(double timeout_seconds = 20);
  // Polls until `relative` exists and contains `needle` (or the timeout).
  bool wait_for_file_text(const std::string& relative, const std::string& needle,
                          double timeout_seconds = 20) const;

 private:
  TempDir root_;
  std::string working_directory_;
  int pid_ = -1;
};

// The repository's source directory (for tests/games/).
std::string source_dir();
