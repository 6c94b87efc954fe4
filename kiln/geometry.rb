# NOX::Geometry (also Geometry, args.geometry, $geometry): 2D geometry on
# duck-typed shapes. A point answers x, y; a rectangle x, y, w, h; a line
# x, y, x2, y2. Hashes, marked Arrays, entities and game objects qualify.
# The module is mixed into entities, mouse points and primitive arrays, so
# the common queries also exist as methods of the shapes themselves. The
# engine installs its native rectangle queries (intersect_rect? and
# friends) on this module at boot; the Ruby intersect_rect? below serves
# until then.
module NOX
  module Geometry
    # -- Instance side: shape.f(...) delegates to NOX::Geometry.f(shape, ...)

    def inside_rect?(outer, tolerance = 0.0)
      NOX::Geometry.inside_rect?(self, outer, tolerance)
    end

    def intersect_rect?(other, tolerance = 0.1)
      NOX::Geometry.intersect_rect?(self, other, tolerance)
    end

    def point_inside_circle?(center, radius)
      NOX::Geometry.point_inside_circle?(self, center, radius)
    end

    def inside_circle?(center, radius)
      NOX::Geometry.point_inside_circle?(self, center, radius)
    end

    def angle_to(other)
      NOX::Geometry.angle_to(self, other)
    end

    def angle_from(other)
      NOX::Geometry.angle_from(self, other)
    end

    def center_inside_rect(other)
      NOX::Geometry.center_inside_rect(self, other)
    end

    def anchor_rect(anchor_x, anchor_y)
      NOX::Geometry.anchor_rect(self, anchor_x, anchor_y)
    end

    def scale_rect(percentage, *anchors)
      NOX::Geometry.scale_rect(self, percentage, *anchors)
    end

    # -- Module functions ---------------------------------------------------

    def self.shape_value(shape, name)
      return shape[name] if shape.is_a?(Hash)
      shape.send(name)
    end

    def self.copy_with(shape, values)
      if shape.is_a?(Hash)
        shape.merge(values)
      elsif shape.is_a?(Array)
        copy = shape.dup
        order = [:x, :y, :w, :h]
        values.each do |key, value|
          index = order.index(key)
          copy[index] = value if index
        end
        copy
      else
        result = { x: shape.x, y: shape.y }
        result[:w] = shape.w if shape.respond_to?(:w)
        result[:h] = shape.h if shape.respond_to?(:h)
        result.merge(values)
      end
    end

    def self.rotate_point(point, angle, around = nil)
      ox = around ? shape_value(around, :x) : 0
      oy = around ? shape_value(around, :y) : 0
      radians = angle * Math::PI / 180.0
      dx = shape_value(point, :x) - ox
      dy = shape_value(point, :y) - oy
      x = ox + dx * Math.cos(radians) - dy * Math.sin(radians)
      y = oy + dx * Math.sin(radians) + dy * Math.cos(radians)
      point.is_a?(Hash) ? point.merge(x: x, y: y) : { x: x, y: y }
    end

    def self.cubic_bezier(t, a, b, c, d)
      s = 1 - t
      s * s * s * a + 3 * s * s * t * b + 3 * s * t * t * c + t * t * t * d
    end

    def self.distance(point_one, point_two)
      dx = shape_value(point_two, :x) - shape_value(point_one, :x)
      dy = shape_value(point_two, :y) - shape_value(point_one, :y)
      Math.sqrt(dx * dx + dy * dy)
    rescue Exception => e
      raise ":distance failed for point_one: #{point_one} point_two: #{point_two}.\n#{e}"
    end

    def self.angle_from(start_point, end_point)
      dy = shape_value(end_point, :y) - shape_value(start_point, :y)
      dx = shape_value(end_point, :x) - shape_value(start_point, :x)
      # The direction from end to start: a half turn from start->end, taken
      # directly so that no rounding leaves 359.99... for a full turn.
      (Math.atan2(-dy, -dx) * 180.0 / Math::PI) % 360 + 0.0
    end

    def self.angle_to(start_point, end_point)
      angle_from(end_point, start_point)
    end

    def self.point_inside_circle?(point, center, radius)
      dx = shape_value(point, :x) - shape_value(center, :x)
      dy = shape_value(point, :y) - shape_value(center, :y)
      dx * dx + dy * dy < radius * radius
    end

    def self.anchor_value(rect, name)
      return 0 unless rect.respond_to?(name) || rect.is_a?(Hash)
      value = shape_value(rect, name)
      value ? value : 0
    end

    def self.inside_rect?(inner_rect, outer_rect, tolerance = 0.0)
      return nil unless inner_rect && outer_rect
      inner_w = shape_value(inner_rect, :w)
      inner_h = shape_value(inner_rect, :h)
      outer_w = shape_value(outer_rect, :w)
      outer_h = shape_value(outer_rect, :h)
      inner_x = shape_value(inner_rect, :x) - anchor_value(inner_rect, :anchor_x) * inner_w
      inner_y = shape_value(inner_rect, :y) - anchor_value(inner_rect, :anchor_y) * inner_h
      outer_x = shape_value(outer_rect, :x) - anchor_value(outer_rect, :anchor_x) * outer_w
      outer_y = shape_value(outer_rect, :y) - anchor_value(outer_rect, :anchor_y) * outer_h
      inner_x + tolerance >= outer_x - tolerance &&
        inner_x + inner_w - tolerance <= outer_x + outer_w + tolerance &&
        inner_y + tolerance >= outer_y - tolerance &&
        inner_y + inner_h - tolerance <= outer_y + outer_h + tolerance
    rescue Exception => e
      raise ":inside_rect? failed for inner_rect: #{inner_rect} outer_rect: #{outer_rect}.\n#{e}"
    end

    unless respond_to?(:intersect_rect?)
      def self.intersect_rect?(rect_one, rect_two, tolerance = 0.1)
        return false unless rect_one && rect_two
        ax = shape_value(rect_one, :x)
        ay = shape_value(rect_one, :y)
        bx = shape_value(rect_two, :x)
        by = shape_value(rect_two, :y)
        ax + tolerance < bx + shape_value(rect_two, :w) - tolerance &&
          ax + shape_value(rect_one, :w) - tolerance > bx + tolerance &&
          ay + tolerance < by + shape_value(rect_two, :h) - tolerance &&
          ay + shape_value(rect_one, :h) - tolerance > by + tolerance
      end
    end

    def self.line_slope(line, replace_infinity: nil)
      x = shape_value(line, :x)
      y = shape_value(line, :y)
      x2 = shape_value(line, :x2)
      y2 = shape_value(line, :y2)
      if x == x2 && y == y2
        raise "* ERROR: ~Geometry::line_slope~\nThe line #{line} has no length, so it has no slope."
      end
      return 0 if y == y2
      if x == x2
        return nil if replace_infinity.nil?
        return y2 < y ? -replace_infinity : replace_infinity
      end
      (y2 - y).to_f / (x2 - x)
    end

    def self.line_y_intercept(line, replace_infinity: nil)
      slope = line_slope(line, replace_infinity: replace_infinity)
      shape_value(line, :y) - slope * shape_value(line, :x)
    rescue Exception => e
      raise "* ERROR: ~Geometry::line_y_intercept~ failed for #{line}.\n" \
            "Pass ~replace_infinity:~ for vertical lines.\n#{e}"
    end

    def self.angle_between_lines(line_one, line_two, replace_infinity: nil)
      m1 = line_slope(line_one, replace_infinity: replace_infinity)
      m2 = line_slope(line_two, replace_infinity: replace_infinity)
      Math.atan((m1 - m2) / (1 + m1 * m2)) * 180.0 / Math::PI
    end

    def self.line_rise_run(line)
      dx = shape_value(line, :x2) - shape_value(line, :x)
      dy = shape_value(line, :y2) - shape_value(line, :y)
      length = Math.sqrt(dx * dx + dy * dy)
      return { x: 0, y: 0 } if length == 0
      { x: dx / length, y: dy / length }
    end

    def self.line_intersect(line_one, line_two)
      x1 = shape_value(line_one, :x)
      y1 = shape_value(line_one, :y)
      x2 = shape_value(line_one, :x2)
      y2 = shape_value(line_one, :y2)
      x3 = shape_value(line_two, :x)
      y3 = shape_value(line_two, :y)
      x4 = shape_value(line_two, :x2)
      y4 = shape_value(line_two, :y2)
      denominator = (x1 - x2) * (y3 - y4) - (y1 - y2) * (x3 - x4)
      return nil if denominator == 0
      a = x1 * y2 - y1 * x2
      b = x3 * y4 - y3 * x4
      { x: (a * (x3 - x4) - (x1 - x2) * b).to_f / denominator,
        y: (a * (y3 - y4) - (y1 - y2) * b).to_f / denominator }
    end

    def self.center_inside_rect(rect, other)
      x = shape_value(other, :x) + (shape_value(other, :w) - shape_value(rect, :w)) / 2.0
      y = shape_value(other, :y) + (shape_value(other, :h) - shape_value(rect, :h)) / 2.0
      copy_with(rect, x: x, y: y)
    end

    def self.center_inside_rect_x(rect, other)
      copy_with(rect, x: shape_value(other, :x) + (shape_value(other, :w) - shape_value(rect, :w)) / 2.0)
    end

    def self.center_inside_rect_y(rect, other)
      copy_with(rect, y: shape_value(other, :y) + (shape_value(other, :h) - shape_value(rect, :h)) / 2.0)
    end

    def self.anchor_rect(rect, anchor_x, anchor_y)
      copy_with(rect, x: shape_value(rect, :x) - anchor_x * shape_value(rect, :w),
                      y: shape_value(rect, :y) - anchor_y * shape_value(rect, :h))
    end

    def self.scale_rect(rect, percentage, *anchors)
      anchor_x = anchors[0] || 0.0
      anchor_y = anchors[1] || anchor_x
      scale_rect_extended(rect, percentage_x: percentage, percentage_y: percentage,
                                anchor_x: anchor_x, anchor_y: anchor_y)
    end

    def self.scale_rect_extended(rect, percentage_x: 1.0, percentage_y: 1.0, anchor_x: 0.0, anchor_y: 0.0)
      w = shape_value(rect, :w)
      h = shape_value(rect, :h)
      new_w = w * percentage_x
      new_h = h * percentage_y
      copy_with(rect, x: shape_value(rect, :x) - (new_w - w) * anchor_x,
                      y: shape_value(rect, :y) - (new_h - h) * anchor_y, w: new_w, h: new_h)
    end
  end
end

Geometry = NOX::Geometry

module GeometryDocs
  def self.docs_inside_rect
    "* DOCS: ~inside_rect?(outer, tolerance = 0.0)~\n" \
    "True when the rectangle lies completely inside ~outer~ (anchors respected)."
  end

  def self.docs_angle_from
    "* DOCS: ~NOX::Geometry.angle_from(start, end)~\n" \
    "The angle in degrees (0..360) of the direction from ~end~ towards ~start~."
  end
end

DocsOrganizer.register(GeometryDocs)
