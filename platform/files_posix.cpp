// POSIX implementation of platform/files.h: whole-file replacement through a
// temporary file, fsync and rename; appends; symbolic-link resolution.
#include "platform/files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What file replacement keeps between calls: a process-wide counter that
// makes each temporary file name unique (any thread; atomic increments).
struct FilesState {
  int temporary_name_counter = 0;
};

FilesState g_files;

// Writes everything, retrying short writes and interrupted calls.
bool write_all(int fd, const void* data, size_t length, int* out_error) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t put = write(fd, p, length);
    if (put < 0) {
      if (errno == EINTR) continue;
      *out_error = errno;
      return false;
    }
    if (put == 0) {
      *out_error = EIO;
      return false;
    }
    p += put;
    length -= static_cast<size_t>(put);
  }
  return true;
}

// The directory part of a path ("." when it has none).
std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Syncs a directory so a rename inside it survives a power cut. File systems
// that cannot sync directories answer EINVAL; the rename itself stands.
void sync_directory(const std::string& directory) {
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

bool platform_replace_file(const char* path, const void* data, size_t length, int* out_error) {
  int ignored = 0;
  if (out_error == nullptr) out_error = &ignored;
  *out_error = 0;
  const std::string target(path);

  // The temporary file sits beside the target (a rename only replaces
  // atomically within one file system) under a name no game file uses.
  size_t slash = target.rfind('/');
  std::string prefix = target.substr(0, slash == std::string::npos ? 0 : slash + 1) + "." +
                             target.substr(slash == std::string::npos ? 0 : slash + 1);
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100; attempt++) {
    char suffix[64];
    snprintf(suffix, sizeof suffix, ".%ld.%d.tmp", static_cast<long>(getpid()),
             __atomic_add_fetch(&g_files.temporary_name_counter, 1, __ATOMIC_RELAXED));
    temporary = prefix + suffix;
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) break;
    if (errno == ENAMETOOLONG && attempt == 0) {
      // A name near the length limit leaves no room for the suffix.
      prefix = directory_of(target) + "/.save";
      continue;
    }
    if (errno != EEXIST) break;
  }
  if (fd < 0) {
    *out_error = errno;
    return false;
  }

  // Keep the permission bits of the file being replaced.
  struct stat existing;
  if (lstat(path, &existing) == 0 && S_ISREG(existing.st_mode)) {
    fchmod(fd, existing.st_mode & 07777);
  }

  bool ok = write_all(fd, data, length, out_error);
  if (ok && fsync(fd) != 0) {
    *out_error = errno;
    ok = false;
  }
  if (close(fd) != 0 && ok) {
    *out_error = errno;
    ok = false;
  }
  if (ok && rename(temporary.c_str(), path) != 0) {
    *out_error = errno;
    ok = false;
  }
  if (!ok) {
    unlink(temporary.c_str());
    return false;
  }
  sync_directory(directory_of(target));
  return true;
}

bool platform_append_file(const char* path, const void* data, size_t length, int* out_error) {
  int ignored = 0;
  if (out_error == nullptr) out_error = &ignored;
  *out_error = 0;
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    *out_error = errno;
    return false;
  }
  bool ok = write_all(fd, data, length, out_error);
  if (close(fd) != 0 && ok) {
    *out_error = errno;
    ok = false;
  }
  return ok;
}

bool platform_resolve_path(const char* path, std::string* out, int* out_error) {
  char* resolved = realpath(path, nullptr);
  if (resolved == nullptr) {
    if (out_error != nullptr) *out_error = errno;
    return false;
  }
  out->assign(resolved);
  free(resolved);
  return true;
}

bool platform_is_symbolic_link(const char* path) {
  struct stat info;
  return lstat(path, &info) == 0 && S_ISLNK(info.st_mode);
}

bool platform_is_directory(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

const char* platform_error_text(int error) { return strerror(error); }
