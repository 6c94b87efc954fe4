// Logging: the one queue every thread logs into, the two-stage start, the
// log.* cvars, the line format and the three outputs (log file in the write
// directory, standard output, the platform's debugger stream), and the
// per-frame publication to the script layer and a janitor job.
//
// Threads: log_message and the log_* entry points run on any thread; the
// lock guards the pending list and the ticks stamp. Threshold, filters and
// options are written only by log_init/log_start/log_shutdown (main thread,
// boot and shutdown) and read without the lock. The file handle is used by
// whichever thread writes: the janitor's last worker, one job at a time, or
// the main thread at shutdown after the workers have stopped. A fatal signal
// on any thread writes the lines not yet written, without locks (see
// CrashState), before the process ends.
#include "core/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <SDL.h>
#include <mruby.h>
#include <physfs.h>

#include "core/cvars.h"
#include "script/engine_context.h"
#include "core/build_id.h"
#include "core/janitor.h"
#include "script/script_host.h"
#include "core/game_fs.h"
#include "platform/platform.h"


namespace {

struct LevelInfo {
  const char* name;
  uint32_t level;
  char character;
  int colour;
};

constexpr LevelInfo kLevels[] = {
    {"spam", LOG_LEVEL_SPAM, '.', 90},
    {"debug", LOG_LEVEL_DEBUG, '?', 92},
    {"info", LOG_LEVEL_INFO, '-', 97},
    {"warn", LOG_LEVEL_WARN, '#', 93},
    {"error", LOG_LEVEL_ERROR, '!', 91},
    {"unfiltered", LOG_LEVEL_UNFILTERED, '*', 96},
    {"nothing", LOG_LEVEL_NOTHING, 0, 0},  // a threshold only
};

constexpr char kThrottleNotice[] = "(Too many logs entries like this, not logging it again.)";

struct LogState {
  std::atomic<bool> initialised{false};
  std::atomic<bool> started{false};
  SDL_mutex* lock = nullptr;
  LogEntry* head = nullptr;
  LogEntry* tail = nullptr;
  std::atomic<uint32_t> threshold{LOG_LEVEL_DEBUG};
  char** filters = nullptr;
  int filter_count = 0;
  PHYSFS_File* file = nullptr;
  int publish_failures = 0;  // throttle counter of the publication fallback
};

LogState g_log;

// What a crash needs to put the unwritten lines on disk without taking a lock
// or allocating. Lists handed to the writer are registered here (by the
// simulation thread, in order) until they are written; the writer marks the
// entry it is about to write. When a fatal signal arrives, `crashing` stops
// the writer before its next line and keeps every thread from freeing
// entries, and the handler writes what is left through `crash_file`, a
// second descriptor on the log file opened for appending.
constexpr int kInFlightSlots = 64;
struct CrashState {
  std::atomic<LogEntry*> in_flight[kInFlightSlots] = {};
  std::atomic<uint64_t> in_flight_order[kInFlightSlots] = {};
  uint64_t next_order = 1;                 // simulation thread (publication)
  std::atomic<LogEntry*> writing{nullptr};  // the list being written
  std::atomic<const LogEntry*> next_to_write{nullptr};
  std::atomic<bool> writing_line{false};
  std::atomic<bool> crashing{false};
  std::atomic<int> crash_file{-1};
};

CrashState g_crash;

void write_entry(const LogEntry* entry);

// Storage of the log.* cvars. The string values are owned by the cvar table.
char* g_filename_value = nullptr;
char* g_level_value = nullptr;
char* g_filter_value = nullptr;
int32_t g_stdout = 0;
int32_t g_timing = 1;
int32_t g_level_char = 1;
int32_t g_subsystem = 1;
int32_t g_stdout_color = 0;

const LevelInfo* find_level(uint32_t level) {
  for (const LevelInfo& info : kLevels) {
    if (info.level == level && info.character != 0) return &info;
  }
  return nullptr;
}

void reset_options() {
  g_log.threshold.store(LOG_LEVEL_DEBUG);
  g_stdout = 0;
  g_timing = 1;
  g_level_char = 1;
  g_subsystem = 1;
  g_stdout_color = 0;
  g_log.publish_failures = 0;
}

void free_filters() {
  for (int i = 0; i < g_log.filter_count; ++i) SDL_free(g_log.filters[i]);
  SDL_free(g_log.filters);
  g_log.filters = nullptr;
  g_log.filter_count = 0;
}

bool is_filtered(const char* subsystem) {
  for (int i = 0; i < g_log.filter_count; ++i) {
    if (SDL_strcasecmp(g_log.filters[i], subsystem) == 0) return true;
  }
  return false;
}

bool would_drop(uint32_t level, const char* subsystem) {
  return level < g_log.threshold.load(std::memory_order_relaxed) || is_filtered(subsystem);
}

// Formats into `stack` when it fits, else into a heap buffer the caller frees
// (returned through `heap`). Returns the text, or nullptr on a format error.
const char* format_text(char* stack, size_t stack_size, char** heap, const char* format,
                        va_list arguments) {
  *heap = nullptr;
  va_list copy;
  va_copy(copy, arguments);
  int length = vsnprintf(stack, stack_size, format, copy);
  va_end(copy);
  if (length < 0) return nullptr;
  if (static_cast<size_t>(length) < stack_size) return stack;
  char* buffer = static_cast<char*>(SDL_malloc(static_cast<size_t>(length) + 1));
  if (buffer == nullptr) return stack;  // truncated rather than lost
  vsnprintf(buffer, static_cast<size_t>(length) + 1, format, arguments);
  *heap = buffer;
  return buffer;
}

void log_vprintf(const char* subsystem, uint32_t level, const char* format, va_list arguments) {
  char stack[1024];
  char* heap;
  const char* text = format_text(stack, sizeof(stack), &heap, format, arguments);
  if (text != nullptr) log_message(subsystem, level, text);
  SDL_free(heap);
}

// Adds the filters from a comma-separated list: pieces trimmed of blanks,
// empty pieces and case-insensitive duplicates skipped.
bool build_filters(const char* list) {
  free_filters();
  if (list == nullptr) return true;
  const char* piece = list;
  while (true) {
    const char* end = SDL_strchr(piece, ',');
    if (end == nullptr) end = piece + SDL_strlen(piece);
    const char* start = piece;
    const char* stop = end;
    while (start < stop && *start == ' ') ++start;
    while (stop > start && stop[-1] == ' ') --stop;
    const size_t length = static_cast<size_t>(stop - start);
    if (length > 0) {
      char* name = static_cast<char*>(SDL_malloc(length + 1));
      if (name == nullptr) return false;
      SDL_memcpy(name, start, length);
      name[length] = '\0';
      if (is_filtered(name)) {
        SDL_free(name);
      } else {
        char** grown = static_cast<char**>(
            SDL_realloc(g_log.filters, sizeof(char*) * static_cast<size_t>(g_log.filter_count + 1)));
        if (grown == nullptr) {
          SDL_free(name);
          return false;
        }
        g_log.filters = grown;
        g_log.filters[g_log.filter_count++] = name;
      }
    }
    if (*end == '\0') break;
    piece = end + 1;
  }
  return true;
}

// Removes queued entries that the current threshold and filters reject.
// Caller holds the lock.
void prune_pending_locked() {
  LogEntry** link = &g_log.head;
  LogEntry* last = nullptr;
  while (*link != nullptr) {
    LogEntry* entry = *link;
    if (would_drop(entry->level, entry->subsystem)) {
      *link = entry->next;
      SDL_free(entry);
    } else {
      last = entry;
      link = &entry->next;
    }
  }
  g_log.tail = last;
}

bool register_log_cvars(bool production) {
  const char* gameid = cvar_get_string("game_metadata.gameid", "hello-SDL");
  const size_t filename_size = SDL_strlen(gameid) + sizeof(".log");
  char* default_filename = static_cast<char*>(SDL_malloc(filename_size));
  if (default_filename == nullptr) {
    SDL_OutOfMemory();
    return false;
  }
  SDL_snprintf(default_filename, filename_size, "%s.log", gameid);
  const bool registered =
      cvar_define_string("log.filename", "filename to write log data to", &g_filename_value,
                         default_filename) &&
      cvar_define_string("log.level",
                         "One of [spam, debug, info, warn, error, unfiltered, nothing]. Filter "
                         "out everything less than.",
                         &g_level_value, production ? "info" : "debug") &&
      cvar_define_string("log.filter_subsystems",
                         "Comma-separated list of subsystems to ignore logging for",
                         &g_filter_value, "") &&
      cvar_define_bool("log.stdout", "True if we should write logs to stdout", &g_stdout,
                       !production) &&
      cvar_define_bool("log.timing", "True if we should include the timing in the log output",
                       &g_timing, true) &&
      cvar_define_bool("log.level_char",
                       "True if we should include the logging level character in the log output",
                       &g_level_char, true) &&
      cvar_define_bool("log.subsystem",
                       "True if we should include the subsystem name in the log output",
                       &g_subsystem, true) &&
      cvar_define_bool("log.stdout_color", "True if we should colorize logs sent to stdout",
                       &g_stdout_color, platform_stdout_is_terminal());
  SDL_free(default_filename);
  if (!registered) return false;
  cvar_lock("log.filename");
  cvar_lock("log.level");
  cvar_lock("log.filter_subsystems");
  return true;
}

void close_crash_file() { platform_close_descriptor(g_crash.crash_file.exchange(-1)); }

void open_log_file() {
  close_crash_file();
  if (g_log.file != nullptr) {
    PHYSFS_close(g_log.file);
    g_log.file = nullptr;
  }
  const char* name = g_filename_value;
  if (name == nullptr || name[0] == '\0' || !PHYSFS_isInit()) return;
  char path[1024];
  if (SDL_strchr(name, '/') != nullptr) {
    SDL_strlcpy(path, name, sizeof(path));
  } else {
    SDL_snprintf(path, sizeof(path), "logs/%s", name);
  }
  g_log.file = PHYSFS_openWrite(path);
  if (g_log.file == nullptr) {
    log_fs_error("Failed to open logfile '%s'", path);
    log_error("Engine", "Continuing on without log file, hoping this log info is going elsewhere, too.");
    return;
  }
  // The crash descriptor appends behind whatever the normal writes left.
  const char* write_dir = PHYSFS_getWriteDir();
  char native[4096];
  if (write_dir != nullptr &&
      SDL_snprintf(native, sizeof native, "%s%s%s", write_dir,
                   SDL_strlen(write_dir) > 0 && write_dir[SDL_strlen(write_dir) - 1] == '/' ? "" : "/",
                   path) < static_cast<int>(sizeof native)) {
    close_crash_file();
    g_crash.crash_file.store(platform_open_for_append(native));
  }
}

// A thread that meets a crash in progress waits here for the process to end,
// so that it neither writes lines the crash handler writes nor frees entries
// the handler reads.
[[noreturn]] void wait_for_crash_to_end() {
  while (true) platform_sleep_signal_safe(1000);
}

// Registers a list handed to the writer (simulation thread, in the order the
// writer will take them). With every slot taken (the writer is 64 frames
// behind), the list is written without crash protection.
void register_in_flight(LogEntry* list) {
  for (int i = 0; i < kInFlightSlots; i++) {
    if (g_crash.in_flight[i].load() == nullptr) {
      g_crash.in_flight_order[i].store(g_crash.next_order++);
      g_crash.in_flight[i].store(list);
      return;
    }
  }
}

void unregister_in_flight(LogEntry* list) {
  for (int i = 0; i < kInFlightSlots; i++) {
    LogEntry* expected = list;
    if (g_crash.in_flight[i].compare_exchange_strong(expected, nullptr)) return;
  }
}

// The writer's job: each line is announced before it is written, so a crash
// handler knows where to continue.
void write_and_free_entries(void* list) {
  LogEntry* entries = static_cast<LogEntry*>(list);
  g_crash.next_to_write.store(entries);
  g_crash.writing.store(entries);
  for (LogEntry* entry = entries; entry != nullptr; entry = entry->next) {
    g_crash.writing_line.store(true);
    if (g_crash.crashing.load()) {
      g_crash.writing_line.store(false);
      wait_for_crash_to_end();
    }
    write_entry(entry);
    g_crash.next_to_write.store(entry->next);
    g_crash.writing_line.store(false);
  }
  g_crash.writing.store(nullptr);
  unregister_in_flight(entries);
  if (g_crash.crashing.load()) wait_for_crash_to_end();
  log_free_entries(entries);
}

void write_line(const LogEntry* entry, const char* line, size_t length) {
  if (g_log.file != nullptr) {
    const PHYSFS_sint64 wanted = static_cast<PHYSFS_sint64>(length);
    if (PHYSFS_writeBytes(g_log.file, line, length) != wanted ||
        PHYSFS_writeBytes(g_log.file, "\r\n", 2) != 2) {
      PHYSFS_close(g_log.file);
      g_log.file = nullptr;
      log_fs_error("Failed to write log file! Giving up on further logging to this file.");
    }
  }
  if (g_stdout) {
    const LevelInfo* info = find_level(entry->level);
    if (g_stdout_color && info != nullptr) {
      fprintf(stdout, "\x1b[%dm%s\x1b[m\n", info->colour, line);
    } else {
      fputs(line, stdout);
      fputc('\n', stdout);
    }
    fflush(stdout);
  }
  platform_debugger_output(line);
}

void write_entry(const LogEntry* entry) {
  char stack[1024];
  size_t length = log_format_line(entry, stack, sizeof(stack));
  char* line = stack;
  char* heap = nullptr;
  if (length >= sizeof(stack)) {
    heap = static_cast<char*>(SDL_malloc(length + 1));
    if (heap != nullptr) {
      log_format_line(entry, heap, length + 1);
      line = heap;
    } else {
      length = sizeof(stack) - 1;  // write it truncated
    }
  }
  write_line(entry, line, length);
  SDL_free(heap);
}

// --- Crash flush (inside a fatal-signal handler) --------------------------------
// Only async-signal-safe work: no lock, no allocation, no stdio; lines are
// assembled by hand in the same format as log_format_line.

size_t append_text(char* buffer, size_t used, size_t size, const char* text) {
  while (*text != '\0' && used < size) buffer[used++] = *text++;
  return used;
}

void crash_write_line(int file, uint32_t level, uint32_t ticks, const char* subsystem,
                      const char* message) {
  char head[128];
  size_t used = 0;
  if (g_level_char) {
    const LevelInfo* info = find_level(level);
    head[used++] = info != nullptr ? info->character : '?';
    head[used++] = ' ';
  }
  if (g_timing) {
    uint32_t seconds = ticks / 1000;
    char digits[10];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + seconds % 10);
      seconds /= 10;
    } while (seconds > 0);
    for (int pad = count; pad < 6; pad++) head[used++] = '0';
    while (count > 0) head[used++] = digits[--count];
    head[used++] = ' ';
  }
  if (g_subsystem) {
    used = append_text(head, used, sizeof head - 2, "[");
    used = append_text(head, used, sizeof head - 2, subsystem);
    used = append_text(head, used, sizeof head - 2, "] ");
  }
  const size_t message_length = SDL_strlen(message);
  if (file >= 0) {
    platform_write_all(file, head, used);
    platform_write_all(file, message, message_length);
    platform_write_all(file, "\r\n", 2);
  }
  if (g_stdout) {
    const int out = platform_stdout_descriptor();
    platform_write_all(out, head, used);
    platform_write_all(out, message, message_length);
    platform_write_all(out, "\n", 1);
  }
}

