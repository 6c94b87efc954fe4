// The boot sequence: SDL, logging, cvars, the command line, video, the
// buffer pool, the janitor, the game file system and its mounts, metadata,
// cvar files, the write directory, controller mappings, the interpreter and
// the script layer, the window, audio, the native classes and the runtime
// object, in that order. Any failure before the main loop is fatal.
// Main thread.
#include "app/boot.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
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
#include "render/render_state.h"
#include "render/texture_cache.h"

int32_t g_controller_config_ui = 0;

namespace {

bool g_production_switch = false;

bool register_engine_cvars() {
  return register_renderer_cvars() && register_game_metadata_cvars() &&
         cvar_define_int("controller.config_ui",
                         "Use the controller config UI? 0==for unknown joysticks, 1==for all "
                         "joysticks, -1==for no joysticks",
                         &g_controller_config_ui, 0);
}

// Reads the options of the command line; returns the game directory word.
const char* parse_command_line(int argc, char** argv) {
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
      g_production_switch = true;
    } else if (strcmp(word, "set") == 0) {
      if (i + 2 < argc) {
        cvar_assign(argv[i + 1], argv[i + 2]);
        i += 2;
      } else {
        i = argc;  // the remaining words are consumed, nothing is set
      }
    }
  }
  return game_directory;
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

}  // namespace

void fatal_startup(const char* format, ...) {
  char message[256];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  if (!log_is_started()) log_start(cvar_get_integer("game_metadata.deployment", 0) != 0);
  // In the log file as well (when the write directory was already known), so
  // a player's log says why the game did not start.
  log_error("Engine", "Startup failure! %s", message);
  log_shutdown();
  fprintf(stderr, "\n\n%s:\n%s\n\n", "Startup failure!", message);
  fflush(stderr);
  // Without a display the message box fails; the exit must happen anyway.
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Startup failure!", message, nullptr);
  game_fs_shutdown();
  SDL_Quit();
  exit(1);
}

