// POSIX implementation of the platform interface: directory creation,
// terminal detection, local time. Linux has no debugger output stream, so
// that hook does nothing here.
#include <cerrno>
#include <cstring>
#include <ctime>

#include <dirent.h>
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
