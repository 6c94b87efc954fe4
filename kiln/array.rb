# Array extensions: primitive marking (an array pushed to an output collection
# is marked with the NOX::Primitive modules of that collection's kind), the
# explicit `solid`/`sprite`/`label`/`line`/`border` markers the generic
# collections require, and helpers Debian's interpreter lacks (sum).
class Array
  # Flattens the array in place the first time and mixes in Common.
  def mark_as_common!
    unless singleton_class.include?(NOX::Primitive::Common)
      flatten!
      extend(NOX::Primitive::Common)
    end
    self
  end

  # Adds the modules in order; one already present is not added again, and
  # a module added later answers first.
  def __mark_with__(*modules)
    mark_as_common!
    klass = singleton_class
    modules.each { |mod| extend(mod) unless klass.include?(mod) }
    self
  end

  def mark_as_solid!
    __mark_with__(NOX::Primitive::Point, NOX::Primitive::Rect, NOX::Primitive::Color, NOX::Primitive::Solid)
  end

  def mark_as_border!
    __mark_with__(NOX::Primitive::Point, NOX::Primitive::Rect, NOX::Primitive::Color, NOX::Primitive::Border)
  end

  def mark_as_sprite!
    __mark_with__(NOX::Primitive::Point, NOX::Primitive::Rect, NOX::Primitive::Sprite)
  end

  def mark_as_label!
    __mark_with__(NOX::Primitive::Point, NOX::Primitive::Label)
  end

  def mark_as_line!
    __mark_with__(NOX::Primitive::Point, NOX::Primitive::Color, NOX::Primitive::Line)
  end

  def solid
    __explicit_mark__(:solid)
    mark_as_solid!
  end

  def border
    __explicit_mark__(:border)
    mark_as_border!
  end

  def sprite
    __explicit_mark__(:sprite)
    mark_as_sprite!
  end

  def label
    __explicit_mark__(:label)
    mark_as_label!
  end

  def line
    __explicit_mark__(:line)
    mark_as_line!
  end

  def __explicit_mark__(kind)
    return unless frozen?
    raise "* ERROR: ~Array##{kind}~ cannot mark a frozen Array.\n" \
          "Marking an array mixes the primitive accessors into that array, which a frozen\n" \
          "array does not allow. Use ~#{inspect}.dup.#{kind}~ or push a Hash instead."
  end

  # The rectangle tests: the array marks itself as a rectangle ([x, y, w, h],
  # no primitive kind yet), after which the tests of NOX::Geometry answer
  # directly on the array.
  def mark_as_rect!
    __mark_with__(NOX::Primitive::Point, NOX::Primitive::Rect)
  end

  # A frozen array cannot be marked; it is read as a Hash instead.
  def __as_rect__
    return { x: self[0], y: self[1], w: self[2] || 0, h: self[3] || 0 } if frozen?
    mark_as_rect!
  end

  def inside_rect?(outer, tolerance = 0.0)
    NOX::Geometry.inside_rect?(__as_rect__, outer, tolerance)
  end

  def intersect_rect?(other, tolerance = 0.1)
    other = other.__as_rect__ if other.is_a?(Array)
    NOX::Geometry.intersect_rect?(__as_rect__, other, tolerance)
  end

  # Marked arrays reach the two tests above through NOX::Primitive::Common.
  alias __array_inside_rect__ inside_rect?
  alias __array_intersect_rect__ intersect_rect?

  # True once the array was marked with a kind.
  def primitive?
    singleton_class.include?(NOX::Primitive::Common) && primitive_marker != :pending
  end

  def sum(initial = 0)
    total = initial
    each { |value| total += value }
    total
  end
end
