// The script floor of the bunnymark: the game's own update code
// (bench/bunnymark/game/app/main.rb) run in a bare interpreter, without the
// engine's runtime, with a plain Array standing in for args.outputs.sprites
// (emptied before every step, as the runtime empties its outputs). What this
// costs per frame is the least any engine embedding this interpreter can
// spend on the same simulation.
// Usage: bunny_script_floor_bench [count] [state|new_hash] [main.rb]
// (defaults 10000, state, the game's file). 30 warm-up steps, then 300 timed
// ones. One line per figure.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <SDL.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/compile.h>
#include <mruby/proc.h>
#include <mruby/string.h>

#ifndef MARROWLARK_SOURCE_DIR
#define MARROWLARK_SOURCE_DIR "."
#endif

namespace {

constexpr int kWarmupSteps = 30;
constexpr int kMeasuredSteps = 300;

char* read_file(const char* path, size_t* length) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return nullptr;
  std::fseek(file, 0, SEEK_END);
  long size = std::ftell(file);
  std::fseek(file, 0, SEEK_SET);
  char* bytes = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
  size_t got = std::fread(bytes, 1, static_cast<size_t>(size), file);
  std::fclose(file);
  bytes[got] = '\0';
  *length = got;
  return bytes;
}

bool report_exception(mrb_state* mrb, const char* where) {
  if (mrb->exc == nullptr) return false;
  mrb_value text = mrb_inspect(mrb, mrb_obj_value(mrb->exc));
  std::fprintf(stderr, "%s: %s\n", where, RSTRING_PTR(text));
  mrb->exc = nullptr;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  const bool new_hash = argc > 2 && std::strcmp(argv[2], "new_hash") == 0;
  const char* path = argc > 3 ? argv[3] : MARROWLARK_SOURCE_DIR "/bench/bunnymark/game/app/main.rb";

  size_t length = 0;
  char* source = read_file(path, &length);
  if (source == nullptr) {
    std::fprintf(stderr, "cannot read %s\n", path);
    return 1;
  }
  mrb_state* mrb = mrb_open();
  // The file holds only method definitions and constants, so a plain load
  // at the top level keeps no closures on the VM stack.
  mrbc_context* context = mrbc_context_new(mrb);
  mrbc_filename(mrb, context, path);
  mrb_load_nstring_cxt(mrb, source, length, context);
  mrbc_context_free(mrb, context);
  std::free(source);
  if (report_exception(mrb, path)) return 1;

  mrb_funcall(mrb, mrb_top_self(mrb), "srand", 1, mrb_fixnum_value(42));
  mrb_value bunnies = mrb_funcall(mrb, mrb_top_self(mrb), "bunnies_create", 2,
                                  mrb_fixnum_value(count), mrb_bool_value(!new_hash));
  if (report_exception(mrb, "bunnies_create")) return 1;
  mrb_gc_register(mrb, bunnies);
  mrb_value sprites = mrb_ary_new_capa(mrb, count);
  mrb_gc_register(mrb, sprites);
  const mrb_sym step = mrb_intern_cstr(mrb, new_hash ? "bunnies_step_new_hash" : "bunnies_step_state");

  std::vector<double> samples;
  samples.reserve(kMeasuredSteps);
  const double frequency = static_cast<double>(SDL_GetPerformanceFrequency());
  for (int i = 0; i < kWarmupSteps + kMeasuredSteps; i++) {
    int arena = mrb_gc_arena_save(mrb);
    Uint64 start = SDL_GetPerformanceCounter();
    mrb_ary_clear(mrb, sprites);
    mrb_value arguments[2] = {bunnies, sprites};
    mrb_funcall_argv(mrb, mrb_top_self(mrb), step, 2, arguments);
    Uint64 end = SDL_GetPerformanceCounter();
    mrb_gc_arena_restore(mrb, arena);
    if (report_exception(mrb, "step")) return 1;
    if (i >= kWarmupSteps) samples.push_back(static_cast<double>(end - start) * 1000.0 / frequency);
  }
  if (RARRAY_LEN(sprites) != count) {
    std::fprintf(stderr, "step pushed %ld sprites, expected %d\n",
                 static_cast<long>(RARRAY_LEN(sprites)), count);
    return 1;
  }
  std::sort(samples.begin(), samples.end());
  std::printf("script_floor_%s_count %d\n", new_hash ? "new_hash" : "state", count);
  std::printf("script_floor_%s_p50_ms %.3f\n", new_hash ? "new_hash" : "state",
              samples[samples.size() / 2]);
  std::fflush(stdout);
  mrb_close(mrb);
  return 0;
}
