// The boot sequence: SDL, logging, cvars, the command line, video, the
// buffer pool, the janitor, the game file system and its mounts, metadata,
// cvar files, the write directory, controller mappings, the interpreter and
// the script layer, the window, audio, the native classes and the runtime
// object, in that order. Any failure before the main loop is fatal.
// Main thread.
#include "app/boot.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <SDL.h>

#include "audio/audio_device.h"
#include "core/cvars.h"
#include "script/engine_context.h"
#include "script/game_controllers.h"
#include "core/janitor.h"
#include "script/kiln_image.h"
#include "core/log.h"
#include "app/main_loop.h"
#include "core/metadata.h"
#include "script/runtime_setup.h"
#include "script/script_host.h"
#include "core/game_fs.h"
#include "platform/platform.h"
#include "core/command_buffer.h"
#include "script/primitive_readers.h"
#include "script/symbol_cache.h"
#include "render/frame_interpreter.h"
#include "render/render_state.h"
#include "render/texture_cache.h"
#include "script/texture_atlas.h"

namespace {

// What the boot steps hand on to each other (main thread, boot only).
struct BootContext {
  int argc;
  char** argv;
  bool production_switch;               // --production on the command line
  const char* game_directory_argument;  // the first word that is not an option
  char* base_path;                      // SDL_GetBasePath(), freed when boot ends
  char* base_mygame;                    // "<base>/mygame" when it was mounted instead
  const char* mounted_game_directory;   // what "Game Dir:" reports
  const char* write_directory;
  bool production;
  bool remote_hotload;
  mrb_state* mrb;
};

bool register_engine_cvars() {
  return register_renderer_cvars() && register_game_metadata_cvars() &&
         cvar_define_int("controller.config_ui",
                         "Use the controller config UI? 0==for unknown joysticks, 1==for all "
                         "joysticks, -1==for no joysticks",
                         &g_controller_config_ui, 0);
}

// Reads the options of the command line into cvars and the context; the
// first word that is not an option is the game directory.
void parse_command_line(BootContext* boot) {
  const int argc = boot->argc;
  char** argv = boot->argv;
  const char* game_directory = nullptr;
  for (int i = 1; i < argc; i++) {
    const char* word = argv[i];
    if (word[0] != '-') {
      if (game_directory == nullptr) game_directory = word;
      continue;
    }
    while (*word == '-') word++;
    if (strcmp(word, "fullscreen") == 0) {
      cvar_assign("renderer.fullscreen", "true");
    } else if (strcmp(word, "windowed") == 0) {
      cvar_assign("renderer.fullscreen", "false");
    } else if (strcmp(word, "no-tick") == 0) {
      cvar_assign("renderer.start_headless", "true");
    } else if (strcmp(word, "eval") == 0) {
      if (game_directory == nullptr) {
        fatal_startup(
            "The game directory must be provided as the first argument to ./marrowlark if you "
            "want to use --eval.");
      }
    } else if (strcmp(word, "test") == 0) {
      cvar_assign("renderer.start_headless", "true");
      if (game_directory == nullptr) {
        fatal_startup(
            "The game directory must be provided as the first argument to ./marrowlark if you "
            "want to use --test.");
      }
    } else if (strcmp(word, "production") == 0) {
      boot->production_switch = true;
    } else if (strcmp(word, "set") == 0) {
      if (i + 2 < argc) {
        cvar_assign(argv[i + 1], argv[i + 2]);
        i += 2;
      } else {
        i = argc;  // the remaining words are consumed, nothing is set
      }
    }
  }
  boot->game_directory_argument = game_directory;
}

// Sets a locked metadata cvar: unlock, set, lock again.
void set_locked_cvar(const char* name, const char* value) {
  cvar_unlock(name);
  cvar_assign(name, value);
  cvar_lock(name);
}

// A copy of the base directory without its trailing separator.
char* strip_trailing_separator(const char* path) {
  char* copy = SDL_strdup(path);
  size_t length = strlen(copy);
  while (length > 1 && copy[length - 1] == '/') copy[--length] = '\0';
  return copy;
}

// --- The boot steps, in the order boot_engine runs them ------------------------

// SDL without subsystems, then the first stage of logging, which only queues
// lines until the write directory is known.
void start_sdl_and_log_queue() {
  if (SDL_Init(0) != 0) fatal_startup("SDL_Init(0) failed: %s", SDL_GetError());
  if (!log_init()) fatal_startup("Failed to initialize logging: %s", SDL_GetError());
}

// The renderer group, the game metadata group and the controller UI setting,
// before anything can assign them.
void register_cvars() {
  if (!register_engine_cvars()) fatal_startup("Failed to register engine cvars: %s", SDL_GetError());
}

// The orientation hint must be set before video starts.
void start_video() {
  SDL_SetHint("SDL_IOS_ORIENTATIONS", "LandscapeLeft LandscapeRight");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) fatal_startup("SDL_Init(SDL_INIT_VIDEO) failed: %s", SDL_GetError());
}

