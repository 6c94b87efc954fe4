// The frame interpreter's entry point (main thread).
//
// What it does today: reads past the frame header and stops. The record
// interpreter (passes, primitives, window and texture commands) is built on
// top of this function; until then frames draw nothing, so the main thread's
// iteration clears the window to the last window background colour.
#include "render/command_buffer.h"
#include "render/frame_stream.h"
#include "render/render_state.h"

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
  (void)state;
  (void)kind;
  command_buffer_rewind(frame);
  command_buffer_read_int32(frame);  // timestamp
  command_buffer_read_int32(frame);  // marker
  // Top-level records are not interpreted yet; see the file comment.
}
