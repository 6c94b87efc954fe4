// FFI::File and FFI::Misc#add_controller_config driven from Ruby in the
// embedded interpreter, over PhysicsFS mounted on temporary directories.
#include <cstring>
#include <string>

#include <SDL.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/string.h>
#include <physfs.h>
#include <stb_image_write.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "script/engine_context.h"
#include "core/log.h"
#include "core/file_reports.h"
#include "core/game_fs.h"
#include "support/test_support.h"

namespace {

// The game directory is the temporary game of GameFsTest (mounted, and the
// write directory); the base directory is a second, unmounted directory so
// the two kinds of writes can be told apart.
class FileBindingsTest : public InterpreterTest {
 protected:
  void SetUp() override {
    InterpreterTest::SetUp();
    ASSERT_TRUE(log_init());  // refusals are logged; the tests read the queue
    // Drops messages queued before the test, so later reads of the log see only this test's
    // messages.
    take_log_messages();
    // The old value is released with SDL_free because these paths are allocated with SDL_strdup.
    // Tests that swap the game path later follow the same pattern.
    SDL_free(g_engine.base_dir_path);
    g_engine.base_dir_path = SDL_strdup(base_dir_.path().c_str());
  }

  // The inspect text of what the source evaluates to.
  std::string ruby(const std::string& source) { return inspect(eval(source)); }

  // Runs `source`, expecting it to raise; answers "ClassName: message".
  std::string raised(const std::string& source) {
    // `rescue => e` catches StandardError and its subclasses. When nothing is raised, the marker
    // 'nothing raised' is answered instead. Unlike inspect, the result is the raw String content.
    mrb_value text = eval("begin; " + source +
                          "; 'nothing raised'; rescue => e; \"#{e.class}: #{e.message}\"; end");
    // Guards RSTRING_PTR, which is only valid on a String value.
    if (!mrb_string_p(text)) return "<not a String>";
    return std::string(RSTRING_PTR(text), RSTRING_LEN(text));
  }