// The command-buffer pool and the janitor's job threads.
void start_buffer_pool_and_janitor() {
  if (!buffer_pool_init()) fatal_startup("Thread initialization failed");
  if (!janitor_init()) fatal_startup("Couldn't initialize janitor: %s", SDL_GetError());
}

// The game file system and its mounts, each in front of the previous one:
// the executable, the installation directory, then the game directory (the
// word from the command line, else "<base>/mygame" when the installation
// holds no app/ of its own).
void mount_game_files(BootContext* boot) {
  if (const char* failed_call = game_fs_init(boot->argc > 0 ? boot->argv[0] : nullptr)) {
    fatal_startup("%s failed: %s", failed_call, game_fs_last_error_text());
  }
  // The executable itself, which may carry an appended archive (a packaged
  // game). argv[0] is a usable path only when the program was not found
  // through PATH, so the platform's answer comes first.
  char executable_path[4096];
  if (platform_executable_path(executable_path, sizeof executable_path)) {
    game_fs_mount_front(executable_path);
  } else if (boot->argc > 0) {
    game_fs_mount_front(boot->argv[0]);
  }
  boot->base_path = SDL_GetBasePath();
  const char* base_path = boot->base_path;
  if (base_path == nullptr) fatal_startup("Couldn't find installation directory: %s", SDL_GetError());
  if (!game_fs_mount_front(base_path)) {
    fatal_startup("Couldn't mount installation directory: %s", game_fs_last_error_text());
  }
  const char* game_directory_argument = boot->game_directory_argument;
  if (game_directory_argument != nullptr) {
    if (!game_fs_mount_front(game_directory_argument)) {
      fatal_startup("Couldn't mount '%s' directory: %s", game_directory_argument,
                    game_fs_last_error_text());
    }
    boot->mounted_game_directory = game_directory_argument;
  } else if (!game_fs_exists("app") && game_fs_exists("mygame")) {
    size_t size = strlen(base_path) + sizeof("/mygame");
    char* base_mygame = static_cast<char*>(SDL_malloc(size));
    if (base_mygame == nullptr) fatal_startup("Out of memory!");
    snprintf(base_mygame, size, "%s/mygame", base_path);
    boot->base_mygame = base_mygame;
    if (!game_fs_mount_front(base_mygame)) {
      fatal_startup("Couldn't mount '%s' directory: %s", base_mygame, game_fs_last_error_text());
    }
    boot->mounted_game_directory = base_mygame;
  }
}

// The game's metadata, then the markers that a packaged game carries: a
// production build (or --production) and remote hot-loading.
void read_metadata_and_build_markers(BootContext* boot) {
  read_game_metadata("metadata/game_metadata.txt");
  if (boot->production_switch || game_fs_exists_nonempty("metadata/MARROWLARK_PRODUCTION_BUILD")) {
    set_locked_cvar("game_metadata.deployment", "1");
  }
  if (game_fs_exists_nonempty("metadata/MARROWLARK_REMOTE_HOTLOAD")) {
    set_locked_cvar("game_metadata.remote_hotload", "1");
  }
  boot->production = cvar_get_integer("game_metadata.deployment", 0) != 0;
  boot->remote_hotload = cvar_get_integer("game_metadata.remote_hotload", 0) != 0;
}

