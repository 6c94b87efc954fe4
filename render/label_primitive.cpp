// Label records of the frame stream drawn through the font module's label
// layout. Main thread.
#include "render/label_primitive.h"

#include "render/font_cache.h"

// Copies the stream record field by field into the font module's LabelLayout, then hands it to
// draw_label with the anchor point and window flag unchanged.
void draw_stream_label(RenderState* state, const StreamLabelFields& fields, float x, float y,
                       bool to_window) {
  // Value-initialised, so any LabelLayout member not copied below starts zeroed.
  LabelLayout label{};
  label.text = fields.text;
  label.font_path = fields.font_path;
  label.size_enum = fields.size_enum;
  label.alignment_enum = fields.alignment_enum;
  label.r = fields.r;
  label.g = fields.g;
  label.b = fields.b;
  label.a = fields.a;
  label.vertical_alignment_enum = fields.vertical_alignment_enum;
  label.blendmode_enum = fields.blendmode_enum;
  label.size_px = fields.size_px;
  label.has_anchor_x = fields.has_anchor_x;
  label.anchor_x = fields.anchor_x;
  label.has_anchor_y = fields.has_anchor_y;
  label.anchor_y = fields.anchor_y;
  draw_label(state, label, x, y, to_window);
}
