# NOX::Easing (also Easing and args.easing): tick-based easing curves. A
# curve maps the elapsed fraction of a duration (0..1) through a list of
# definitions applied left to right: Symbols name functions of this module,
# Procs are called with (y, start_tick, duration).
module NOX
  module Easing
    def self.ease(start_tick, current_tick, duration, *definitions)
      ease_extended(start_tick, current_tick, start_tick + duration,
                    initial_value(*definitions), final_value(*definitions), *definitions)
    end

    def self.ease_extended(start_tick, current_tick, end_tick, default_before, default_after, *definitions)
      definitions = definitions.flatten
      definitions = [:identity] if definitions.empty?
      duration = end_tick - start_tick
      y = if duration == 0
            current_tick >= end_tick ? 1.0 : 0.0
          else
            (current_tick - start_tick).to_f / duration
          end
      y = cap(y)
      definitions.each do |definition|
        y = if definition.is_a?(Symbol)
              send(definition, y)
            elsif definition.is_a?(Proc)
              definition.call(y, start_tick, duration)
            else
              raise "* ERROR:\nI don't know how to execute easing function with definition #{definition}.\n\n"
            end
        y = cap(y)
      end
      y
    end

    def self.initial_value(*definitions)
      apply_last(definitions, 0)
    end

    def self.final_value(*definitions)
      apply_last(definitions, 1.0)
    end

    def self.apply_last(definitions, value)
      definitions = definitions.flatten
      last = definitions.last || :identity
      return send(last, value) if last.is_a?(Symbol)
      return last.call(value, 0, 0) if last.is_a?(Proc)
      value
    end

    def self.cap(y)
      return 0.0 if y < 0
      return 1.0 if y > 1
      y
    end

    def self.identity(x)
      x
    end

    def self.flip(x)
      1 - x
    end

    def self.quad(x)
      x * x
    end

    def self.cube(x)
      x * x * x
    end

    # Five factors: the curve the layer has always called quart.
    def self.quart(x)
      x * x * x * x * x
    end

    # Six factors, likewise.
    def self.quint(x)
      x * x * x * x * x * x
    end

    def self.smooth_start_quad(x)
      quad(x)
    end

    def self.smooth_start_cube(x)
      cube(x)
    end

    def self.smooth_start_quart(x)
      quart(x)
    end

    def self.smooth_start_quint(x)
      quint(x)
    end

    def self.smooth_stop_quad(x)
      flip(quad(flip(x)))
    end

    def self.smooth_stop_cube(x)
      flip(cube(flip(x)))
    end

    def self.smooth_stop_quart(x)
      flip(quart(flip(x)))
    end

    def self.smooth_stop_quint(x)
      flip(quint(flip(x)))
    end

    def self.ease_spline(start_tick, current_tick, duration, spline)
      ease_spline_extended(start_tick, current_tick, start_tick + duration, spline)
    end

    def self.ease_spline_extended(start_tick, current_tick, end_tick, spline)
      return spline.last.last if current_tick >= end_tick
      duration = end_tick - start_tick
      t = (current_tick - start_tick).to_f / duration
      t = 0.0 if t < 0
      count = spline.length
      index = (t * count).floor
      index = count - 1 if index >= count
      local_t = t * count - index
      NOX::Geometry.cubic_bezier(local_t, *spline[index])
    end
  end
end

Easing = NOX::Easing
