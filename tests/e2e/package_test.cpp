// End-to-end: scripts/package-game.sh turns a game folder into one
// executable (the engine with a zip of the game appended). Copied alone into
// an empty folder and started from somewhere else, it boots as a production
// build: the game comes from the appended archive, writes go to the per-user
// data folder, the development server stays off, nothing appears beside it.
#include <filesystem>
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
std::string package_script() { return source_dir() + "/scripts/package-game.sh"; }

// Runs the packaging script on `game` into `out_dir`.
ProcessResult package(const std::string& game, const std::string& out_dir, const TempDir& scratch) {
  ProcessOptions options;
  options.working_directory = scratch.path();
  options.output_directory = scratch.path();
  options.timeout_seconds = 60;
  return run_process({"/bin/bash", package_script(), game, build_dir(), out_dir}, options);
}

// The names inside the zip appended to `file`, one per line.
std::string archive_listing(const std::string& file, const TempDir& scratch) {
  ProcessOptions options;
  options.working_directory = scratch.path();
  options.output_directory = scratch.path();
  ProcessResult listing = run_process(
      {"python3", "-c",
       "import sys, zipfile\n"
       "for name in zipfile.ZipFile(sys.argv[1]).namelist(): print(name)\n",
       file},
      options);
  return listing.out;
}

TEST(PackageEndToEnd, PackagedGameRunsAloneAsAProductionBuild) {
  TempDir work;
  // The game as a developer's folder looks after a few runs: files the
  // development build wrote into it must not be shipped.
  fs::copy(source_dir() + "/tests/games/package_game", work.join("game"), fs::copy_options::recursive);
  work.write("game/logs/package-game.log", "a development log\n");
  work.write("game/tmp/src_backup/boot.txt", "123\n");
  work.write("game/user_cvars.txt", "log.level=spam\n");

  ProcessResult packaged = package(work.join("game"), work.join("dist"), work);
  ASSERT_EQ(packaged.exit_status, 0) << packaged.out << packaged.err;
  const std::string executable = work.join("dist/package-game");
  ASSERT_TRUE(fs::exists(executable)) << "output is named after the game id";
  EXPECT_EQ(directory_entries(work.join("dist")), std::vector<std::string>{"package-game"})
      << "no staging file is left behind";

  std::string listing = archive_listing(executable, work);
  for (const char* name : {"app/main.rb", "data/greeting.txt", "metadata/game_metadata.txt", "font.ttf", "console-logo.png",
                           "metadata/MARROWLARK_PRODUCTION_BUILD"}) {
    EXPECT_TRUE(contains(listing, std::string(name) + "\n")) << name << " missing from\n" << listing;
  }
  for (const char* name : {"logs/", "tmp/", "user_cvars.txt"}) {
    EXPECT_FALSE(contains(listing, name)) << name << " was shipped:\n" << listing;
  }

  // Started by its path, and by its bare name through PATH (argv[0] then
  // names no file), from a working directory that is not its own.
  struct Case {
    const char* label;
    bool through_path;
  };
  const Case cases[] = {{"by path", false}, {"through PATH", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir run_dir, home, cwd, output;
    fs::copy_file(executable, run_dir.join("package-game"));
    fs::permissions(run_dir.join("package-game"), fs::perms::owner_all, fs::perm_options::add);

    ProcessOptions options;
    options.working_directory = cwd.path();
    options.output_directory = output.path();
    options.set_env = {{"HOME", home.path()}, {"SDL_VIDEODRIVER", "dummy"}, {"ALSOFT_DRIVERS", "null"}};
    options.unset_env = {"XDG_DATA_HOME"};
    std::string argv0 = run_dir.join("package-game");
    if (c.through_path) {
      const char* inherited = getenv("PATH");
      options.set_env["PATH"] = run_dir.path() + ":" + (inherited ? inherited : "/usr/bin:/bin");
      argv0 = "package-game";
    }
    ProcessResult run = run_process({argv0}, options);
    EXPECT_FALSE(run.timed_out);
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;

    // The per-user data folder: PhysicsFS's preference directory, named after
    // the game title below $HOME/.local/share.
    const std::string user_dir = home.path() + "/.local/share/Package Game";
    EXPECT_EQ(read_os_file(user_dir + "/save.txt"),
              "hello from the archive\ntick 30\nproduction true\n");
    std::string log = read_os_file(user_dir + "/logs/package-game.log");
    EXPECT_TRUE(contains(log, "[Engine] Production Build: yes")) << log;
    EXPECT_TRUE(contains(log, "[Engine] Game Dir: (null)")) << log;
    EXPECT_TRUE(contains(log, "[Engine] Game Version: 2.5")) << log;
    EXPECT_FALSE(contains(log, "Development server listening")) << "the development server stays off";
    // Production logging: info and up, nothing on standard output.
    EXPECT_FALSE(contains(log, "\n? ")) << "debug lines in a production log";
    EXPECT_FALSE(contains(run.out, "[Engine]")) << run.out;

    EXPECT_EQ(directory_entries(run_dir.path()), std::vector<std::string>{"package-game"});
    EXPECT_TRUE(directory_entries(cwd.path()).empty());
  }
}

// `make package` builds the engine it ships and nothing else: building the
// whole test suite first made packaging a game take many minutes.
TEST(PackageEndToEnd, MakePackageBuildsOnlyTheEngine) {
  TempDir scratch;
  ProcessOptions options;
  options.working_directory = source_dir();
  options.output_directory = scratch.path();
  ProcessResult dry_run =
      run_process({"make", "--no-print-directory", "-n", "package", "BUILD_DIR=" + scratch.join("build"), "GAME=mygame"},
                  options);
  ASSERT_EQ(dry_run.exit_status, 0) << dry_run.out << dry_run.err;
  std::vector<std::string> builds;
  size_t start = 0;
  while (start < dry_run.out.size()) {
    size_t end = dry_run.out.find('\n', start);
    if (end == std::string::npos) end = dry_run.out.size();
    const std::string line = dry_run.out.substr(start, end - start);
    if (contains(line, "cmake --build")) builds.push_back(line);
    start = end + 1;
  }
  ASSERT_EQ(builds.size(), 1u) << dry_run.out;
  EXPECT_TRUE(contains(builds[0] + " ", " --target marrowlark ")) << builds[0];
  EXPECT_TRUE(contains(dry_run.out, "scripts/package-game.sh mygame " + scratch.join("build") + " dist"))
      << dry_run.out;
}

TEST(PackageEndToEnd, RefusesFoldersThatAreNotShippableGames) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> files;
    const char* message;
  };
  const Case cases[] = {
      {"no app/main.rb", {{"metadata/game_metadata.txt", "gameid=x\n"}}, "app/main.rb not found"},
      {"no metadata", {{"app/main.rb", "def tick(args); end\n"}}, "game_metadata.txt not found"},
      {"no gameid",
       {{"app/main.rb", "def tick(args); end\n"}, {"metadata/game_metadata.txt", "# gameid=x\ndevid=a\n"}},
       "has no gameid"},
      {"gameid that is no file name",
       {{"app/main.rb", "def tick(args); end\n"}, {"metadata/game_metadata.txt", "gameid=../up\n"}},
       "cannot be a file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir work;
    for (const auto& [path, text] : c.files) work.write("game/" + path, text);
    ProcessResult packaged = package(work.join("game"), work.join("dist"), work);
    EXPECT_NE(packaged.exit_status, 0);
    EXPECT_TRUE(contains(packaged.err, c.message)) << packaged.err;
    EXPECT_TRUE(directory_entries(work.join("dist")).empty()) << "nothing is written on failure";
  }
}

}  // namespace
