// Cost of the per-pass output walk on its native path: one pass holding
// 10,000 sprite Hashes (and, separately, 10,000 label Hashes) drawn into a
// frame every iteration, with a minimal runtime object so only the walk and
// the record writing are measured. Also the frame's size and the
// interpreter's allocations per frame in steady state. One line per figure.
#include <cstdio>

#include <SDL.h>
#include <mruby.h>

#include "script/engine_context.h"
#include "app/main_loop.h"
#include "script/script_host.h"
#include "core/command_buffer.h"
#include "script/draw_bindings.h"
#include "script/output_walk.h"

namespace {

// The script's last expression is `$runtime`, which becomes the value script_load_string returns
// and main stores in g_engine.runtime. Every list in BenchPass except sprites and labels answers
// the one shared EMPTY array, so each pass contributes only its 10,000 Hashes of one kind.
const char kScript[] = R"RUBY(
class BenchRuntime
  attr_accessor :passes
  def initialize(draw); @draw = draw; @passes = []; end
  def ffi_draw; @draw; end
  def pixel_arrays; nil; end
  def take_screenshot; false; end
  def target(pass); nil; end
  def render_transient(pass); false; end
  def render_width(pass); 1280; end
  def render_height(pass); 720; end
end

class BenchPass
  EMPTY = []
  attr_accessor :sprites, :labels
  def initialize; @sprites = []; @labels = []; @background_color = [0, 0, 0, 255]; end
  def background_color; @background_color; end
  def clear_before_render; true; end
  %i[solids static_solids static_sprites primitives static_primitives static_labels lines
     static_lines borders static_borders debug static_debug reserved static_reserved].each do |name|
    define_method(name) { EMPTY }
  end
end

$sprite_pass = BenchPass.new
10_000.times do |i|
  $sprite_pass.sprites << { x: i % 1280, y: i % 720, w: 26, h: 37, path: 'sprites/dragon.png',
                            angle: i % 360, a: 255 }
end
$label_pass = BenchPass.new
10_000.times do |i|
  $label_pass.labels << { x: i % 1280, y: i % 720, text: 'score', size_enum: 2, r: 255 }
end
$runtime = BenchRuntime.new(FFI::Draw.new)
$runtime
)RUBY";

// Wraps the interpreter's own allocator so calls can be counted and then forwarded to it
// unchanged.
struct CountingAllocator {
  mrb_allocf inner;
  void* inner_data;
  long allocations;
};

// Only calls with a nonzero size count, so allocations and reallocations are tallied and frees
// (size 0) are not.
void* counting_allocf(mrb_state* mrb, void* pointer, size_t size, void* data) {
  CountingAllocator* counter = static_cast<CountingAllocator*>(data);
  if (size > 0) counter->allocations++;
  return counter->inner(mrb, pointer, size, counter->inner_data);
}

double seconds_since(Uint64 start) {
  return static_cast<double>(SDL_GetPerformanceCounter() - start) /
         static_cast<double>(SDL_GetPerformanceFrequency());
}

// best_ms starts at 1e9 in measure so the first timed frame always replaces it.
struct WalkFigures {
  double mean_ms;
  double best_ms;
  size_t frame_bytes;
  long allocations_per_frame;
};

// Selects the pass, then runs 20 untimed frames so the frame buffer's capacity and the
// interpreter's state settle before anything is timed or counted.
WalkFigures measure(mrb_state* mrb, CommandBuffer* frame, const char* select_pass) {
  script_load_string(mrb, select_pass, SDL_strlen(select_pass), "(bench)");
  report_script_exception(mrb);
  for (int i = 0; i < 20; i++) {
    draw_frame_passes(nullptr);
    command_buffer_reset(frame);
  }
  const int frames = 200;
  WalkFigures figures{0, 1e9, 0, 0};
  // The counting allocator is installed only around the timed loop, so the pass selection and
  // warm-up allocations are excluded; it is removed again before returning.
  CountingAllocator counter{mrb->allocf, mrb->allocf_ud, 0};
  mrb->allocf = counting_allocf;
  mrb->allocf_ud = &counter;
  Uint64 start = SDL_GetPerformanceCounter();
  for (int i = 0; i < frames; i++) {
    Uint64 frame_start = SDL_GetPerformanceCounter();
    draw_frame_passes(nullptr);
    double ms = seconds_since(frame_start) * 1e3;
    if (ms < figures.best_ms) figures.best_ms = ms;
    // Ends as the size of the last frame; the reset below starts each frame at position 0 while
    // keeping the capacity grown during warm-up.
    figures.frame_bytes = frame->write_position;
    command_buffer_reset(frame);
  }
  // Mean over the whole loop, including the timer calls and resets between frames, unlike best_ms,
  // which times only draw_frame_passes.
  figures.mean_ms = seconds_since(start) * 1e3 / frames;
  mrb->allocf = counter.inner;
  mrb->allocf_ud = counter.inner_data;
  // Integer division truncates: 399 allocations over 200 frames report 1.
  figures.allocations_per_frame = counter.allocations / frames;
  return figures;
}

}  // namespace

int main() {
  mrb_state* mrb = create_interpreter();
  if (mrb == nullptr || !buffer_pool_init()) {
    std::fprintf(stderr, "set-up failed\n");
    return 1;
  }
  // measure calls draw_frame_passes(nullptr), so the interpreter, runtime and frame it walks are
  // reached only through g_engine and g_frame_handoff, set here.
  g_engine.mrb = mrb;
  define_ffi_classes(mrb);
  define_draw_bindings(mrb, g_engine.draw_class);
  // sizeof minus one drops the string literal's trailing NUL.
  g_engine.runtime = script_load_string(mrb, kScript, sizeof(kScript) - 1, "(bench)");
  if (report_script_exception(mrb)) return 1;
  // One pooled buffer serves both measurements; measure resets it after every frame.
  CommandBuffer* frame = buffer_pool_take();
  g_frame_handoff.current_frame = frame;

  WalkFigures sprites = measure(mrb, frame, "$runtime.passes = [$sprite_pass]");
  std::printf("sprite_hashes_10000_ms_per_frame %.3f\n", sprites.mean_ms);
  std::printf("sprite_hashes_10000_best_ms %.3f\n", sprites.best_ms);
  std::printf("sprite_hashes_10000_frame_bytes %zu\n", sprites.frame_bytes);
  std::printf("sprite_hashes_10000_allocations_per_frame %ld\n", sprites.allocations_per_frame);

  WalkFigures labels = measure(mrb, frame, "$runtime.passes = [$label_pass]");
  std::printf("label_hashes_10000_ms_per_frame %.3f\n", labels.mean_ms);
  std::printf("label_hashes_10000_allocations_per_frame %ld\n", labels.allocations_per_frame);

  // The handoff is cleared before the buffer goes back to the pool, which buffer_pool_free_all
  // then frees.
  g_frame_handoff.current_frame = nullptr;
  buffer_pool_return(frame);
  buffer_pool_free_all();
  return 0;
}
