# Mix-ins that make a game object a primitive: its attributes are the
# primitive's fields and `primitive_marker` tells the renderer the kind.
# A class opts in with the class macros `attr_sprite`, `attr_label`,
# `attr_rect` or `attr_line`.
module AttrRect
  attr_accessor :x, :y, :w, :h, :anchor_x, :anchor_y

  def rect
    { x: x, y: y, w: w, h: h }
  end
end

module AttrSprite
  include AttrRect
  attr_accessor :path, :angle, :a, :r, :g, :b, :tile_x, :tile_y, :tile_w, :tile_h,
                :flip_horizontally, :flip_vertically, :angle_anchor_x, :angle_anchor_y,
                :source_x, :source_y, :source_w, :source_h, :blendmode_enum,
                :x2, :y2, :x3, :y3, :source_x2, :source_y2, :source_x3, :source_y3

  def primitive_marker
    :sprite
  end
end

module AttrLabel
  attr_accessor :x, :y, :text, :size_enum, :alignment_enum, :r, :g, :b, :a, :font,
                :vertical_alignment_enum, :blendmode_enum, :size_px, :anchor_x, :anchor_y

  def primitive_marker
    :label
  end
end

module AttrLine
  attr_accessor :x, :y, :x2, :y2, :w, :h, :r, :g, :b, :a, :blendmode_enum

  def primitive_marker
    :line
  end
end

class Object
  def self.attr_sprite
    include AttrSprite
  end

  def self.attr_label
    include AttrLabel
  end

  def self.attr_rect
    include AttrRect
  end

  def self.attr_line
    include AttrLine
  end
end
