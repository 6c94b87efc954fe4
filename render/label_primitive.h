// Hands a label record of the frame stream to the font module's label
// layout (LabelLayout). Keeps the frame interpreter independent of the font
// module's layout struct. Main thread.
#pragma once

struct RenderState;

struct StreamLabelFields {
  const char* text;       // NUL-terminated (stream strings always are)
  const char* font_path;  // nullptr: the fallback font
  float size_enum;
  int alignment_enum;
  int r, g, b, a;
  int vertical_alignment_enum;
  int blendmode_enum;
  float size_px;
  int has_anchor_x;
  float anchor_x;
  int has_anchor_y;
  float anchor_y;
};

// Draws the label with its anchor point at (x, y) in the renderer's units.
void draw_stream_label(RenderState* state, const StreamLabelFields& fields, float x, float y,
                       bool to_window);
