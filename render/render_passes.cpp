// The passes record of a frame: for each pass, choose where it draws (the
// window, a render target or, for the last pass of a screenshot frame, the
// screenshot texture first), switch render targets, clear, draw its
// primitives and paint the letterbox bars; then save the persistent render
// targets the frame drew. A catch-up frame first plans which of its passes
// it can skip. Main thread.
#include <SDL.h>

#include "core/log.h"
#include "core/command_buffer.h"
#include "render/frame_interpreter.h"
#include "render/render_state.h"
#include "render/render_targets.h"
#include "render/texture_cache.h"

namespace {

// Smallest pass in a stream: its header (4 colour ints, an absent target,
// size, flags) and the end-of-pass kind.
constexpr size_t kMinimumPassBytes = 10 * 4;

struct PassPlan;  // one pass of a catch-up frame, below

// The passes' scratch lists. Both grow only, so frames after the first
// allocate nothing (main thread).
struct RenderPassesState {
  // The persistent targets drawn in the current frame, in first-drawn order.
  TextureEntry** drawn_targets = nullptr;
  int drawn_targets_capacity = 0;
  // The plan of each pass of a catch-up frame.
  PassPlan* pass_plans = nullptr;
  int pass_plans_capacity = 0;
};

RenderPassesState g_render_passes;

bool reserve_drawn_targets(int count) {
  if (count <= g_render_passes.drawn_targets_capacity) return true;
  void* grown = SDL_realloc(g_render_passes.drawn_targets,
                            sizeof(TextureEntry*) * static_cast<size_t>(count));
  if (grown == nullptr) return false;
  g_render_passes.drawn_targets = static_cast<TextureEntry**>(grown);
  g_render_passes.drawn_targets_capacity = count;
  return true;
}

void remember_drawn_target(TextureEntry* entry, int* count) {
  for (int i = 0; i < *count; i++) {
    if (g_render_passes.drawn_targets[i] == entry) return;
  }
  if (*count < g_render_passes.drawn_targets_capacity) {
    g_render_passes.drawn_targets[(*count)++] = entry;
  }
}

// The screenshot texture: an output-sized target, recreated when the output
// size changed.
SDL_Texture* screenshot_texture(FrameRun* run) {
  RenderState* state = run->state;
  int width = state->output_width;
  int height = state->output_height;
  if (state->screenshot_texture != nullptr) {
    int current_width = 0;
    int current_height = 0;
    SDL_QueryTexture(state->screenshot_texture, nullptr, nullptr, &current_width, &current_height);
    if (current_width == width && current_height == height) return state->screenshot_texture;
    if (run->current_target == state->screenshot_texture) run->target_known = false;
    SDL_DestroyTexture(state->screenshot_texture);
    state->screenshot_texture = nullptr;
  }
  if (width <= 0 || height <= 0) return nullptr;
  state->screenshot_texture = SDL_CreateTexture(state->renderer, SDL_PIXELFORMAT_ABGR8888,
                                                SDL_TEXTUREACCESS_TARGET, width, height);
  return state->screenshot_texture;
}

void clear_with(SDL_Renderer* renderer, int32_t r, int32_t g, int32_t b, int32_t a) {
  SDL_SetRenderDrawColor(renderer, clamp_colour(r), clamp_colour(g), clamp_colour(b),
                         clamp_colour(a));
  SDL_RenderClear(renderer);
}

// The bars around a letterboxed canvas, in output pixels, painted with the
// pass's background colour.
void paint_letterbox_bars(RenderState* state, const PassHeader& header) {
  int offset_x = state->letterbox_x;
  int offset_y = state->letterbox_y;
  if (offset_x <= 0 && offset_y <= 0) return;
  int width = state->output_width;
  int height = state->output_height;
  SDL_Renderer* renderer = state->renderer;
  SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
  SDL_SetRenderDrawColor(renderer, clamp_colour(header.r), clamp_colour(header.g),
                         clamp_colour(header.b), 255);
  const SDL_Rect bars[4] = {
      {0, 0, offset_x, height},
      {0, 0, width, offset_y},
      {width - offset_x, 0, offset_x, height},
      {0, height - offset_y, width, offset_y},
  };
  for (const SDL_Rect& bar : bars) {
    if (bar.w > 0 && bar.h > 0) SDL_RenderFillRect(renderer, &bar);
  }
}

// Reads the primitive records of a pass up to its end, handing each record
// to `visit` (overloads for every record type). False when the stream ended
// or broke before the end of the pass.
template <typename Visitor>
bool read_pass_primitives(CommandBuffer* frame, Visitor&& visit) {
  while (!frame->error) {
    int32_t kind = command_buffer_read_int32(frame);
    if (frame->error) return false;
    switch (static_cast<PrimitiveKind>(kind)) {
      case PrimitiveKind::EndOfPass:
        return true;
      case PrimitiveKind::Solid:
      case PrimitiveKind::Border: {
        SolidRecord record;
        if (!read_solid_record(frame, &record)) return false;
        visit(record, kind == static_cast<int32_t>(PrimitiveKind::Border));
        break;
      }
      case PrimitiveKind::Line: {
        LineRecord record;
        if (!read_line_record(frame, &record)) return false;
        visit(record);
        break;
      }
      case PrimitiveKind::Sprite: {
        SpriteRecord record;
        if (!read_sprite_record(frame, &record)) return false;
        visit(record);
        break;
      }
      case PrimitiveKind::Label: {
        LabelRecord record;
        if (!read_label_record(frame, &record)) return false;
        visit(record);
        break;
      }
      case PrimitiveKind::Triangle: {
        TriangleRecord record;
        if (!read_triangle_record(frame, &record)) return false;
        visit(record);
        break;
      }
      default:
        // Unknown kinds are skipped: the next int32 is read as a kind.
        break;
    }
  }
  return false;
}

// Draws each primitive record (the primitives skip themselves when the pass
// is skipped).
struct DrawPrimitive {
  FrameRun* run;
  void operator()(const SolidRecord& record, bool outline) const {
    draw_rectangle_primitive(run, record, outline);
  }
  void operator()(const LineRecord& record) const { draw_line_primitive(run, record); }
  void operator()(const SpriteRecord& record) const { draw_sprite_primitive(run, record); }
  void operator()(const LabelRecord& record) const { draw_label_primitive(run, record); }
  void operator()(const TriangleRecord& record) const { draw_triangle_primitive(run, record); }
};

// Calls `sampled` with the path of every record that draws a texture
// (sprites and textured triangles).
template <typename Sampled>
struct SampledTextures {
  Sampled sampled;
  void operator()(const SolidRecord&, bool) const {}
  void operator()(const LineRecord&) const {}
  void operator()(const LabelRecord&) const {}
  void operator()(const SpriteRecord& record) const { sampled(record.path); }
  void operator()(const TriangleRecord& record) const {
    if (record.path.bytes != nullptr) sampled(record.path);
  }
};
template <typename Sampled>
SampledTextures<Sampled> sampled_textures(Sampled sampled) {
  return SampledTextures<Sampled>{sampled};
}

bool same_text(RecordText a, RecordText b) {
  return a.bytes != nullptr && b.bytes != nullptr && a.length == b.length &&
         SDL_memcmp(a.bytes, b.bytes, a.length) == 0;
}

// --- Catch-up frames --------------------------------------------------------
//
// A catch-up frame is superseded by a newer frame in the same iteration, so
// it skips what the newer frame draws again anyway: its window passes and
// its transient targets that clear. Every other pass is drawn, since a
// persistent target keeps its picture for later frames. Such a pass may
// draw a transient target of the same frame, and a picture built from a
// skipped pass would keep stale or empty pixels for good; so before
// drawing, the frame is read once to find, from its last pass back to its
// first, every skippable pass whose target a drawn pass uses, and those
// passes are drawn too.

struct PassPlan {
  RecordText target;      // absent: the window (points into the frame)
  size_t primitives;      // read position of the pass's first primitive
  bool skippable;         // a window pass, or a transient target that clears
  bool for_screenshot;    // its first rendering goes to the screenshot texture
  bool needed;            // a drawn later pass uses its target
};

bool reserve_pass_plans(int count) {
  if (count <= g_render_passes.pass_plans_capacity) return true;
  void* grown =
      SDL_realloc(g_render_passes.pass_plans, sizeof(PassPlan) * static_cast<size_t>(count));
  if (grown == nullptr) return false;
  g_render_passes.pass_plans = static_cast<PassPlan*>(grown);
  g_render_passes.pass_plans_capacity = count;
  return true;
}

// The plan of the catch-up frame being interpreted.
struct CatchUpPlan {
  bool active;      // the frame is a catch-up frame
  bool planned;     // g_render_passes.pass_plans holds `passes` entries
  int passes;
};

// Reads the passes (from the frame's read position, which it restores) and
// fills g_render_passes.pass_plans. Without room for the plan every target
// pass of the frame is drawn.
CatchUpPlan plan_catch_up_passes(CommandBuffer* frame, int32_t pass_count, bool take_screenshot,
                                 int list_size) {
  CatchUpPlan plan{true, false, 0};
  if (!reserve_pass_plans(list_size)) return plan;
  const size_t start = frame->read_position;
  bool any_skippable_target = false;
  int planned = 0;
  for (int32_t i = 0; i < pass_count && i < list_size; i++) {
    PassHeader header;
    if (!read_pass_header(frame, &header)) break;
    PassPlan& pass = g_render_passes.pass_plans[i];
    pass.target = header.target;
    pass.primitives = frame->read_position;
    pass.skippable = header.target.bytes == nullptr || (header.clear && header.transient);
    pass.for_screenshot = take_screenshot && i == pass_count - 1;
    pass.needed = false;
    if (header.target.bytes != nullptr && pass.skippable) any_skippable_target = true;
    planned++;
    if (!read_pass_primitives(frame, sampled_textures([](RecordText) {}))) break;
  }
  // Later passes first: a pass that turns out to be needed marks, in its
  // turn, the passes it uses.
  for (int j = planned - 1; j > 0 && any_skippable_target; j--) {
    const PassPlan& pass = g_render_passes.pass_plans[j];
    if (pass.skippable && !pass.needed && !pass.for_screenshot) continue;
    frame->read_position = pass.primitives;
    frame->error = 0;
    read_pass_primitives(frame, sampled_textures([j](RecordText path) {
      for (int i = 0; i < j; i++) {
        PassPlan& earlier = g_render_passes.pass_plans[i];
        if (earlier.skippable && !earlier.needed && same_text(earlier.target, path)) {
          earlier.needed = true;
        }
      }
    }));
  }
  // A stream that broke while planned breaks at the same record when it is
  // interpreted, which stops there as it always does.
  frame->read_position = start;
  frame->error = 0;
  plan.planned = true;
  plan.passes = planned;
  return plan;
}

// Whether a catch-up frame skips pass `index`, a window pass or a target
// pass (transient and clearing, or not).
bool catch_up_skips(const CatchUpPlan& plan, int index, bool to_window, bool transient_clear) {
  if (to_window) return true;
  if (!transient_clear) return false;
  if (!plan.planned) return false;  // no plan: every target pass is drawn
  return !(index < plan.passes && g_render_passes.pass_plans[index].needed);
}

// Where one rendering of a pass goes.
struct PassDestination {
  SDL_Texture* texture;  // nullptr: the window
  TextureEntry* entry;   // named render target
  bool to_window;
  bool to_screenshot;
  bool skipped;
};

PassDestination choose_destination(FrameRun* run, const PassHeader& header, bool screenshot_now,
                                   bool can_draw, const CatchUpPlan& plan, int index) {
  PassDestination destination{};
  if (!can_draw) {
    destination.skipped = true;
    return destination;
  }
  if (screenshot_now) {
    destination.texture = screenshot_texture(run);
    if (destination.texture != nullptr) {
      destination.to_screenshot = true;
      return destination;
    }
  }
  if (header.target.bytes != nullptr) {
    bool recreated = false;
    destination.texture =
        prepare_render_target(run->state, header.target.bytes, header.render_width,
                              header.render_height, &destination.entry, &recreated);
    // A texture destroyed while selected leaves SDL drawing to the window,
    // and a new texture may reuse its address: switch explicitly.
    if (recreated) run->target_known = false;
    if (destination.texture == nullptr) destination.skipped = true;
  } else {
    destination.to_window = true;
  }
  // Superseded frames only keep persistent targets up to date (and the
  // transient targets those use): passes to the window, and other transient
  // targets that clear, would be overwritten anyway.
  if (plan.active && catch_up_skips(plan, index, destination.to_window,
                                    header.clear != 0 && header.transient != 0)) {
    destination.skipped = true;
  }
  return destination;
}

}  // namespace