  // A second temporary directory that is never mounted. Writes meant for it can be told apart from
  // writes to the mounted game directory.
  TempDir base_dir_;
};

// Wraps text in double quotes. This matches inspect output for plain strings and also embeds paths
// as Ruby string literals.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

// --- Writes ------------------------------------------------------------------------

TEST_F(FileBindingsTest, WriteIntoAMissingSubdirectoryThenReadItBack) {
  // write creates the missing saves/slot1 directories on its own.
  EXPECT_EQ(ruby("f = FFI::File.new; [f.write('saves/slot1/data.txt', 'abc'), "
                 "f.read('saves/slot1/data.txt')]"),
            "[true, \"abc\"]");
  EXPECT_EQ(game_dir_.read("saves/slot1/data.txt"), "abc");
  EXPECT_FALSE(base_dir_.exists("saves"));
}

TEST_F(FileBindingsTest, EmptyWritesCreateOrTruncate) {
  // The file starts out with contents, so reading back "" shows that an empty write truncates it.
  game_dir_.write("old.txt", "old contents");
  EXPECT_EQ(ruby("f = FFI::File.new; [f.write('old.txt', ''), f.write('fresh.txt', ''), "
                 "f.read('old.txt'), f.read('fresh.txt')]"),
            "[true, true, \"\", \"\"]");
  EXPECT_TRUE(game_dir_.exists("fresh.txt"));
}

TEST_F(FileBindingsTest, AppendCreatesThenAppends) {
  // The second append carries a NUL byte, and inspect shows it kept as \x00. Appended data is
  // therefore not cut at a NUL.
  EXPECT_EQ(ruby("f = FFI::File.new; [f.append('logs/a.txt', 'one'), f.append('logs/a.txt', "
                 "\"two\\0\"), f.read('logs/a.txt')]"),
            "[true, true, \"onetwo\\x00\"]");
}

TEST_F(FileBindingsTest, RootWritesGoBelowTheBaseDirectory) {
  EXPECT_EQ(ruby("f = FFI::File.new; [f.write_root('cfg/r.txt', 'R'), "
                 "f.append_root('cfg/r.txt', 'S'), f.append_root('new.txt', 'N')]"),
            "[true, true, true]");
  EXPECT_EQ(base_dir_.read("cfg/r.txt"), "RS");
  EXPECT_EQ(base_dir_.read("new.txt"), "N");
  EXPECT_FALSE(game_dir_.exists("cfg"));
  // An empty write_root also truncates a file that already exists.
  EXPECT_EQ(ruby("FFI::File.new.write_root('cfg/r.txt', '')"), "true");
  EXPECT_EQ(base_dir_.read("cfg/r.txt"), "");
}

TEST_F(FileBindingsTest, WritesThatWouldLeaveTheirDirectoryAreRefusedAndLogged) {
  struct Case {
    const char* path;
    bool allowed;
  };
  // A path is refused when it has a ".." component (including a trailing one, as in "a/..") or is
  // absolute. Dots inside a name, as in "a..b" or "..hidden", are allowed.
  const Case cases[] = {
      {"../x", false}, {"a/../../x", false}, {"/etc/x", false},
      {"a/..", false}, {"a..b", true},       {"..hidden", true},
  };
  // "write" and "append" target the game directory, and the "_root" pair targets the base
  // directory. Each allowed name is therefore written once and appended once in each directory,
  // giving "datadata".
  for (const char* method : {"write", "append", "write_root", "append_root"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(method) + " " + c.path);
      take_log_messages();
      // The first 9 characters of last_write_error are "refused: " after a refusal. They are ""
      // after a success, where to_s of the cleared value has nothing to cut.
      std::string call =
          std::string("f = FFI::File.new; [f.") + method + "(" + quoted(c.path) + ", 'data'), " +
          "f.last_write_error.to_s[0, 9]]";
      // The reason of a refusal is kept for the script layer, which logs it.
      EXPECT_EQ(ruby(call), c.allowed ? "[true, \"\"]" : "[false, \"refused: \"]");
    }
  }
  // Allowed names landed where they belong and read back through the search path.
  EXPECT_EQ(ruby("f = FFI::File.new; [f.read('a..b'), f.read('..hidden')]"),
            "[\"datadata\", \"datadata\"]");
  // The base directory got its own "datadata" through write_root and append_root.
  EXPECT_EQ(base_dir_.read("..hidden"), "datadata");
  // Nothing appeared next to the directories.
  EXPECT_EQ(read_os_file(game_dir_.path() + "/../x"), "");
  EXPECT_EQ(read_os_file(base_dir_.path() + "/../x"), "");
  // "a/../../x" and "a/.." must not even create the directory "a".
  EXPECT_FALSE(game_dir_.exists("a"));
}

TEST_F(FileBindingsTest, WritesFailWithoutDirectoriesOrWhenTheTargetIsADirectory) {
  game_dir_.write("folder/inside.txt", "x");
  // "folder" is a directory because of the write above, so writing to it fails. This check runs
  // while the game directory is still set.
  EXPECT_EQ(ruby("FFI::File.new.write('folder', 'x')"), "false");
  SDL_free(g_engine.game_dir_path);
  // Without a game directory, both write and append answer false.
  g_engine.game_dir_path = nullptr;
  EXPECT_EQ(ruby("f = FFI::File.new; [f.write('a.txt', 'x'), f.append('a.txt', 'x')]"),
            "[false, false]");
}

// --- Reads -------------------------------------------------------------------------

TEST_F(FileBindingsTest, ReadIsBinarySafe) {
  // The length is given explicitly because the literal starts with NUL. The bytes also cover 0xff
  // and CR LF.
  const std::string contents("\0A\0\xff\r\n\0", 7);
  game_dir_.write("blob.bin", contents);
  mrb_value value = eval("FFI::File.new.read('blob.bin')");
  ASSERT_TRUE(mrb_string_p(value));
  // Compared using RSTRING_LEN, so the embedded NULs and the trailing NUL count too.
  EXPECT_EQ(std::string(RSTRING_PTR(value), RSTRING_LEN(value)), contents);
}

