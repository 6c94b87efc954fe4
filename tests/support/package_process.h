// Runs a program for the packaging tests the way a player would: any working
// directory, an environment of the test's choosing (variables added or
// removed), output captured to files, a time limit.
#pragma once

#include <map>
#include <string>
#include <vector>

struct ProcessResult {
  int exit_status = -1000;  // exit code, or -signal when killed by a signal
  bool timed_out = false;
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::string working_directory;                 // required
  std::map<std::string, std::string> set_env;    // added to or replacing the inherited environment
  std::vector<std::string> unset_env;            // removed from it
  std::string output_directory;                  // where stdout/stderr are captured (required)
  double timeout_seconds = 30;
};

// argv[0] is looked up through the PATH of the child's environment when it
// contains no "/".
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options);

// Names of the entries of a directory (files and folders, not recursive).
std::vector<std::string> directory_entries(const std::string& path);
