// Cost of the native vector arithmetic and of find_collisions, with the
// script layer loaded and the natives installed as at boot:
// - Matrix.mul of a Vec4 by a Mat4, called from C (dispatch plus the native
//   work), from a Ruby loop, and through the Vec4#* operator;
// - NOX::Geometry.find_collisions over 1,250 to 20,000 rectangles of 16x16
//   scattered at a constant density (the world grows with the count, so each
//   rectangle meets about the same number of others). With the quad tree the
//   time grows as n log n: doubling n costs a little over twice as much, not
//   four times.
// Times are processor time of this process (std::clock), best of several
// runs, so other work on the machine inflates them less than wall time.
// One line per figure.
#include <cstdio>
#include <ctime>

#include <SDL.h>
#include <mruby.h>
#include <mruby/hash.h>

#include "script/engine_context.h"
#include "script/kiln_image.h"
#include "script/script_host.h"
#include "script/shared_natives.h"
#include "script/vector_bindings.h"

namespace {

const char kSetup[] = R"RUBY(
$v = vec4(1, 2, 3, 4)
$m = mat4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1)
def collision_rects(count)
  rng = Random.new(7)
  side = Math.sqrt(count * 1600.0).to_i
  Array.new(count) { { x: rng.rand(side), y: rng.rand(side), w: 16, h: 16 } }
end
def ruby_loop_mul(count)
  v = $v
  m = $m
  i = 0
  while i < count
    Matrix.mul(v, m)
    i += 1
  end
end
def ruby_loop_operator(count)
  v = $v
  m = $m
  i = 0
  while i < count
    v * m
    i += 1
  end
end
def ruby_loop_empty(count)
  i = 0
  while i < count
    i += 1
  end
end
)RUBY";

double seconds_since(std::clock_t start) {
  return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

bool failed(mrb_state* mrb) {
  if (mrb->exc == nullptr) return false;
  report_script_exception(mrb);
  return true;
}

mrb_value eval(mrb_state* mrb, const char* source) {
  return script_load_string(mrb, source, SDL_strlen(source), "(bench)");
}

// Best of `rounds` runs of `calls` native calls, in nanoseconds per call.
double native_mul_ns(mrb_state* mrb, int calls, int rounds) {
  mrb_value matrix = mrb_obj_value(mrb_module_get(mrb, "Matrix"));
  mrb_sym mul = mrb_intern_lit(mrb, "mul");
  mrb_value args[2] = {eval(mrb, "$v"), eval(mrb, "$m")};
  double best = 1e30;
  for (int round = 0; round < rounds; round++) {
    int arena = mrb_gc_arena_save(mrb);
    std::clock_t start = std::clock();
    for (int i = 0; i < calls; i++) {
      mrb_funcall_argv(mrb, matrix, mul, 2, args);
      mrb_gc_arena_restore(mrb, arena);
    }
    double ns = seconds_since(start) * 1e9 / calls;
    if (ns < best) best = ns;
  }
  return best;
}

// Best of `rounds` runs of the Ruby method `name(calls)`, in ns per iteration.
double ruby_loop_ns(mrb_state* mrb, const char* name, int calls, int rounds) {
  mrb_value count = mrb_fixnum_value(calls);
  double best = 1e30;
  for (int round = 0; round < rounds; round++) {
    std::clock_t start = std::clock();
    mrb_funcall_argv(mrb, mrb_top_self(mrb), mrb_intern_cstr(mrb, name), 1, &count);
    double ns = seconds_since(start) * 1e9 / calls;
    if (ns < best) best = ns;
  }
  return best;
}

struct CollisionFigures {
  double best_ms;
  mrb_int colliding;
};

CollisionFigures find_collisions_ms(mrb_state* mrb, int count, int rounds) {
  mrb_value geometry = eval(mrb, "NOX::Geometry");
  mrb_value n = mrb_fixnum_value(count);
  mrb_value rects = mrb_funcall_argv(mrb, mrb_top_self(mrb), mrb_intern_lit(mrb, "collision_rects"), 1, &n);
  mrb_gc_register(mrb, rects);
  mrb_sym find = mrb_intern_lit(mrb, "find_collisions");
  CollisionFigures figures{1e30, 0};
  for (int round = 0; round < rounds; round++) {
    int arena = mrb_gc_arena_save(mrb);
    std::clock_t start = std::clock();
    mrb_value result = mrb_funcall_argv(mrb, geometry, find, 1, &rects);
    double ms = seconds_since(start) * 1e3;
    if (ms < figures.best_ms) figures.best_ms = ms;
    figures.colliding = mrb_hash_p(result) ? mrb_hash_size(mrb, result) : -1;
    mrb_gc_arena_restore(mrb, arena);
  }
  mrb_gc_unregister(mrb, rects);
  return figures;
}

}  // namespace

int main() {
  mrb_state* mrb = create_interpreter();
  if (mrb == nullptr) {
    std::fprintf(stderr, "set-up failed\n");
    return 1;
  }
  g_engine.mrb = mrb;
  define_ffi_classes(mrb);
  script_load_irep(mrb, kiln_image, 0);
  if (failed(mrb)) return 1;
  define_vector_bindings(mrb);
  define_shared_natives(mrb);
  eval(mrb, kSetup);
  if (failed(mrb)) return 1;

  const int calls = 200000;
  std::printf("vec4_mul_mat4_native_call_ns %.1f\n", native_mul_ns(mrb, calls, 5));
  double empty = ruby_loop_ns(mrb, "ruby_loop_empty", calls, 5);
  std::printf("vec4_mul_mat4_ruby_loop_ns %.1f\n", ruby_loop_ns(mrb, "ruby_loop_mul", calls, 5) - empty);
  std::printf("vec4_times_mat4_operator_ns %.1f\n", ruby_loop_ns(mrb, "ruby_loop_operator", calls, 5) - empty);
  if (failed(mrb)) return 1;

  const int sizes[] = {1250, 2500, 5000, 10000, 20000};
  double previous_ms = 0.0;
  for (int count : sizes) {
    CollisionFigures figures = find_collisions_ms(mrb, count, 9);
    if (failed(mrb)) return 1;
    std::printf("find_collisions_%d_ms %.3f\n", count, figures.best_ms);
    std::printf("find_collisions_%d_colliding %ld\n", count, static_cast<long>(figures.colliding));
    if (previous_ms > 0.0) {
      std::printf("find_collisions_%d_over_%d_time_ratio %.2f\n", count, count / 2,
                  figures.best_ms / previous_ms);
    }
    previous_ms = figures.best_ms;
  }
  return 0;
}