// What is being run, at the top of every log.
void log_what_is_run(const BootContext& boot) {
  const char* mounted = boot.mounted_game_directory;
  log_info("Engine", "Game Dir: %s", mounted != nullptr ? mounted : "(null)");
  log_info("Engine", "Game ID: %s", cvar_get_string("game_metadata.gameid", ""));
  log_info("Engine", "Game Title: %s", cvar_get_string("game_metadata.gametitle", ""));
  log_info("Engine", "Game Version: %s", cvar_get_string("game_metadata.version", ""));
  log_info("Engine", "Game Package ID: %s", cvar_get_string("game_metadata.packageid", ""));
  log_info("Engine", "Game Developer ID: %s", cvar_get_string("game_metadata.devid", ""));
  log_info("Engine", "Game Developer Title: %s", cvar_get_string("game_metadata.devtitle", ""));
  log_info("Engine", "Production Build: %s", boot.production ? "yes" : "no");
  log_info("Engine", "Remote Hotload: %s", boot.remote_hotload ? "yes" : "no");
}

// Cvar files, before the write directory is mounted, so only the game's own
// copies are read.
void load_cvar_files() {
  cvar_load_file("metadata/cvars.txt");
  cvar_load_file("user_cvars.txt");
}

// The write directory: the installation directory during development, the
// per-user directory of a production build (mounted in front as well), with
// its logs/ folder.
void set_write_directory(BootContext* boot) {
  const char* write_directory = boot->base_path;
  if (boot->production) {
    write_directory = game_fs_pref_dir(cvar_get_string("game_metadata.devtitle", ""),
                                       cvar_get_string("game_metadata.gametitle", ""));
    if (write_directory == nullptr) {
      fatal_startup("Couldn't set write directory: %s", game_fs_last_error_text());
    }
  }
  if (!game_fs_set_write_dir(write_directory)) {
    fatal_startup("Couldn't set write directory: %s", game_fs_last_error_text());
  }
  if (strcmp(write_directory, boot->base_path) != 0 && !game_fs_mount_front(write_directory)) {
    fatal_startup("Couldn't mount write directory: %s", game_fs_last_error_text());
  }
  game_fs_make_write_directory("logs");
  boot->write_directory = write_directory;
}

// The second stage of logging: the log.* cvars and the log file.
void start_logging(const BootContext& boot) {
  if (!log_start(boot.production)) fatal_startup("Logging startup failed: %s", SDL_GetError());
}

// Controller mappings first, so the subsystem opens devices with them.
void start_controllers() {
  load_controller_mappings();
  SDL_SetHint("SDL_ACCELEROMETER_AS_JOYSTICK", "0");
  SDL_Init(SDL_INIT_GAMECONTROLLER);
}

// The interpreter, and the directories scripts write under: the write
// directory in production, else the game directory and the installation
// directory.
void create_interpreter_and_script_directories(BootContext* boot) {
  mrb_state* mrb = create_interpreter();
  if (mrb == nullptr) fatal_startup("Couldn't create the script interpreter (out of memory?)");
  boot->mrb = mrb;
  g_engine.mrb = mrb;
  const char* base_path = boot->base_path;
  if (boot->production) {
    g_engine.game_dir_path = strip_trailing_separator(boot->write_directory);
    g_engine.base_dir_path = strip_trailing_separator(boot->write_directory);
  } else {
    const char* game_directory_argument = boot->game_directory_argument;
    const char* base_mygame = boot->base_mygame;
    g_engine.game_dir_path = game_directory_argument != nullptr
                                 ? strip_trailing_separator(game_directory_argument)
                                 : strip_trailing_separator(base_mygame != nullptr ? base_mygame : base_path);
    if (game_directory_argument == nullptr && base_mygame == nullptr) {
      // Neither a word nor "mygame" was mounted: the game directory is still
      // "<base>/mygame", as scripts expect.
      SDL_free(g_engine.game_dir_path);
      size_t size = strlen(base_path) + sizeof("mygame");
      g_engine.game_dir_path = static_cast<char*>(SDL_malloc(size));
      if (g_engine.game_dir_path == nullptr) fatal_startup("Out of memory!");
      snprintf(g_engine.game_dir_path, size, "%smygame", base_path);
    }
    g_engine.base_dir_path = strip_trailing_separator(base_path);
  }
  set_screenshot_directory(g_engine.game_dir_path);
}

