// The runtime's services for games ($nox.read_file, parse_json, http_get,
// set_mouse_grab...): what they forward to the FFI objects, the error
// wrapping, the mailbox hook and the change-only window commands. Where the
// engine side is not the point, the FFI object is replaced by a recorder.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/kiln_runtime_support.h"

namespace {

// Answers every call with a canned result and remembers it.
const char* kRecorder = R"RUBY(
class CallRecorder
  attr_reader :calls
  def initialize(answers = {})
    @calls = []
    @answers = answers
  end
  def respond_to_missing?(name, include_all = false); true; end
  def method_missing(name, *args)
    @calls << [name, *args]
    answer = @answers[name]
    answer.is_a?(Proc) ? answer.call(*args) : answer
  end
end
)RUBY";

const char* kIdleGame = "def tick args\nend\n";

class RuntimeServicesTest : public KilnRuntimeTest {
 protected:
  void SetUp() override {
    KilnRuntimeTest::SetUp();
    eval(kRecorder);
  }
};

TEST_F(RuntimeServicesTest, FilesAreReadWrittenAndAppendedBelowTheGame) {
  create_runtime_object();
  // Files go through the real file FFI object, and game_dir_ reads back what landed on disk to
  // confirm the path was taken relative to the game folder.
  EXPECT_EQ(rb_inspect("$nox.write_file('data/a.txt', 'one')"), "true");
  EXPECT_EQ(rb_inspect("$nox.append_file('data/a.txt', '+two')"), "true");
  EXPECT_EQ(game_dir_.read("data/a.txt"), "one+two");
  EXPECT_EQ(rb_inspect("$nox.read_file('data/a.txt')"), "\"one+two\"");
  EXPECT_EQ(rb_inspect("$nox.read_file('data/none.txt')"), "nil");
  // The size is 7 because the write and the append together give "one" (3 bytes) plus "+two" (4
  // bytes).
  EXPECT_EQ(rb_inspect("$nox.stat_file('data/a.txt')[:file_size]"), "7");
  EXPECT_EQ(rb_inspect("$nox.stat_file('data/none.txt')"), "nil");
  // list_files answers bare entry names, not paths that include the listed folder.
  EXPECT_EQ(rb_inspect("$nox.list_files('data')"), "[\"a.txt\"]");
  // The _root variants write and append too, and here their result also shows up at the top of
  // game_dir_.
  EXPECT_EQ(rb_inspect("$nox.write_file_root('root.txt', 'r')"), "true");
  EXPECT_EQ(rb_inspect("$nox.append_file_root('root.txt', 's')"), "true");
  EXPECT_EQ(game_dir_.read("root.txt"), "rs");
}

// Counts lines that contain the needle at least once, not the total number of occurrences, so one
// log entry that repeats a phrase still counts as one.
size_t count_containing(const std::vector<std::string>& lines, const std::string& needle) {
  size_t count = 0;
  for (const std::string& line : lines) count += line.find(needle) != std::string::npos ? 1 : 0;
  return count;
}

