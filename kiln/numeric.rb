# Frame arithmetic and small numeric helpers. Times in the layer are counted
# in ticks (60 per second), so most helpers take a start tick as receiver and
# compare it with Kernel.tick_count. Also fills in Integer methods Debian's
# interpreter lacks (even?, odd?, fdiv, idiv, pow).
class Numeric
  # Ticks in this many seconds.
  def seconds
    self * 60
  end

  def elapsed_time(tick = Kernel.tick_count)
    tick - self
  end

  def elapsed?(offset = 0, tick = Kernel.tick_count)
    self + offset < tick
  end

  # How far through `duration` ticks since this start tick, 0.0 to 1.0.
  def elapsed_time_percent(duration, tick = Kernel.tick_count)
    elapsed_time(tick).percentage_of(duration)
  end

  def ease(duration, *definitions)
    NOX::Easing.ease(self, Kernel.tick_count, duration, *definitions)
  end

  def global_ease(duration, *definitions)
    NOX::Easing.ease(self, Kernel.global_tick_count, duration, *definitions)
  end

  # The animation frame shown at `tick` for an animation that started at this
  # tick, has `count` frames each held `hold_for` ticks: nil before the start
  # and, when not repeating, once all frames have been shown.
  # Also takes one Hash with count:, hold_for:, repeat:, tick_count_override:.
  def frame_index(*args)
    if args.length == 1 && args[0].is_a?(Hash)
      opts = args[0]
      count = opts[:count]
      hold_for = opts[:hold_for]
      repeat = opts[:repeat]
      tick = opts[:tick_count_override]
    else
      count, hold_for, repeat, tick = args
    end
    tick ||= Kernel.tick_count
    hold_for ||= 1
    raise ArgumentError, "* ERROR: ~frame_index~ needs a frame count (~count:~)." if count.nil?
    elapsed = tick - self
    return nil if elapsed < 0
    return nil if !repeat && elapsed >= count * hold_for
    elapsed.idiv(hold_for) % count
  end

  def zmod?(n)
    self % n == 0
  end

  # self / n as a Float, capped to 0.0..1.0 (0.0 for n == 0).
  def percentage_of(n)
    return 0.0 if n == 0
    (to_f / n).cap_min_max(0.0, 1.0)
  end

  def cap_min_max(min, max)
    return min if self < min
    return max if self > max
    self
  end

  def cap(max)
    self > max ? max : self
  end

  def lerp(to, step)
    self + step * (to - self)
  end

  # Maps self from the range a1..b1 to the range a2..b2.
  def remap(a1, b1, a2, b2)
    a2 + (self - a1) * (b2 - a2).to_f / (b1 - a1)
  end

  # Moves towards `target` by `magnitude`, landing on it when closer.
  def towards(target, magnitude)
    return self if self == target
    delta = target - self
    return target if delta.abs <= magnitude.abs
    delta > 0 ? self + magnitude.abs : self - magnitude.abs
  end

  # Divided by pi first: the interpreter keeps Floats with two mantissa bits
  # fewer, and (pi / 2) / pi is exactly 0.5 where (pi / 2) * 180 / pi is not
  # exactly 90, so right angles come out exact.
  def to_degrees
    self / Math::PI * 180.0
  end

  def to_radians
    self / 180.0 * Math::PI
  end

  # x and y of a vector of length `magnitude` pointing at this angle (degrees).
  def vector_x(magnitude = 1.0)
    Math.cos(to_radians) * magnitude
  end

  def vector_y(magnitude = 1.0)
    Math.sin(to_radians) * magnitude
  end

  def to_vector(magnitude = 1.0)
    { x: vector_x(magnitude), y: vector_y(magnitude) }
  end

  def half
    self / 2.0
  end

  def fdiv(other)
    to_f / other
  end

  # Division rounded towards negative infinity, as an Integer.
  def idiv(other)
    (to_f / other).floor
  end

  def sign
    return 1 if self > 0
    return -1 if self < 0
    0
  end

  def to_sf
    format("%.2f", to_f)
  end

  def to_si
    to_i.to_s
  end
end

class Integer
  def idiv(other)
    other.is_a?(Integer) ? self / other : (to_f / other).floor
  end

  def even?
    self % 2 == 0
  end

  def odd?
    self % 2 != 0
  end

  def pow(exponent, modulus = nil)
    modulus ? (self**exponent) % modulus : self**exponent
  end
end

Fixnum = Integer unless Object.const_defined?(:Fixnum)