// The compiled script layer, the command-line strings and the symbols the
// primitive readers use.
void load_script_layer(const BootContext& boot) {
  script_load_irep(boot.mrb, kiln_image, 0);
  build_argv_strings(boot.mrb, boot.argc, boot.argv);
  intern_script_symbols(boot.mrb);
}

// The window with its renderer, then audio.
RenderState* open_window_and_audio() {
  RenderState* render_state = create_renderer();
  if (render_state == nullptr) fatal_startup("Couldn't create render context: %s", SDL_GetError());
  if (!audio_init()) fatal_startup("Couldn't initialize audio");
  return render_state;
}

// The native classes, then the runtime object and the default tick. Draw
// calls made while the runtime is created are recorded into the boot frame.
void create_script_runtime(const BootContext& boot, RenderState* render_state) {
  define_native_classes(boot.mrb);
  main_loop_begin_boot_frame();
  create_runtime(boot.mrb, render_state_canvas_width(render_state),
                 render_state_canvas_height(render_state), render_state_is_landscape(render_state));
  eval_default_tick(boot.mrb);
}

// Texture atlases, which only high-definition games have.
void load_texture_atlases(mrb_state* mrb) {
  texture_atlas_table_clear();
  if (cvar_get_integer("game_metadata.hd", 0) != 0) {
    texture_atlas_table_load(mrb, cvar_get_string("game_metadata.sprites_directory", "sprites"));
  }
}

// Hands the boot frame to the main loop and frees what only boot needed.
void finish_boot(BootContext* boot, RenderState* render_state) {
  main_loop_finish_boot_frame(render_state);
  SDL_free(boot->base_mygame);
  SDL_free(boot->base_path);
  boot->base_mygame = nullptr;
  boot->base_path = nullptr;
  log_info("Engine", "Janitor is using %d threads.", janitor_thread_count());
}

}  // namespace

void fatal_startup(const char* format, ...) {
  char message[256];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  // In the log file as well (when the write directory was already known), so
  // a player's log says why the game did not start.
  FatalReport report;
  report.heading = "Startup failure!";
  report.message = message;
  report.alert = true;
  report.shut_down_platform = true;
  log_fatal(report);
}

RenderState* boot_engine(int argc, char** argv) {
  BootContext boot{};
  boot.argc = argc;
  boot.argv = argv;
  // The start handshake with the simulation thread, and the frame routine's
  // counters back to their start.
  main_loop_prepare_boot();
  start_sdl_and_log_queue();
  register_cvars();
  parse_command_line(&boot);
  start_video();
  start_buffer_pool_and_janitor();
  mount_game_files(&boot);
  read_metadata_and_build_markers(&boot);
  log_what_is_run(boot);
  load_cvar_files();
  set_write_directory(&boot);
  start_logging(boot);
  start_controllers();
  create_interpreter_and_script_directories(&boot);
  load_script_layer(boot);
  RenderState* render_state = open_window_and_audio();
  create_script_runtime(boot, render_state);
  load_texture_atlases(boot.mrb);
  finish_boot(&boot, render_state);
  return render_state;
}

void engine_main(int argc, char** argv) { run_main_loop(boot_engine(argc, argv)); }
