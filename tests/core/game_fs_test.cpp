// The game file system helpers against real PhysicsFS over temporary
// directories: whole-file reads and writes, the containment check on write
// paths, the SDL reader, error names and the boot helpers.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL.h>
#include <gtest/gtest.h>
#include <physfs.h>

#include "core/log.h"
#include "core/game_fs.h"
#include "support/test_support.h"

namespace {

std::string read_through_search_path(const char* path, size_t* length_out = nullptr) {
  size_t length = 12345;
  char* data = read_entire_file(path, &length);
  if (length_out != nullptr) *length_out = length;
  if (data == nullptr) return "<none>";
  std::string result(data, length);
  SDL_free(data);
  return result;
}

}  // namespace

// --- read_entire_file ----------------------------------------------------------

TEST_F(GameFsTest, ReadEntireFileKeepsEveryByteAndAddsATerminator) {
  const std::string contents("a\0b\xff\0c", 6);
  game_dir_.write("data/blob.bin", contents);
  size_t length = 0;
  char* data = read_entire_file("data/blob.bin", &length);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(std::string(data, length), contents);
  EXPECT_EQ(data[6], '\0');
  SDL_free(data);

  // The out-length is optional.
  data = read_entire_file("data/blob.bin", nullptr);
  ASSERT_NE(data, nullptr);
  SDL_free(data);
}

TEST_F(GameFsTest, ReadEntireFileOfAnEmptyFileIsAnEmptyBuffer) {
  game_dir_.write("empty.txt", "");
  size_t length = 99;
  char* data = read_entire_file("empty.txt", &length);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(data[0], '\0');
  SDL_free(data);
}

TEST_F(GameFsTest, ReadEntireFileFailuresGiveNothingAndZeroLength) {
  game_dir_.write("dir/inside.txt", "x");
  for (const char* path : {"missing.txt", "dir", "../outside.txt", "/etc/passwd"}) {
    size_t length = 0;
    EXPECT_EQ(read_through_search_path(path, &length), "<none>") << path;
    EXPECT_EQ(length, 0u) << path;
  }
}

// --- write_entire_file ---------------------------------------------------------

TEST_F(GameFsTest, WriteCreatesMissingDirectoriesAndIsFoundThroughTheSearchPath) {
  const char* text = "saved";
  ASSERT_TRUE(write_entire_file(false, game_dir_.path().c_str(), "saves/slot1/state.txt", text,
                                strlen(text)));
  EXPECT_EQ(game_dir_.read("saves/slot1/state.txt"), "saved");
  EXPECT_EQ(read_through_search_path("saves/slot1/state.txt"), "saved");
}

TEST_F(GameFsTest, WriteCreatesTheDirectoryArgumentItselfWhenMissing) {
  const std::string directory = game_dir_.join("not/yet/there");
  ASSERT_TRUE(write_entire_file(false, directory.c_str(), "f.txt", "1", 1));
  EXPECT_EQ(read_os_file(directory + "/f.txt"), "1");
}

TEST_F(GameFsTest, WriteTruncatesAppendAppendsAndEmptyDataSucceeds) {
  const char* dir = game_dir_.path().c_str();
  ASSERT_TRUE(write_entire_file(false, dir, "f.txt", "hello", 5));
  ASSERT_TRUE(write_entire_file(false, dir, "f.txt", "hi", 2));
  EXPECT_EQ(game_dir_.read("f.txt"), "hi");
  ASSERT_TRUE(write_entire_file(true, dir, "f.txt", "!", 1));
  EXPECT_EQ(game_dir_.read("f.txt"), "hi!");

  // Empty data: truncates an existing file, creates a missing one, in both modes.
  EXPECT_TRUE(write_entire_file(false, dir, "f.txt", "", 0));
  EXPECT_TRUE(game_dir_.exists("f.txt"));
  EXPECT_EQ(game_dir_.read("f.txt"), "");
  EXPECT_TRUE(write_entire_file(false, dir, "new/empty.txt", nullptr, 0));
  EXPECT_TRUE(game_dir_.exists("new/empty.txt"));
  EXPECT_TRUE(write_entire_file(true, dir, "new/appended.txt", nullptr, 0));
  EXPECT_TRUE(game_dir_.exists("new/appended.txt"));
  EXPECT_EQ(game_dir_.read("new/appended.txt"), "");
}

