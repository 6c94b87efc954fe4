// Logging: the banner, thresholds and filters, the line format, the log file
// in the write directory, standard output with and without colour,
// throttling, file-system errors, publication to the runtime and to the
// janitor, logging from several threads, shutdown and FFI::Misc#log.
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <SDL.h>
#include <mruby.h>
#include <mruby/variable.h>
#include <physfs.h>

#include "core/cvars.h"
#include "script/engine_context.h"
#include "core/janitor.h"
#include "core/build_id.h"
#include "core/log.h"
#include "script/log_publishing.h"
#include "core/metadata.h"
#include "support/core_state.h"
#include "support/test_support.h"

namespace {

// Cuts text at every occurrence of separator and returns the pieces in order. A trailing separator
// adds no empty last piece, because the loop stops once start reaches the end: "a\r\nb\r\n" gives
// {"a", "b"}. Empty text gives an empty vector.
std::vector<std::string> split_lines(const std::string& text, const std::string& separator) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + separator.size();
  }
  return lines;
}

// The message part of a written line (after "[subsystem] ").
std::vector<std::string> messages_of(const std::vector<std::string>& lines) {
  std::vector<std::string> messages;
  for (const std::string& line : lines) {
    // Only the first "] " counts, so a message that itself contains "] " comes back whole. A line
    // with no "] " at all (for example when log.subsystem is off) is passed through unchanged.
    size_t bracket = line.find("] ");
    messages.push_back(bracket == std::string::npos ? line : line.substr(bracket + 2));
  }
  return messages;
}

// Builds one unlinked entry. The const_cast is needed only because LogEntry holds char pointers.
// Entries built here point at literals and live on the stack, so the tests hand them to
// log_write_entries and log_format_line but never to log_free_entries.
LogEntry make_entry(uint32_t level, uint32_t ticks, const char* subsystem, const char* message) {
  return LogEntry{level, ticks, const_cast<char*>(subsystem), const_cast<char*>(message), nullptr};
}

// Each test gets a fresh game directory and reset engine state before log_init queues the banner.
// The "logs" directory is created first because the default and relative log file names are opened
// inside it; a missing directory makes the open fail, as the "nowhere/x.log" test shows.
class LogTest : public GameFsTest {
 protected:
  void SetUp() override {
    GameFsTest::SetUp();
    reset_engine_core_state();
    ASSERT_TRUE(PHYSFS_mkdir("logs"));
    ASSERT_TRUE(log_init());
  }
  void TearDown() override {
    reset_engine_core_state();
    GameFsTest::TearDown();
  }
  // Lines of a file in the write directory, split at "\r\n".
  std::vector<std::string> file_lines(const std::string& relative) {
    // Log files end lines with "\r\n" while standard output uses "\n", so files are split on the
    // two-byte form.
    return split_lines(game_dir_.read(relative), "\r\n");
  }
};

TEST_F(LogTest, InitQueuesTheBannerAtUnfilteredLevel) {
  // log_take_pending hands the whole queue to the caller as a linked list, which must be released
  // with log_free_entries.
  LogEntry* list = log_take_pending();
  std::vector<const LogEntry*> entries;
  for (const LogEntry* entry = list; entry != nullptr; entry = entry->next) entries.push_back(entry);
  // log_init alone queues exactly three banner entries: the start time, the build, and the
  // platform.
  ASSERT_EQ(entries.size(), 3u);
  for (const LogEntry* entry : entries) {
    EXPECT_EQ(entry->level, LOG_LEVEL_UNFILTERED);
    EXPECT_STREQ(entry->subsystem, "Engine");
  }
  int year, month, day, hour, minute, second;
  // Only the shape of the start time is checked, since the clock is real; the year bound just
  // rejects a zeroed or unset time.
  EXPECT_EQ(sscanf(entries[0]->message, "Log started at %d/%d/%d %d:%d:%d", &year, &month, &day,
                   &hour, &minute, &second),
            6)
      << entries[0]->message;
  EXPECT_GE(year, 2024);
  // The build time is log.cpp's own; only its shape can be checked here.
  const std::string build = entries[1]->message;
  const std::string prefix =
      std::string("This copy of the engine is git hash ") + marrowlark_git_hash + ", built on ";
  // rfind(prefix, 0) == 0 is the usual starts-with test: it can only match at position 0.
  ASSERT_EQ(build.rfind(prefix, 0), 0u) << build;
  char month_name[4];
  int build_day, build_year, build_hour, build_minute, build_second;
  // The build date has the form of a three-letter month, a day and a year, then the time after ",
  // at".
  EXPECT_EQ(sscanf(build.c_str() + prefix.size(), "%3s %d %d, at %d:%d:%d", month_name,
                   &build_day, &build_year, &build_hour, &build_minute, &build_second),
            6)
      << build;
  EXPECT_EQ(std::string(entries[2]->message), std::string("Platform: ") + SDL_GetPlatform());
  log_free_entries(list);
}


// The level character of every queued entry, in order.
std::string level_characters(LogEntry* list) {
  // The 256-byte buffer is enough because only the first character is read. That character is the
  // level character only while log.level_char is on, which is its default in the builds tested
  // here.
  std::string characters;
  char line[256];
  for (const LogEntry* entry = list; entry != nullptr; entry = entry->next) {
    log_format_line(entry, line, sizeof(line));
    characters += line[0];
  }
  return characters;
}

// Logs one entry per level, in rising order, so the string of kept level characters reads in the
// same order.
void log_one_of_each(const char* subsystem) {
  log_spam(subsystem, "spam");
  log_debug(subsystem, "debug");
  log_info(subsystem, "info");
  log_warn(subsystem, "warn");
  log_error(subsystem, "error");
  log_unfiltered(subsystem, "unfiltered");
}

