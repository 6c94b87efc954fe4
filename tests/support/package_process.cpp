// Runs a program for the packaging tests with a chosen working directory
// and environment; see package_process.h.
#include "support/package_process.h"

#include <algorithm>
#include <filesystem>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/child_process.h"

#include "support/test_support.h"

// Read to copy the parent's environment, and replaced in the child so execvp finds argv[0] through
// the child's PATH.
extern char** environ;

namespace fs = std::filesystem;

// The child's environment is the parent's copied into a map, then unset_env removed, then set_env
// applied, so a name in both lists ends up set; entries come out sorted by name.
ProcessResult run_process(const std::vector<std::string>& args, const ProcessOptions& options) {
  std::map<std::string, std::string> environment;
  for (char** entry = environ; *entry != nullptr; entry++) {
    std::string text = *entry;
    size_t equals = text.find('=');
    if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const std::string& name : options.unset_env) environment.erase(name);
  for (const auto& [key, value] : options.set_env) environment[key] = value;

  std::vector<std::string> env_strings;
  for (const auto& [key, value] : environment) env_strings.push_back(key + "=" + value);
  std::vector<char*> envp;
  // envp and argv point into env_strings and argv_strings, which are still alive when the child
  // calls exec.
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings = args;
  std::vector<char*> argv;
  for (std::string& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  const std::string out_path = options.output_directory + "/stdout.txt";
  const std::string err_path = options.output_directory + "/stderr.txt";
  ProcessResult result;
  pid_t pid = fork();
  if (pid == 0) {
    // A failed chdir ends the child with status 126, a failed exec with 127.
    if (chdir(options.working_directory.c_str()) != 0) _exit(126);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    // execvp searches PATH in `environ`: the child's own environment.
    environ = envp.data();
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // When fork fails the result keeps exit_status -1000 and empty output.
  if (pid < 0) return result;

  result.exit_status = wait_for_exit(pid, options.timeout_seconds, &result.timed_out);
  // The captured output is read only after the child has exited or the time limit was handled.
  result.out = read_os_file(out_path);
  result.err = read_os_file(err_path);
  return result;
}

std::vector<std::string> directory_entries(const std::string& path) {
  std::vector<std::string> names;
  std::error_code error;
  // The error_code overload does not throw, so a missing or unreadable directory yields an empty
  // list; sorting makes the order independent of the file system.
  for (const auto& entry : fs::directory_iterator(path, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}
