// Helper processes for end-to-end tests (servers the test talks to): started
// with fork and exec, ended by their own process id when the object goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class ChildProcess {
 public:
  // Runs argv[0] (an absolute path) with the arguments; its standard output
  // and error go to `output_path` (or nowhere when empty).
  explicit ChildProcess(const std::vector<std::string>& argv, const std::string& output_path = "");
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Ends the process (SIGTERM, then SIGKILL after a second) and reaps it.
  void stop();

 private:
  pid_t pid_ = -1;
};

// Waits for the child `pid` at most `timeout_seconds`, then kills it
// (SIGKILL) and reaps it. Answers the exit code, or -signal when a signal
// ended it; sets *timed_out when it had to be killed.
int wait_for_exit(pid_t pid, double timeout_seconds, bool* timed_out);

// Polls until something accepts TCP connections on 127.0.0.1:port.
bool wait_for_loopback_port(int port, double timeout_seconds = 10);

// Polls until the file exists and is not empty; returns its contents ("" on
// time-out).
std::string wait_for_file(const std::string& path, double timeout_seconds = 10);