TEST_F(LogTest, ThresholdKeepsEntriesAtOrAboveTheConfiguredLevel) {
  struct Case {
    const char* level;
    const char* kept;
  };
  // Each kept string lists the level characters that survive the threshold. For example, "info"
  // keeps "-#!*", which is info, warn, error and unfiltered. "nothing" drops even unfiltered
  // entries.
  const std::vector<Case> cases = {
      {"spam", ".?-#!*"}, {"debug", "?-#!*"}, {"info", "-#!*"},   {"warn", "#!*"},
      {"error", "!*"},    {"unfiltered", "*"}, {"nothing", ""},
  };
  for (const Case& c : cases) {
    // Every case restarts from a clean state, so the previous case's cvars and queued entries
    // cannot leak into the next one.
    reset_engine_core_state();
    ASSERT_TRUE(log_init());
    ASSERT_TRUE(start_logging_with({{"log.level", c.level}, {"log.filename", ""}}));
    // Throws away the banner and the start-up messages, so only the entries logged below are
    // counted.
    log_free_entries(log_take_pending());
    log_one_of_each("Engine");
    // log_message has no pre-check of its own but filters after start too.
    log_message("Engine", LOG_LEVEL_SPAM, "direct spam");
    LogEntry* list = log_take_pending();
    std::string expected = c.kept;
    // The spam sent straight through log_message is the last entry and survives only the spam
    // threshold, so "." is appended after "*".
    if (std::string(c.level) == "spam") expected += ".";
    EXPECT_EQ(level_characters(list), expected) << "log.level " << c.level;
    log_free_entries(list);
  }
}

TEST_F(LogTest, UnfilteredWritesOnlyTheBannerAndNothingWritesNothingAtAll) {
  // At the unfiltered threshold the file holds the three banner lines, the one unfiltered entry
  // and the shutdown notice, which makes five lines.
  ASSERT_TRUE(start_logging_with({{"log.level", "unfiltered"}, {"log.filename", "quiet.log"}}));
  log_one_of_each("Engine");
  log_shutdown();
  const std::vector<std::string> lines = file_lines("logs/quiet.log");
  ASSERT_EQ(lines.size(), 5u) << game_dir_.read("logs/quiet.log");
  // The first line is the banner: level character "*" and a seconds field that starts with a zero
  // digit.
  EXPECT_EQ(lines[0].rfind("* 0", 0), 0u) << lines[0];
  EXPECT_EQ(messages_of(lines)[3], "unfiltered");
  EXPECT_EQ(messages_of(lines)[4], "Logging shutting down");

  reset_engine_core_state();
  ASSERT_TRUE(log_init());
  // The "nothing" threshold still creates the file, but it drops the banner and the shutdown
  // notice too, so the file stays empty.
  ASSERT_TRUE(start_logging_with({{"log.level", "nothing"}, {"log.filename", "silent.log"}}));
  log_one_of_each("Engine");
  log_shutdown();
  EXPECT_TRUE(game_dir_.exists("logs/silent.log"));
  EXPECT_EQ(game_dir_.read("logs/silent.log"), "");
}

TEST_F(LogTest, EntriesQueuedBeforeStartArePrunedByTheNewLevelAndFilters) {
  // Before start the threshold is debug: the entry points drop spam at once,
  // but log_message keeps everything.
  log_spam("Engine", "spam before");
  log_message("Engine", LOG_LEVEL_SPAM, "direct spam before");
  // take_log_messages returns the queued entries as "subsystem|message" strings and empties the
  // queue.
  std::vector<std::string> early = take_log_messages();
  EXPECT_FALSE(log_contains(early, "Engine|spam before"));
  EXPECT_TRUE(log_contains(early, "Engine|direct spam before"));

  // The queue was just emptied, so the direct spam is queued again to test pruning at start.
  log_message("Engine", LOG_LEVEL_SPAM, "direct spam before");
  log_debug("Engine", "debug before");
  log_warn("Render", "render warning before");
  log_warn("Engine", "warn before");
  // At start, the info threshold removes the queued spam and debug entries, and the "render"
  // filter removes the Render warning. Only the Engine warning is left.
  ASSERT_TRUE(start_logging_with(
      {{"log.level", "info"}, {"log.filter_subsystems", "render"}, {"log.filename", ""}}));
  EXPECT_TRUE(log_is_started());
  const std::vector<std::string> lines = take_log_messages();
  // The single line also shows that start-up itself queues nothing at the info threshold.
  ASSERT_EQ(lines.size(), 1u) << "everything but the warning was pruned";
  EXPECT_EQ(lines[0], "Engine|warn before");
}

TEST_F(LogTest, UnknownLevelNameFallsBackByBuildKind) {
  struct Case {
    bool production;
    const char* fallback;
    uint32_t lowest_kept;
  };
  // An unknown level name falls back to "info" in a production build and to "debug" otherwise. The
  // second argument of start_logging_with picks the build kind.
  for (const Case& c : {Case{false, "debug", LOG_LEVEL_DEBUG}, Case{true, "info", LOG_LEVEL_INFO}}) {
    reset_engine_core_state();
    ASSERT_TRUE(log_init());
    // Level names are case-sensitive.
    ASSERT_TRUE(start_logging_with({{"log.level", "Spam"}, {"log.filename", ""}}, c.production));
    const std::vector<std::string> lines = take_log_messages();
    EXPECT_TRUE(log_contains(lines, std::string("Engine|Cvar log.level value 'Spam' is unknown. "
                                                "Defaulting to '") +
                                        c.fallback + "'."))
        << c.fallback;
    // One level below the fallback must be dropped. In the production case, info is level 2, so
    // level 1 is dropped and level 2 is kept.
    log_printf("Engine", c.lowest_kept - 1, "below");
    log_printf("Engine", c.lowest_kept, "kept");
    EXPECT_EQ(take_log_messages(), std::vector<std::string>{"Engine|kept"}) << c.fallback;
  }
}