// A write that fails answers false (a game's `== false` check works) and
// logs why, once per calling place and file: a save retried every tick does
// not flood the log, a second place or file is still reported.
TEST_F(RuntimeServicesTest, FailedWritesAnswerFalseAndAreLoggedOncePerPlaceAndFile) {
  create_runtime_object();
  // Creating a file inside "taken" makes "taken" a directory, so any write to that path fails with
  // the OS error text checked below.
  game_dir_.write("taken/inside.txt", "x");  // "taken" is a directory
  eval("def save_here(name)\n  $nox.write_file(name, 'data')\nend\n"
       "def save_there(name)\n  $nox.write_file(name, 'data')\nend\n");
  // Clears the log, so only the failures produced below are counted.
  take_log_messages();
  // Five failing calls from the same place on the same file still answer false every time.
  EXPECT_EQ(rb_inspect("(1..5).map { save_here('taken') }"), "[false, false, false, false, false]");
  std::vector<std::string> logged = take_log_messages();
  EXPECT_EQ(count_containing(logged, "* ERROR: ~$nox.write_file~ for taken failed: Is a directory."), 1u)
      << ::testing::PrintToString(logged);
  // The single report carries exactly one "Called from " line naming where the failed call came
  // from.
  EXPECT_EQ(count_containing(logged, "Called from "), 1u);

  // save_there is a new calling place for the same file, so it logs again. save_here on a new file
  // logs once, although it is called twice.
  EXPECT_EQ(rb_inspect("[save_there('taken'), save_here('../escape.txt'), save_here('../escape.txt')]"),
            "[false, false, false]");
  logged = take_log_messages();
  EXPECT_EQ(count_containing(logged, "~$nox.write_file~ for taken failed: Is a directory."), 1u);
  // A path that climbs out of the game folder is refused before any write is attempted, and its
  // message starts with "refused: ".
  EXPECT_EQ(count_containing(logged, "~$nox.write_file~ for ../escape.txt failed: refused: "), 1u);

  // Each of the three other writers logs its own failure for "taken", even though write_file
  // already reported that file.
  EXPECT_EQ(rb_inspect("[$nox.append_file('taken', 'x'), $nox.write_file_root('taken', 'x'), "
                       "$nox.append_file_root('taken', 'x')]"),
            "[false, false, false]");
  logged = take_log_messages();
  for (const char* method : {"append_file", "write_file_root", "append_file_root"}) {
    EXPECT_EQ(count_containing(logged, std::string("~$nox.") + method + "~ for taken failed: "), 1u)
        << method;
  }
  // Success is quiet and answers true.
  EXPECT_EQ(rb_inspect("save_here('fine.txt')"), "true");
  // take_log_messages drains the log, so an empty result means the successful write logged
  // nothing.
  EXPECT_TRUE(take_log_messages().empty());
}

TEST_F(RuntimeServicesTest, NativeErrorsAreRaisedAgainWithTheCallAndFileNamed) {
  create_runtime_object();
  // Swaps the file FFI for a recorder whose three procs raise three different exception classes,
  // so the engine side is never reached.
  eval("$nox.instance_variable_set(:@ffi_file, CallRecorder.new(read: proc { raise IOError, 'disk on fire' }, "
       "write: proc { raise ArgumentError, 'bad bytes' }, append: proc { raise 'no room' }))");
  // Each expectation is "class|message". The class is kept, and the message is rebuilt as a header
  // naming the method and the file, followed by the original text.
  const std::pair<const char*, const char*> cases[] = {
      {"$nox.read_file('save.dat')", "IOError|* ERROR:\n~$nox.read_file~ for save.dat failed.\ndisk on fire\n"},
      {"$nox.write_file('save.dat', 'x')",
       "ArgumentError|* ERROR:\n~$nox.write_file~ for save.dat failed.\nbad bytes\n"},
      {"$nox.append_file('log.txt', 'x')",
       "RuntimeError|* ERROR:\n~$nox.append_file~ for log.txt failed.\nno room\n"},
  };
  for (const auto& [call, expected] : cases) {
    // rescue Exception would also catch non-StandardError classes, and the 'no error' result shows
    // a call that raised nothing.
    EXPECT_EQ(rb_s(std::string("begin; ") + call + "; 'no error'; rescue Exception => e; \"#{e.class}|#{e.message}\"; end"),
              expected)
        << call;
  }
}

TEST_F(RuntimeServicesTest, WritingTheMailboxLoadsItOnTheNextPollInsteadOfAfterItsTimeout) {
  // The idle game's tick does nothing, so the frames below only exercise the runtime's own
  // polling.
  boot_game(kIdleGame);
  frames(70);
  eval("$nox.suppress_mailbox = true");  // the timeout becomes 60 ticks
  // Written behind the runtime's back, the mailbox waits for the timeout...
  eval("$nox.ffi_file.write('app/mailbox.rb', \"$mail = :slow\\n\")");
  frames(2);
  EXPECT_EQ(rb_inspect("$mail"), "nil");
  // After 2 + 60 frames the timeout has passed and the file is loaded.
  frames(60);
  EXPECT_EQ(rb_inspect("$mail"), ":slow");
  // ...written through the service it loads at the next poll.
  EXPECT_EQ(rb_inspect("$nox.write_file('app/mailbox.rb', \"$mail = :fast\\n\")"), "true");
  frames(2);
  EXPECT_EQ(rb_inspect("$mail"), ":fast");
  // Writing another file under app/ through the service still succeeds; only its answer is
  // checked.
  EXPECT_EQ(rb_inspect("$nox.write_file('app/other.rb', '')"), "true");
}

