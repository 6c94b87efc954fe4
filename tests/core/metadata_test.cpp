// Game metadata: the 19 locked cvars and their defaults, reading the
// metadata file (case-insensitive keys, required keys, unknown keys, bad
// lines, package id default) and the fatal store-publishing keys.
#include <cstdlib>
#include <string>
#include <vector>

#include <physfs.h>

#include "core/cvars.h"
#include "core/log.h"
#include "core/metadata.h"
#include "support/core_state.h"
#include "support/test_support.h"

namespace {

// One row per registered metadata cvar. The registration test compares each row with cvar_lookup's
// type and description and with value_text's rendering of the current value.
struct FieldDefault {
  const char* name;
  CvarType type;
  const char* value;  // the default as cvar_get would show it, as text
  const char* help;
};

// The table must list every registered metadata cvar: the first test asserts there are 19, and
// expect_all_locked walks this table. Bool and int defaults are written as decimal text because
// value_text prints non-string cvars through std::to_string.
const std::vector<FieldDefault> kDefaults = {
    {"game_metadata.devid", CVAR_TYPE_STRING, "marrowlark", "Developer ID (simple identifier)"},
    {"game_metadata.devtitle", CVAR_TYPE_STRING, "Marrowlark LLC", "Actual developer name"},
    {"game_metadata.gameid", CVAR_TYPE_STRING, "hello-SDL", "Game ID (simple identifier)"},
    {"game_metadata.gametitle", CVAR_TYPE_STRING,
     "Update metadata/game_metadata.txt in your mygame directory to change this title.",
     "Actual game name"},
    {"game_metadata.version", CVAR_TYPE_STRING, "1.0", "Game's version number"},
    {"game_metadata.icon", CVAR_TYPE_STRING, "metadata/icon.png", "Game's icon filename"},
    {"game_metadata.readme", CVAR_TYPE_STRING, "", "Game's README filename"},
    {"game_metadata.deployment", CVAR_TYPE_BOOL, "0", "True if this is a production build"},
    {"game_metadata.compile_ruby", CVAR_TYPE_BOOL, "0",
     "True if production builds cook Ruby source code"},
    {"game_metadata.packageid", CVAR_TYPE_STRING, "", "Package ID in reverse-domain format"},
    {"game_metadata.vrmode", CVAR_TYPE_INT, "0", "VR mode"},
    {"game_metadata.hd", CVAR_TYPE_BOOL, "0", "True if hd rendering should be used."},
    {"game_metadata.allscreen", CVAR_TYPE_BOOL, "0",
     "True if letter boxing should be removed (allowing rendering outside of the 16:9 safe "
     "area). hd=true must be set for allscreen to be respected."},
    {"game_metadata.allscreen_max_scale", CVAR_TYPE_INT, "100",
     "Provides the maximum scale allowed 16:9 safe area for game."},
    {"game_metadata.scale_quality", CVAR_TYPE_INT, "0",
     "Defines the render scale quality for sprites. scale_quality=0 (default) is nearest "
     "neighbor, scalequality=1 is linear, scalequality=2 is antialiased."},
    {"game_metadata.highdpi", CVAR_TYPE_BOOL, "0",
     "If set to true, game will be rendered with High DPI."},
    {"game_metadata.orientation", CVAR_TYPE_STRING, "landscape",
     "Valid values are landscape and portrait"},
    {"game_metadata.sprites_directory", CVAR_TYPE_STRING, "sprites",
     "The directory that will recursively searched for texture atlases."},
    {"game_metadata.remote_hotload", CVAR_TYPE_BOOL, "0",
     "True if remote hotloading should be enabled in build."},
};

// Renders any cvar as text so one string comparison covers every type. It gives "<missing>" when
// lookup fails, uses cvar_get_string for strings and cvar_get_integer for the rest, so a true bool
// reads "1". The second arguments are the defaults passed to the getters.
std::string value_text(const char* name) {
  CvarInfo info{};
  if (!cvar_lookup(name, &info)) return "<missing>";
  if (info.type == CVAR_TYPE_STRING) return cvar_get_string(name, "<null>");
  return std::to_string(cvar_get_integer(name, -12345));
}

// Each test starts with an empty core state, a running log and freshly registered metadata cvars.
// Files are written into game_dir_, which the GameFsTest base provides.
class MetadataTest : public GameFsTest {
 protected:
  void SetUp() override {
    GameFsTest::SetUp();
    // Comes before log_init and registration so both start from the state left clean, not from
    // whatever an earlier test registered or queued.
    reset_engine_core_state();
    ASSERT_TRUE(log_init());
    ASSERT_TRUE(register_game_metadata_cvars());
    // Drops the messages produced during setup, so each test's log_contains checks see only what
    // its own read logged.
    take_log_messages();
  }
  void TearDown() override {
    // Runs before the reset so an exit hook installed by a test never outlives it.
    set_metadata_exit_hook(nullptr);
    reset_engine_core_state();
    GameFsTest::TearDown();
  }
  // Overwrites the one metadata path on each call, so a second read in a test sees only the new
  // contents.
  bool read(const std::string& contents) {
    game_dir_.write("metadata/game_metadata.txt", contents);
    return read_game_metadata("metadata/game_metadata.txt");
  }
  void expect_all_locked() {
    for (const FieldDefault& field : kDefaults) {
      EXPECT_TRUE(cvar_is_locked(field.name)) << field.name;
    }
  }
};

TEST_F(MetadataTest, RegistersNineteenLockedCvarsWithTheirDefaults) {
  ASSERT_EQ(kDefaults.size(), 19u);
  for (const FieldDefault& field : kDefaults) {
    CvarInfo info{};
    ASSERT_TRUE(cvar_lookup(field.name, &info)) << field.name;
    EXPECT_EQ(info.type, field.type) << field.name;
    EXPECT_STREQ(info.description, field.help) << field.name;
    EXPECT_EQ(value_text(field.name), field.value) << field.name;
  }
  expect_all_locked();
  // Locked cvars refuse assignment; cvar_assign reports that by returning false.
  EXPECT_FALSE(cvar_assign("game_metadata.hd", "true"));
}

TEST_F(MetadataTest, FileFillsTheCvarsWithCaseInsensitiveKeysAndTrimmedValues) {
  EXPECT_TRUE(read(
      "# My game\r\n"
      "devid=acme\r\n"
      "DevTitle =  Acme Games = Fun  \r\n"
      "GAMEID=space-run\r\n"
      "GameTitle = Space Run: The Return\r\n"
      "version=2.1.0\r\n"
      "icon=metadata/rocket.png\r\n"
      "hd=TRUE\r\n"
      "allscreen=1\r\n"
      "Compile_Ruby=yes\r\n"
      "vrmode=3\r\n"
      "orientation=portrait\r\n"));
  EXPECT_EQ(value_text("game_metadata.devid"), "acme");
  EXPECT_EQ(value_text("game_metadata.devtitle"), "Acme Games = Fun");
  EXPECT_EQ(value_text("game_metadata.gameid"), "space-run");
  EXPECT_EQ(value_text("game_metadata.gametitle"), "Space Run: The Return");
  EXPECT_EQ(value_text("game_metadata.version"), "2.1.0");
  EXPECT_EQ(value_text("game_metadata.icon"), "metadata/rocket.png");
  EXPECT_EQ(value_text("game_metadata.hd"), "1");
  EXPECT_EQ(value_text("game_metadata.allscreen"), "1");
  // "yes" does not turn a bool on, so compile_ruby keeps 0, while "TRUE" and "1" both give 1.
  EXPECT_EQ(value_text("game_metadata.compile_ruby"), "0");
  EXPECT_EQ(value_text("game_metadata.vrmode"), "3");
  EXPECT_EQ(value_text("game_metadata.orientation"), "portrait");
  // With no packageid in the file it is derived as "org." + devid + "." + gameid. Here devid=acme
  // and gameid=space-run give "org.acme.space-run".
  EXPECT_EQ(value_text("game_metadata.packageid"), "org.acme.space-run");
  EXPECT_EQ(value_text("game_metadata.sprites_directory"), "sprites");
  expect_all_locked();
  const std::vector<std::string> lines = take_log_messages();
  EXPECT_FALSE(log_contains(lines, "Metadata file does not have all required fields!"));
  EXPECT_FALSE(log_contains(lines, "Unknown game metadata key"));
}

TEST_F(MetadataTest, ExplicitPackageIdIsKept) {
  EXPECT_TRUE(read("devid=a\ndevtitle=b\ngameid=c\ngametitle=d\nversion=1\n"
                   "packageid=com.example.thing\n"));
  EXPECT_EQ(value_text("game_metadata.packageid"), "com.example.thing");
}

TEST_F(MetadataTest, MissingFileKeepsTheDefaultsSilently) {
  // Nothing is written at the path, so the read fails, the defaults stay and nothing is logged.
  EXPECT_FALSE(read_game_metadata("metadata/game_metadata.txt"));
  EXPECT_EQ(value_text("game_metadata.gameid"), "hello-SDL");
  EXPECT_EQ(value_text("game_metadata.packageid"), "");
  expect_all_locked();
  EXPECT_TRUE(take_log_messages().empty());
}

TEST_F(MetadataTest, MissingRequiredKeysAreAnErrorButTheOthersStillApply) {
  // The read returns false and logs the error, yet the keys it did find still apply. The derived
  // packageid uses the default devid "marrowlark": "org.marrowlark.space-run".
  EXPECT_FALSE(read("gameid=space-run\ngametitle=Space Run\n"));
  const std::vector<std::string> lines = take_log_messages();
  EXPECT_TRUE(log_contains(lines, "Engine|Metadata file does not have all required fields!"));
  EXPECT_EQ(value_text("game_metadata.gameid"), "space-run");
  EXPECT_EQ(value_text("game_metadata.gametitle"), "Space Run");
  EXPECT_EQ(value_text("game_metadata.devid"), "marrowlark");
  EXPECT_EQ(value_text("game_metadata.packageid"), "org.marrowlark.space-run");
  expect_all_locked();
}

TEST_F(MetadataTest, DeploymentAndOtherUnknownKeysAreReportedAndIgnored) {
  // deployment and remote_hotload are registered cvars, but the file cannot set them. They are
  // reported like any unknown key, keep 0, and the read still succeeds.
  EXPECT_TRUE(read("devid=a\ndevtitle=b\ngameid=c\ngametitle=d\nversion=1\n"
                   "deployment=true\nremote_hotload=1\ncolour = blue\n"));
  const std::vector<std::string> lines = take_log_messages();
  EXPECT_TRUE(log_contains(lines, "Engine|Unknown game metadata key 'deployment', ignoring"));
  EXPECT_TRUE(log_contains(lines, "Engine|Unknown game metadata key 'remote_hotload', ignoring"));
  EXPECT_TRUE(log_contains(lines, "Engine|Unknown game metadata key 'colour', ignoring"));
  EXPECT_EQ(value_text("game_metadata.deployment"), "0");
  EXPECT_EQ(value_text("game_metadata.remote_hotload"), "0");
}

TEST_F(MetadataTest, BadLinesWarnWithTheirNumberInCarriageReturnFiles) {
  EXPECT_TRUE(read("devid=a\r=nokey\r; comment\rjust words\rdevtitle=b\rgameid=c\r"
                   "gametitle=d\rversion=1"));
  const std::vector<std::string> lines = take_log_messages();
  EXPECT_TRUE(log_contains(lines, "Engine|Invalid metadata on line 2, ignored"));
  EXPECT_TRUE(log_contains(lines, "Engine|Invalid metadata on line 4, ignored"));
  EXPECT_FALSE(log_contains(lines, "line 3"));
  EXPECT_EQ(value_text("game_metadata.version"), "1");
}

TEST_F(MetadataTest, EachReadStartsFromTheDefaults) {
  EXPECT_TRUE(read("devid=a\ndevtitle=b\ngameid=c\ngametitle=d\nversion=1\nicon=x.png\n"
                   "packageid=p.q.r\n"));
  EXPECT_EQ(value_text("game_metadata.icon"), "x.png");
  // The second read puts icon back to its default. It also derives packageid again from the new
  // gameid instead of keeping "p.q.r".
  EXPECT_TRUE(read("devid=a\ndevtitle=b\ngameid=other\ngametitle=d\nversion=1\n"));
  EXPECT_EQ(value_text("game_metadata.icon"), "metadata/icon.png");
  EXPECT_EQ(value_text("game_metadata.packageid"), "org.a.other");
}

// Holds the status passed to the exit hook; -1 means the hook was never called.
int g_exit_status = -1;
void record_exit(int status) { g_exit_status = status; }

TEST_F(MetadataTest, StorePublishingKeysEndTheProcessAfterFlushingTheLog) {
  struct Case {
    const char* key_line;
    const char* first;
    const char* second;
  };
  const std::vector<Case> cases = {
      {"Steam.AppId=12345", "Steam publishing details in game_metadata.txt line 3!",
       "This info must be in steam_metadata.txt or they will be published with your game!"},
      {"ITCHIO_username = me", "itch.io publishing details in game_metadata.txt line 3!",
       "This info must be in itchio_metadata.txt or they will be published with your game!"},
  };
  // Creates the directory that receives the log file named after the default gameid.
  ASSERT_TRUE(PHYSFS_mkdir("logs"));
  for (const Case& c : cases) {
    // Each case rebuilds the core state because the previous case ended with logging shut down.
    reset_engine_core_state();
    ASSERT_TRUE(log_init());
    ASSERT_TRUE(register_game_metadata_cvars());
    // Keeps the messages off stdout; the log file is still written.
    cvar_assign("log.stdout", "false");
    g_exit_status = -1;
    set_metadata_exit_hook(record_exit);
    game_dir_.write("logs/hello-SDL.log", "");
    EXPECT_FALSE(read(std::string("devid=a\n# comment\n") + c.key_line + "\ngameid=late\n"));
    EXPECT_EQ(g_exit_status, 1) << c.key_line;
    EXPECT_FALSE(log_is_started()) << "logging was started and shut down";

    // The log file got everything queued so far, the messages included.
    const std::string text = game_dir_.read("logs/hello-SDL.log");
    size_t previous = 0;
    for (const char* message :
         {c.first, c.second, "Quitting now so you know to FIX THIS RIGHT NOW."}) {
      // An error line: "! <seconds> [Engine] <message>", in this order.
      const size_t at = text.find(std::string("[Engine] ") + message + "\r\n");
      ASSERT_NE(at, std::string::npos) << message << "\n" << text;
      // Steps back to the start of the line holding the message so its leading "! " error marker
      // can be checked; the first line has no CRLF before it, hence the npos case.
      const size_t line_start = text.rfind("\r\n", at);
      EXPECT_EQ(text.substr(line_start == std::string::npos ? 0 : line_start + 2, 2), "! ");
      // Each message must appear after the previous one, giving the order of the list above.
      EXPECT_GT(at, previous);
      previous = at;
    }
    EXPECT_NE(text.find("Logging shutting down"), std::string::npos);
    EXPECT_EQ(value_text("game_metadata.gameid"), "hello-SDL") << "reading stopped at the key";
  }
}

TEST_F(MetadataTest, StorePublishingKeyExitsWithStatusOne) {
  game_dir_.write("metadata/game_metadata.txt", "steam.appid=1\n");
  cvar_assign("log.stdout", "false");
  // Without a hook the read really ends the process. EXPECT_EXIT runs it in a child, expects exit
  // code 1 and, with the empty pattern, accepts any stderr.
  EXPECT_EXIT(read_game_metadata("metadata/game_metadata.txt"), testing::ExitedWithCode(1), "");
}

}  // namespace
