// Xvfb for end-to-end tests. See virtual_x_server.h.
#include "support/virtual_x_server.h"

#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs Xvfb as a child process and learns its display number through a pipe named by -displayfd.
// start forks, reads digits until a newline and stores them as display_, and stop escalates from
// SIGTERM to SIGKILL. Every failure in start returns through fail, which keeps the message for
// error(). pid_ of -1 means no server is running.
bool VirtualXServer::fail(const std::string& message) {
  error_ = message;
  return false;
}

bool VirtualXServer::start(const std::string& screen) {
  int fds[2];
  if (pipe(fds) != 0) return fail("pipe failed");
  pid_ = fork();
  if (pid_ < 0) return fail("fork failed");
  if (pid_ == 0) {
    close(fds[0]);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    std::string fd_text = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", screen.c_str(),
           "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
    // Reached only if exec fails; _exit skips the parent's copied atexit handlers and buffers.
    _exit(127);
  }
  close(fds[1]);
  // Xvfb writes the display number once it accepts connections.
  std::string number;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd poll_fd{fds[0], POLLIN, 0};
    // The 100 ms timeout lets the loop also check waitpid for an early exit about ten times a
    // second.
    if (poll(&poll_fd, 1, 100) > 0) {
      char c;
      ssize_t got = read(fds[0], &c, 1);
      if (got <= 0) break;
      if (c == '\n') break;
      number.push_back(c);
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      close(fds[0]);
      return fail("Xvfb exited at start (status " + std::to_string(status) + ")");
    }
  }
  close(fds[0]);
  if (number.empty()) {
    stop();
    return fail("Xvfb did not report a display within 10 seconds");
  }
  display_ = ":" + number;
  return true;
}

void VirtualXServer::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  // Waits up to 100 × 20 ms, about two seconds.
  for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) != pid_; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A result of 0 means the child is still running.
  if (waitpid(pid_, &status, WNOHANG) == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}