RenderState* boot_engine(int argc, char** argv) {
  // 1. Start handshake with the simulation thread.
  main_loop_prepare_boot();

  // 2-3. SDL and the first stage of logging.
  if (SDL_Init(0) != 0) fatal_startup("SDL_Init(0) failed: %s", SDL_GetError());
  if (!log_init()) fatal_startup("Failed to initialize logging: %s", SDL_GetError());

  // 4. Engine cvars: renderer group, game metadata group, controller UI.
  if (!register_engine_cvars()) fatal_startup("Failed to register engine cvars: %s", SDL_GetError());

  // 5-7. Command line, orientation hint, video.
  const char* game_directory_argument = parse_command_line(argc, argv);
  SDL_SetHint("SDL_IOS_ORIENTATIONS", "LandscapeLeft LandscapeRight");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) fatal_startup("SDL_Init(SDL_INIT_VIDEO) failed: %s", SDL_GetError());

  // 8-9. Buffer pool and job threads.
  if (!buffer_pool_init()) fatal_startup("Thread initialization failed");
  if (!janitor_init()) fatal_startup("Couldn't initialize janitor: %s", SDL_GetError());

  // 10. Game file system and its mounts.
  if (const char* failed_call = game_fs_init(argc > 0 ? argv[0] : nullptr)) {
    fatal_startup("%s failed: %s", failed_call, game_fs_last_error_text());
  }
  // The executable itself, which may carry an appended archive (a packaged
  // game). argv[0] is a usable path only when the program was not found
  // through PATH, so the platform's answer comes first.
  char executable_path[4096];
  if (platform_executable_path(executable_path, sizeof executable_path)) {
    game_fs_mount_front(executable_path);
  } else if (argc > 0) {
    game_fs_mount_front(argv[0]);
  }
  char* base_path = SDL_GetBasePath();
  if (base_path == nullptr) fatal_startup("Couldn't find installation directory: %s", SDL_GetError());
  if (!game_fs_mount_front(base_path)) {
    fatal_startup("Couldn't mount installation directory: %s", game_fs_last_error_text());
  }
  char* base_mygame = nullptr;
  const char* mounted_game_directory = nullptr;
  if (game_directory_argument != nullptr) {
    if (!game_fs_mount_front(game_directory_argument)) {
      fatal_startup("Couldn't mount '%s' directory: %s", game_directory_argument,
                    game_fs_last_error_text());
    }
    mounted_game_directory = game_directory_argument;
  } else if (!game_fs_exists("app") && game_fs_exists("mygame")) {
    size_t size = strlen(base_path) + sizeof("/mygame");
    base_mygame = static_cast<char*>(SDL_malloc(size));
    if (base_mygame == nullptr) fatal_startup("Out of memory!");
    snprintf(base_mygame, size, "%s/mygame", base_path);
    if (!game_fs_mount_front(base_mygame)) {
      fatal_startup("Couldn't mount '%s' directory: %s", base_mygame, game_fs_last_error_text());
    }
    mounted_game_directory = base_mygame;
  }

  // 11-12. Metadata, production and remote hot-load markers.
  read_game_metadata("metadata/game_metadata.txt");
  if (g_production_switch || game_fs_exists_nonempty("metadata/MARROWLARK_PRODUCTION_BUILD")) {
    set_locked_cvar("game_metadata.deployment", "1");
  }
  if (game_fs_exists_nonempty("metadata/MARROWLARK_REMOTE_HOTLOAD")) {
    set_locked_cvar("game_metadata.remote_hotload", "1");
  }
  const bool production = cvar_get_integer("game_metadata.deployment", 0) != 0;
  const bool remote_hotload = cvar_get_integer("game_metadata.remote_hotload", 0) != 0;

  // 13. What is being run.
  log_info("Engine", "Game Dir: %s", mounted_game_directory != nullptr ? mounted_game_directory : "(null)");
  log_info("Engine", "Game ID: %s", cvar_get_string("game_metadata.gameid", ""));
  log_info("Engine", "Game Title: %s", cvar_get_string("game_metadata.gametitle", ""));
  log_info("Engine", "Game Version: %s", cvar_get_string("game_metadata.version", ""));
  log_info("Engine", "Game Package ID: %s", cvar_get_string("game_metadata.packageid", ""));
  log_info("Engine", "Game Developer ID: %s", cvar_get_string("game_metadata.devid", ""));
  log_info("Engine", "Game Developer Title: %s", cvar_get_string("game_metadata.devtitle", ""));
  log_info("Engine", "Production Build: %s", production ? "yes" : "no");
  log_info("Engine", "Remote Hotload: %s", remote_hotload ? "yes" : "no");

  // 14. Cvar files, before the write directory is mounted.
  cvar_load_file("metadata/cvars.txt");
  cvar_load_file("user_cvars.txt");

  // 15-16. Write directory.
  const char* write_directory = base_path;
  if (production) {
    write_directory = game_fs_pref_dir(cvar_get_string("game_metadata.devtitle", ""),
                                       cvar_get_string("game_metadata.gametitle", ""));
    if (write_directory == nullptr) {
      fatal_startup("Couldn't set write directory: %s", game_fs_last_error_text());
    }
  }
  if (!game_fs_set_write_dir(write_directory)) {
    fatal_startup("Couldn't set write directory: %s", game_fs_last_error_text());
  }
  if (strcmp(write_directory, base_path) != 0 && !game_fs_mount_front(write_directory)) {
    fatal_startup("Couldn't mount write directory: %s", game_fs_last_error_text());
  }
  game_fs_make_write_directory("logs");

  // 17. Logging proper.
  if (!log_start(production)) fatal_startup("Logging startup failed: %s", SDL_GetError());

  // 18-19. Controller mappings, then the controller subsystem.
  load_controller_mappings();
  SDL_SetHint("SDL_ACCELEROMETER_AS_JOYSTICK", "0");
  SDL_Init(SDL_INIT_GAMECONTROLLER);

  // 20. Interpreter and the directories scripts write under.
  mrb_state* mrb = create_interpreter();
  if (mrb == nullptr) fatal_startup("Couldn't create the script interpreter (out of memory?)");
  g_engine.mrb = mrb;
  if (production) {
    g_engine.game_dir_path = strip_trailing_separator(write_directory);
    g_engine.base_dir_path = strip_trailing_separator(write_directory);
  } else {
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

  // 21-22. Script layer image, command-line strings.
  script_load_irep(mrb, kiln_image, 0);
  build_argv_strings(mrb, argc, argv);
  intern_script_symbols(mrb);

  // 23-24. Window and renderer, audio.
  RenderState* render_state = create_renderer();
  if (render_state == nullptr) fatal_startup("Couldn't create render context: %s", SDL_GetError());
  if (!audio_init()) fatal_startup("Couldn't initialize audio");

  // 25-28. Native classes, boot frame, runtime object, default tick.
  define_native_classes(mrb);
  main_loop_begin_boot_frame();
  create_runtime(mrb, render_state_canvas_width(render_state), render_state_canvas_height(render_state),
                 render_state_is_landscape(render_state));
  eval_default_tick(mrb);

  // 29. Texture atlases (high-definition games only).
  texture_atlas_table_clear();
  if (cvar_get_integer("game_metadata.hd", 0) != 0) {
    int arena = mrb_gc_arena_save(mrb);
    mrb_value directory = mrb_str_new_cstr(mrb, cvar_get_string("game_metadata.sprites_directory", "sprites"));
    mrb_value atlas = call_runtime_symbol(script_symbols(mrb).get_texture_atlas, 1, &directory);
    texture_atlas_table_store(mrb, atlas);
    mrb_gc_arena_restore(mrb, arena);
  }

  // 30-31. Hand the boot frame over; tidy up.
  main_loop_finish_boot_frame(render_state);
  SDL_free(base_mygame);
  SDL_free(base_path);
  log_info("Engine", "Janitor is using %d threads.", janitor_thread_count());
  return render_state;
}

void engine_main(int argc, char** argv) { run_main_loop(boot_engine(argc, argv)); }
