// The frame command stream: the header every frame starts with and the
// interpreter entry point the main thread calls for each frame it draws.
//
// A frame is: int32 timestamp (ms since the first finished frame, patched
// just before the frame is queued), int32 1, then top-level records, each
// starting with an int32 opcode.
#pragma once

#include <cstdint>

struct CommandBuffer;
struct RenderState;

inline constexpr size_t kFrameHeaderBytes = 8;
inline constexpr int32_t kFrameHeaderMarker = 1;

enum class FrameKind {
  // The newest frame of this iteration: drawn and presented.
  Normal,
  // An older frame superseded in the same iteration: only its persistent
  // render targets (with the transient targets they use) and one-shot
  // commands run.
  CatchUp,
  // The kept frame drawn again because nothing newer arrived: one-shot
  // commands are skipped.
  Repeat,
};

// Simulation thread: starts a frame (timestamp 0 for now, then the marker).
void write_frame_header(CommandBuffer* frame);
// Simulation thread: patches the timestamp in the frame's first word.
void patch_frame_timestamp(CommandBuffer* frame, uint32_t milliseconds);

// Main thread: interprets one frame from its start, with the window selected
// as render target. The caller rewinds the buffer afterwards.
void interpret_frame(RenderState* state, CommandBuffer* frame, FrameKind kind);
