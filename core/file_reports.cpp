// Once-per-path failure reports. See file_reports.h.
#include "core/file_reports.h"

#include <cstdarg>
#include <mutex>
#include <string>
#include <unordered_set>

#include <SDL.h>
#include <physfs.h>

#include "core/log.h"

namespace {

// The reports made so far; file_reports_clear forgets them.
struct FileReportsState {
  std::mutex lock;
  // Created with new on the first report and only ever cleared, never deleted, so it stays valid
  // for the life of the process.
  std::unordered_set<std::string>* reported = nullptr;  // under lock; created on first use
};

FileReportsState g_file_reports;

// Joins kind and path with a newline; a nullptr for either counts as empty text.
std::string key_of(const char* kind, const char* path) {
  std::string key(kind != nullptr ? kind : "");
  key.push_back('\n');
  key.append(path != nullptr ? path : "");
  return key;
}

}  // namespace

bool file_report_once(const char* kind, const char* path, const char* subsystem,
                      const char* format, ...) {
  {
    std::lock_guard<std::mutex> hold(g_file_reports.lock);
    if (g_file_reports.reported == nullptr)
      g_file_reports.reported = new std::unordered_set<std::string>();
    // Once the table holds kFileReportsMax keys, every call returns false, including for new
    // paths, until entries are forgotten or cleared.
    if (g_file_reports.reported->size() >= kFileReportsMax) return false;
    // insert fails for a key that is already present, which is how repeated failures of the same
    // path stay silent.
    if (!g_file_reports.reported->insert(key_of(kind, path)).second) return false;
  }
  // Formatting and logging happen after the lock is released; messages longer than 1023 characters
  // are cut.
  char message[1024];
  va_list arguments;
  va_start(arguments, format);
  SDL_vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  log_message(subsystem, LOG_LEVEL_ERROR, message);
  return true;
}

void file_report_forget(const char* kind, const char* path) {
  std::lock_guard<std::mutex> hold(g_file_reports.lock);
  if (g_file_reports.reported == nullptr || g_file_reports.reported->empty()) return;
  g_file_reports.reported->erase(key_of(kind, path));
}

void file_reports_clear() {
  std::lock_guard<std::mutex> hold(g_file_reports.lock);
  if (g_file_reports.reported != nullptr) g_file_reports.reported->clear();
}

const char* game_fs_unreadable_reason(const char* path) {
  PHYSFS_Stat stat;
  if (path == nullptr || !PHYSFS_isInit()) return "no file system";
  // The error code is read straight after the failed stat; PhysFS keeps the last error code per
  // thread, hence the same-thread rule.
  if (PHYSFS_stat(path, &stat) == 0) {
    const char* text = PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
    return text != nullptr ? text : "not found";
  }
  // A path that exists is either a directory or a file that exists but failed to read.
  if (stat.filetype == PHYSFS_FILETYPE_DIRECTORY) return "it is a directory";
  return "it could not be read";
}