TEST_F(LogTest, BuildKindSelectsTheDefaults) {
  // A production start sets the level to info and stdout to off. It locks the level, file name and
  // filter cvars, but leaves log.stdout changeable.
  ASSERT_TRUE(log_start(true));
  EXPECT_STREQ(cvar_get_string("log.level", ""), "info");
  EXPECT_EQ(cvar_get_integer("log.stdout", -1), 0);
  EXPECT_TRUE(cvar_is_locked("log.level"));
  EXPECT_TRUE(cvar_is_locked("log.filename"));
  EXPECT_TRUE(cvar_is_locked("log.filter_subsystems"));
  EXPECT_FALSE(cvar_is_locked("log.stdout"));

  reset_engine_core_state();
  ASSERT_TRUE(log_init());
  CvarInfo info{};
  // A non-production start leaves these cvars unlocked and turns on all three line-format parts by
  // default.
  ASSERT_TRUE(start_logging_with({{"log.filename", ""}}, false));
  EXPECT_STREQ(cvar_get_string("log.level", ""), "debug");
  ASSERT_TRUE(cvar_lookup("log.stdout", &info));
  EXPECT_STREQ(info.description, "True if we should write logs to stdout");
  for (const char* name : {"log.timing", "log.level_char", "log.subsystem"}) {
    EXPECT_EQ(cvar_get_integer(name, -1), 1) << name;
  }
}

TEST_F(LogTest, SpamLevelFromACvarFileIsPendingUntilLoggingStarts) {
  game_dir_.write("metadata/cvars.txt", "log.level = spam\n");
  // The file names log.level before log_start has registered it. The value is held as pending and
  // applied when the cvar is registered.
  cvar_load_file("metadata/cvars.txt");
  EXPECT_FALSE(cvar_lookup("log.level", nullptr)) << "not registered before logging starts";
  // Discards whatever loading the cvar file queued, so only start-up messages are checked below.
  take_log_messages();

  ASSERT_TRUE(start_logging_with({{"log.filename", ""}}));
  const std::vector<std::string> lines = take_log_messages();
  // The registration message is itself spam. It appears here because the pending "spam" value
  // takes effect before that message is filtered; at the default level the same message is
  // dropped, as the next test shows.
  EXPECT_TRUE(log_contains(
      lines,
      "Engine|Registered cvar \"log.level\" (\"One of [spam, debug, info, warn, error, "
      "unfiltered, nothing]. Filter out everything less than.\") [pending value: \"spam\"]"));
  EXPECT_STREQ(cvar_get_string("log.level", ""), "spam");
  log_spam("Engine", "spam now passes");
  EXPECT_EQ(take_log_messages(), std::vector<std::string>{"Engine|spam now passes"});
}

TEST_F(LogTest, RegistrationSpamIsDroppedAtTheDefaultLevel) {
  ASSERT_TRUE(start_logging_with({{"log.filename", ""}}));
  EXPECT_FALSE(log_contains(take_log_messages(), "Registered cvar"));
}

TEST_F(LogTest, FilteredSubsystemsAreDroppedIgnoringCase) {
  log_warn("Render", "queued before start");
  ASSERT_TRUE(start_logging_with(
      {{"log.filter_subsystems", "  Render , HTTP,, render ,  "}, {"log.filename", ""}}));
  // Throws away the start-up messages. The Render warning queued earlier has already been pruned
  // at start.
  take_log_messages();
  for (const char* subsystem : {"Render", "render", "RENDER", "HTTP", "http", "HTTPServer",
                                "Engine", "Game", "Rend"}) {
    log_info(subsystem, "from %s", subsystem);
  }
  EXPECT_EQ(take_log_messages(),
            (std::vector<std::string>{"HTTPServer|from HTTPServer", "Engine|from Engine",
                                      "Game|from Game", "Rend|from Rend"}));
}

TEST_F(LogTest, MissingSubsystemAndMessageGetPlaceholders) {
  log_message(nullptr, LOG_LEVEL_INFO, nullptr);
  log_info(nullptr, "formatted %s", "text");
  const std::vector<std::string> lines = take_log_messages();
  EXPECT_TRUE(log_contains(lines, "???|(null)"));
  EXPECT_TRUE(log_contains(lines, "???|formatted text"));
}

TEST_F(LogTest, LinesCarryLevelCharacterSecondsAndSubsystem) {
  ASSERT_TRUE(start_logging_with({{"log.filename", "format.log"}}));
  // The banner is taken and freed, not written, so the file receives only the entries written
  // below.
  log_free_entries(log_take_pending());
  // Seconds are ticks divided by 1000 and padded to six digits: 83400 gives 000083, 999 gives
  // 000000 and 1000 gives 000001. 4294967295 gives 4294967, which is wider than six digits and is
  // not cut. The unknown level 7 is shown with "?", the same as debug.
  LogEntry entries[] = {
      make_entry(LOG_LEVEL_DEBUG, 83400, "Engine", "debug entry"),
      make_entry(LOG_LEVEL_SPAM, 0, "Render", "spam entry"),
      make_entry(LOG_LEVEL_INFO, 999, "HTTP", "info entry"),
      make_entry(LOG_LEVEL_WARN, 1000, "Game", "warn entry"),
      make_entry(LOG_LEVEL_ERROR, 123456789, "Engine", "error entry"),
      make_entry(LOG_LEVEL_UNFILTERED, 4294967295u, "Engine", "unfiltered entry"),
      make_entry(7, 2500, "Engine", "odd level"),
  };
  for (size_t i = 0; i + 1 < sizeof(entries) / sizeof(entries[0]); ++i) {
    // Links the array into one list in order; the last entry keeps the null next pointer set by
    // make_entry.
    entries[i].next = &entries[i + 1];
  }
  // log_write_entries writes the chain directly, so the file can be read straight afterwards.
  log_write_entries(entries);
  const std::string text = game_dir_.read("logs/format.log");
  EXPECT_EQ(text,
            "? 000083 [Engine] debug entry\r\n"
            ". 000000 [Render] spam entry\r\n"
            "- 000000 [HTTP] info entry\r\n"
            "# 000001 [Game] warn entry\r\n"
            "! 123456 [Engine] error entry\r\n"
            "* 4294967 [Engine] unfiltered entry\r\n"
            "? 000002 [Engine] odd level\r\n");
}