void crash_write_list(int file, const LogEntry* entry) {
  for (; entry != nullptr; entry = entry->next) {
    crash_write_line(file, entry->level, entry->ticks, entry->subsystem, entry->message);
  }
}

void flush_log_on_fatal_signal(int, const char* name) {
  if (!g_log.initialised.load() || g_crash.crashing.exchange(true)) return;
  // A line the writer has started is finished first (within reason: the
  // writer may be the thread that crashed).
  for (int waited = 0; g_crash.writing_line.load() && waited < 200; waited += 5) {
    platform_sleep_signal_safe(5);
  }
  const int file = g_crash.crash_file.load();
  // The queue's head before the lists: a list taken off the queue in the
  // meantime is registered first, and is then written once, as the queue.
  LogEntry* pending = std::atomic_ref<LogEntry*>(g_log.head).load();

  // Lists handed to the writer, oldest first; the one being written from
  // the line it had not written yet.
  LogEntry* lists[kInFlightSlots];
  uint64_t orders[kInFlightSlots];
  int count = 0;
  for (int i = 0; i < kInFlightSlots; i++) {
    LogEntry* list = g_crash.in_flight[i].load();
    if (list == nullptr || list == pending) continue;
    const uint64_t order = g_crash.in_flight_order[i].load();
    int at = count++;
    while (at > 0 && orders[at - 1] > order) {
      lists[at] = lists[at - 1];
      orders[at] = orders[at - 1];
      at--;
    }
    lists[at] = list;
    orders[at] = order;
  }
  const LogEntry* writing = g_crash.writing.load();
  for (int i = 0; i < count; i++) {
    crash_write_list(file, lists[i] == writing ? g_crash.next_to_write.load() : lists[i]);
  }
  crash_write_list(file, pending);

  char message[96] = "Crashed with ";
  const size_t used = append_text(message, SDL_strlen(message), sizeof message - 1, name);
  message[append_text(message, used, sizeof message - 1, "; the log ends here.")] = '\0';
  crash_write_line(file, LOG_LEVEL_ERROR, SDL_GetTicks(), "Engine", message);
}

}  // namespace

