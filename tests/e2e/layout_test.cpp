// End-to-end: the engine run the way people run it. The engine sits in a
// folder whose path is long and has blanks (a clone below a home folder);
// the game is beside it, given relative to another working directory, given
// as an absolute path, or packed into one production executable. In each
// layout the game (tests/games/file_services) uses every file service and
// reports what it saw; the test compares the report and the files on disk
// with what that layout must give.
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/engine_runner.h"
#include "support/package_process.h"

namespace fs = std::filesystem;

namespace {

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

std::string build_dir() { return fs::path(MARROWLARK_BINARY).parent_path().string(); }

std::string url_of(const std::string& absolute_path) {
  std::string url = "file://";
  for (char c : absolute_path) url += c == ' ' ? std::string("%20") : std::string(1, c);
  return url;
}

// Copies tests/games/file_services to `destination`.
void copy_game(const std::string& destination) {
  fs::create_directories(fs::path(destination).parent_path());
  fs::copy(source_dir() + "/tests/games/file_services", destination, fs::copy_options::recursive);
}

// How one layout is run, and where its files must end up.
struct Layout {
  std::string label;
  std::vector<std::string> argv;
  std::string working_directory;
  std::map<std::string, std::string> env;
  std::string files_dir;      // where write_file writes (the game folder, or the per-user folder)
  std::string root_dir;       // where write_file_root writes
  std::string game_dir;       // what get_game_dir answers
  std::string base_dir;       // what get_base_dir answers
  std::string url_dir;        // the absolute folder get_game_dir_url names
};

// The report every layout must give, with the layout's directories.
std::string expected_report(const Layout& layout) {
  return "read=first+second\n"
         "list=doomed.txt,empty,slot one.txt\n"
         "delete=nil\n"
         "delete_folder=nil\n"
         "after_delete=slot one.txt\n"
         "stat_deleted=nil\n"
         "delete_again=RuntimeError: Error occurred in delete_file: PHYSFS_ERR_NOT_FOUND\n"
         "delete_if_exist=true\n"
         "shipped=shipped with the game\n"
         "list_shipped=shipped.txt\n"
         "game_dir=" + layout.game_dir + "\n"
         "base_dir=" + layout.base_dir + "\n"
         "game_dir_url=" + url_of(layout.url_dir + "/saves") + "\n";
}

TEST(LayoutEndToEnd, FileServicesWorkInEveryLayout) {
  // The engine's own folder: long, with blanks, the executable and the files
  // the build puts beside it.
  EngineSandbox engine("", kLongFolderWithBlanks);
  ASSERT_GT(engine.dir().size(), 64u);
  ASSERT_TRUE(contains(engine.dir(), " "));
  const std::string base = engine.dir();
  TempDir elsewhere(kLongFolderWithBlanks);
  TempDir home(kLongFolderWithBlanks);
  const std::map<std::string, std::string> headless = {{"SDL_VIDEODRIVER", "dummy"},
                                                        {"ALSOFT_DRIVERS", "null"}};

  // The packaged game: one executable, copied alone into a long folder.
  TempDir packaging;
  copy_game(packaging.join("source"));
  ProcessOptions package_options;
  package_options.working_directory = packaging.path();
  package_options.output_directory = packaging.path();
  package_options.timeout_seconds = 120;
  ProcessResult packaged = run_process({"/bin/bash", source_dir() + "/scripts/package-game.sh", packaging.join("source"),
                                        build_dir(), packaging.join("dist")},
                                       package_options);
  ASSERT_EQ(packaged.exit_status, 0) << packaged.out << packaged.err;
  TempDir shipped_folder(kLongFolderWithBlanks);
  fs::copy_file(packaging.join("dist/file-services"), shipped_folder.join("file services"));
  fs::permissions(shipped_folder.join("file services"), fs::perms::owner_all, fs::perm_options::add);
  const std::string per_user = home.path() + "/.local/share/File Services";

  std::vector<Layout> layouts;
  copy_game(engine.path("my game"));
  layouts.push_back({"beside the executable, named by the first word",
                     {engine.binary(), "my game"}, base, headless, base + "/my game", base, "my game",
                     base + "/", base + "/my game"});
  copy_game(engine.path("mygame"));
  layouts.push_back({"beside the executable as mygame, no argument, started from elsewhere",
                     {engine.binary()}, home.path(), headless, base + "/mygame", base, base + "/mygame",
                     base + "/", base + "/mygame"});
  layouts.push_back({"elsewhere, given relative to another working directory",
                     {engine.binary(), "projects/my game"}, elsewhere.path(), headless,
                     elsewhere.join("projects/my game"), base, "projects/my game", base + "/",
                     elsewhere.join("projects/my game")});
  copy_game(elsewhere.join("projects/my game"));
  layouts.push_back({"elsewhere, given as an absolute path",
                     {engine.binary(), elsewhere.join("absolute/my game")}, home.path(), headless,
                     elsewhere.join("absolute/my game"), base, elsewhere.join("absolute/my game"),
                     base + "/", elsewhere.join("absolute/my game")});
  copy_game(elsewhere.join("absolute/my game"));
  std::map<std::string, std::string> shipped_env = headless;
  shipped_env["HOME"] = home.path();
  layouts.push_back({"packaged as one production executable", {shipped_folder.join("file services")},
                     elsewhere.path(), shipped_env, per_user, per_user, per_user + "/", per_user + "/",
                     per_user});

  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.label);
    TempDir output;
    ProcessOptions options;
    options.working_directory = layout.working_directory;
    options.output_directory = output.path();
    options.set_env = layout.env;
    options.unset_env = {"XDG_DATA_HOME"};
    options.timeout_seconds = 90;
    ProcessResult run = run_process(layout.argv, options);
    EXPECT_FALSE(run.timed_out);
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;