TEST_F(LogTest, FormatOptionsDropTheirPart) {
  ASSERT_TRUE(start_logging_with({{"log.filename", ""}}));
  const LogEntry entry = make_entry(LOG_LEVEL_WARN, 83400, "Render", "message");
  struct Case {
    const char* timing;
    const char* level_char;
    const char* subsystem;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"true", "true", "true", "# 000083 [Render] message"},
      {"false", "true", "true", "# [Render] message"},
      {"true", "false", "true", "000083 [Render] message"},
      {"true", "true", "false", "# 000083 message"},
      {"false", "false", "false", "message"},
  };
  // Each case turns the three parts on or off on their own, and a dropped part takes its
  // separating space with it.
  for (const Case& c : cases) {
    ASSERT_TRUE(cvar_assign("log.timing", c.timing));
    ASSERT_TRUE(cvar_assign("log.level_char", c.level_char));
    ASSERT_TRUE(cvar_assign("log.subsystem", c.subsystem));
    char line[128];
    // The returned length counts the characters of the line, without the terminating zero.
    const size_t length = log_format_line(&entry, line, sizeof(line));
    EXPECT_EQ(std::string(line), c.expected);
    EXPECT_EQ(length, SDL_strlen(c.expected));
  }
  // A line longer than the buffer reports its full length.
  char small[8];
  EXPECT_EQ(log_format_line(&entry, small, sizeof(small)), SDL_strlen("message"));
}

TEST_F(LogTest, LongMessagesAreWrittenWhole) {
  // 5000 characters is well past the buffer sizes used elsewhere in these tests, so this checks
  // that nothing is cut.
  ASSERT_TRUE(start_logging_with({{"log.filename", "long.log"}, {"log.timing", "false"}}));
  log_free_entries(log_take_pending());
  const std::string long_text(5000, 'x');
  log_info("Engine", "%s|end", long_text.c_str());
  // Flushes the queue to the file; timing is off, so the expected line has no seconds field.
  write_pending_log();
  EXPECT_EQ(game_dir_.read("logs/long.log"), "- [Engine] " + long_text + "|end\r\n");
}

TEST_F(LogTest, DefaultFileIsTheGameIdInLogsAndReplacesAnOldOne) {
  ASSERT_TRUE(register_game_metadata_cvars());
  // The game id cvar is locked once registered, so it has to be unlocked before the test can set
  // it.
  ASSERT_TRUE(cvar_unlock("game_metadata.gameid"));
  ASSERT_TRUE(cvar_assign("game_metadata.gameid", "space-run"));
  game_dir_.write("logs/space-run.log", "stale line\r\n");
  // With no log.filename given, the file name is the game id plus ".log", placed in logs/. An
  // existing file of that name is replaced, not appended to.
  ASSERT_TRUE(start_logging_with({}));
  EXPECT_STREQ(cvar_get_string("log.filename", ""), "space-run.log");
  log_info("Engine", "fresh line");
  log_shutdown();
  const std::string text = game_dir_.read("logs/space-run.log");
  EXPECT_EQ(text.find("stale line"), std::string::npos);
  const std::vector<std::string> messages = messages_of(file_lines("logs/space-run.log"));
  // At least five lines: three for the banner, one for the fresh line and one for the shutdown
  // notice.
  ASSERT_GE(messages.size(), 5u) << text;
  EXPECT_EQ(messages[0].rfind("Log started at ", 0), 0u);
  EXPECT_EQ(messages[messages.size() - 2], "fresh line");
  EXPECT_EQ(messages.back(), "Logging shutting down");
  // Every line ends with "\r\n".
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  // Checks that every newline in the file is part of a "\r\n" pair.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      EXPECT_EQ(text[i - 1], '\r') << "at byte " << i;
    }
  }
}

TEST_F(LogTest, FileNameWithASlashIsAPathInTheWriteDirectory) {
  // A name with a slash is taken relative to the write directory, not to logs/, and its directory
  // must already exist.
  ASSERT_TRUE(PHYSFS_mkdir("custom"));
  ASSERT_TRUE(start_logging_with({{"log.filename", "custom/run.log"}}));
  log_info("Engine", "where am I");
  log_shutdown();
  EXPECT_FALSE(game_dir_.exists("logs/custom/run.log"));
  EXPECT_NE(game_dir_.read("custom/run.log").find("[Engine] where am I\r\n"), std::string::npos);
}

TEST_F(LogTest, LogFileThatCannotOpenIsReportedAndLoggingGoesOn) {
  // The "nowhere" directory was never created, so opening the file fails. The failure is logged
  // with its reason in parentheses, and entries keep queuing.
  ASSERT_TRUE(start_logging_with({{"log.filename", "nowhere/x.log"}}));
  const std::vector<std::string> lines = take_log_messages();
  ASSERT_TRUE(log_contains(lines, "Engine|Failed to open logfile 'nowhere/x.log' ("));
  EXPECT_TRUE(log_contains(
      lines, "Engine|Continuing on without log file, hoping this log info is going elsewhere, too."));
  log_info("Engine", "still queued");
  EXPECT_EQ(take_log_messages(), std::vector<std::string>{"Engine|still queued"});
}

