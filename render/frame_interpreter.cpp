// The frame interpreter's entry point and top-level records: the frame
// header, the loop over top-level records, the grid origin, and the one-shot
// commands (window, cursor, texture and screenshot records), which run once
// per frame and never on repeats. Passes and primitives are drawn by
// render_passes.cpp and primitives.cpp. Main thread.
#include "render/frame_interpreter.h"

#include <SDL.h>

#include "core/log.h"
#include "core/game_fs.h"
#include "core/command_buffer.h"
#include "render/frame_stream.h"
#include "render/render_state.h"
#include "render/texture_cache.h"

namespace {

bool write_screenshot_file(const char* path, const void* png, size_t length);

// A constant, so the state below holds them before any code runs.
constexpr FrameCommandHandlers kDefaultHandlers = {
    window_show_cursor,      window_set_fullscreen,    window_set_scale,      window_open_url,
    window_set_cursor_image, window_set_system_cursor, window_set_mouse_grab, unload_sprite,
    upload_pixel_array,      write_screenshot_file,
};

// What the interpreter keeps between frames (main thread): the handlers of
// the window and file commands (tests replace them) and the throttle counter
// of the screenshot write errors.
struct FrameInterpreterState {
  FrameCommandHandlers handlers = kDefaultHandlers;
  int screenshot_write_log_counter = 0;
  // The game directory screenshots are written below (borrowed; set at boot).
  const char* screenshot_directory = nullptr;
};

FrameInterpreterState g_frame_interpreter;

bool write_screenshot_file(const char* path, const void* png, size_t length) {
  const char* directory = g_frame_interpreter.screenshot_directory;
  if (directory == nullptr) {
    log_throttled(&g_frame_interpreter.screenshot_write_log_counter, "Render", LOG_LEVEL_ERROR,
                  "No game directory to write the screenshot '%s' to", path);
    return false;
  }
  if (write_entire_file(false, directory, path, png, length)) return true;
  const char* reason = game_fs_last_write_error();
  log_throttled(&g_frame_interpreter.screenshot_write_log_counter, "Render", LOG_LEVEL_ERROR,
                "Couldn't write the screenshot '%s': %s", path,
                reason != nullptr ? reason : "unknown error");
  return false;
}

// The mapping before any pass: the window with the grid origin.
CanvasMapping window_mapping(RenderState* state) {
  CanvasMapping mapping{};
  mapping.x_offset = static_cast<float>(state->grid_origin_x);
  mapping.flip_height = static_cast<float>(state->grid_origin_y);
  mapping.pixel_scale = state->pixel_scale;
  mapping.offset_x = static_cast<float>(state->letterbox_x);
  mapping.offset_y = static_cast<float>(state->letterbox_y);
  mapping.transform_set = SDL_AtomicGet(&state->transform_set) != 0;
  return mapping;
}

// Reads one top-level record and runs it. False when the frame ends here
// (unknown opcode or a truncated record).
bool interpret_top_level_record(FrameRun* run, int32_t opcode) {
  RenderState* state = run->state;
  CommandBuffer* frame = run->frame;
  // One-shot records run once per frame (catch-up frames included) and are
  // only read on repeats.
  const bool run_once = run->kind != FrameKind::Repeat;
  const FrameCommandHandlers& handlers = g_frame_interpreter.handlers;
  switch (static_cast<FrameOpcode>(opcode)) {
    case FrameOpcode::Noop:
      return true;
    case FrameOpcode::Screenshot: {
      ScreenshotRecord record;
      if (!read_screenshot_record(frame, &record)) return false;
      if (run_once) take_screenshot_region(run, record);
      return true;
    }
    case FrameOpcode::SetGrid: {
      SetGridRecord record;
      if (!read_set_grid_record(frame, &record)) return false;
      apply_grid_origin(state, record.origin_x, record.origin_y);
      run->mapping.x_offset = static_cast<float>(state->grid_origin_x);
      run->mapping.flip_height = static_cast<float>(state->grid_origin_y);
      run->mapping.transform_set = true;
      return true;
    }
    case FrameOpcode::Passes:
      interpret_passes(run);
      return !frame->error;
    case FrameOpcode::UnloadSprite: {
      RecordText path;
      if (!read_text_record(frame, &path)) return false;
      if (run_once && path.bytes != nullptr && path.length > 0) {
        handlers.unload_sprite(state, path.bytes);
      }
      return true;
    }
    case FrameOpcode::ShowCursor: {
      int32_t visible = 0;
      if (!read_int_record(frame, &visible)) return false;
      if (run_once) handlers.show_cursor(state, visible);
      return true;
    }
    case FrameOpcode::Fullscreen: {
      int32_t on = 0;
      if (!read_int_record(frame, &on)) return false;
      if (run_once) handlers.set_fullscreen(state, on);
      return true;
    }
    case FrameOpcode::WindowScale: {
      float scale = 0;
      if (!read_float_record(frame, &scale)) return false;
      if (run_once) handlers.set_window_scale(state, scale);
      return true;
    }
    case FrameOpcode::UploadPixelArray: {
      PixelArrayRecord record;
      if (!read_pixel_array_record(frame, &record)) return false;
      if (run_once && record.name.bytes != nullptr && record.pixels != nullptr) {
        handlers.upload_pixel_array(state, record.name.bytes, record.width, record.height,
                                    record.pixels, static_cast<size_t>(record.byte_length));
      }
      return true;
    }
    case FrameOpcode::OpenUrl: {
      RecordText url;
      if (!read_text_record(frame, &url)) return false;
      if (run_once && url.bytes != nullptr) handlers.open_url(url.bytes);
      return true;
    }
    case FrameOpcode::SetCursorImage: {
      CursorImageRecord record;
      if (!read_cursor_image_record(frame, &record)) return false;
      if (run_once) handlers.set_cursor_image(state, record.path.bytes, record.hot_x, record.hot_y);
      return true;
    }
    case FrameOpcode::SetSystemCursor: {
      RecordText name;
      if (!read_text_record(frame, &name)) return false;
      if (run_once && name.bytes != nullptr) handlers.set_system_cursor(state, name.bytes);
      return true;
    }
    case FrameOpcode::MouseGrab: {
      int32_t mode = 0;
      if (!read_int_record(frame, &mode)) return false;
      if (run_once) handlers.set_mouse_grab(state, mode);
      return true;
    }
  }
  return false;
}

}  // namespace

