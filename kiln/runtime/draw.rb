# NOX::Runtime::Draw: the renderer's callbacks for primitives it cannot read
# natively (Arrays and other objects). Each turns one primitive into a call
# of FFI::Draw with the defaults the script side supplies; `pixel_arrays`
# uploads this tick's pixel arrays. Called by the engine while it writes a
# frame's command stream, on the simulation thread.
module NOX
  class Runtime
    module Draw
      def draw_solid(s)
        return nil if s.nil?
        return s.draw_override(@ffi_draw) if s.respond_to?(:draw_override)
        s = s.as_hash if s.is_a?(NOX::OpenEntity)
        if s.w.nil? && s.h.nil?
          @ffi_draw.draw_triangle(s.x, s.y, s.x2, s.y2, s.x3, s.y3, s.r, s.g, s.b, s.a,
                                  nil, nil, nil, nil, nil, nil, nil, s.blendmode_enum || 1)
        else
          @ffi_draw.draw_solid_3(s.x, s.y, s.w, s.h, s.r, s.g, s.b, s.a, s.blendmode_enum || 1,
                                 anchor_of(s, :anchor_x, 0), anchor_of(s, :anchor_y, 0))
        end
      rescue Exception => e
        report_draw_failure(s, :solid, e)
      end

      def draw_sprite(s)
        return nil if s.nil?
        return s.draw_override(@ffi_draw) if s.respond_to?(:draw_override)
        s = s.as_hash if s.is_a?(NOX::OpenEntity)
        if s.w.nil? && s.h.nil?
          @ffi_draw.draw_triangle(s.x, s.y, s.x2, s.y2, s.x3, s.y3,
                                  s.r || 255, s.g || 255, s.b || 255, s.a || 255,
                                  s.path || "pixel", s.source_x, s.source_y, s.source_x2,
                                  s.source_y2, s.source_x3, s.source_y3, s.blendmode_enum || 1)
        elsif s.is_a?(Hash)
          @ffi_draw.draw_sprite_hash(s)
        else
          @ffi_draw.draw_sprite_5(s.x, s.y, s.w, s.h, (s.path || "pixel").to_s, s.angle, s.a,
                                  s.r, s.g, s.b, s.tile_x, s.tile_y, s.tile_w, s.tile_h,
                                  !!s.flip_horizontally, !!s.flip_vertically,
                                  s.angle_anchor_x, s.angle_anchor_y, s.source_x, s.source_y,
                                  s.source_w, s.source_h, s.blendmode_enum || 1,
                                  anchor_of(s, :anchor_x, nil), anchor_of(s, :anchor_y, nil))
        end
      rescue Exception => e
        report_draw_failure(s, :sprite, e)
      end

      def draw_label(l)
        return nil if l.nil?
        return l.draw_override(@ffi_draw) if l.respond_to?(:draw_override)
        l = l.as_hash if l.is_a?(NOX::OpenEntity)
        @ffi_draw.draw_label_5(l.x, l.y, (l.text || "").to_s, l.size_enum, l.alignment_enum,
                               l.r, l.g, l.b, l.a, l.font, l.vertical_alignment_enum || 2,
                               l.blendmode_enum || 1, anchor_of(l, :size_px, nil),
                               anchor_of(l, :anchor_x, nil), anchor_of(l, :anchor_y, nil))
      rescue Exception => e
        report_draw_failure(l, :label, e)
      end

      def draw_line(l)
        return nil if l.nil?
        return l.draw_override(@ffi_draw) if l.respond_to?(:draw_override)
        l = l.as_hash if l.is_a?(NOX::OpenEntity)
        if l.x2
          @ffi_draw.draw_line_2(l.x, l.y, l.x2, l.y2, l.r, l.g, l.b, l.a, l.blendmode_enum || 1)
        else
          w = l.w
          h = l.h
          w = 1 if w.nil? || w == 0
          h = 1 if h.nil? || h == 0
          @ffi_draw.draw_line_2(l.x, l.y, l.x + w - 1, l.y + h - 1, l.r, l.g, l.b, l.a,
                                l.blendmode_enum || 1)
        end
      rescue Exception => e
        report_draw_failure(l, :line, e)
      end

      def draw_border(s)
        return nil if s.nil?
        return s.draw_override(@ffi_draw) if s.respond_to?(:draw_override)
        s = s.as_hash if s.is_a?(NOX::OpenEntity)
        @ffi_draw.draw_border_3(s.x, s.y, s.w, s.h, s.r, s.g, s.b, s.a, s.blendmode_enum || 1,
                                anchor_of(s, :anchor_x, 0), anchor_of(s, :anchor_y, 0))
      rescue Exception => e
        report_draw_failure(s, :border, e)
      end

      def draw_screenshot(s)
        return nil if s.nil?
        return s.draw_override(@ffi_draw) if s.respond_to?(:draw_override)
        s = s.as_hash if s.is_a?(NOX::OpenEntity)
        @ffi_draw.draw_screenshot((s.path || "").to_s, s.x, s.y, s.w, s.h, s.angle, s.a, s.r, s.g,
                                  s.b, s.tile_x, s.tile_y, s.tile_w, s.tile_h,
                                  !!s.flip_horizontally, !!s.flip_vertically, s.angle_anchor_x,
                                  s.angle_anchor_y, s.source_x, s.source_y, s.source_w, s.source_h)
      rescue Exception => e
        report_draw_failure(s, :screenshot, e)
      end

      def draw_screenshots
        @args.outputs.screenshots.each { |s| draw_screenshot(s) }
        nil
      end

      def draw_primitive(p)
        return nil if p.nil?
        return p.draw_override(@ffi_draw) if p.respond_to?(:draw_override)
        case p.primitive_marker
        when :solid then draw_solid(p)
        when :sprite then draw_sprite(p)
        when :label then draw_label(p)
        when :line then draw_line(p)
        when :border then draw_border(p)
        else
          raise NOX::Help.unknown_primitive_text(p)
        end
      rescue Exception => e
        report_frame_exception(e)
      end

      def pixel_arrays
        arrays = @args.pixel_arrays
        arrays.each do |name, pixel_array|
          width = pixel_array.width.to_i
          height = pixel_array.height.to_i
          pixels = pixel_array.pixels
          next unless pixels.length == width * height
          @ffi_draw.upload_pixel_array(name, width, height, pixels)
        end
        nil
      rescue Exception => e
        pretty_print_exception_and_export! e
        pause!
        nil
      end

      def anchor_of(primitive, name, default)
        primitive.respond_to?(name) ? primitive.send(name) : default
      end

      # A primitive that cannot be drawn is an exception of the frame: it is
      # reported and the game pauses with the console open. While the game
      # is paused a primitive that keeps failing (one in a static collection)
      # is not reported again on every frame.
      # The report carries the backtrace of the failed conversion.
      def report_draw_failure(primitive, kind, error)
        failure = RuntimeError.new("* ERROR:\nFailed to convert #{primitive} for rendering (#{kind}).\n\n" \
                                   "A primitive must respond to :primitive_marker, and then subsequently\n" \
                                   "respond to ALL the methods required for that specific marker:\n\n" \
                                   "#{NOX::Help.primitive_contract(kind)}\n#{error}\n")
        failure.set_backtrace(error.backtrace || [])
        report_frame_exception(failure)
      end

      def report_frame_exception(error)
        return nil if @paused
        pretty_print_exception_and_export! error
        pause!
        nil
      end
    end
  end
end