TEST_F(LogTest, StandardOutputIsPlainUnlessColourIsOnOrForced) {
  LogEntry entries[] = {
      make_entry(LOG_LEVEL_SPAM, 0, "Engine", "spam"),
      make_entry(LOG_LEVEL_DEBUG, 0, "Engine", "debug"),
      make_entry(LOG_LEVEL_INFO, 0, "Engine", "info"),
      make_entry(LOG_LEVEL_WARN, 0, "Engine", "warn"),
      make_entry(LOG_LEVEL_ERROR, 0, "Engine", "error"),
      make_entry(LOG_LEVEL_UNFILTERED, 0, "Engine", "unfiltered"),
      make_entry(7, 0, "Engine", "odd"),
  };
  // The same chain is written three times below; entries built by make_entry are not consumed by
  // writing.
  for (size_t i = 0; i + 1 < sizeof(entries) / sizeof(entries[0]); ++i) {
    entries[i].next = &entries[i + 1];
  }

  // Captured standard output is not a terminal: no colour by default.
  testing::internal::CaptureStdout();
  // Standard output lines end with "\n" only. The colour cvar defaults to off because captured
  // output is not a terminal.
  ASSERT_TRUE(start_logging_with({{"log.stdout", "true"}, {"log.filename", ""}}));
  log_write_entries(entries);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(cvar_get_integer("log.stdout_color", -1), 0);
  EXPECT_EQ(out,
            ". 000000 [Engine] spam\n? 000000 [Engine] debug\n- 000000 [Engine] info\n"
            "# 000000 [Engine] warn\n! 000000 [Engine] error\n* 000000 [Engine] unfiltered\n"
            "? 000000 [Engine] odd\n");

  reset_engine_core_state();
  ASSERT_TRUE(log_init());
  testing::internal::CaptureStdout();
  // With colour forced on, each of the six known levels is wrapped in its own escape prefix and a
  // reset suffix. The unknown level 7 gets none.
  ASSERT_TRUE(start_logging_with(
      {{"log.stdout", "true"}, {"log.stdout_color", "true"}, {"log.filename", ""}}));
  log_write_entries(entries);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "\x1b[90m. 000000 [Engine] spam\x1b[m\n"
            "\x1b[92m? 000000 [Engine] debug\x1b[m\n"
            "\x1b[97m- 000000 [Engine] info\x1b[m\n"
            "\x1b[93m# 000000 [Engine] warn\x1b[m\n"
            "\x1b[91m! 000000 [Engine] error\x1b[m\n"
            "\x1b[96m* 000000 [Engine] unfiltered\x1b[m\n"
            "? 000000 [Engine] odd\n");

  testing::internal::CaptureStdout();
  // log.stdout is not locked, so turning it off while running stops output from the very next
  // write.
  ASSERT_TRUE(cvar_assign("log.stdout", "false"));
  log_write_entries(entries);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(LogTest, ThrottledSiteLogsThirtyTimesThenTheNoticeOnce) {
  take_log_messages();
  int counter = 0;
  // The counter belongs to one call site. Calls 1 to 30 are logged, call 31 is replaced by the
  // notice, and calls 32 to 35 log nothing.
  for (int i = 1; i <= 35; ++i) {
    log_throttled(&counter, "Render", LOG_LEVEL_WARN, "device reset %d", i);
  }
  std::vector<std::string> expected;
  for (int i = 1; i <= 30; ++i) expected.push_back("Render|device reset " + std::to_string(i));
  expected.push_back("Render|(Too many logs entries like this, not logging it again.)");
  EXPECT_EQ(take_log_messages(), expected);

  LogEntry* list = nullptr;
  int quiet_counter = 0;
  // Spam is below the debug threshold used before start, so neither the message nor the notice is
  // queued.
  for (int i = 0; i < 35; ++i) log_throttled(&quiet_counter, "Render", LOG_LEVEL_SPAM, "spam");
  list = log_take_pending();
  EXPECT_EQ(list, nullptr) << "below the threshold: neither the message nor the notice";
  log_free_entries(list);
}

// One counter shared by every thread, standing for a single throttled call site.
struct ThrottleRace {
  int counter = 0;
};

int SDLCALL throttle_from_thread(void* data) {
  ThrottleRace* race = static_cast<ThrottleRace*>(data);
  // Four threads each make 200 calls, 800 in all, yet the test expects exactly 30 messages and one
  // notice. The counter must therefore hold up under calls from several threads at once.
  for (int i = 0; i < 200; ++i) log_throttled(&race->counter, "Render", LOG_LEVEL_WARN, "racy");
  return 0;
}

TEST_F(LogTest, ThrottlingHoldsWhenThreadsShareTheSite) {
  take_log_messages();
  ThrottleRace race;
  SDL_Thread* threads[4];
  for (SDL_Thread*& thread : threads) {
    thread = SDL_CreateThread(throttle_from_thread, "throttle", &race);
    ASSERT_NE(thread, nullptr);
  }
  for (SDL_Thread* thread : threads) SDL_WaitThread(thread, nullptr);
  int messages = 0;
  int notices = 0;
  for (const std::string& line : take_log_messages()) {
    if (line == "Render|racy") ++messages;
    if (line == "Render|(Too many logs entries like this, not logging it again.)") ++notices;
  }
  EXPECT_EQ(messages, 30);
  EXPECT_EQ(notices, 1);
}

TEST_F(LogTest, FileSystemErrorsCarryTheErrorTextAndClearIt) {
  take_log_messages();
  // Opening a missing file sets PhysicsFS's not-found error, which log_fs_error then reads.
  ASSERT_EQ(PHYSFS_openRead("no/such/file.txt"), nullptr);
  const std::string not_found = PHYSFS_getErrorByCode(PHYSFS_ERR_NOT_FOUND);
  // log_fs_error logs at error level under "Engine" and appends the current PhysicsFS error text
  // in parentheses.
  log_fs_error("Couldn't read '%s'", "no/such/file.txt");
  log_fs_error("Again");
  LogEntry* list = log_take_pending();
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->next, nullptr);
  EXPECT_EQ(list->level, LOG_LEVEL_ERROR);
  EXPECT_STREQ(list->subsystem, "Engine");
  EXPECT_EQ(std::string(list->message), "Couldn't read 'no/such/file.txt' (" + not_found + ")");
  // Reading the error clears it, so the second call no longer sees the not-found text.
  EXPECT_NE(std::string(list->next->message), "Again (" + not_found + ")")
      << "reading the error clears it";
  log_free_entries(list);
}

