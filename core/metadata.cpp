// Game metadata: the 19 locked game_metadata.* cvars and the reader of the
// game's metadata file, which uses the cvar-file line syntax. Main thread,
// during boot.
#include "core/metadata.h"

#include <SDL.h>

#include "core/cvars.h"
#include "core/log.h"
#include "core/game_fs.h"

namespace {

// One row of kFields: the cvar it defines, its type, the default used at registration and again
// before each read, the help text, the key it is read from in the file, and whether a read that
// never meets that key fails.
struct MetadataField {
  const char* cvar;
  CvarType type;
  const char* default_text;
  const char* help;
  const char* file_key;  // nullptr: never read from the file
  bool required;
};

// Registration order; the file keys are compared ignoring case.
constexpr MetadataField kFields[] = {
    {"game_metadata.devid", CVAR_TYPE_STRING, "marrowlark", "Developer ID (simple identifier)",
     "devid", true},
    {"game_metadata.devtitle", CVAR_TYPE_STRING, "Marrowlark LLC", "Actual developer name",
     "devtitle", true},
    {"game_metadata.gameid", CVAR_TYPE_STRING, "hello-SDL", "Game ID (simple identifier)",
     "gameid", true},
    {"game_metadata.gametitle", CVAR_TYPE_STRING,
     "Update metadata/game_metadata.txt in your mygame directory to change this title.",
     "Actual game name", "gametitle", true},
    {"game_metadata.version", CVAR_TYPE_STRING, "1.0", "Game's version number", "version", true},
    {"game_metadata.icon", CVAR_TYPE_STRING, "metadata/icon.png", "Game's icon filename", "icon",
     false},
    {"game_metadata.readme", CVAR_TYPE_STRING, "", "Game's README filename", "readme", false},
    {"game_metadata.deployment", CVAR_TYPE_BOOL, "false", "True if this is a production build",
     nullptr, false},
    {"game_metadata.compile_ruby", CVAR_TYPE_BOOL, "false",
     "True if production builds cook Ruby source code", "compile_ruby", false},
    {"game_metadata.packageid", CVAR_TYPE_STRING, "", "Package ID in reverse-domain format",
     "packageid", false},
    {"game_metadata.vrmode", CVAR_TYPE_INT, "0", "VR mode", "vrmode", false},
    {"game_metadata.hd", CVAR_TYPE_BOOL, "false", "True if hd rendering should be used.", "hd",
     false},
    {"game_metadata.allscreen", CVAR_TYPE_BOOL, "false",
     "True if letter boxing should be removed (allowing rendering outside of the 16:9 safe area). "
     "hd=true must be set for allscreen to be respected.",
     "allscreen", false},
    {"game_metadata.allscreen_max_scale", CVAR_TYPE_INT, "100",
     "Provides the maximum scale allowed 16:9 safe area for game.", "allscreen_max_scale", false},
    {"game_metadata.scale_quality", CVAR_TYPE_INT, "0",
     "Defines the render scale quality for sprites. scale_quality=0 (default) is nearest "
     "neighbor, scalequality=1 is linear, scalequality=2 is antialiased.",
     "scale_quality", false},
    {"game_metadata.highdpi", CVAR_TYPE_BOOL, "false",
     "If set to true, game will be rendered with High DPI.", "highdpi", false},
    {"game_metadata.orientation", CVAR_TYPE_STRING, "landscape",
     "Valid values are landscape and portrait", "orientation", false},
    {"game_metadata.sprites_directory", CVAR_TYPE_STRING, "sprites",
     "The directory that will recursively searched for texture atlases.", "sprites_directory",
     false},
    {"game_metadata.remote_hotload", CVAR_TYPE_BOOL, "false",
     "True if remote hotloading should be enabled in build.", nullptr, false},
};

constexpr int kFieldCount = static_cast<int>(sizeof(kFields) / sizeof(kFields[0]));
// Pins the table at 19 rows; ReadState::seen is sized by kFieldCount and indexed in step with
// kFields.
static_assert(kFieldCount == 19);

// nullptr: the process exit.
MetadataExitHook g_exit_hook = nullptr;

// Per-read context handed to cvar_parse_lines as a void pointer; seen[i] becomes true once row i's
// key has been assigned. It is value-initialized, so every flag starts false.
struct ReadState {
  bool seen[kFieldCount];
  bool publishing_keys;  // a store-publishing key stopped the read
};

// Store-publishing details must never ship inside the game; finding them is
// fatal so the developer fixes the file before publishing.
bool report_publishing_key(const char* key, unsigned line_number) {
  // Case-insensitive prefix match on six characters: "Steam.appid" hits the first branch, and
  // "itchio_url" hits the second because no dot is needed after "itchio". Only a match returns
  // true, after three error lines.
  if (SDL_strncasecmp(key, "steam.", 6) == 0) {
    log_error("Engine", "Steam publishing details in game_metadata.txt line %d!",
              static_cast<int>(line_number));
    log_error("Engine",
              "This info must be in steam_metadata.txt or they will be published with your game!");
  } else if (SDL_strncasecmp(key, "itchio", 6) == 0) {
    log_error("Engine", "itch.io publishing details in game_metadata.txt line %d!",
              static_cast<int>(line_number));
    log_error("Engine",
              "This info must be in itchio_metadata.txt or they will be published with your "
              "game!");
  } else {
    return false;
  }
  log_error("Engine", "Quitting now so you know to FIX THIS RIGHT NOW.");
  return true;
}

// Invalid lines and unknown keys are warned about and skipped, returning true. A publishing key
// returns false, which ends the read. The publishing check runs before the table lookup. A
// repeated key is assigned again, so the last value wins. Rows with no file key, such as
// deployment and remote_hotload, cannot be set here, so a "deployment" line is reported as
// unknown.
bool handle_metadata_line(void* context, unsigned line_number, bool valid, char* key,
                          char* value) {
  ReadState* state = static_cast<ReadState*>(context);
  if (!valid) {
    log_warn("Engine", "Invalid metadata on line %u, ignored", line_number);
    return true;
  }
  if (report_publishing_key(key, line_number)) {
    state->publishing_keys = true;
    return false;
  }
  for (int i = 0; i < kFieldCount; ++i) {
    if (kFields[i].file_key != nullptr && SDL_strcasecmp(kFields[i].file_key, key) == 0) {
      cvar_assign(kFields[i].cvar, value);
      state->seen[i] = true;
      return true;
    }
  }
  log_warn("Engine", "Unknown game metadata key '%s', ignoring", key);
  return true;
}

// Relocks every row; both exits of read_game_metadata reach it once the file has been read.
void lock_all() {
  for (const MetadataField& field : kFields) cvar_lock(field.cvar);
}

}  // namespace