size_t log_format_line(const LogEntry* entry, char* buffer, size_t size) {
  char level_part[3] = "";
  if (g_level_char) {
    const LevelInfo* info = find_level(entry->level);
    level_part[0] = info != nullptr ? info->character : '?';
    level_part[1] = ' ';
    level_part[2] = '\0';
  }
  char time_part[16] = "";
  if (g_timing) SDL_snprintf(time_part, sizeof(time_part), "%.6u ", entry->ticks / 1000);
  int length;
  if (g_subsystem) {
    length = snprintf(buffer, size, "%s%s[%s] %s", level_part, time_part, entry->subsystem,
                      entry->message);
  } else {
    length = snprintf(buffer, size, "%s%s%s", level_part, time_part, entry->message);
  }
  return length < 0 ? 0 : static_cast<size_t>(length);
}

bool log_init() {
  if (g_log.initialised.load()) {
    // A second start without a shutdown (tests): drop the old state quietly.
    log_free_entries(log_take_pending());
    g_log.initialised.store(false);
    close_crash_file();
    if (g_log.file != nullptr) PHYSFS_close(g_log.file);
    SDL_DestroyMutex(g_log.lock);
  }
  g_log.started.store(false);
  for (std::atomic<LogEntry*>& slot : g_crash.in_flight) slot.store(nullptr);
  g_log.lock = nullptr;
  g_log.head = nullptr;
  g_log.tail = nullptr;
  g_log.file = nullptr;
  free_filters();
  reset_options();
  g_log.lock = SDL_CreateMutex();
  if (g_log.lock == nullptr) return false;
  g_log.initialised.store(true);

  const PlatformLocalTime now = platform_local_time();
  log_unfiltered("Engine", "Log started at %d/%d/%d %d:%d:%d", now.year, now.month, now.day,
                 now.hour, now.minute, now.second);
  log_unfiltered("Engine", "This copy of the engine is git hash %s, built on %s, at %s",
                 marrowlark_git_hash, marrowlark_build_date, marrowlark_build_time);
  log_unfiltered("Engine", "Platform: %s", SDL_GetPlatform());
  return true;
}

