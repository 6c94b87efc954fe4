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
    # Only names a game would not pick for a property of its own: entities
    # include this module, and a method here would shadow such a property.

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

    def rotate_point(angle, around = nil)
      NOX::Geometry.rotate_point(self, angle, around)
    end

    def center_inside_rect(other)
      NOX::Geometry.center_inside_rect(self, other)
    end

    def center_inside_rect_x(other)
      NOX::Geometry.center_inside_rect_x(self, other)
    end

    def center_inside_rect_y(other)
      NOX::Geometry.center_inside_rect_y(self, other)
    end

    def anchor_rect(anchor_x, anchor_y)
      NOX::Geometry.anchor_rect(self, anchor_x, anchor_y)
    end

    def scale_rect(percentage, *anchors)
      NOX::Geometry.scale_rect(self, percentage, *anchors)
    end

    def scale_rect_extended(percentage_x: 1.0, percentage_y: 1.0, anchor_x: 0.0, anchor_y: 0.0)
      NOX::Geometry.scale_rect_extended(self, percentage_x: percentage_x, percentage_y: percentage_y,
                                              anchor_x: anchor_x, anchor_y: anchor_y)
    end

    def ray_test(line)
      NOX::Geometry.ray_test(self, line)
    end

    def line_slope(replace_infinity: nil)
      NOX::Geometry.line_slope(self, replace_infinity: replace_infinity)
    end

    def line_y_intercept(replace_infinity: nil)
      NOX::Geometry.line_y_intercept(self, replace_infinity: replace_infinity)
    end

    def angle_between_lines(other, replace_infinity: nil)
      NOX::Geometry.angle_between_lines(self, other, replace_infinity: replace_infinity)
    end

    def line_rise_run
      NOX::Geometry.line_rise_run(self)
    end

    def line_intersect(other)
      NOX::Geometry.line_intersect(self, other)
    end

    def line_rect(min_w: 0, min_h: 0)
      NOX::Geometry.line_rect(self, min_w: min_w, min_h: min_h)
    end

    def line_to_rect(min_w: 0, min_h: 0)
      NOX::Geometry.line_rect(self, min_w: min_w, min_h: min_h)
    end

    def shift_line(x, y)
      NOX::Geometry.shift_line(self, x, y)
    end

    def intersects_rect?(*args)
      NOX::Geometry.intersects_rect?(self, *args)
    end

    # -- Module functions ---------------------------------------------------

    # Where a plain (unmarked) Array keeps each value: [x, y, w, h] for a
    # rectangle, [x, y, x2, y2] for a line.
    ARRAY_POSITIONS = { x: 0, y: 1, w: 2, h: 3, x2: 2, y2: 3 }

    def self.shape_value(shape, name)
      return shape[name] if shape.is_a?(Hash)
      if shape.is_a?(Array) && !shape.respond_to?(name)
        index = ARRAY_POSITIONS[name]
        return index ? shape[index] : nil
      end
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
      radians = angle.to_radians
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
      Math.atan2(-dy, -dx).to_degrees % 360 + 0.0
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
      Math.atan((m1 - m2).to_f / (1 + m1 * m2)).to_degrees
    end

    def self.line_rise_run(line)
      dx = shape_value(line, :x2) - shape_value(line, :x)
      dy = shape_value(line, :y2) - shape_value(line, :y)
      length = Math.sqrt(dx * dx + dy * dy)
      return { x: 0, y: 0 } if length == 0
      { x: dx / length, y: dy / length }
    end

    # Which side of the line the point lies on, looking along the line from
    # its left end to its right end: :on, :left or :right. A point above a
    # rising line is on its left; above a falling line, on its right.
    def self.ray_test(point, line)
      x1 = shape_value(line, :x)
      y1 = shape_value(line, :y)
      x2 = shape_value(line, :x2)
      y2 = shape_value(line, :y2)
      x1, y1, x2, y2 = x2, y2, x1, y1 if x1 > x2
      slope = (y2 - y1).fdiv(x2 - x1)
      side = (x2 - x1) * (shape_value(point, :y) - y1) - (shape_value(point, :x) - x1) * (y2 - y1)
      return :on if side == 0
      if side > 0
        slope >= 0 ? :left : :right
      else
        slope >= 0 ? :right : :left
      end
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

    # The bounding rectangle of a line; a side shorter than its minimum is
    # widened to it, centred on the line.
    def self.line_rect(line, min_w: 0, min_h: 0)
      if min_w < 0 || min_h < 0
        raise "* ERROR: ~Geometry::line_rect~\n~min_w~ and ~min_h~ must not be negative " \
              "(given min_w: #{min_w}, min_h: #{min_h})."
      end
      x = shape_value(line, :x)
      y = shape_value(line, :y)
      x2 = shape_value(line, :x2)
      y2 = shape_value(line, :y2)
      left = x < x2 ? x : x2
      bottom = y < y2 ? y : y2
      w = (x2 - x).abs
      h = (y2 - y).abs
      if w < min_w
        left -= (min_w - w) / 2.0
        w = min_w
      end
      if h < min_h
        bottom -= (min_h - h) / 2.0
        h = min_h
      end
      { x: left, y: bottom, w: w, h: h }
    end

    def self.line_to_rect(line, min_w: 0, min_h: 0)
      line_rect(line, min_w: min_w, min_h: min_h)
    end

    def self.shift_line(line, x, y)
      if line.is_a?(Array)
        copy = line.dup
        copy[0] += x
        copy[1] += y
        copy[2] += x
        copy[3] += y
        copy
      elsif line.is_a?(Hash)
        line.merge(x: line[:x] + x, y: line[:y] + y, x2: line[:x2] + x, y2: line[:y2] + y)
      else
        raise "shift_line for #{line} is not supported."
      end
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

    # -- Quad trees of Hashes, searched natively by
    # find_intersect_rect_quad_tree. A node is
    # { bounding_box:, rects:, top_left:, top_right:, bottom_left:, bottom_right: };
    # a rectangle goes down into the quadrant that holds it entirely and stays
    # in the first node where no quadrant does. Boxes are anchored rectangles,
    # as the intersection tests read them.

    QUAD_TREE_QUADRANTS = [:top_left, :top_right, :bottom_left, :bottom_right]
    # Zero-size rectangles fit ever smaller quadrants; the descent stops here.
    QUAD_TREE_MAX_DEPTH = 12

    # [left, bottom, width, height] of a rectangle, anchors applied and
    # negative sizes turned around.
    def self.__quad_box__(rect)
      w = shape_value(rect, :w)
      h = shape_value(rect, :h)
      x = shape_value(rect, :x) - anchor_value(rect, :anchor_x) * w
      y = shape_value(rect, :y) - anchor_value(rect, :anchor_y) * h
      if w < 0
        x += w
        w = -w
      end
      if h < 0
        y += h
        h = -h
      end
      [x, y, w, h]
    end

    def self.__box_contains__(box, x, y, w, h)
      x >= box[:x] && x + w <= box[:x] + box[:w] && y >= box[:y] && y + h <= box[:y] + box[:h]
    end

    # y grows upward: the top quadrants are the upper halves.
    def self.__quadrant_box__(box, quadrant)
      half_w = box[:w] / 2.0
      half_h = box[:h] / 2.0
      x = quadrant == :top_left || quadrant == :bottom_left ? box[:x] : box[:x] + half_w
      y = quadrant == :bottom_left || quadrant == :bottom_right ? box[:y] : box[:y] + half_h
      { x: x, y: y, w: half_w, h: half_h }
    end

    def self.__quad_tree_node__(box)
      { bounding_box: box, rects: [], top_left: nil, top_right: nil, bottom_left: nil, bottom_right: nil }
    end

    # The smallest rectangle around every rectangle of the list.
    def self.quad_tree_bounding_box(rects)
      return { x: 0, y: 0, w: 0, h: 0 } if rects.nil? || rects.empty?
      left = bottom = right = top = nil
      rects.each do |rect|
        x, y, w, h = __quad_box__(rect)
        left = x if left.nil? || x < left
        bottom = y if bottom.nil? || y < bottom
        right = x + w if right.nil? || x + w > right
        top = y + h if top.nil? || y + h > top
      end
      { x: left, y: bottom, w: right - left, h: top - bottom }
    end

    def self.quad_tree_create(rects)
      root = __quad_tree_node__(quad_tree_bounding_box(rects))
      (rects || []).each { |rect| quad_tree_insert_rect(root, rect) }
      root
    end

    def self.create_quad_tree(rects)
      quad_tree_create(rects)
    end

    # Inserts into the tree whose root is `node` and answers the root. A
    # rectangle outside the root's box widens that box and stays at the root.
    def self.quad_tree_insert_rect(node, rect)
      x, y, w, h = __quad_box__(rect)
      box = node[:bounding_box]
      unless __box_contains__(box, x, y, w, h)
        left = x < box[:x] ? x : box[:x]
        bottom = y < box[:y] ? y : box[:y]
        right = x + w > box[:x] + box[:w] ? x + w : box[:x] + box[:w]
        top = y + h > box[:y] + box[:h] ? y + h : box[:y] + box[:h]
        node[:bounding_box] = { x: left, y: bottom, w: right - left, h: top - bottom }
        node[:rects] << rect
        return node
      end
      current = node
      depth = 0
      while depth < QUAD_TREE_MAX_DEPTH
        quadrant = nil
        quadrant_box = nil
        QUAD_TREE_QUADRANTS.each do |key|
          child = current[key]
          candidate = child ? child[:bounding_box] : __quadrant_box__(current[:bounding_box], key)
          next unless __box_contains__(candidate, x, y, w, h)
          quadrant = key
          quadrant_box = candidate
          break
        end
        break if quadrant.nil?
        current[quadrant] ||= __quad_tree_node__(quadrant_box)
        current = current[quadrant]
        depth += 1
      end
      current[:rects] << rect
      node
    end

    # -- Deprecated names

    def self.intersects_rect?(*args)
      raise "* ERROR: ~Geometry::intersects_rect?~ has been removed.\n" \
            "Use ~intersect_rect?~ (no s) instead."
    end

    def self.angle_given_point(*args)
      raise "* ERROR: ~Geometry::angle_given_point~ has been removed.\n" \
            "Use ~angle_from~ (or ~angle_to~) instead."
    end

    def self.to_square(size, x, y, anchor_x = 0.5, anchor_y = anchor_x)
      log_once(:geometry_to_square_deprecated,
               "* WARNING: ~Geometry::to_square~ is deprecated.\n" \
               "Build the rectangle yourself: ~{ x: x - size * anchor_x, y: y - size * anchor_y, w: size, h: size }~.")
      [x - size * anchor_x, y - size * anchor_y, size, size]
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
