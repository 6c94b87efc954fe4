// POSIX implementation of the platform interface: directory creation,
// terminal detection, local time, crash-time output and the fatal-signal
// handler. Linux has no debugger output stream, so that hook does nothing
// here.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/platform.h"

bool platform_make_directory(const char* path) {
  if (mkdir(path, 0777) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool platform_file_mtime_ns(const char* path, long long* out) {
  struct stat info;
  if (path == nullptr || stat(path, &info) != 0) return false;
  *out = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
  return true;
}

// The kernel's link to the running file: argv[0] is only a bare name when
// the shell found the program through PATH.
bool platform_executable_path(char* out, size_t size) {
  if (out == nullptr || size < 2) return false;
  ssize_t length = readlink("/proc/self/exe", out, size - 1);
  if (length <= 0 || static_cast<size_t>(length) >= size - 1) return false;
  out[length] = '\0';
  return true;
}

char platform_path_separator() { return '/'; }

bool platform_stdout_is_terminal() { return isatty(STDOUT_FILENO) != 0; }

void platform_debugger_output(const char*) {}

PlatformLocalTime platform_local_time() {
  time_t now = time(nullptr);
  struct tm parts {};
  localtime_r(&now, &parts);
  return PlatformLocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                           parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

bool platform_gpu_render_node_exists() {
  DIR* directory = opendir("/dev/dri");
  if (directory == nullptr) return false;
  bool found = false;
  while (struct dirent* entry = readdir(directory)) {
    if (entry->d_name[0] == 'r' && std::strncmp(entry->d_name, "renderD", 7) == 0) {
      found = true;
      break;
    }
  }
  closedir(directory);
  return found;
}

void platform_sleep_ns(unsigned long long nanoseconds) {
  struct timespec remaining;
  remaining.tv_sec = static_cast<time_t>(nanoseconds / 1000000000ULL);
  remaining.tv_nsec = static_cast<long>(nanoseconds % 1000000000ULL);
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

int platform_open_for_append(const char* path) {
  if (path == nullptr) return -1;
  return open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

void platform_close_descriptor(int descriptor) {
  if (descriptor >= 0) close(descriptor);
}

int platform_stdout_descriptor() { return STDOUT_FILENO; }

bool platform_write_all(int descriptor, const void* data, size_t length) {
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t written = write(descriptor, bytes, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

void platform_sleep_signal_safe(int milliseconds) {
  struct timespec wait = {milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

namespace {

struct FatalSignal {
  int number;
  const char* name;
};

constexpr FatalSignal kFatalSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGFPE, "SIGFPE"}, {SIGILL, "SIGILL"}, {SIGABRT, "SIGABRT"},
};

// The installed fatal-signal handler and whether a signal has entered it.
struct FatalSignalState {
  void (*handler)(int, const char*) = nullptr;
  std::atomic<bool> handler_entered{false};
};

FatalSignalState g_fatal_signals;

void on_fatal_signal(int signal_number) {
  // Only the first fatal signal runs the handler; SA_RESETHAND has already
  // put the default action back for this signal, and the others are reset
  // here so that a fault on another thread ends the process instead of
  // waiting behind this one.
  const bool first = !g_fatal_signals.handler_entered.exchange(true);
  for (const FatalSignal& fatal : kFatalSignals) signal(fatal.number, SIG_DFL);
  if (first && g_fatal_signals.handler != nullptr) {
    const char* name = "a fatal signal";
    for (const FatalSignal& fatal : kFatalSignals) {
      if (fatal.number == signal_number) name = fatal.name;
    }
    g_fatal_signals.handler(signal_number, name);
  }
  // The default action now: raised and unblocked here, it ends the process
  // with the signal, whether the kernel sent it for a fault or another
  // process sent it.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  raise(signal_number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

}  // namespace

void platform_install_fatal_signal_handler(void (*handler)(int signal_number, const char* name)) {
  g_fatal_signals.handler = handler;
  struct sigaction action = {};
  action.sa_handler = on_fatal_signal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (const FatalSignal& fatal : kFatalSignals) sigaction(fatal.number, &action, nullptr);
}
