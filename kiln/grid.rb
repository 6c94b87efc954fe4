# NOX::Grid (args.grid): the game's coordinate system. The logical canvas is
# `w` x `h` with y growing upward; the origin sits at the bottom left (the
# default, re-applied by every reset) or at the centre. Switching tells the
# renderer through FFI::Draw#set_grid. The allscreen_*, native_* and window_*
# fields are filled from the engine's size report (device_and_render_sizes).
# Simulation thread only.
module NOX
  module GridDeprecated
    def bottom_left
      log_once(:grid_bottom_left_deprecated,
               "* WARNING: ~args.grid.bottom_left~ is deprecated. Use ~{ x: args.grid.left, y: args.grid.bottom }~.")
      { x: @left, y: @bottom }
    end

    def top_right
      log_once(:grid_top_right_deprecated,
               "* WARNING: ~args.grid.top_right~ is deprecated. Use ~{ x: args.grid.right, y: args.grid.top }~.")
      { x: @right, y: @top }
    end
  end

  class Grid
    include GridDeprecated

    SCREEN_Y_DIRECTION = -1.0

    attr_reader :name, :origin_x, :origin_y, :left, :right, :top, :bottom,
                :center_x, :center_y, :rect, :center
    attr_accessor :allscreen_left, :allscreen_right, :allscreen_top, :allscreen_bottom,
                  :allscreen_width, :allscreen_height, :allscreen_offset_x, :allscreen_offset_y,
                  :native_width, :native_height, :native_scale, :native_scale_enum,
                  :window_width, :window_height

    def initialize(runtime)
      @runtime = runtime
      @name = nil
      origin_bottom_left!
    end

    def w
      @runtime.respond_to?(:logical_width) ? @runtime.logical_width : 1280
    end

    def h
      @runtime.respond_to?(:logical_height) ? @runtime.logical_height : 720
    end

    def x
      0
    end

    def y
      0
    end

    def origin_bottom_left!
      return self if @name == :bottom_left
      width = w
      height = h
      @name = :bottom_left
      @origin_x = 0.0
      @origin_y = height.to_f
      @left = 0.0
      @right = width.to_f
      @top = height.to_f
      @bottom = 0.0
      __set_centre_and_rect__(width, height)
      __apply__
    end

    def origin_center!
      return self if @name == :center
      width = w
      height = h
      @name = :center
      @origin_x = width / 2.0
      @origin_y = height / 2.0
      @left = -width / 2.0
      @right = width / 2.0
      @top = height / 2.0
      @bottom = -height / 2.0
      @center_x = 0.0
      @center_y = 0.0
      @rect = { x: @left, y: @bottom, w: width, h: height }
      @center = { x: 0.0, y: 0.0 }
      __apply__
    end

    def __set_centre_and_rect__(width, height)
      @center_x = width / 2.0
      @center_y = height / 2.0
      @rect = { x: @left, y: @bottom, w: width, h: height }
      @center = { x: @center_x, y: @center_y }
    end

    def __apply__
      draw = @runtime.respond_to?(:ffi_draw) ? @runtime.ffi_draw : nil
      draw.set_grid(@origin_x, @origin_y, SCREEN_Y_DIRECTION) if draw.respond_to?(:set_grid)
      self
    end

    def transform_x(x)
      @origin_x + x
    end

    def untransform_x(x)
      x - @origin_x
    end

    def transform_y(y)
      @origin_y - y
    end

    def untransform_y(y)
      @origin_y - y
    end

    def serialize
      {
        name: @name, origin_x: @origin_x, origin_y: @origin_y, w: w, h: h,
        left: @left, right: @right, top: @top, bottom: @bottom,
        allscreen_left: @allscreen_left, allscreen_right: @allscreen_right,
        allscreen_top: @allscreen_top, allscreen_bottom: @allscreen_bottom,
        allscreen_width: @allscreen_width, allscreen_height: @allscreen_height,
        native_width: @native_width, native_height: @native_height,
        native_scale: @native_scale, window_width: @window_width, window_height: @window_height,
      }
    end

    def inspect
      serialize.inspect
    end

    def to_s
      serialize.to_s
    end
  end
end