bool log_start(bool production) {
  if (!g_log.initialised.load()) {
    SDL_SetError("Logging was not initialized");
    return false;
  }
  // The registration lines of the log.* cvars are spam; keep them queued
  // until log.level is known, and let the pruning below drop them unless
  // spam is wanted.
  g_log.threshold.store(LOG_LEVEL_SPAM);
  if (!register_log_cvars(production)) {
    g_log.threshold.store(LOG_LEVEL_DEBUG);
    return false;
  }

  const LevelInfo* chosen = nullptr;
  for (const LevelInfo& info : kLevels) {
    if (g_level_value != nullptr && SDL_strcmp(info.name, g_level_value) == 0) chosen = &info;
  }
  if (chosen != nullptr) {
    g_log.threshold.store(chosen->level);
  } else {
    g_log.threshold.store(production ? LOG_LEVEL_INFO : LOG_LEVEL_DEBUG);
    log_error("Engine", "Cvar log.level value '%s' is unknown. Defaulting to '%s'.",
              g_level_value != nullptr ? g_level_value : "(null)", production ? "info" : "debug");
  }

  if (!build_filters(g_filter_value)) {
    SDL_OutOfMemory();
    return false;
  }

  open_log_file();

  SDL_LockMutex(g_log.lock);
  g_log.started.store(true);
  prune_pending_locked();
  SDL_UnlockMutex(g_log.lock);
  return true;
}

