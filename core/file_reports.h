// Once-per-path reports of game files that could not be used (a missing or
// broken image, a data file that is not JSON or XML): the first failure of
// a path is logged with its reason, later failures of the same path are
// not, so a sprite drawn every frame does not flood the log. A success
// forgets the path, so the file breaking again is reported again.
//
// Threads: any (one lock around a small table).
//
// State: one FileReportsState in file_reports.cpp, emptied by
// file_reports_clear.
#pragma once

#include <cstddef>

// Logs the message at error level under `subsystem` when (`kind`, `path`)
// has not been reported since it last succeeded; returns true when it
// logged. After kFileReportsMax different paths, nothing more is logged.
bool file_report_once(const char* kind, const char* path, const char* subsystem,
                      const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

// Forgets (`kind`, `path`) after a success.
void file_report_forget(const char* kind, const char* path);

// Forgets everything (tests).
void file_reports_clear();

inline constexpr size_t kFileReportsMax = 4096;

// Why a path of the game file system could not be read, for a report: the
// file system's error text ("not found"), "it is a directory", or "it could
// not be read". Call right after the failed read, on the same thread.
const char* game_fs_unreadable_reason(const char* path);