TEST_F(FileBindingsTest, MissingPathsGiveTheirFailureValues) {
  // Clears earlier reports so that only this test's image failures are logged below.
  file_reports_clear();
  EXPECT_EQ(ruby("f = FFI::File.new; [f.mtime('nope'), f.stat('nope'), f.list('nope'), "
                 "f.read('nope'), f.path_exists('nope'), f.load_image('nope.png')]"),
            "[-1, nil, [], nil, false, nil]");
  // Paths PhysicsFS rejects outright fail the same way.
  EXPECT_EQ(ruby("f = FFI::File.new; [f.mtime('../x'), f.stat('../x'), f.list('../x'), "
                 "f.read('../x'), f.path_exists('../x'), f.load_image('../x')]"),
            "[-1, nil, [], nil, false, nil]");
  // Only the images are reported (a missing image is a broken sprite).
  const std::vector<std::string> logged = take_log_messages();
  // Exactly two messages: one for each load_image call, and none for the other five methods in
  // either line.
  EXPECT_EQ(logged.size(), 2u);
  EXPECT_TRUE(log_contains(logged, "Render|Couldn't load image 'nope.png': "));
  EXPECT_TRUE(log_contains(logged, "Render|Couldn't load image '../x': "));
}

TEST_F(FileBindingsTest, MtimeAndPathExistsSeeFilesAndDirectories) {
  game_dir_.write("dir/file.txt", "x");
  // The fields are {access time, modification time}. mtime must report the second one.
  struct utimbuf times = {1500000000, 1600000000};
  ASSERT_EQ(utime(game_dir_.join("dir/file.txt").c_str(), &times), 0);
  // path_exists is true for a directory as well as for a file.
  EXPECT_EQ(ruby("f = FFI::File.new; [f.mtime('dir/file.txt'), f.path_exists('dir/file.txt'), "
                 "f.path_exists('dir')]"),
            "[1600000000, true, true]");
}