TEST_F(RuntimeServicesTest, DeletionIsRelativeToTheGameAndTheIfExistFormsCheckFirst) {
  create_runtime_object();
  game_dir_.write("saves/one.dat", "1");
  // The plain if_exist form answers nil for a missing file. The ? form below answers true both
  // when the file is missing and when it is deleted.
  EXPECT_EQ(rb_inspect("$nox.delete_file_if_exist('saves/none.dat')"), "nil");
  EXPECT_EQ(rb_inspect("$nox.delete_file_if_exist?('saves/none.dat')"), "true");
  EXPECT_EQ(rb_inspect("$nox.delete_file_if_exist?('saves/one.dat')"), "true");
  EXPECT_FALSE(game_dir_.exists("saves/one.dat"));
  // delete_file on a missing file raises RuntimeError, which a bare rescue catches.
  EXPECT_EQ(rb_s("begin; $nox.delete_file('saves/none.dat'); 'no error'; rescue => e; e.class.to_s; end"),
            "RuntimeError");
}

TEST_F(RuntimeServicesTest, DirectoriesComeFromTheEngineCleanedUp) {
  create_runtime_object();
  // The recorder's directory answers carry surrounding spaces, a newline, a trailing space and a
  // doubled slash, for the runtime to clean up.
  eval("$nox.instance_variable_set(:@ffi_file, CallRecorder.new(get_base_dir: ' /opt/my games/ \n', "
       "get_game_dir: '/opt/my games//mygame ', list: ['x.png']))");
  EXPECT_EQ(rb_inspect("$nox.get_base_dir"), "\"/opt/my games/\"");
  EXPECT_EQ(rb_inspect("$nox.get_game_dir"), "\"/opt/my games/mygame\"");
  // The relative game dir is the game dir with the base dir removed: "/opt/my games/mygame" minus
  // "/opt/my games/" gives "mygame".
  EXPECT_EQ(rb_inspect("$nox.get_relative_game_dir"), "\"mygame\"");
  // The space is percent-encoded as %20, and the requested subfolder is appended after the game
  // dir.
  EXPECT_EQ(rb_inspect("$nox.get_game_dir_url('levels')"), "\"file:///opt/my%20games/mygame/levels\"");
  EXPECT_EQ(rb_inspect("$nox.list_files('sprites')"), "[\"x.png\"]");
  // list is called with the game-relative path "mygame/sprites", not the bare "sprites" the game
  // passed.
  EXPECT_EQ(rb_inspect("$nox.ffi_file.calls.last"), "[:list, \"mygame/sprites\"]");
  // With no base dir and a "./" prefix, the relative game dir still comes out as "mygame".
  eval("$nox.instance_variable_set(:@ffi_file, CallRecorder.new(get_base_dir: nil, get_game_dir: './mygame'))");
  EXPECT_EQ(rb_inspect("$nox.get_relative_game_dir"), "\"mygame\"");
}