TEST_F(LogTest, ShutdownWritesTheRestAndLaterEntriesAreDropped) {
  ASSERT_TRUE(start_logging_with({{"log.filename", "end.log"}}));
  log_info("Engine", "last words");
  // Shutdown writes what is still queued, then an unfiltered "Logging shutting down" line, and
  // marks logging as stopped.
  log_shutdown();
  EXPECT_FALSE(log_is_started());
  const std::vector<std::string> lines = file_lines("logs/end.log");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(messages_of(lines)[lines.size() - 2], "last words");
  EXPECT_EQ(lines.back().rfind("* ", 0), 0u) << lines.back();
  EXPECT_EQ(messages_of(lines).back(), "Logging shutting down");

  // After shutdown, both the level entry points and log_message drop entries, so nothing is
  // queued.
  log_error("Engine", "after shutdown");
  log_message("Engine", LOG_LEVEL_ERROR, "after shutdown");
  EXPECT_EQ(log_take_pending(), nullptr);
}

TEST_F(LogTest, PublicationWithoutJobThreadsWritesOnTheSpotAndComplains) {
  // No janitor was started in this test, so log_publish cannot hand the entries to a job. It
  // writes them before returning and logs the failure notice.
  ASSERT_TRUE(start_logging_with({{"log.filename", "fallback.log"}, {"log.timing", "false"}}));
  log_free_entries(log_take_pending());
  const std::string failure =
      "Failed to start janitor job to publish logs, have to do it immediately on the simulation "
      "thread...";

  log_info("Engine", "one");
  log_publish();
  EXPECT_EQ(game_dir_.read("logs/fallback.log"), "- [Engine] one\r\n")
      << "written before log_publish returned";
  // Only the failure notice is queued; "one" has already gone to the file.
  EXPECT_EQ(take_log_messages(), std::vector<std::string>{"Engine|" + failure});

  // Each publish queues another failure notice, and that notice is throttled like any other call
  // site. The first of the 30 allowed was taken off the queue above, so 29 reach the file,
  // followed by one throttle notice.
  for (int i = 0; i < 40; ++i) {
    log_info("Engine", "frame %d", i);
    log_publish();
  }
  log_shutdown();
  int failures = 0;
  int notices = 0;
  for (const std::string& message : messages_of(file_lines("logs/fallback.log"))) {
    if (message == failure) ++failures;
    if (message == "(Too many logs entries like this, not logging it again.)") ++notices;
  }
  EXPECT_EQ(failures, 29) << "the first was taken off the queue above";
  EXPECT_EQ(notices, 1);
}

// A crash leaves on disk every line the engine had queued: those already
// written stay, those handed to the writer job but not yet written and those
// still queued follow in order, then a line naming the signal; the process
// still ends by the signal. Each fault is a real one where a test can cause
// it safely, else the signal is raised.
void block_forever(void*) {
  while (true) SDL_Delay(1000);
}

TEST_F(LogTest, FatalSignalsLeaveTheQueuedLinesInTheLogFile) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer and UndefinedBehaviorSanitizer report these faults
  // themselves (a division by zero never becomes SIGFPE): the handler is
  // tested in the normal build.
  GTEST_SKIP() << "the sanitizers own the fatal signals in this build";
