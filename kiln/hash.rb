# Hash primitives: a Hash pushed to the outputs is a primitive whose kind is
# its :primitive_marker, or is guessed from its keys. Hashes also answer the
# primitive field names as methods (nil when the key is missing), and any
# present key as a reader (`h.speed`), so game code and the layer's draw
# callbacks read Hashes, entities and arrays alike.
class Hash
  # The marker the outputs and the renderer dispatch on.
  def primitive_marker
    marker = self[:primitive_marker]
    return marker unless marker.nil?
    return :label if key?(:text)
    return :sprite if key?(:path)
    return :solid if key?(:x3)
    return :line if key?(:x2)
    nil
  end

  def solid!(opts = nil)
    __mark_primitive__(:solid, opts)
  end

  def sprite!(opts = nil)
    __mark_primitive__(:sprite, opts)
  end

  def label!(opts = nil)
    __mark_primitive__(:label, opts)
  end

  def line!(opts = nil)
    __mark_primitive__(:line, opts)
  end

  def border!(opts = nil)
    __mark_primitive__(:border, opts)
  end

  def __mark_primitive__(marker, opts)
    merge!(opts) if opts
    self[:primitive_marker] = marker
    self
  end

  # The rectangle tests on a Hash shape; an array argument marks itself as
  # a rectangle first, as it does for its own tests.
  def inside_rect?(outer, tolerance = 0.0)
    NOX::Geometry.inside_rect?(self, outer, tolerance)
  end

  def intersect_rect?(other, tolerance = 0.1)
    other = other.__as_rect__ if other.is_a?(Array)
    NOX::Geometry.intersect_rect?(self, other, tolerance)
  end

  # x and y fall back to :x1/:y1, then to a nested :rect and :point.
  def x
    value = self[:x]
    return value unless value.nil?
    value = self[:x1]
    return value unless value.nil?
    __nested_field__(:x)
  end

  def y
    value = self[:y]
    return value unless value.nil?
    value = self[:y1]
    return value unless value.nil?
    __nested_field__(:y)
  end

  def w
    value = self[:w]
    return value unless value.nil?
    rect = self[:rect]
    rect.nil? ? nil : rect.w
  end

  def h
    value = self[:h]
    return value unless value.nil?
    rect = self[:rect]
    rect.nil? ? nil : rect.h
  end

  def __nested_field__(name)
    rect = self[:rect]
    return rect.__send__(name) unless rect.nil?
    point = self[:point]
    return point.__send__(name) unless point.nil?
    nil
  end

  def r
    self[:r]
  end

  def g
    self[:g]
  end

  def b
    self[:b]
  end

  def a
    self[:a]
  end

  def x2
    self[:x2]
  end

  def y2
    self[:y2]
  end

  def x3
    self[:x3]
  end

  def y3
    self[:y3]
  end

  def path
    self[:path]
  end

  def text
    self[:text]
  end

  def angle
    self[:angle]
  end

  def blendmode_enum
    self[:blendmode_enum]
  end

  def size_enum
    self[:size_enum]
  end

  def alignment_enum
    self[:alignment_enum]
  end

  def vertical_alignment_enum
    self[:vertical_alignment_enum]
  end

  def font
    self[:font]
  end

  def tile_x
    self[:tile_x]
  end

  def tile_y
    self[:tile_y]
  end

  def tile_w
    self[:tile_w]
  end

  def tile_h
    self[:tile_h]
  end

  def flip_horizontally
    self[:flip_horizontally]
  end

  def flip_vertically
    self[:flip_vertically]
  end

  def angle_anchor_x
    self[:angle_anchor_x]
  end

  def angle_anchor_y
    self[:angle_anchor_y]
  end

  def source_x
    self[:source_x]
  end

  def source_y
    self[:source_y]
  end

  def source_w
    self[:source_w]
  end

  def source_h
    self[:source_h]
  end

  def source_x2
    self[:source_x2]
  end

  def source_y2
    self[:source_y2]
  end

  def source_x3
    self[:source_x3]
  end

  def source_y3
    self[:source_y3]
  end

  # A present key reads as a method; `h.name = v` stores under :name.
  def method_missing(name, *args, &block)
    if block.nil?
      if args.empty?
        return self[name] if key?(name)
      elsif args.length == 1
        text = name.to_s
        if text.length > 1 && text.end_with?("=") && text != "==" && text != "!=" && text != "[]="
          return self[text[0, text.length - 1].to_sym] = args[0]
        end
      end
    end
    super
  end

  def respond_to_missing?(name, include_private = false)
    key?(name)
  end
end
