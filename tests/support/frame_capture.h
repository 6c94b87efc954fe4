// Captures what the draw code writes: opens a pooled buffer as the current
// frame (g_frame_handoff.current_frame) and reads the records back as one
// text line each, so tests compare whole records with readable failures.
//
// Line formats (numbers with %g):
//   solid|border x y z w h r g b a blend anchor_x anchor_y
//   line x y z x2 y2 r g b a blend
//   sprite 'path' x y z w h angle=A rgba=R,G,B,A tile=X,Y,W,H source=X,Y,W,H
//          flip=H,V angle_anchor=X,Y blend=B scale=S anchor=X,Y
//   label x y z 'text' font='f'|- size_enum align rgba=R,G,B,A valign blend
//         size_px anchor_x=V|- anchor_y=V|-
//   triangle 'path'|- X,Y X2,Y2 X3,Y3 rgba=R,G,B,A blend=B
//            source=SX,SY,SX2,SY2,SX3,SY3|box scale=S
//   end_pass
//   passes N screenshot=S
//   pass rgba=R,G,B,A target='t'|- WxH transient=T clear=C
//   screenshot 'path' x y w h tolerance=T rgba=R,G,B,A
//   set_grid X Y D | unload_sprite 'p' | show_cursor V | fullscreen V
//   window_scale S | open_url 'u' | set_system_cursor 'n' | mouse_grab M
//   set_cursor 'p'|- X Y | pixel_array 'name' WxH bytes=<hex of every byte>
#pragma once

#include <string>
#include <vector>

struct CommandBuffer;

class FrameCapture {
 public:
  // Starts the buffer pool and opens a frame as g_frame_handoff.current_frame.
  FrameCapture();
  // Closes the frame (g_frame_handoff.current_frame = nullptr) and frees the pool.
  ~FrameCapture();
  FrameCapture(const FrameCapture&) = delete;
  FrameCapture& operator=(const FrameCapture&) = delete;

  // The primitive records written since the last take (a stream of kinds,
  // as the draw methods write them inside a pass), then empties the frame.
  std::vector<std::string> take_primitives();
  // Top-level records (with the passes record's passes and primitives
  // inline), then empties the frame.
  std::vector<std::string> take_records();
  CommandBuffer* buffer() const { return buffer_; }

 private:
  CommandBuffer* buffer_ = nullptr;
};

// One primitive record at the read position (its kind already read), or
// "unknown kind N".
std::string describe_primitive(CommandBuffer* buffer, int kind);