bool log_is_started() { return g_log.started.load(); }

void log_message(const char* subsystem, uint32_t level, const char* text) {
  if (!g_log.initialised.load()) return;
  if (subsystem == nullptr) subsystem = "???";
  if (text == nullptr) text = "(null)";
  if (g_log.started.load() && would_drop(level, subsystem)) return;

  const size_t subsystem_size = SDL_strlen(subsystem) + 1;
  const size_t message_size = SDL_strlen(text) + 1;
  LogEntry* entry =
      static_cast<LogEntry*>(SDL_malloc(sizeof(LogEntry) + subsystem_size + message_size));
  if (entry == nullptr) return;
  char* strings = reinterpret_cast<char*>(entry + 1);
  SDL_memcpy(strings, subsystem, subsystem_size);
  SDL_memcpy(strings + subsystem_size, text, message_size);
  entry->level = level;
  entry->subsystem = strings;
  entry->message = strings + subsystem_size;
  entry->next = nullptr;

  SDL_LockMutex(g_log.lock);
  entry->ticks = SDL_GetTicks();
  if (g_log.tail != nullptr) {
    g_log.tail->next = entry;
  } else {
    g_log.head = entry;
  }
  g_log.tail = entry;
  SDL_UnlockMutex(g_log.lock);
}

