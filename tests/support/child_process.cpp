// Helper processes for end-to-end tests. See child_process.h.
#include "support/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/test_support.h"

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& output_path) {
  // The pointer array is built before fork so the child only has to call execv. The pointers refer
  // into `argv`, which outlives the call.
  std::vector<char*> arguments;
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  const char* output = output_path.empty() ? "/dev/null" : output_path.c_str();
  pid_ = fork();
  if (pid_ == 0) {
    // In the child, stdout and stderr both go to the output file, truncated first. If the file
    // cannot be opened, they stay those of the parent.
    int fd = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    execv(arguments[0], arguments.data());
    // _exit after a failed execv ends the copy of the test process without running its exit
    // handlers, with status 127. If fork fails, pid_ is -1 and started() answers false.
    _exit(127);
  }
}

ChildProcess::~ChildProcess() { stop(); }

void ChildProcess::stop() {
  // Does nothing when no process was started or it was already stopped, so the destructor running
  // after an explicit stop() is harmless.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // 100 polls 10 ms apart give the process about one second to exit on SIGTERM before SIGKILL.
  for (int i = 0; i < 100; i++) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

int wait_for_exit(pid_t pid, double timeout_seconds, bool* timed_out) {
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long>(timeout_seconds * 1000));
  int status = 0;
  while (true) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    // *timed_out is only ever set, never cleared, so the caller must start it at false.
    if (std::chrono::steady_clock::now() > deadline) {
      *timed_out = true;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  // -1000 covers a status that is neither a normal exit nor a signal.
  return -1000;
}

bool wait_for_loopback_port(int port, double timeout_seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    // A fresh socket is made for each attempt because a socket whose connect failed cannot
    // portably be reused.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    if (connected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string wait_for_file(const std::string& path, double timeout_seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string contents = read_os_file(path);
    // An empty file counts as not yet written, so a file that stays empty runs out the timeout and
    // gives "".
    if (!contents.empty()) return contents;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}