TEST_F(GameFsTest, WriteFailsWhenTheFileCannotBeOpened) {
  game_dir_.write("taken/inner.txt", "x");  // "taken" is a directory
  game_dir_.write("plain.txt", "x");        // "plain.txt" is a file
  const char* dir = game_dir_.path().c_str();
  EXPECT_FALSE(write_entire_file(false, dir, "taken", "data", 4));
  EXPECT_FALSE(write_entire_file(true, dir, "plain.txt/below.txt", "data", 4));
  EXPECT_FALSE(write_entire_file(false, nullptr, "f.txt", "data", 4));
  EXPECT_EQ(game_dir_.read("plain.txt"), "x");
}

// Write paths are joined to a directory on the OS file system, so they must
// not be able to leave it; ordinary names that merely contain dots work.
TEST_F(GameFsTest, WritePathsMustStayInsideTheirDirectory) {
  struct Case {
    const char* path;
    bool allowed;
  };
  const Case cases[] = {
      {"../x", false},   {"a/../../x", false},   {"/etc/x", false},   {"a/..", false},
      {"..", false},     {"a/../b", false},      {"a\\..\\x", false}, {"\\x", false},
      {"C:/x", false},   {"a..b", true},         {"..hidden", true},  {"x..", true},
      {"dir/...", true}, {"sub/file.txt", true}, {"plain", true},
  };
  const std::string inner = game_dir_.join("inner");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(game_fs_path_is_contained(c.path), c.allowed);
    EXPECT_EQ(write_entire_file(false, inner.c_str(), c.path, "z", 1), c.allowed);
    if (c.allowed) {
      EXPECT_EQ(read_os_file(inner + "/" + c.path), "z");
      EXPECT_EQ(game_fs_last_write_error(), nullptr);
    } else {
      // The caller reports the refusal with this reason.
      ASSERT_NE(game_fs_last_write_error(), nullptr);
      EXPECT_EQ(std::string(game_fs_last_write_error()).rfind("refused: ", 0), 0u)
          << game_fs_last_write_error();
    }
  }
  // Nothing escaped "inner" into the game directory or beyond.
  EXPECT_FALSE(game_dir_.exists("x"));
  EXPECT_FALSE(game_dir_.exists("b"));
  EXPECT_FALSE(game_dir_.exists("inner/b"));
  EXPECT_EQ(read_through_search_path("inner/a..b"), "z");
  EXPECT_EQ(read_through_search_path("inner/..hidden"), "z");
}

// --- Saves survive crashes, kills and full disks ---------------------------------