void log_printf(const char* subsystem, uint32_t level, const char* format, ...) {
  if (level < g_log.threshold.load(std::memory_order_relaxed)) return;
  va_list arguments;
  va_start(arguments, format);
  log_vprintf(subsystem, level, format, arguments);
  va_end(arguments);
}

#define DEFINE_LEVEL_ENTRY_POINT(function_name, level)                     \
  void function_name(const char* subsystem, const char* format, ...) {     \
    if ((level) < g_log.threshold.load(std::memory_order_relaxed)) return; \
    va_list arguments;                                                     \
    va_start(arguments, format);                                           \
    log_vprintf(subsystem, (level), format, arguments);                    \
    va_end(arguments);                                                     \
  }

DEFINE_LEVEL_ENTRY_POINT(log_spam, LOG_LEVEL_SPAM)
DEFINE_LEVEL_ENTRY_POINT(log_debug, LOG_LEVEL_DEBUG)
DEFINE_LEVEL_ENTRY_POINT(log_info, LOG_LEVEL_INFO)
DEFINE_LEVEL_ENTRY_POINT(log_warn, LOG_LEVEL_WARN)
DEFINE_LEVEL_ENTRY_POINT(log_error, LOG_LEVEL_ERROR)
DEFINE_LEVEL_ENTRY_POINT(log_unfiltered, LOG_LEVEL_UNFILTERED)

#undef DEFINE_LEVEL_ENTRY_POINT