const FrameCommandHandlers& default_frame_command_handlers() { return kDefaultHandlers; }

void set_screenshot_directory(const char* directory) {
  g_frame_interpreter.screenshot_directory = directory;
}

void set_frame_command_handlers(const FrameCommandHandlers* handlers) {
  g_frame_interpreter.handlers = handlers != nullptr ? *handlers : kDefaultHandlers;
}

const FrameCommandHandlers& frame_command_handlers() { return g_frame_interpreter.handlers; }

void write_frame_header(CommandBuffer* frame) {
  command_buffer_write_int32(frame, 0);
  command_buffer_write_int32(frame, kFrameHeaderMarker);
}

void patch_frame_timestamp(CommandBuffer* frame, uint32_t milliseconds) {
  if (frame->error || frame->write_position < 4) return;
  uint32_t little = SDL_SwapLE32(milliseconds);
  SDL_memcpy(frame->data, &little, 4);
}

void interpret_frame(RenderState* state, CommandBuffer* frame, FrameKind kind) {
  // Queued frames never carry a write error, so a set flag can only come
  // from an earlier interpretation that stopped on a malformed record; the
  // repeat starts over and stops at the same place.
  frame->error = 0;
  command_buffer_rewind(frame);
  command_buffer_read_int32(frame);  // timestamp
  command_buffer_read_int32(frame);  // marker
  if (frame->error) return;

  FrameRun run{};
  run.state = state;
  run.frame = frame;
  run.kind = kind;
  run.current_target = nullptr;  // the caller selected the window
  run.target_known = true;
  run.mapping = window_mapping(state);
  run.pass_to_window = true;

  while (!frame->error && frame->read_position < frame->write_position) {
    int32_t opcode = command_buffer_read_int32(frame);
    if (frame->error || !interpret_top_level_record(&run, opcode)) break;
  }

  // Whatever stopped the frame, the caller continues with the window.
  if (!(run.target_known && run.current_target == nullptr)) {
    select_window_target(state);
  }
}