// list_files looks where the search path shows the game folder: through the
// executable's folder when the game lies inside it, else at the root, where
// the game folder is mounted. delete_file always acts below the game folder.
TEST_F(RuntimeServicesTest, ListAndDeleteFindTheGameFolderWhereverItWasGiven) {
  create_runtime_object();
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Bases built from the working directory let the relative game dirs resolve beside the base
  // folder.
  const std::string here = cwd;
  struct Case {
    std::string label, base, game, listed;
  };
  // listed is the path the recorder's list must receive: "mygame/sprites" when the game folder
  // lies under the base, bare "sprites" otherwise. "/opt/engine-games/mygame" only shares a string
  // prefix with "/opt/engine/", so it falls in the second group.
  const Case cases[] = {
      {"beside the executable", "/opt/my games/", "/opt/my games//mygame", "mygame/sprites"},
      {"beside, given relative from the executable's folder", here + "/", "mygame", "mygame/sprites"},
      {"beside, given as ./", here + "/", "./mygame/", "mygame/sprites"},
      {"app beside the executable", "/opt/engine/", "/opt/engine/mygame", "mygame/sprites"},
      {"shipped: both the per-user folder", "/home/a player/.local/share/A Game/",
       "/home/a player/.local/share/A Game/", "sprites"},
      {"elsewhere, absolute", "/opt/engine/", "/home/a player/projects/my game", "sprites"},
      {"elsewhere, relative to the working directory", "/opt/engine/", "mygame", "sprites"},
      {"elsewhere, a sibling whose name starts like the engine's folder", "/opt/engine/",
       "/opt/engine-games/mygame", "sprites"},
      {"elsewhere, above the executable's folder", here + "/build/", "../mygame", "sprites"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    eval("$nox.instance_variable_set(:@ffi_file, CallRecorder.new(get_base_dir: '" + c.base +
         "', get_game_dir: '" + c.game + "', list: ['x.png']))");
    EXPECT_EQ(rb_inspect("$nox.list_files('sprites')"), "[\"x.png\"]");
    // The last recorded call shows the exact path list_files handed to the engine.
    EXPECT_EQ(rb_inspect("$nox.ffi_file.calls.last"), "[:list, \"" + c.listed + "\"]");
    EXPECT_EQ(rb_inspect("$nox.delete_file('saves/slot 1.txt')"), "nil");
    // Whichever case applies, delete_file passes the game-relative path through unchanged, spaces
    // included, to delete_game_file.
    EXPECT_EQ(rb_inspect("$nox.ffi_file.calls.last"), "[:delete_game_file, \"saves/slot 1.txt\"]");
  }
}

TEST_F(RuntimeServicesTest, DataMethodsForwardToTheBridgesWithStripOnByDefault) {
  create_runtime_object();
  // The _file variants read these files relative to the game folder.
  game_dir_.write("level.json", "{\"w\": 3}");
  game_dir_.write("level.xml", "<l> x </l>");
  // JSON null becomes nil, and object keys stay Strings.
  EXPECT_EQ(rb_inspect("$nox.parse_json('[1, {\"a\": null}]')"), "[1, {\"a\"=>nil}]");
  EXPECT_EQ(rb_inspect("$nox.parse_json_file('level.json')"), "{\"w\"=>3}");
  // Stripping is on by default, so " x " becomes "x"; passing false keeps the spaces.
  EXPECT_EQ(rb_inspect("$nox.parse_xml('<l> x </l>')[:children][0][:children][0][:data]"), "\"x\"");
  EXPECT_EQ(rb_inspect("$nox.parse_xml('<l> x </l>', false)[:children][0][:children][0][:data]"), "\" x \"");
  EXPECT_EQ(rb_inspect("$nox.parse_xml_file('level.xml')[:children][0][:children][0][:data]"), "\"x\"");
  EXPECT_EQ(rb_inspect("$nox.parse_xml_file('level.xml', false)[:children][0][:children][0][:data]"),
            "\" x \"");
}

TEST_F(RuntimeServicesTest, HttpMethodsPassTheirArgumentsAndDecorateTheEnginesHash) {
  create_runtime_object();
  // Each HTTP method on the recorder answers a fresh Hash holding only complete: false. $misc is
  // kept global so its calls can be inspected.
  eval("$misc = CallRecorder.new(http_get: proc { { complete: false } }, http_head: proc { { complete: false } }, "
       "http_post: proc { { complete: false } }, http_post_body: proc { { complete: false } }, "
       "http_put: proc { { complete: false } }); $nox.instance_variable_set(:@ffi_misc, $misc)");
  // The runtime adds cancel, response_headers and response_data defaults to the engine's Hash.
  EXPECT_EQ(rb_inspect("$nox.http_get('http://h/', ['A: 1'])"),
            "{:complete=>false, :cancel=>false, :response_headers=>{}, :response_data=>\"\"}");
  eval("$nox.http_head('http://h/h'); $nox.http_post('http://h/p', { a: 1, 'b' => 'x' }, ['B: 2']); "
       "$nox.http_post('http://h/n'); $nox.http_post_body('http://h/b', '{}'); "
       "$nox.http_put('http://h/u', 'save.dat', ['C: 3'])");
  // Each call is shown as its name, the class of its first argument (the callbacks object) and its
  // remaining arguments. The form Hash { a: 1, 'b' => 'x' } arrives flattened to string pairs,
  // missing headers or form arrive as nil, and the body or file name comes after the headers.
  EXPECT_EQ(rb_inspect("$misc.calls.map { |c| [c[0], c[1].class.name] + c[2..-1] }"),
            "[[:http_get, \"NOX::Runtime::HTTPCallbacks\", \"http://h/\", [\"A: 1\"]], "
            "[:http_head, \"NOX::Runtime::HTTPCallbacks\", \"http://h/h\", nil], "
            "[:http_post, \"NOX::Runtime::HTTPCallbacks\", \"http://h/p\", [\"B: 2\"], [\"a\", \"1\", \"b\", \"x\"]], "
            "[:http_post, \"NOX::Runtime::HTTPCallbacks\", \"http://h/n\", nil, nil], "
            "[:http_post_body, \"NOX::Runtime::HTTPCallbacks\", \"http://h/b\", nil, \"{}\"], "
            "[:http_put, \"NOX::Runtime::HTTPCallbacks\", \"http://h/u\", [\"C: 3\"], \"save.dat\"]]");
  // The callbacks object holds the same Hash the game got.
  EXPECT_TRUE(rb_b("r = $nox.http_get('http://h/'); $misc.calls.last[1].state.equal?(r)"));
}

TEST_F(RuntimeServicesTest, AnUnstartedRequestGivesNilAndNoHash) {
  create_runtime_object();
  // These calls use the real misc FFI: an unsupported scheme, and a PUT of a file that does not
  // exist, are never started, so no Hash is returned.
  EXPECT_EQ(rb_inspect("$nox.http_get('ftp://example.com/file')"), "nil");
  EXPECT_EQ(rb_inspect("$nox.http_put('http://127.0.0.1:1/', 'no/such/file')"), "nil");
}

TEST_F(RuntimeServicesTest, WindowCommandsAreSentOnlyWhenTheSettingChanges) {
  create_runtime_object();
  eval("$draw = CallRecorder.new; $nox.instance_variable_set(:@ffi_draw, $draw)");
  // The repeated 1 is sent only once, 2.7 is sent as 2, and then 0 is sent.
  eval("$nox.set_mouse_grab(1); $nox.set_mouse_grab(1); $nox.set_mouse_grab(2.7); $nox.set_mouse_grab(0)");
  // The three calls produce just two toggle_fullscreen commands, true and then false.
  eval("$nox.set_window_fullscreen; $nox.set_window_fullscreen(true); $nox.set_window_fullscreen(false)");
  // The symbol is sent as a String, and set_cursor without a hotspot sends 0, 0.
  eval("$nox.set_system_cursor(:hand); $nox.set_cursor('sprites/c.png'); $nox.set_cursor('c.png', 3, 4)");
  eval("$nox.set_window_scale(2); $nox.openurl('https://example.com')");
  EXPECT_EQ(rb_inspect("$draw.calls"),
            "[[:set_mouse_grab, 1], [:set_mouse_grab, 2], [:set_mouse_grab, 0], "
            "[:toggle_fullscreen, true], [:toggle_fullscreen, false], "
            "[:set_system_cursor, \"hand\"], [:set_cursor, \"sprites/c.png\", 0, 0], "
            "[:set_cursor, \"c.png\", 3, 4], [:set_window_scale, 2], [:openurl, \"https://example.com\"]]");
  // The recorder has no answers and would return nil, so false and 0 come from state the runtime
  // keeps from the last settings sent.
  EXPECT_EQ(rb_inspect("[$nox.window_fullscreen?, $nox.mouse_grab]"), "[false, 0]");
}

}  // namespace