// The change stamp hot reload compares keeps the file system's sub-second
// resolution: two saves within one second differ.
TEST_F(FileBindingsTest, MtimeNsTellsApartSavesWithinOneSecond) {
  game_dir_.write("app/main.rb", "x");
  const std::string path = game_dir_.join("app/main.rb");
  struct Case {
    long nanoseconds;
  };
  std::vector<std::string> stamps;
  for (const Case& c : {Case{100000000}, Case{700000000}}) {
    // Both stamps fall in the same second and differ only in nanoseconds. Access time and
    // modification time are set alike.
    struct timespec times[2] = {{1600000000, c.nanoseconds}, {1600000000, c.nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    stamps.push_back(ruby("FFI::File.new.mtime_ns('app/main.rb')"));
  }
  // The stamp is seconds × 10^9 + nanoseconds: 1600000000 × 10^9 + 100000000 =
  // 1600000000100000000.
  EXPECT_EQ(stamps[0], "1600000000100000000");
  EXPECT_EQ(stamps[1], "1600000000700000000");
  // The whole-second time stays as it was.
  EXPECT_EQ(ruby("FFI::File.new.mtime('app/main.rb')"), "1600000000");
  // A missing path and a path PhysicsFS rejects both give -1.
  EXPECT_EQ(ruby("[FFI::File.new.mtime_ns('nope'), FFI::File.new.mtime_ns('../x')]"), "[-1, -1]");
}

TEST_F(FileBindingsTest, ListMergesEveryMountedDirectory) {
  game_dir_.write("dir/a.txt", "");
  game_dir_.write("dir/sub/deep.txt", "");
  TempDir other;
  other.write("dir/a.txt", "");
  other.write("dir/b.txt", "");
  // The 1 appends this directory to the search path. a.txt exists in both directories but must be
  // listed once.
  ASSERT_NE(PHYSFS_mount(other.path().c_str(), nullptr, 1), 0);
  // Subdirectories are listed by name, next to files.
  EXPECT_EQ(ruby("FFI::File.new.list('dir').sort"), "[\"a.txt\", \"b.txt\", \"sub\"]");
  EXPECT_EQ(ruby("FFI::File.new.list('dir/sub')"), "[\"deep.txt\"]");
  // Listing a regular file gives an empty Array, not an error.
  EXPECT_EQ(ruby("FFI::File.new.list('dir/a.txt')"), "[]");
}

TEST_F(FileBindingsTest, StringArgumentsWithNulBytesRaiseArgumentErrors) {
  game_dir_.write("a", "x");
  // Each single-path method is called with "a\0b". Every one must raise ArgumentError instead of
  // acting on the "a" before the NUL.
  for (const char* method : {"read", "mtime", "path_exists", "list", "delete", "stat"}) {
    SCOPED_TRACE(method);
    std::string result = raised(std::string("FFI::File.new.") + method + "(\"a\\0b\")");
    // rfind with a start position of 0 checks only for a prefix, so the message after
    // "ArgumentError: " may be anything.
    EXPECT_EQ(result.rfind("ArgumentError: ", 0), 0u) << result;
  }
  EXPECT_EQ(raised("FFI::File.new.write(\"a\\0b\", 'x')").rfind("ArgumentError: ", 0), 0u);
  EXPECT_EQ(raised("FFI::File.new.read(5)").rfind("TypeError: ", 0), 0u);
  // File "a" still holds "x". A path with a NUL was not cut down to "a", for delete in particular.
  EXPECT_EQ(game_dir_.read("a"), "x");
}

// Scripts see the base directory ending with the separator, and the game
// directory as given unless it is the base directory itself (always so in a
// production build): then it ends with the separator too.
TEST_F(FileBindingsTest, DirectoriesAreReportedTheWayScriptsJoinThem) {
  // The production flag is saved here and restored at the end, because the next checks switch it.
  const int32_t production = g_engine.production;
  g_engine.production = 0;
  // Outside production, the game directory is reported exactly as given. The base directory always
  // gets a trailing separator.
  EXPECT_EQ(ruby("f = FFI::File.new; [f.get_game_dir, f.get_base_dir]"),
            "[" + quoted(game_dir_.path()) + ", " + quoted(base_dir_.path() + "/") + "]");
  g_engine.production = 1;
  EXPECT_EQ(ruby("FFI::File.new.get_game_dir"), quoted(game_dir_.path() + "/"));
  g_engine.production = 0;
  SDL_free(g_engine.base_dir_path);
  // The base directory is now the game directory, so the game directory gets the separator even
  // with production off.
  g_engine.base_dir_path = SDL_strdup(game_dir_.path().c_str());
  EXPECT_EQ(ruby("f = FFI::File.new; [f.get_game_dir, f.get_base_dir]"),
            "[" + quoted(game_dir_.path() + "/") + ", " + quoted(game_dir_.path() + "/") + "]");
  g_engine.production = production;
}

// Directory texts of every length: a String longer than 27 bytes is stored
// outside the object, and reading its last byte through the String's macros
// crashed (an install path of ordinary length, or any per-user folder).
TEST_F(FileBindingsTest, DirectoriesOfEveryLengthGetOneSeparator) {
  const int32_t production = g_engine.production;
  // Long enough to be stored outside the String object. It also holds spaces, like a per-user
  // folder.
  const std::string long_with_space = "/home/a player/.local/share/Some Studio/A Game With A Long Title";
  const std::string cases[] = {
      "/g",
      "/26-bytes/abcdefghijklmnop",    // 27 bytes with the separator
      "/27-bytes/abcdefghijklmnopq",   // the longest text stored inline
      "/28-bytes/abcdefghijklmnopqr",  // the shortest stored outside
      "/28-bytes/abcdefghijklmnopq/",  // already ending with the separator
      long_with_space,
      long_with_space + "/",
      long_with_space + "/" + std::string(300, 'x'),
  };
  for (const std::string& directory : cases) {
    SCOPED_TRACE(directory);
    // The expected text ends with exactly one "/": it is added only when the directory does not
    // already end with one.
    const std::string expected = quoted(directory.back() == '/' ? directory : directory + "/");
    SDL_free(g_engine.base_dir_path);
    g_engine.base_dir_path = SDL_strdup(directory.c_str());
    EXPECT_EQ(ruby("FFI::File.new.get_base_dir"), expected);
    SDL_free(g_engine.game_dir_path);
    // The game directory is set equal to the base directory. The separator must then be added both
    // with production on and, through the equal-directories rule, with it off.
    g_engine.game_dir_path = SDL_strdup(directory.c_str());
    g_engine.production = 1;
    EXPECT_EQ(ruby("FFI::File.new.get_game_dir"), expected);
    g_engine.production = 0;
    EXPECT_EQ(ruby("FFI::File.new.get_game_dir"), expected) << "the game directory is the base directory";
  }
  g_engine.production = production;
}

// --- stat ---------------------------------------------------------------------------

TEST_F(FileBindingsTest, StatAnswersAHashWithKeysInOrder) {
  game_dir_.write("dir/five.txt", "12345");
  struct utimbuf times = {1500000000, 1600000000};
  ASSERT_EQ(utime(game_dir_.join("dir/five.txt").c_str(), &times), 0);
  // Keys must come in this order. create_time is only checked to be an Integer, while the other
  // values are checked exactly.
  EXPECT_EQ(ruby("s = FFI::File.new.stat('dir/five.txt'); "
                 "[s.keys, s[:path], s[:file_size], s[:mod_time], s[:access_time], "
                 "s[:readonly], s[:file_type], s[:create_time].is_a?(Integer)]"),
            "[[:path, :file_size, :mod_time, :create_time, :access_time, :readonly, :file_type], "
            "\"dir/five.txt\", 5, 1600000000, 1500000000, false, :regular, true]");
}

TEST_F(FileBindingsTest, StatKeepsTheVeryStringPassedIn) {
  game_dir_.write("f.txt", "x");
  // equal? tests object identity: the :path value must be the caller's own String object, not a
  // copy.
  EXPECT_EQ(ruby("p = 'f.txt'; FFI::File.new.stat(p)[:path].equal?(p)"), "true");
}

TEST_F(FileBindingsTest, StatReportsEachFileType) {
  game_dir_.write("regular.txt", "x");
  game_dir_.write("directory/inner.txt", "x");
  // The target is relative, so the link resolves inside the game directory.
  ASSERT_EQ(symlink("regular.txt", game_dir_.join("link").c_str()), 0);
  ASSERT_EQ(mkfifo(game_dir_.join("fifo").c_str(), 0600), 0);
  // PhysicsFS refuses symbolic links unless they are permitted, so stat could not report :symlink
  // otherwise. A FIFO is reported as :other.
  PHYSFS_permitSymbolicLinks(1);
  EXPECT_EQ(ruby("f = FFI::File.new; %w[regular.txt directory link fifo].map { |p| "
                 "f.stat(p)[:file_type] }"),
            "[:regular, :directory, :symlink, :other]");
}

TEST_F(FileBindingsTest, StatOfAReadOnlyFileSaysSo) {
  game_dir_.write("locked.txt", "x");
  ASSERT_EQ(chmod(game_dir_.join("locked.txt").c_str(), 0444), 0);
  // Some users, such as root, can still write to a 0444 file. For them the file is not read-only
  // and the check cannot hold, so the test is skipped.
  if (access(game_dir_.join("locked.txt").c_str(), W_OK) == 0) {
    GTEST_SKIP() << "running as a user that can write read-only files";
  }
  EXPECT_EQ(ruby("FFI::File.new.stat('locked.txt')[:readonly]"), "true");
}

TEST_F(FileBindingsTest, StatBuildsItsHashThroughHashNew) {
  game_dir_.write("f.txt", "x");
  // Hash.new is redefined to count its calls and then defer to super. stat must call it exactly
  // once and still answer a real Hash.
  EXPECT_EQ(ruby("$made = 0; def Hash.new(*args); $made += 1; super; end; "
                 "h = FFI::File.new.stat('f.txt'); [$made, h.class, h[:file_size]]"),
            "[1, Hash, 1]");
}

TEST_F(FileBindingsTest, StatOfANonStringRaisesTypeError) {
  // The exact message is checked for an Integer. For nil only the TypeError prefix is checked.
  EXPECT_EQ(raised("FFI::File.new.stat(42)"), "TypeError: stat expects a String path, got Integer");
  EXPECT_EQ(raised("FFI::File.new.stat(nil)").rfind("TypeError: ", 0), 0u);
}

// --- delete ---------------------------------------------------------------------------

TEST_F(FileBindingsTest, DeleteRemovesFilesAndEmptyDirectories) {
  game_dir_.write("gone.txt", "x");
  game_dir_.write("empty_dir/placeholder", "");
  // The placeholder was needed to create the directory, and is removed to leave it empty.
  ASSERT_EQ(unlink(game_dir_.join("empty_dir/placeholder").c_str()), 0);
  // Successful deletes answer nil.
  EXPECT_EQ(ruby("f = FFI::File.new; [f.delete('gone.txt'), f.delete('empty_dir')]"), "[nil, nil]");
  EXPECT_FALSE(game_dir_.exists("gone.txt"));
  EXPECT_FALSE(game_dir_.exists("empty_dir"));
}

TEST_F(FileBindingsTest, DeleteFailuresRaiseRuntimeErrorsNamingTheCode) {
  game_dir_.write("full_dir/file.txt", "x");
  struct Case {
    const char* path;
    const char* message;
  };
  // Each message ends with the PhysicsFS error name for its failure, so scripts can tell them
  // apart.
  const Case cases[] = {
      {"missing.txt", "RuntimeError: Error occurred in delete_file: PHYSFS_ERR_NOT_FOUND"},
      {"full_dir", "RuntimeError: Error occurred in delete_file: PHYSFS_ERR_DIR_NOT_EMPTY"},
      {"../escape", "RuntimeError: Error occurred in delete_file: PHYSFS_ERR_BAD_FILENAME"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(raised("FFI::File.new.delete(" + quoted(c.path) + ")"), c.message) << c.path;
  }
  // A directory that is not empty is left whole.
  EXPECT_EQ(game_dir_.read("full_dir/file.txt"), "x");
}

// delete_game_file acts below the game directory on disk, which need not be
// PhysicsFS's write directory (a game run from outside the executable's
// folder), with the errors delete raises.
TEST_F(FileBindingsTest, DeleteGameFileActsBelowTheGameDirectoryWhereverItIs) {
  TempDir elsewhere;
  // The game directory lies outside the write directory, and its path has spaces in it.
  const std::string game = elsewhere.join("my games/a game with a long folder name");
  elsewhere.write("my games/a game with a long folder name/saves/slot 1.txt", "x");
  elsewhere.write("my games/a game with a long folder name/saves/full/keep.txt", "k");
  elsewhere.write("my games/a game with a long folder name/saves/empty/x", "");
  ASSERT_EQ(unlink((game + "/saves/empty/x").c_str()), 0);
  // The write directory holds a file at the same relative path. Its survival shows that
  // delete_game_file acted on the game directory path.
  game_dir_.write("saves/slot 1.txt", "the write directory's copy");
  SDL_free(g_engine.game_dir_path);
  g_engine.game_dir_path = SDL_strdup(game.c_str());

  EXPECT_EQ(ruby("f = FFI::File.new; [f.delete_game_file('saves/slot 1.txt'), f.delete_game_file('saves/empty')]"),
            "[nil, nil]");
  EXPECT_FALSE(elsewhere.exists("my games/a game with a long folder name/saves/slot 1.txt"));
  EXPECT_FALSE(elsewhere.exists("my games/a game with a long folder name/saves/empty"));
  EXPECT_EQ(game_dir_.read("saves/slot 1.txt"), "the write directory's copy");

  struct Case {
    const char* path;
    const char* message;
  };
  // The first case repeats a path deleted above, so it is now missing. An empty path is treated as
  // a bad file name, not as the game directory itself.
  const Case cases[] = {
      {"saves/slot 1.txt", "RuntimeError: Error occurred in delete_file: PHYSFS_ERR_NOT_FOUND"},
      {"nothing/here.txt", "RuntimeError: Error occurred in delete_file: PHYSFS_ERR_NOT_FOUND"},
      {"saves/full", "RuntimeError: Error occurred in delete_file: PHYSFS_ERR_DIR_NOT_EMPTY"},
      {"../escape", "RuntimeError: Error occurred in delete_file: PHYSFS_ERR_BAD_FILENAME"},
      {"saves/../../escape", "RuntimeError: Error occurred in delete_file: PHYSFS_ERR_BAD_FILENAME"},
      {"/etc/hostname", "RuntimeError: Error occurred in delete_file: PHYSFS_ERR_BAD_FILENAME"},
      {"", "RuntimeError: Error occurred in delete_file: PHYSFS_ERR_BAD_FILENAME"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(raised("FFI::File.new.delete_game_file(" + quoted(c.path) + ")"), c.message) << c.path;
  }
  EXPECT_EQ(read_os_file(game + "/saves/full/keep.txt"), "k");
  struct stat info;
  EXPECT_EQ(stat(game.c_str(), &info), 0) << "the game directory itself is never deleted";
}

// An archiver whose remove fails with a chosen error code (0 or one PhysicsFS
// does not define) stands in for a write directory that fails without a
// known reason.
namespace {

// The code refusing_remove reports. PHYSFS_ERR_OK means it sets no code at all.
int g_remove_error = PHYSFS_ERR_OK;

// Claims only names ending in ".refusing", using the I/O stream itself as the archive handle.
// Other names get nullptr, which leaves them unclaimed.
void* refusing_open(PHYSFS_Io* io, const char* name, int, int* claimed) {
  size_t length = strlen(name);
  const char* extension = ".refusing";
  // The length check comes first, so the suffix comparison never reads before the start of the
  // name.
  if (length < strlen(extension) || strcmp(name + length - strlen(extension), extension) != 0) {
    return nullptr;
  }
  *claimed = 1;
  return io;
}
// The archive lists nothing.
PHYSFS_EnumerateCallbackResult refusing_enumerate(void*, const char*, PHYSFS_EnumerateCallback,
                                                  const char*, void*) {
  return PHYSFS_ENUM_OK;
}
// Used for the read, write and append slots of the archiver, so no file opens.
PHYSFS_Io* refusing_open_file(void*, const char*) { return nullptr; }
// Always fails. It sets an error code only when one was chosen, so PhysicsFS has either no code or
// one it does not define.
int refusing_remove(void*, const char*) {
  if (g_remove_error != PHYSFS_ERR_OK) {
    PHYSFS_setErrorCode(static_cast<PHYSFS_ErrorCode>(g_remove_error));
  }
  return 0;
}
// Directory creation always fails too.
int refusing_mkdir(void*, const char*) { return 0; }
// Reports every path as an existing regular file.
int refusing_stat(void*, const char*, PHYSFS_Stat* stat) {
  *stat = PHYSFS_Stat{};
  stat->filetype = PHYSFS_FILETYPE_REGULAR;
  return 1;
}
// Destroys the I/O stream that refusing_open kept as the archive handle.
void refusing_close(void* opaque) {
  PHYSFS_Io* io = static_cast<PHYSFS_Io*>(opaque);
  io->destroy(io);
}

}  // namespace

TEST_F(FileBindingsTest, DeleteFailureWithoutAKnownCodeInvitesAReport) {
  // Version 0, then the description, then the function slots in PhysicsFS's order: open archive,
  // enumerate, open for read, write and append, remove, mkdir, stat, close.
  static const PHYSFS_Archiver archiver = {
      0,
      {"REFUSING", "fails every removal", "tests", "none", 0},
      refusing_open,
      refusing_enumerate,
      refusing_open_file,
      refusing_open_file,
      refusing_open_file,
      refusing_remove,
      refusing_mkdir,
      refusing_stat,
      refusing_close,
  };
  ASSERT_NE(PHYSFS_registerArchiver(&archiver), 0) << game_fs_last_error_text();
  // The file must exist so that setWriteDir can open it through the archiver above, which then
  // claims it by its suffix.
  game_dir_.write("write.refusing", "");
  ASSERT_NE(PHYSFS_setWriteDir(game_dir_.join("write.refusing").c_str()), 0)
      << game_fs_last_error_text();
  // 31 is past PhysicsFS's last code but still a value its enumeration can hold.
  for (int code : {static_cast<int>(PHYSFS_ERR_OK), 31}) {
    SCOPED_TRACE(code);
    g_remove_error = code;
    // Reading the last error code also clears it, so a code left over from earlier calls cannot
    // leak into the message.
    PHYSFS_getLastErrorCode();  // drop any stale code
    std::string result = raised("FFI::File.new.delete('victim.txt')");
    const std::string start = "RuntimeError: Unknown error occurred in delete_file. ";
    EXPECT_EQ(result.substr(0, start.size()), start) << result;
    EXPECT_NE(result.find("report"), std::string::npos) << result;
  }
  // Put back so that no later removal is affected by the chosen code.
  g_remove_error = PHYSFS_ERR_OK;
}

// --- load_image -------------------------------------------------------------------------

TEST_F(FileBindingsTest, LoadImageOfAnOpaqueRedPixel) {
  const unsigned char red[4] = {0xFF, 0x00, 0x00, 0xFF};
  ASSERT_NE(stbi_write_png(game_dir_.join("red.png").c_str(), 1, 1, 4, red, 4), 0);
  // Channels are packed as 0xAABBGGRR: opaque red gives 0xFF0000FF, which is 4278190335.
  EXPECT_EQ(ruby("FFI::File.new.load_image('red.png')"), "[[4278190335], 1, 1]");
  EXPECT_EQ(ruby("FFI::File.new.load_image('red.png')[0][0] == 0xFF0000FF"), "true");
}

TEST_F(FileBindingsTest, LoadImagePacksChannelsRowByRowFromTheTopLeft) {
  // 2x2 RGBA: red, half-transparent green / blue, (1, 2, 3, 4).
  const unsigned char pixels[16] = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 255, 1, 2, 3, 4};
  // The row stride is 8 bytes, two pixels of four channels each.
  ASSERT_NE(stbi_write_png(game_dir_.join("quad.png").c_str(), 2, 2, 4, pixels, 8), 0)
      << "could not write the test image";
  // Pixels come row by row from the top left. Half-transparent green packs to 0x8000FF00, and (1,
  // 2, 3, 4) packs to 0x04030201.
  EXPECT_EQ(ruby("FFI::File.new.load_image('quad.png')"),
            "[[" + std::to_string(0xFF0000FFu) + ", " + std::to_string(0x8000FF00u) + ", " +
                std::to_string(0xFFFF0000u) + ", " + std::to_string(0x04030201u) + "], 2, 2]");
}

TEST_F(FileBindingsTest, LoadImageOfSomethingThatIsNoImageIsNil) {
  game_dir_.write("fake.png", "this is not a png");
  game_dir_.write("empty.png", "");
  // Data that does not decode as an image, or an empty file, gives nil.
  EXPECT_EQ(ruby("f = FFI::File.new; [f.load_image('fake.png'), f.load_image('empty.png')]"),
            "[nil, nil]");
}

// --- FFI::Misc#add_controller_config ------------------------------------------------------

TEST_F(FileBindingsTest, AddControllerConfigRegistersAndAppendsEachMapping) {
  // Two mappings that differ in their GUID and in their button assignments.
  const char* first =
      "03000000de2800000112000001000000,Marrowlark Test Pad,a:b0,b:b1,platform:Linux,";
  const char* second =
      "03000000de2800000212000001000000,Marrowlark Other Pad,a:b1,b:b0,platform:Linux,";
  EXPECT_EQ(ruby(std::string("m = FFI::Misc.new; [m.add_controller_config(") + quoted(first) +
                 "), m.add_controller_config(" + quoted(second) + ")]"),
            "[nil, nil]");
  // The file lands in the base directory, with each mapping followed by CR LF in call order.
  EXPECT_EQ(base_dir_.read("user_controller_mappings.txt"),
            std::string(first) + "\r\n" + second + "\r\n");
  EXPECT_FALSE(game_dir_.exists("user_controller_mappings.txt"));

  // SDL can look up the first mapping by its GUID, so it was registered with SDL. SDL allocates
  // the text, which is why SDL_free releases it.
  char* mapping = SDL_GameControllerMappingForGUID(
      SDL_JoystickGetGUIDFromString("03000000de2800000112000001000000"));
  ASSERT_NE(mapping, nullptr) << SDL_GetError();
  EXPECT_NE(std::string(mapping).find("Marrowlark Test Pad"), std::string::npos) << mapping;
  SDL_free(mapping);
}

TEST_F(FileBindingsTest, AddControllerConfigAnswersNilEvenWhenNothingWorks) {
  SDL_free(g_engine.base_dir_path);
  // The base path is set below a name that the next line makes a regular file. The mappings file
  // can therefore never be created, and the mapping text is invalid too.
  g_engine.base_dir_path = SDL_strdup(base_dir_.join("user_controller_mappings.txt/x").c_str());
  base_dir_.write("user_controller_mappings.txt", "");
  EXPECT_EQ(ruby("FFI::Misc.new.add_controller_config('not a mapping')"), "nil");
}