namespace {

// Names in a directory of the OS file system, sorted.
std::vector<std::string> directory_names(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// `size` bytes that differ from save to save (`seed`), so a mix of two saves
// or a cut-off one shows.
std::string save_bytes(size_t size, int seed) {
  std::string bytes(size, '\0');
  uint32_t x = 2463534242u + static_cast<uint32_t>(seed) * 7919u;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

// A small tmpfs mounted for a test (root only), unmounted afterwards.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& directory, const char* size) : directory_(directory) {
    std::filesystem::create_directories(directory);
    std::string options = std::string("size=") + size;
    mounted_ = mount("tmpfs", directory.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(directory_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string directory_;
  bool mounted_ = false;
};

}  // namespace

TEST_F(GameFsTest, WriteReplacesTheFileWholeAndKeepsItsPermissions) {
  const std::string dir = game_dir_.join("saves");
  ASSERT_TRUE(write_entire_file(false, dir.c_str(), "slot.txt", "first", 5));
  ASSERT_EQ(chmod((dir + "/slot.txt").c_str(), 0640), 0);
  const std::string second = save_bytes(300000, 2);
  ASSERT_TRUE(write_entire_file(false, dir.c_str(), "slot.txt", second.data(), second.size()));
  EXPECT_EQ(read_os_file(dir + "/slot.txt"), second);
  struct stat info;
  ASSERT_EQ(stat((dir + "/slot.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  // No temporary file is left beside it.
  EXPECT_EQ(directory_names(dir), std::vector<std::string>{"slot.txt"});
  // A failed replacement (the target is a directory) removes its temporary
  // file too.
  std::filesystem::create_directories(dir + "/taken");
  EXPECT_FALSE(write_entire_file(false, dir.c_str(), "taken", "x", 1));
  EXPECT_NE(game_fs_last_write_error(), nullptr);
  EXPECT_EQ(directory_names(dir), (std::vector<std::string>{"slot.txt", "taken"}));
}

// The write directory on a full disk: a save that does not fit fails with
// the reason and leaves the previous save byte for byte; nothing else stays.
TEST_F(GameFsTest, AFullDiskKeepsThePreviousSaveByteForByte) {
  TempDir parent;
  const std::string dir = parent.join("small disk");
  SmallDisk disk(dir, "256k");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";

  const std::string good = save_bytes(100000, 1);
  ASSERT_TRUE(write_entire_file(false, dir.c_str(), "saves/game.sav", good.data(), good.size()));
  const std::string bigger = save_bytes(248000, 2);
  EXPECT_FALSE(write_entire_file(false, dir.c_str(), "saves/game.sav", bigger.data(), bigger.size()));
  ASSERT_NE(game_fs_last_write_error(), nullptr);
  EXPECT_EQ(std::string(game_fs_last_write_error()), strerror(ENOSPC));
  EXPECT_EQ(read_os_file(dir + "/saves/game.sav"), good);
  EXPECT_EQ(directory_names(dir + "/saves"), std::vector<std::string>{"game.sav"});

  // An append that does not fit fails too (what fitted stays appended).
  const std::string log_line = save_bytes(200000, 3);
  EXPECT_FALSE(write_entire_file(true, dir.c_str(), "log.txt", log_line.data(), log_line.size()));
  EXPECT_EQ(std::string(game_fs_last_write_error()), strerror(ENOSPC));
  EXPECT_EQ(read_os_file(dir + "/saves/game.sav"), good);
}

// A process killed at any moment of a save leaves the old save or the new
// one, whole: never an empty or cut-off file.
TEST_F(GameFsTest, AKilledSaveLeavesTheOldOrTheNewFileWhole) {
  const std::string dir = game_dir_.join("my saves");
  const std::string saves[2] = {save_bytes(150000, 10), save_bytes(120000, 11)};
  ASSERT_TRUE(write_entire_file(false, dir.c_str(), "game.sav", saves[0].data(), saves[0].size()));
  int kills = 0;
  for (int round = 0; round < 12; round++) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Saves alternate between the two contents as fast as they can.
      for (int i = 1;; i++) {
        const std::string& next = saves[i % 2];
        write_entire_file(false, dir.c_str(), "game.sav", next.data(), next.size());
      }
    }
    // Let it get into a write, at a different moment every round.
    usleep(static_cast<useconds_t>(20000 + round * 3700));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) kills++;
    const std::string now = read_os_file(dir + "/game.sav");
    EXPECT_TRUE(now == saves[0] || now == saves[1])
        << "round " << round << ": the save holds " << now.size() << " bytes";
  }
  EXPECT_EQ(kills, 12);
}

// A symbolic link in the game folder must not carry a write out of it; a
// link that stays inside works as a path.
TEST_F(GameFsTest, WritesDoNotFollowSymbolicLinksOutOfTheirDirectory) {
  TempDir outside;
  outside.write("victim.txt", "precious");
  const std::string dir = game_dir_.join("game");
  std::filesystem::create_directories(dir + "/real");
  ASSERT_EQ(symlink(outside.path().c_str(), (dir + "/out").c_str()), 0);
  ASSERT_EQ(symlink((outside.path() + "/victim.txt").c_str(), (dir + "/save.txt").c_str()), 0);
  ASSERT_EQ(symlink((dir + "/real").c_str(), (dir + "/in").c_str()), 0);
  ASSERT_EQ(symlink("real", (dir + "/relative_in").c_str()), 0);
  ASSERT_EQ(symlink("../..", (dir + "/real/up").c_str()), 0);
  ASSERT_EQ(symlink((outside.path() + "/missing.txt").c_str(), (dir + "/dangling.txt").c_str()), 0);

  struct Case {
    const char* path;
    bool allowed;
  };
  const Case cases[] = {
      {"out/victim.txt", false}, {"out/new/deeper.txt", false}, {"save.txt", false},
      {"real/up/x.txt", false},  {"dangling.txt", false},       {"in/a.txt", true},
      {"relative_in/b.txt", true}, {"real/c.txt", true},
  };
  for (bool append : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(append ? "append " : "write ") + c.path);
      EXPECT_EQ(write_entire_file(append, dir.c_str(), c.path, "evil", 4), c.allowed);
      if (!c.allowed) {
        ASSERT_NE(game_fs_last_write_error(), nullptr);
        EXPECT_EQ(std::string(game_fs_last_write_error()).rfind("refused: ", 0), 0u);
      }
    }
  }
  // Nothing changed or appeared outside, not even a directory.
  EXPECT_EQ(outside.read("victim.txt"), "precious");
  EXPECT_EQ(directory_names(outside.path()), std::vector<std::string>{"victim.txt"});
  EXPECT_FALSE(std::filesystem::exists(game_dir_.path() + "/x.txt"));
  // The links inside led to the real folder.
  EXPECT_EQ(read_os_file(dir + "/real/a.txt"), "evilevil");
  EXPECT_EQ(read_os_file(dir + "/real/b.txt"), "evilevil");
  EXPECT_EQ(read_os_file(dir + "/real/c.txt"), "evilevil");
}

// --- SDL reader ------------------------------------------------------------------

TEST_F(GameFsTest, RWopsReadsAWholeFileThroughSdl) {
  std::string contents;
  for (int i = 0; i < 5000; i++) contents.push_back(static_cast<char>(i * 7));
  game_dir_.write("sounds/data.bin", contents);
  SDL_RWops* rw = game_fs_open_rwops("sounds/data.bin");
  ASSERT_NE(rw, nullptr) << SDL_GetError();
  size_t size = 0;
  // SDL's own whole-stream reader uses size, read and close.
  void* data = SDL_LoadFile_RW(rw, &size, 1);
  ASSERT_NE(data, nullptr) << SDL_GetError();
  EXPECT_EQ(std::string(static_cast<char*>(data), size), contents);
  SDL_free(data);
}

TEST_F(GameFsTest, RWopsSeeksTellsAndStopsAtTheEnd) {
  game_dir_.write("abc.txt", "0123456789");
  SDL_RWops* rw = game_fs_open_rwops("abc.txt");
  ASSERT_NE(rw, nullptr);
  EXPECT_EQ(SDL_RWsize(rw), 10);
  EXPECT_EQ(SDL_RWseek(rw, -3, RW_SEEK_END), 7);
  EXPECT_EQ(SDL_RWtell(rw), 7);
  char buffer[8] = {};
  // Asking past the end gives the whole objects that were there, no error.
  EXPECT_EQ(SDL_RWread(rw, buffer, 1, 8), 3u);
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_EQ(SDL_RWseek(rw, 2, RW_SEEK_SET), 2);
  EXPECT_EQ(SDL_RWseek(rw, 3, RW_SEEK_CUR), 5);
  EXPECT_EQ(SDL_RWread(rw, buffer, 2, 2), 2u);
  EXPECT_EQ(std::string(buffer, 4), "5678");
  EXPECT_EQ(SDL_RWseek(rw, -1, RW_SEEK_SET), -1);
  EXPECT_EQ(SDL_RWwrite(rw, "x", 1, 1), 0u);  // opened for reading only
  EXPECT_EQ(SDL_RWclose(rw), 0);
  EXPECT_EQ(game_dir_.read("abc.txt"), "0123456789");
}

TEST_F(GameFsTest, RWopsOfAMissingFileSetsThePhysicsFsError) {
  SDL_ClearError();
  EXPECT_EQ(game_fs_open_rwops("no/such/file.txt"), nullptr);
  EXPECT_EQ(std::string(SDL_GetError()),
            std::string("PhysicsFS error: ") + PHYSFS_getErrorByCode(PHYSFS_ERR_NOT_FOUND));
}

// --- Errors ------------------------------------------------------------------------

TEST(GameFsErrorNames, EveryPhysicsFsCodeHasItsEnumerationName) {
  struct Case {
    int code;
    const char* name;
  };
  const Case cases[] = {
      {PHYSFS_ERR_OTHER_ERROR, "PHYSFS_ERR_OTHER_ERROR"},
      {PHYSFS_ERR_OUT_OF_MEMORY, "PHYSFS_ERR_OUT_OF_MEMORY"},
      {PHYSFS_ERR_NOT_INITIALIZED, "PHYSFS_ERR_NOT_INITIALIZED"},
      {PHYSFS_ERR_IS_INITIALIZED, "PHYSFS_ERR_IS_INITIALIZED"},
      {PHYSFS_ERR_ARGV0_IS_NULL, "PHYSFS_ERR_ARGV0_IS_NULL"},
      {PHYSFS_ERR_UNSUPPORTED, "PHYSFS_ERR_UNSUPPORTED"},
      {PHYSFS_ERR_PAST_EOF, "PHYSFS_ERR_PAST_EOF"},
      {PHYSFS_ERR_FILES_STILL_OPEN, "PHYSFS_ERR_FILES_STILL_OPEN"},
      {PHYSFS_ERR_INVALID_ARGUMENT, "PHYSFS_ERR_INVALID_ARGUMENT"},
      {PHYSFS_ERR_NOT_MOUNTED, "PHYSFS_ERR_NOT_MOUNTED"},
      {PHYSFS_ERR_NOT_FOUND, "PHYSFS_ERR_NOT_FOUND"},
      {PHYSFS_ERR_SYMLINK_FORBIDDEN, "PHYSFS_ERR_SYMLINK_FORBIDDEN"},
      {PHYSFS_ERR_NO_WRITE_DIR, "PHYSFS_ERR_NO_WRITE_DIR"},
      {PHYSFS_ERR_OPEN_FOR_READING, "PHYSFS_ERR_OPEN_FOR_READING"},
      {PHYSFS_ERR_OPEN_FOR_WRITING, "PHYSFS_ERR_OPEN_FOR_WRITING"},
      {PHYSFS_ERR_NOT_A_FILE, "PHYSFS_ERR_NOT_A_FILE"},
      {PHYSFS_ERR_READ_ONLY, "PHYSFS_ERR_READ_ONLY"},
      {PHYSFS_ERR_CORRUPT, "PHYSFS_ERR_CORRUPT"},
      {PHYSFS_ERR_SYMLINK_LOOP, "PHYSFS_ERR_SYMLINK_LOOP"},
      {PHYSFS_ERR_IO, "PHYSFS_ERR_IO"},
      {PHYSFS_ERR_PERMISSION, "PHYSFS_ERR_PERMISSION"},
      {PHYSFS_ERR_NO_SPACE, "PHYSFS_ERR_NO_SPACE"},
      {PHYSFS_ERR_BAD_FILENAME, "PHYSFS_ERR_BAD_FILENAME"},
      {PHYSFS_ERR_BUSY, "PHYSFS_ERR_BUSY"},
      {PHYSFS_ERR_DIR_NOT_EMPTY, "PHYSFS_ERR_DIR_NOT_EMPTY"},
      {PHYSFS_ERR_OS_ERROR, "PHYSFS_ERR_OS_ERROR"},
      {PHYSFS_ERR_DUPLICATE, "PHYSFS_ERR_DUPLICATE"},
      {PHYSFS_ERR_BAD_PASSWORD, "PHYSFS_ERR_BAD_PASSWORD"},
      {PHYSFS_ERR_APP_CALLBACK, "PHYSFS_ERR_APP_CALLBACK"},
  };
  for (const Case& c : cases) {
    const char* name = game_fs_error_name(c.code);
    ASSERT_NE(name, nullptr) << c.code;
    EXPECT_STREQ(name, c.name) << c.code;
  }
  for (int code : {static_cast<int>(PHYSFS_ERR_OK), -1, PHYSFS_ERR_APP_CALLBACK + 1, 1000}) {
    EXPECT_EQ(game_fs_error_name(code), nullptr) << code;
  }
}

TEST_F(GameFsTest, LastErrorTextIsReadOnceAndCleared) {
  ASSERT_EQ(PHYSFS_openRead("missing.txt"), nullptr);
  EXPECT_STREQ(game_fs_last_error_text(), PHYSFS_getErrorByCode(PHYSFS_ERR_NOT_FOUND));
  EXPECT_EQ(PHYSFS_getLastErrorCode(), PHYSFS_ERR_OK);
}

// --- Boot helpers ------------------------------------------------------------------

class GameFsBootTest : public ::testing::Test {
 protected:
  void TearDown() override { game_fs_shutdown(); }
  TempDir first_;
  TempDir second_;
  TempDir write_;
};

TEST_F(GameFsBootTest, InitInstallsSdlAllocatorAndRefusesASecondInit) {
  ASSERT_EQ(game_fs_init(nullptr), nullptr) << game_fs_last_error_text();
  EXPECT_NE(PHYSFS_isInit(), 0);
  // PhysicsFS's allocations now go through SDL, which counts them.
  const PHYSFS_Allocator* allocator = PHYSFS_getAllocator();
  ASSERT_NE(allocator, nullptr);
  int before = SDL_GetNumAllocations();
  void* block = allocator->Malloc(64);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(SDL_GetNumAllocations(), before + 1);
  block = allocator->Realloc(block, 4096);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(SDL_GetNumAllocations(), before + 1);
  allocator->Free(block);
  EXPECT_EQ(SDL_GetNumAllocations(), before);

  // Already initialised: the allocator can no longer be changed.
  EXPECT_STREQ(game_fs_init(nullptr), "PHYSFS_setAllocator");
  game_fs_shutdown();
  EXPECT_EQ(PHYSFS_isInit(), 0);
  game_fs_shutdown();  // harmless when already down
}

TEST_F(GameFsBootTest, LaterMountsAreSearchedFirst) {
  ASSERT_EQ(game_fs_init(nullptr), nullptr);
  first_.write("same.txt", "first");
  first_.write("only_first.txt", "1");
  second_.write("same.txt", "second");
  ASSERT_TRUE(game_fs_mount_front(first_.path().c_str()));
  ASSERT_TRUE(game_fs_mount_front(second_.path().c_str()));
  EXPECT_EQ(read_through_search_path("same.txt"), "second");
  EXPECT_EQ(read_through_search_path("only_first.txt"), "1");
  EXPECT_TRUE(game_fs_exists("only_first.txt"));
  EXPECT_FALSE(game_fs_exists("nowhere.txt"));
  EXPECT_FALSE(game_fs_mount_front(first_.join("missing-dir").c_str()));
}

TEST_F(GameFsBootTest, MarkerFilesCountOnlyWithContent) {
  ASSERT_EQ(game_fs_init(nullptr), nullptr);
  first_.write("metadata/EMPTY_MARKER", "");
  first_.write("metadata/ONE_BYTE_MARKER", "1");
  ASSERT_TRUE(game_fs_mount_front(first_.path().c_str()));
  EXPECT_FALSE(game_fs_exists_nonempty("metadata/EMPTY_MARKER"));
  EXPECT_TRUE(game_fs_exists("metadata/EMPTY_MARKER"));
  EXPECT_TRUE(game_fs_exists_nonempty("metadata/ONE_BYTE_MARKER"));
  EXPECT_FALSE(game_fs_exists_nonempty("metadata/MISSING_MARKER"));
}

TEST_F(GameFsBootTest, WriteDirectoryReceivesDirectoriesAndDeletions) {
  ASSERT_EQ(game_fs_init(nullptr), nullptr);
  EXPECT_FALSE(game_fs_make_write_directory("logs"));  // no write directory yet
  ASSERT_TRUE(game_fs_set_write_dir(write_.path().c_str()));
  EXPECT_TRUE(game_fs_make_write_directory("logs"));
  EXPECT_TRUE(game_fs_make_write_directory("logs/exceptions"));
  EXPECT_TRUE(write_.exists("logs/exceptions"));
  EXPECT_FALSE(game_fs_set_write_dir(write_.join("missing-dir").c_str()));
}
