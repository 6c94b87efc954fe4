// Runs the real marrowlark executable for end-to-end tests.
#include "support/engine_runner.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/child_process.h"

namespace fs = std::filesystem;

#ifndef MARROWLARK_BINARY
// When the build does not define the paths, they are empty strings.
#define MARROWLARK_BINARY ""
#endif
#ifndef MARROWLARK_SOURCE_DIR
#define MARROWLARK_SOURCE_DIR ""
#endif

// The test's own environment is read through environ to build the child's.
extern char** environ;

std::string source_dir() { return MARROWLARK_SOURCE_DIR; }

EngineSandbox::EngineSandbox(const std::string& game) : EngineSandbox(game, "marrowlark-test") {}

EngineSandbox::EngineSandbox(const std::string& game, const std::string& folder_name)
    : root_(folder_name) {
  fs::copy_file(MARROWLARK_BINARY, binary(), fs::copy_options::overwrite_existing);
  // Owner read, write and execute bits are added so the copied executable can be run whatever
  // permissions the copy kept.
  fs::permissions(binary(), fs::perms::owner_all, fs::perm_options::add);
  // Files the build places beside the executable (the fallback font, the
  // console's logo).
  fs::path build_dir = fs::path(MARROWLARK_BINARY).parent_path();
  for (const char* name : {"font.ttf", "console-logo.png"}) {
    if (fs::exists(build_dir / name)) {
      fs::copy_file(build_dir / name, root_.join(name), fs::copy_options::overwrite_existing);
    }
  }
  if (!game.empty()) {
    // The game folder is copied recursively to <dir>/<game>.
    fs::copy(source_dir() + "/tests/games/" + game, root_.join(game), fs::copy_options::recursive);
  }
}

EngineSandbox::~EngineSandbox() {
  // SIGKILL with no grace period, then a blocking waitpid reaps the process so it does not outlive
  // the sandbox.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void EngineSandbox::start(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& extra_env) {
  std::map<std::string, std::string> environment;
  // The current environment is parsed into a map. Entries without '=' are skipped, and a repeated
  // name keeps its last value.
  for (char** entry = environ; *entry != nullptr; entry++) {
    std::string text = *entry;
    size_t equals = text.find('=');
    if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
  }
  // Headless video and audio drivers are forced. extra_env is applied after them, so a test can
  // still override these two.
  environment["SDL_VIDEODRIVER"] = "dummy";
  environment["ALSOFT_DRIVERS"] = "null";
  for (const auto& [key, value] : extra_env) environment[key] = value;

  std::vector<std::string> env_strings;
  // The map yields the entries sorted by name. The char pointers point into env_strings and
  // argv_strings, which stay alive until execve in the child.
  for (const auto& [key, value] : environment) env_strings.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_strings = {binary()};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  std::string out_path = root_.join(".stdout");
  std::string err_path = root_.join(".stderr");
  pid_ = fork();
  if (pid_ == 0) {
    const std::string& cwd = working_directory_.empty() ? root_.path() : working_directory_;
    // A failed chdir ends the child with 127, the same status as a failed execve.
    if (chdir(cwd.c_str()) != 0) _exit(127);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    // Standard input is /dev/null, so the engine reads end of file instead of waiting on a
    // terminal.
    int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
}

void EngineSandbox::signal(int signal_number) const {
  if (pid_ > 0) kill(pid_, signal_number);
}

EngineRun EngineSandbox::finish(double timeout_seconds) {
  EngineRun result;
  if (pid_ <= 0) return result;
  result.exit_status = wait_for_exit(pid_, timeout_seconds, &result.timed_out);
  // pid_ is cleared after the wait so the destructor does not kill an id already reaped. The
  // output files are read only after the process has ended.
  pid_ = -1;
  result.out = read_os_file(root_.join(".stdout"));
  result.err = read_os_file(root_.join(".stderr"));
  return result;
}

EngineRun EngineSandbox::run(const std::vector<std::string>& args, double timeout_seconds,
                             const std::map<std::string, std::string>& extra_env) const {
  // run is const but starts and finishes a process, which changes pid_, so it works through a
  // non-const pointer.
  EngineSandbox* self = const_cast<EngineSandbox*>(this);
  self->start(args, extra_env);
  return self->finish(timeout_seconds);
}

bool EngineSandbox::wait_for_file_text(const std::string& relative, const std::string& needle,
                                       double timeout_seconds) const {
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long>(timeout_seconds * 1000));
  while (std::chrono::steady_clock::now() < deadline) {
    // Polls every 50 ms, reading the whole file each time.
    if (root_.read(relative).find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}