#endif
  // The "fast" style forks the test process at once, with no re-execution, so each child starts
  // from the state set up by this fixture.
  GTEST_FLAG_SET(death_test_style, "fast");
  struct Case {
    int signal_number;
    const char* name;
    void (*crash)();
  };
  // SIGSEGV and SIGFPE are caused by a real null write and a real division by zero. SIGABRT comes
  // from abort. SIGBUS and SIGILL are raised, since they cannot be caused safely.
  const Case cases[] = {
      {SIGSEGV, "SIGSEGV", [] { *static_cast<volatile int*>(nullptr) = 1; }},
      {SIGFPE, "SIGFPE",
       [] {
         // Both operands volatile: the compiler turns 1 / x into a comparison.
         volatile int dividend = 7;
         volatile int zero = 0;
         volatile int result = dividend / zero;
         (void)result;
       }},
      {SIGABRT, "SIGABRT", [] { abort(); }},
      {SIGBUS, "SIGBUS", [] { raise(SIGBUS); }},
      {SIGILL, "SIGILL", [] { raise(SIGILL); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = std::string("crash-") + c.name + ".log";
    // Inside the child: the crash handler is installed, one line is written through a finished
    // job, then the lane is blocked. The next two entries sit in a submitted job, the last one
    // stays queued, and then the crash happens.
    EXPECT_EXIT(
        {
          log_install_crash_flush();
          start_logging_with({{"log.filename", file.c_str()}, {"log.timing", "false"}, {"log.stdout", "false"}});
          log_free_entries(log_take_pending());
          janitor_init_with_cpu_count(4);
          log_info("Engine", "written before");
          log_publish();
          wait_until([] { return janitor_pending_jobs(JANITOR_LAST) == 0; });
          // The writer is now busy elsewhere: what is published next waits.
          janitor_submit(block_forever, nullptr, JANITOR_LAST, false);
          log_warn("Game", "handed to the writer 1");
          log_info("Render", "handed to the writer 2");
          log_publish();
          log_error("Game", "still queued");
          c.crash();
        },
        ::testing::KilledBySignal(c.signal_number), "");
    // The parent reads the child's file. All four lines appear in order, then an error line naming
    // the signal, which shows the handler writes both the entries held by the job and those still
    // queued.
    EXPECT_EQ(game_dir_.read("logs/" + file),
              "- [Engine] written before\r\n"
              "# [Game] handed to the writer 1\r\n"
              "- [Render] handed to the writer 2\r\n"
              "! [Game] still queued\r\n"
              "! [Engine] Crashed with " +
                  std::string(c.name) + "; the log ends here.\r\n");
  }
}

// The exit callback stores the status here instead of ending the process, so the test can inspect
// it.
int g_fatal_exit_status = 0;
void record_fatal_exit(int status) { g_fatal_exit_status = status; }

// The one fatal path, before logging has started (as during boot): it starts
// logging so the reason reaches the log file, writes each output in its
// order and ends with the report's status.
TEST_F(LogTest, FatalReportsStartLoggingWriteTheirOutputsAndEndWithTheirStatus) {
  struct Case {
    const char* name;
    FatalReport report;
    const char* logged_before;  // an error the caller logged itself, or nullptr
    std::string out;            // what standard output starts with
    std::vector<std::string> lines;  // the log file after the banner
  };
  // A runtime failure with status -1 and a message over two lines. The message also goes to
  // standard output, ahead of the log lines.
  FatalReport runtime;
  runtime.exit_status = -1;
  runtime.heading = "Creating the runtime failed:";
  runtime.message = "boom (RuntimeError)\napp/main.rb:3";
  runtime.message_to_stdout = true;
  // A default report: the only reason in the log is the error the caller logged itself before the
  // fatal call.
  FatalReport reasons_logged_before;
  FatalReport plain;
  // No heading, so the logged line is the message alone, under the report's "Game" subsystem.
  plain.exit_status = 3;
  plain.subsystem = "Game";
  plain.message = "no heading";
  // A 3000-character message, to show that the fatal line is not cut.
  const std::string long_message(3000, 'x');
  FatalReport long_report;
  long_report.heading = "Long:";
  long_report.message = long_message.c_str();
  const Case cases[] = {
      {"runtime", runtime, nullptr, "boom (RuntimeError)\napp/main.rb:3\n",
       {"! [Engine] Creating the runtime failed: boom (RuntimeError)\napp/main.rb:3",
        "* [Engine] Logging shutting down"}},
      {"reasons logged before", reasons_logged_before, "Quitting now.", "",
       {"! [Engine] Quitting now.", "* [Engine] Logging shutting down"}},
      {"no heading", plain, nullptr, "", {"! [Game] no heading", "* [Engine] Logging shutting down"}},
      {"long", long_report, nullptr, "",
       {"! [Engine] Long: " + long_message, "* [Engine] Logging shutting down"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_engine_core_state();
    ASSERT_TRUE(log_init());
    // The cvars are assigned before logging has started, so the start that log_fatal performs
    // itself picks them up.
    ASSERT_TRUE(cvar_assign("log.filename", "fatal.log"));
    ASSERT_TRUE(cvar_assign("log.timing", "false"));
    ASSERT_TRUE(cvar_assign("log.stdout", "true"));
    if (c.logged_before != nullptr) log_error("Engine", "%s", c.logged_before);
    // A sentinel value, so the check below proves the callback ran with the report's own status.
    g_fatal_exit_status = 12345;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Passing record_fatal_exit replaces the process exit, so the test keeps running after the
    // report.
    log_fatal(c.report, record_fatal_exit);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_fatal_exit_status, c.report.exit_status);
    EXPECT_FALSE(log_is_started()) << "the log was flushed and closed";
    // The console line comes first, the log's lines after it.
    EXPECT_EQ(out.rfind(c.out, 0), 0u) << out;
    size_t at = c.out.size();
    for (const std::string& line : c.lines) {
      // Each search starts where the previous match was found, which enforces the order of the
      // lines as well as their presence.
      at = out.find(line + "\n", at);
      ASSERT_NE(at, std::string::npos) << line << "\n" << out;
    }
    EXPECT_EQ(err, "") << "no alert was asked for";
    std::vector<std::string> lines = file_lines("logs/fatal.log");
    ASSERT_GE(lines.size(), c.lines.size());
    // Keeps only the last lines, dropping the banner, whose timestamps vary.
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(c.lines.size()));
    EXPECT_EQ(lines, c.lines);
  }
}

// Without a replaced exit the process ends with the report's status; a
// start-up failure also alerts on standard error (the message box finds no
// display) and shuts the file system and SDL down first.
TEST_F(LogTest, FatalReportsEndTheProcessWithTheirStatus) {
  // Forks for the death test; the cvars assigned above carry over into the child.
  GTEST_FLAG_SET(death_test_style, "fast");
  ASSERT_TRUE(cvar_assign("log.filename", "startup.log"));
  ASSERT_TRUE(cvar_assign("log.timing", "false"));
  ASSERT_TRUE(cvar_assign("log.stdout", "false"));
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        FatalReport report;
        report.heading = "Startup failure!";
        report.message = "Couldn't mount 'a game' directory: not found";
        report.alert = true;
        report.shut_down_platform = true;
        log_fatal(report);
      },
      ::testing::ExitedWithCode(1),
      "\n\nStartup failure!:\nCouldn't mount 'a game' directory: not found\n\n");
  // The parent reads the file the child flushed before it exited. In the file, the heading and
  // message are joined by a single space.
  const std::vector<std::string> lines = file_lines("logs/startup.log");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2],
            "! [Engine] Startup failure! Couldn't mount 'a game' directory: not found");
  EXPECT_EQ(lines.back(), "* [Engine] Logging shutting down");

  FatalReport negative;
  negative.exit_status = -1;
  negative.message = "ends with 255";
  // A status of -1 comes out as 255, because only the low eight bits of an exit status reach the
  // parent.
  EXPECT_EXIT(log_fatal(negative), ::testing::ExitedWithCode(255), "");
}

struct ThreadLogger {
  int index;
  int count;
};

int SDLCALL log_from_thread(void* data) {
  const ThreadLogger* logger = static_cast<ThreadLogger*>(data);
  // Entries carry the thread index and a running number, so the order within each thread can be
  // checked in the file.
  for (int i = 0; i < logger->count; ++i) log_info("Game", "thread %d entry %d", logger->index, i);
  return 0;
}