// Defines and locks the rows in table order. It stops at the first failing define, which leaves
// the earlier rows defined and locked.
bool register_game_metadata_cvars() {
  for (const MetadataField& field : kFields) {
    if (!cvar_define(field.cvar, field.type, field.help, nullptr, field.default_text)) {
      return false;
    }
    cvar_lock(field.cvar);
  }
  return true;
}

void set_metadata_exit_hook(MetadataExitHook hook) { g_exit_hook = hook; }

// When the file cannot be read, it returns false before any cvar is unlocked or changed.
bool read_game_metadata(const char* path) {
  char* data = read_entire_file(path, nullptr);
  if (data == nullptr) return false;

  // Resets every row to its default first, so a value from an earlier read cannot survive. A key
  // the file lacks keeps its default.
  for (const MetadataField& field : kFields) {
    cvar_unlock(field.cvar);
    cvar_assign(field.cvar, field.default_text);
  }

  ReadState state{};
  cvar_parse_lines(data, handle_metadata_line, &state);
  SDL_free(data);

  // The report carries no message, so log_fatal adds no line of its own and exits with status 1.
  if (state.publishing_keys) {
    // The reasons are logged; the fatal path makes sure they reach an output.
    log_fatal(FatalReport{}, g_exit_hook);
    // Only reached when a test replaced the exit.
    lock_all();
    return false;
  }

  // Required rows are devid, devtitle, gameid, gametitle and version. A missing one logs a single
  // error, but packageid is still derived and the cvars are still relocked.
  bool result = true;
  for (int i = 0; i < kFieldCount; ++i) {
    if (kFields[i].required && !state.seen[i]) {
      log_error("Engine", "Metadata file does not have all required fields!");
      result = false;
      break;
    }
  }

  // An empty packageid, which is the default, is built from devid and gameid as they stand now:
  // values from the file, or defaults.
  const char* packageid = cvar_get_string("game_metadata.packageid", "");
  if (packageid[0] == '\0') {
    const char* devid = cvar_get_string("game_metadata.devid", "");
    const char* gameid = cvar_get_string("game_metadata.gameid", "");
    // sizeof("org..") is 6, covering the five literal characters and the terminator. Example:
    // "marrowlark" (10) and "hello-SDL" (9) give size 25 for "org.marrowlark.hello-SDL", which is
    // 24 characters plus NUL.
    const size_t size = SDL_strlen(devid) + SDL_strlen(gameid) + sizeof("org..");
    char* text = static_cast<char*>(SDL_malloc(size));
    if (text == nullptr) {
      SDL_OutOfMemory();
      result = false;
    } else {
      SDL_snprintf(text, size, "org.%s.%s", devid, gameid);
      if (!cvar_assign("game_metadata.packageid", text)) result = false;
      SDL_free(text);
    }
  }

  // Relocks even when result is false, so a read never leaves these cvars unlocked.
  lock_all();
  return result;
}