void log_throttled(int* counter, const char* subsystem, uint32_t level, const char* format, ...) {
  if (counter == nullptr) return;
  // The counter may be shared by several threads; the atomic increment keeps
  // the notice to one call.
  std::atomic_ref<int> calls(*counter);
  if (calls.load() > 29) return;
  const int previous = calls.fetch_add(1);
  if (previous > 29) return;
  const bool passes = level >= g_log.threshold.load(std::memory_order_relaxed);
  if (previous != 29) {
    if (!passes) return;
    va_list arguments;
    va_start(arguments, format);
    log_vprintf(subsystem, level, format, arguments);
    va_end(arguments);
    return;
  }
  // The 30th call: keep the message and the notice together in the queue.
  // SDL mutexes are recursive, so log_message can take the lock again.
  if (!passes || !g_log.initialised.load()) return;
  SDL_LockMutex(g_log.lock);
  va_list arguments;
  va_start(arguments, format);
  log_vprintf(subsystem, level, format, arguments);
  va_end(arguments);
  log_message(subsystem, level, kThrottleNotice);
  SDL_UnlockMutex(g_log.lock);
}

void log_fs_error(const char* format, ...) {
  const char* error = game_fs_last_error_text();
  char stack[1024];
  char* heap;
  va_list arguments;
  va_start(arguments, format);
  const char* text = format_text(stack, sizeof(stack), &heap, format, arguments);
  va_end(arguments);
  if (text != nullptr) log_error("Engine", "%s (%s)", text, error != nullptr ? error : "(null)");
  SDL_free(heap);
}

LogEntry* log_take_pending() {
  if (!g_log.initialised.load()) return nullptr;
  SDL_LockMutex(g_log.lock);
  LogEntry* list = g_log.head;
  g_log.head = nullptr;
  g_log.tail = nullptr;
  SDL_UnlockMutex(g_log.lock);
  return list;
}

void log_write_entries(const LogEntry* list) {
  for (const LogEntry* entry = list; entry != nullptr; entry = entry->next) write_entry(entry);
}

void log_free_entries(LogEntry* list) {
  while (list != nullptr) {
    LogEntry* next = list->next;
    SDL_free(list);
    list = next;
  }
}

void log_publish() {
  if (!g_log.initialised.load()) return;
  // Taken and registered under the lock, so a crash handler finds the lines
  // either on the queue or among the lists handed to the writer.
  SDL_LockMutex(g_log.lock);
  LogEntry* list = g_log.head;
  if (list != nullptr) register_in_flight(list);
  g_log.head = nullptr;
  g_log.tail = nullptr;
  SDL_UnlockMutex(g_log.lock);
  if (list == nullptr) return;

  mrb_state* mrb = g_engine.mrb;
  if (mrb != nullptr && !mrb_nil_p(g_engine.runtime)) {
    const int arena = mrb_gc_arena_save(mrb);
    const mrb_sym method = mrb_intern_lit(mrb, "new_log_entry");
    for (const LogEntry* entry = list; entry != nullptr; entry = entry->next) {
      mrb_value arguments[4] = {
          mrb_fixnum_value(static_cast<mrb_int>(entry->level)),
          mrb_fixnum_value(static_cast<mrb_int>(entry->ticks)),
          mrb_str_new_cstr(mrb, entry->subsystem),
          mrb_str_new_cstr(mrb, entry->message),
      };
      call_runtime_symbol(method, 4, arguments);
      mrb_gc_arena_restore(mrb, arena);
    }
  }

  if (!janitor_submit(write_and_free_entries, list, JANITOR_LAST, false)) {
    log_throttled(&g_log.publish_failures, "Engine", LOG_LEVEL_ERROR,
                  "Failed to start janitor job to publish logs, have to do it immediately on "
                  "the simulation thread...");
    write_and_free_entries(list);
  }
}

void log_shutdown() {
  if (!g_log.initialised.load()) return;
  log_message("Engine", LOG_LEVEL_UNFILTERED, "Logging shutting down");
  LogEntry* list = log_take_pending();
  log_write_entries(list);
  log_free_entries(list);
  close_crash_file();
  if (g_log.file != nullptr) {
    PHYSFS_close(g_log.file);
    g_log.file = nullptr;
  }
  g_log.initialised.store(false);
  g_log.started.store(false);
  SDL_DestroyMutex(g_log.lock);
  g_log.lock = nullptr;
  free_filters();
  reset_options();
}

void log_install_crash_flush() { platform_install_fatal_signal_handler(flush_log_on_fatal_signal); }