void select_render_target(FrameRun* run, SDL_Texture* target, int render_height) {
  if (run->target_known && run->current_target == target) return;
  RenderState* state = run->state;
  if (target == nullptr) {
    select_window_target(state);
  } else {
    SDL_SetRenderTarget(state->renderer, target);
  }
  run->current_target = target;
  run->target_known = true;
  run->mapping.x_offset = static_cast<float>(state->grid_origin_x);
  run->mapping.flip_height =
      static_cast<float>(state->centred_grid ? render_height / 2 : render_height);
}

void select_window_after_passes(FrameRun* run) {
  select_render_target(run, nullptr, run->state->canvas_height);
  run->mapping.offset_x = static_cast<float>(run->state->letterbox_x);
  run->mapping.offset_y = static_cast<float>(run->state->letterbox_y);
  run->pass_to_window = true;
}

void interpret_passes(FrameRun* run) {
  RenderState* state = run->state;
  CommandBuffer* frame = run->frame;
  int32_t pass_count = 0;
  int32_t take_screenshot = 0;
  if (!read_passes_record(frame, &pass_count, &take_screenshot)) return;
  if (pass_count < 0) {
    frame->error = 1;
    return;
  }
  // No stream holds more passes than its remaining bytes can carry, so a
  // corrupt count never asks for a huge list.
  size_t remaining = frame->write_position - frame->read_position;
  int list_size = pass_count;
  if (static_cast<size_t>(list_size) > remaining / kMinimumPassBytes + 1) {
    list_size = static_cast<int>(remaining / kMinimumPassBytes + 1);
  }
  bool can_draw = reserve_drawn_targets(list_size);
  if (!can_draw) {
    log_error("Render", "Out of memory for render_targets_to_save in render_passes!");
  }
  int drawn_targets = 0;
  CatchUpPlan plan{false, false, 0};
  if (run->kind == FrameKind::CatchUp && can_draw) {
    plan = plan_catch_up_passes(frame, pass_count, take_screenshot != 0, list_size);
  }

  for (int32_t i = 0; i < pass_count && !frame->error; i++) {
    size_t pass_start = frame->read_position;
    bool screenshot_now = take_screenshot != 0 && i == pass_count - 1;
    for (;;) {
      PassHeader header;
      if (!read_pass_header(frame, &header)) break;
      PassDestination destination =
          choose_destination(run, header, screenshot_now, can_draw, plan, static_cast<int>(i));
      if (plan.active && !destination.skipped && !destination.to_screenshot && header.transient &&
          header.clear) {
        log_spam("Render", "Catch-up frame: drawing the transient target '%s' for a later pass",
                 header.target.bytes);
      }

      run->mapping.x_offset = static_cast<float>(state->grid_origin_x);
      run->mapping.flip_height = static_cast<float>(state->grid_origin_y);
      run->mapping.pixel_scale = state->pixel_scale;
      bool letterboxed = destination.to_window || destination.to_screenshot;
      run->mapping.offset_x = letterboxed ? static_cast<float>(state->letterbox_x) : 0.0f;
      run->mapping.offset_y = letterboxed ? static_cast<float>(state->letterbox_y) : 0.0f;
      run->mapping.transform_set = SDL_AtomicGet(&state->transform_set) != 0;
      run->pass_to_window = destination.to_window;
      run->pass_drawn = !destination.skipped;

      if (!destination.skipped) {
        select_render_target(run, destination.texture, header.render_height);
        if (destination.entry != nullptr && !header.transient && !destination.to_screenshot) {
          remember_drawn_target(destination.entry, &drawn_targets);
        }
        if (destination.to_window) {
          state->window_not_cleared = 0;
          state->last_background_r = clamp_colour(header.r);
          state->last_background_g = clamp_colour(header.g);
          state->last_background_b = clamp_colour(header.b);
          clear_with(state->renderer, header.r, header.g, header.b, header.a);
        } else if (destination.to_screenshot || header.clear) {
          // The screenshot texture always starts from the pass's background,
          // never from an earlier screenshot.
          clear_with(state->renderer, header.r, header.g, header.b, header.a);
        }
      }

      read_pass_primitives(frame, DrawPrimitive{run});

      bool window_like =
          destination.to_window || (destination.to_screenshot && header.target.bytes == nullptr);
      if (!destination.skipped && window_like && !state->allscreen) {
        paint_letterbox_bars(state, header);
      }
      if (destination.to_screenshot && !frame->error) {
        // Draw the same pass again, this time to where it belongs.
        take_screenshot = 0;
        screenshot_now = false;
        frame->read_position = pass_start;
        continue;
      }
      break;
    }
  }

  run->pass_drawn = false;
  select_window_after_passes(run);
  save_render_targets(state, g_render_passes.drawn_targets, drawn_targets,
                      run->kind != FrameKind::Repeat);
  // save_render_targets leaves the window selected.
  run->current_target = nullptr;
  run->target_known = true;
}