TEST_F(LogTest, EntriesFromSeveralThreadsAllReachTheFileInTheirOrder) {
  ASSERT_TRUE(start_logging_with({{"log.filename", "threads.log"}}));
  ASSERT_TRUE(janitor_init_with_cpu_count(4));
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  ThreadLogger loggers[kThreads];
  SDL_Thread* threads[kThreads];
  for (int t = 0; t < kThreads; ++t) {
    loggers[t] = ThreadLogger{t, kPerThread};
    threads[t] = SDL_CreateThread(log_from_thread, "logger", &loggers[t]);
    ASSERT_NE(threads[t], nullptr);
  }
  // Publish as the simulation thread does, while the loggers run.
  for (int frame = 0; frame < 20; ++frame) {
    log_publish();
    SDL_Delay(1);
  }
  for (SDL_Thread* thread : threads) SDL_WaitThread(thread, nullptr);
  // A last publish hands over whatever was queued after the threads finished.
  log_publish();
  janitor_shutdown();  // runs every queued publication job first
  // Shutdown writes anything still queued and closes the file after the janitor has drained its
  // jobs.
  log_shutdown();

  std::vector<int> next(kThreads, 0);
  int total = 0;
  for (const std::string& message : messages_of(file_lines("logs/threads.log"))) {
    int thread = -1;
    int entry = -1;
    // Skips the banner, shutdown and other lines that are not from the threads.
    if (sscanf(message.c_str(), "thread %d entry %d", &thread, &entry) != 2) continue;
    ASSERT_GE(thread, 0);
    ASSERT_LT(thread, kThreads);
    // Entries from different threads may interleave, but each thread's own entries must appear in
    // the order they were logged.
    ASSERT_EQ(entry, next[thread]) << "thread " << thread << " out of order";
    ++next[thread];
    ++total;
  }
  EXPECT_EQ(total, kThreads * kPerThread);
}

// Publication to a runtime object, as the simulation thread does each frame.
class LogPublishTest : public InterpreterTest {
 protected:
  // Starts logging to publish.log and installs a script object as the runtime, whose new_log_entry
  // records each entry it receives.
  void SetUp() override {
    InterpreterTest::SetUp();
    reset_engine_core_state();
    ASSERT_TRUE(PHYSFS_mkdir("logs"));
    ASSERT_TRUE(log_init());
    ASSERT_TRUE(start_logging_with({{"log.filename", "publish.log"}}));
    log_free_entries(log_take_pending());
    // The runtime raises on the message "explode", to test what publishing does when the script
    // object fails.
    eval(R"(
      class TestRuntime
        attr_reader :entries
        def initialize; @entries = []; end
        def new_log_entry(level, ticks, subsystem, message)
          raise 'cannot take this one' if message == 'explode'
          @entries << [level, ticks.class, subsystem, message]
        end
      end
      $runtime = TestRuntime.new
    )");
    // log_publish passes each entry to this object.
    g_engine.runtime = eval("$runtime");
  }
  void TearDown() override {
    reset_engine_core_state();
    InterpreterTest::TearDown();
  }
};

TEST_F(LogPublishTest, RuntimeSeesEachEntryThenTheLastWorkerWritesThem) {
  ASSERT_TRUE(janitor_init_with_cpu_count(5));
  // Five CPUs give two janitor threads; the test asserts the count before relying on it.
  ASSERT_EQ(janitor_thread_count(), 2);
  log_info("Render", "hello %d", 5);
  // Uses a null subsystem together with the message that makes the runtime raise.
  log_message(nullptr, LOG_LEVEL_WARN, "explode");  // the runtime raises on this one
  log_warn("Game", "after");
  // The arena index is saved to check that publishing does not leave temporary objects in the GC
  // arena.
  const int arena = mrb_gc_arena_save(mrb_);
  log_publish();
  EXPECT_EQ(mrb_gc_arena_save(mrb_), arena);
  // The runtime received info as level 2 and warn as level 3, and ticks as an Integer. The raising
  // entry is missing from its list, but the exception was cleared, so publishing carried on.
  EXPECT_EQ(inspect(eval("$runtime.entries")),
            "[[2, Integer, \"Render\", \"hello 5\"], [3, Integer, \"Game\", \"after\"]]");
  EXPECT_EQ(mrb_->exc, nullptr);

  // The file is written by the janitor job, so the test waits for that lane to empty. The file
  // holds all three entries, including the one the runtime rejected.
  ASSERT_TRUE(wait_until([] { return janitor_pending_jobs(JANITOR_LAST) == 0; }));
  EXPECT_EQ(messages_of(split_lines(game_dir_.read("logs/publish.log"), "\r\n")),
            (std::vector<std::string>{"hello 5", "explode", "after"}));
  // A janitor is running here, so the immediate-write fallback and its notice never occur.
  EXPECT_FALSE(log_contains(take_log_messages(), "Failed to start janitor job"));
}

TEST_F(LogPublishTest, NothingQueuedPublishesNothing) {
  ASSERT_TRUE(janitor_init_with_cpu_count(4));
  // With an empty queue, publishing submits no job and never calls the runtime.
  log_publish();
  EXPECT_EQ(janitor_pending_jobs(JANITOR_LAST), 0);
  EXPECT_EQ(inspect(eval("$runtime.entries")), "[]");
}

// FFI::Misc#log from Ruby.
class LogBindingTest : public InterpreterTest {
 protected:
  void SetUp() override {
    InterpreterTest::SetUp();
    reset_engine_core_state();
    ASSERT_TRUE(log_init());
    // The info threshold lets the test check that script entries are filtered like any others.
    ASSERT_TRUE(start_logging_with({{"log.level", "info"}, {"log.filename", ""}}));
    log_free_entries(log_take_pending());
  }
  void TearDown() override {
    reset_engine_core_state();
    InterpreterTest::TearDown();
  }
};

TEST_F(LogBindingTest, ScriptEntriesUseGameAndNullPlaceholdersAndTheThreshold) {
  EXPECT_EQ(inspect(eval("m = FFI::Misc.new; [m.log(nil, 2, 'hi'), m.log('Render', 3, nil), "
                         "m.log('Render', 1, 'too low'), m.log('HTTP', 2147483646, 'loud')]")),
            "[nil, nil, nil, nil]");
  EXPECT_EQ(take_log_messages(),
            (std::vector<std::string>{"Game|hi", "Render|(null)", "HTTP|loud"}));
  // A level that is not an integer, or a subsystem that is not a string, raises an error in Ruby.
  EXPECT_NE(eval_error("FFI::Misc.new.log('Game', 'two', 'x')"), "");
  EXPECT_NE(eval_error("FFI::Misc.new.log(5, 2, 'x')"), "");
  // The rejected calls queued nothing, so the queue is still empty.
  EXPECT_EQ(log_take_pending(), nullptr);
}

}  // namespace
