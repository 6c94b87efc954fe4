# NOX::Primitive: the modules that make a plain Array readable as a
# primitive. Marking an array (Array#mark_as_solid! and friends, kiln/array.rb)
# extends that one array with Common, then Point, Rect, Color and the kind
# module, so positional elements answer to names (`a.x` is a[0]). A module
# added later answers first: an array pushed to solids and later to sprites
# reads as a sprite. The modules stay on the array, so it is marked once.
# The accessors are plain defs rather than define_method blocks because the
# renderer's callbacks read them for every array primitive of every frame.
module NOX
  module Primitive
    TRIANGLE_EXAMPLE = "Example: args.outputs.solids << { x: 0, y: 0, x2: 100, y2: 0, x3: 50, y3: 100, r: 255 }"

    def self.triangle_error(method_name)
      raise "* ERROR: ~Array##{method_name}~ is not supported, use a ~Hash~.\n#{TRIANGLE_EXAMPLE}"
    end

    # Every marked array; the marker stays :pending until a kind is added.
    module Common
      include NOX::Geometry if NOX.const_defined?(:Geometry)

      # The rectangle tests of a marked array are those of a plain one
      # (kiln/array.rb): the module's own versions would otherwise answer
      # first, and they read the other shape only through its methods,
      # which a plain array argument lacks.
      def inside_rect?(outer, tolerance = 0.0)
        __array_inside_rect__(outer, tolerance)
      end

      def intersect_rect?(other, tolerance = 0.1)
        __array_intersect_rect__(other, tolerance)
      end

      def primitive_marker
        :pending
      end

      def x2
        NOX::Primitive.triangle_error(:x2)
      end

      def y2
        NOX::Primitive.triangle_error(:y2)
      end

      def x3
        NOX::Primitive.triangle_error(:x3)
      end

      def y3
        NOX::Primitive.triangle_error(:y3)
      end
    end

    # 0 x, 1 y (2 w, 3 h, 0 when missing).
    module Point
      def x
        self[0]
      end

      def x=(value)
        self[0] = value
      end

      def y
        self[1]
      end

      def y=(value)
        self[1] = value
      end

      def w
        value = self[2]
        value.nil? ? 0 : value
      end

      def w=(value)
        self[2] = value
      end

      def h
        value = self[3]
        value.nil? ? 0 : value
      end

      def h=(value)
        self[3] = value
      end

      def z
        0
      end
    end

    # 0 x, 1 y, 2 w, 3 h (0 when missing).
    module Rect
      def x
        self[0]
      end

      def x=(value)
        self[0] = value
      end

      def y
        self[1]
      end

      def y=(value)
        self[1] = value
      end

      def w
        value = self[2]
        value.nil? ? 0 : value
      end

      def w=(value)
        self[2] = value
      end

      def h
        value = self[3]
        value.nil? ? 0 : value
      end

      def h=(value)
        self[3] = value
      end
    end

    # 4 r, 5 g, 6 b, 7 a (solids, borders and lines).
    module Color
      # An element 4 that is a String means the array is laid out as a sprite
      # (4 is its path): there is no colour to read then.
      def r
        value = self[4]
        value.is_a?(String) ? 0 : value
      end

      def g
        self[4].is_a?(String) ? 0 : self[5]
      end

      def b
        self[4].is_a?(String) ? 0 : self[6]
      end

      def a
        self[4].is_a?(String) ? 255 : self[7]
      end

      def r=(value)
        self[4] = value
      end

      def g=(value)
        self[5] = value
      end

      def b=(value)
        self[6] = value
      end

      def a=(value)
        self[7] = value
      end
    end

    # 0 x, 1 y, 2 w, 3 h, 4 r, 5 g, 6 b, 7 a, 8 blendmode_enum, 9 anchor_x, 10 anchor_y.
    module Solid
      def primitive_marker
        :solid
      end

      def blendmode_enum
        self[8]
      end

      def blendmode_enum=(value)
        self[8] = value
      end

      def anchor_x
        self[9]
      end

      def anchor_x=(value)
        self[9] = value
      end

      def anchor_y
        self[10]
      end

      def anchor_y=(value)
        self[10] = value
      end

      def to_hash
        {
          x: x, y: y, w: w, h: h, r: r, g: g, b: b, a: a, blendmode_enum: blendmode_enum,
          anchor_x: anchor_x, anchor_y: anchor_y, primitive_marker: :solid
        }
      end
    end

    # The layout of Solid.
    module Border
      def primitive_marker
        :border
      end

      def blendmode_enum
        self[8]
      end

      def blendmode_enum=(value)
        self[8] = value
      end

      def anchor_x
        self[9]
      end

      def anchor_x=(value)
        self[9] = value
      end

      def anchor_y
        self[10]
      end

      def anchor_y=(value)
        self[10] = value
      end

      def to_hash
        {
          x: x, y: y, w: w, h: h, r: r, g: g, b: b, a: a, blendmode_enum: blendmode_enum,
          anchor_x: anchor_x, anchor_y: anchor_y, primitive_marker: :border
        }
      end
    end

    # 0 x, 1 y, 2 w, 3 h, 4 path, 5 angle, 6 a, 7 r, 8 g, 9 b, 10..13 tile, 14..15 flips, 16..17 angle anchors, 18..21 source, 22 blendmode_enum, 23 anchor_x, 24 anchor_y.
    module Sprite
      def primitive_marker
        :sprite
      end

      def x
        self[0]
      end

      def x=(value)
        self[0] = value
      end

      def y
        self[1]
      end

      def y=(value)
        self[1] = value
      end

      def w
        value = self[2]
        value.nil? ? 0 : value
      end

      def w=(value)
        self[2] = value
      end

      def h
        value = self[3]
        value.nil? ? 0 : value
      end

      def h=(value)
        self[3] = value
      end

      def path
        self[4]
      end

      def path=(value)
        self[4] = value
      end

      def angle
        self[5]
      end

      def angle=(value)
        self[5] = value
      end

      def a
        self[6]
      end

      def a=(value)
        self[6] = value
      end

      def r
        self[7]
      end

      def r=(value)
        self[7] = value
      end

      def g
        self[8]
      end

      def g=(value)
        self[8] = value
      end

      def b
        self[9]
      end

      def b=(value)
        self[9] = value
      end

      def tile_x
        self[10]
      end

      def tile_x=(value)
        self[10] = value
      end

      def tile_y
        self[11]
      end

      def tile_y=(value)
        self[11] = value
      end

      def tile_w
        self[12]
      end

      def tile_w=(value)
        self[12] = value
      end

      def tile_h
        self[13]
      end

      def tile_h=(value)
        self[13] = value
      end

      def flip_horizontally
        self[14]
      end

      def flip_horizontally=(value)
        self[14] = value
      end

      def flip_vertically
        self[15]
      end

      def flip_vertically=(value)
        self[15] = value
      end

      def angle_anchor_x
        self[16]
      end

      def angle_anchor_x=(value)
        self[16] = value
      end

      def angle_anchor_y
        self[17]
      end

      def angle_anchor_y=(value)
        self[17] = value
      end

      def source_x
        self[18]
      end

      def source_x=(value)
        self[18] = value
      end

      def source_y
        self[19]
      end

      def source_y=(value)
        self[19] = value
      end

      def source_w
        self[20]
      end

      def source_w=(value)
        self[20] = value
      end

      def source_h
        self[21]
      end

      def source_h=(value)
        self[21] = value
      end

      def blendmode_enum
        self[22]
      end

      def blendmode_enum=(value)
        self[22] = value
      end

      def anchor_x
        self[23]
      end

      def anchor_x=(value)
        self[23] = value
      end

      def anchor_y
        self[24]
      end

      def anchor_y=(value)
        self[24] = value
      end

      def angle_x
        0
      end

      def angle_y
        0
      end

      def to_hash
        {
          x: x, y: y, w: w, h: h, path: path, angle: angle, a: a, r: r, g: g, b: b,
          tile_x: tile_x, tile_y: tile_y, tile_w: tile_w, tile_h: tile_h,
          flip_horizontally: flip_horizontally, flip_vertically: flip_vertically,
          angle_anchor_x: angle_anchor_x, angle_anchor_y: angle_anchor_y,
          source_x: source_x, source_y: source_y, source_w: source_w, source_h: source_h,
          blendmode_enum: blendmode_enum, anchor_x: anchor_x, anchor_y: anchor_y, primitive_marker: :sprite
        }
      end
    end

    # 0 x, 1 y, 2 text, then the long or the short form, 9 font, 10 vertical_alignment_enum, 11 blendmode_enum, 12 anchor_x, 13 anchor_y.
    module Label
      def primitive_marker
        :label
      end

      def x
        self[0]
      end

      def x=(value)
        self[0] = value
      end

      def y
        self[1]
      end

      def y=(value)
        self[1] = value
      end

      def text
        self[2]
      end

      def text=(value)
        self[2] = value
      end

      # The long form (3 size_enum, 4 alignment_enum, 5..8 r g b a) applies to
      # arrays of 4, 5 or at least 8 elements; 3, 6 and 7 elements are the short
      # form (3..6 r g b a) with size and alignment 0.
      def __label_long_form__?
        n = length
        n == 4 || n == 5 || n >= 8
      end

      def size_enum
        __label_long_form__? ? self[3] : 0
      end

      def alignment_enum
        __label_long_form__? ? self[4] : 0
      end

      def r
        __label_long_form__? ? self[5] : self[3]
      end

      def g
        __label_long_form__? ? self[6] : self[4]
      end

      def b
        __label_long_form__? ? self[7] : self[5]
      end

      def a
        __label_long_form__? ? self[8] : self[6]
      end

      def size_enum=(value)
        self[3] = value
      end

      def alignment_enum=(value)
        self[4] = value
      end

      def r=(value)
        self[__label_long_form__? ? 5 : 3] = value
      end

      def g=(value)
        self[__label_long_form__? ? 6 : 4] = value
      end

      def b=(value)
        self[__label_long_form__? ? 7 : 5] = value
      end

      def a=(value)
        self[__label_long_form__? ? 8 : 6] = value
      end

      def font
        self[9]
      end

      def font=(value)
        self[9] = value
      end

      def vertical_alignment_enum
        self[10]
      end

      def vertical_alignment_enum=(value)
        self[10] = value
      end

      def blendmode_enum
        self[11]
      end

      def blendmode_enum=(value)
        self[11] = value
      end

      def anchor_x
        self[12]
      end

      def anchor_x=(value)
        self[12] = value
      end

      def anchor_y
        self[13]
      end

      def anchor_y=(value)
        self[13] = value
      end

      def w
        raise "Labels do not support :w."
      end

      def h
        raise "Labels do not support :h."
      end

      def to_hash
        {
          x: x, y: y, text: text, size_enum: size_enum, alignment_enum: alignment_enum,
          r: r, g: g, b: b, a: a, font: font,
          vertical_alignment_enum: vertical_alignment_enum,
          blendmode_enum: blendmode_enum, anchor_x: anchor_x, anchor_y: anchor_y, primitive_marker: :label
        }
      end
    end

    # 0 x, 1 y, 2 x2, 3 y2, 4 r, 5 g, 6 b, 7 a, 8 blendmode_enum; no w or h.
    module Line
      def primitive_marker
        :line
      end

      def x
        self[0]
      end

      def x=(value)
        self[0] = value
      end

      def y
        self[1]
      end

      def y=(value)
        self[1] = value
      end

      def x2
        self[2]
      end

      def x2=(value)
        self[2] = value
      end

      def y2
        self[3]
      end

      def y2=(value)
        self[3] = value
      end

      def r
        self[4]
      end

      def r=(value)
        self[4] = value
      end

      def g
        self[5]
      end

      def g=(value)
        self[5] = value
      end

      def b
        self[6]
      end

      def b=(value)
        self[6] = value
      end

      def a
        self[7]
      end

      def a=(value)
        self[7] = value
      end

      def blendmode_enum
        self[8]
      end

      def blendmode_enum=(value)
        self[8] = value
      end

      def w
        nil
      end

      def h
        nil
      end

      def to_hash
        {
          x: x, y: y, x2: x2, y2: y2, r: r, g: g, b: b, a: a,
          blendmode_enum: blendmode_enum, primitive_marker: :line
        }
      end
    end
  end
end