    EXPECT_EQ(read_os_file(layout.files_dir + "/report.txt"), expected_report(layout)) << run.out << run.err;
    EXPECT_EQ(read_os_file(layout.files_dir + "/saves/slot one.txt"), "first+second");
    EXPECT_FALSE(fs::exists(layout.files_dir + "/saves/doomed.txt"));
    EXPECT_FALSE(fs::exists(layout.files_dir + "/saves/empty"));
    EXPECT_EQ(read_os_file(layout.root_dir + "/root note.txt"), "beside the engine");
    fs::remove(layout.root_dir + "/root note.txt");
  }
  EXPECT_FALSE(fs::exists(base + "/saves")) << "nothing of a game's was written beside the engine";
  EXPECT_FALSE(fs::exists(home.path() + "/saves"));
}

}  // namespace

namespace {

// A shipped game that crashes keeps its log: the lines it logged in its last
// tick were still queued when the fatal signal came, and are in the log
// file afterwards, with the signal named; the exit status is still the
// crash. (The game has its own process send it the signal, as a fault in
// native code would.)
TEST(LayoutEndToEnd, ACrashKeepsTheQueuedLogLinesOfAShippedGame) {
  EngineSandbox engine("", kLongFolderWithBlanks);
  TempDir home(kLongFolderWithBlanks);
  engine.write("crasher/metadata/game_metadata.txt",
               "devid=acme\ndevtitle=Acme Games\ngameid=crasher\ngametitle=Crasher\nversion=1.0\n");
  engine.write("crasher/app/main.rb",
               "def tick(args)\n"
               "  return unless args.state.tick_count == 30\n"
               "  log_info 'last words before the crash'\n"
               "  `kill -SEGV $PPID`\n"
               "end\n");
  TempDir output;
  ProcessOptions options;
  options.working_directory = engine.dir();
  options.output_directory = output.path();
  options.set_env = {{"HOME", home.path()}, {"SDL_VIDEODRIVER", "dummy"}, {"ALSOFT_DRIVERS", "null"}};
  options.unset_env = {"XDG_DATA_HOME"};
  options.timeout_seconds = 90;
  ProcessResult run = run_process({engine.binary(), "crasher", "--production"}, options);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, -SIGSEGV) << run.out << run.err;
  const std::string log = read_os_file(home.path() + "/.local/share/Crasher/logs/crasher.log");
  EXPECT_TRUE(contains(log, "[Engine] Production Build: yes")) << log;
  const size_t last_words = log.find("last words before the crash");
  EXPECT_NE(last_words, std::string::npos) << log;
  EXPECT_TRUE(contains(log, "[Engine] Crashed with SIGSEGV; the log ends here.\r\n")) << log;
  EXPECT_LT(last_words, log.find("Crashed with SIGSEGV")) << log;
}

}  // namespace
