# NOX::Runtime::DrawVR: the VR twins of the draw callbacks, used when the
# game's metadata sets a VR mode. This engine registers no VR drawing
# functions, so each twin draws the primitive flat instead.
module NOX
  class Runtime
    module DrawVR
      def vrmode?
        @vrmode && @vrmode != 0
      end

      def draw_vr_solid(s)
        draw_solid(s)
      end

      def draw_vr_sprite(s)
        draw_sprite(s)
      end

      def draw_vr_label(l)
        draw_label(l)
      end

      def draw_vr_line(l)
        draw_line(l)
      end

      def draw_vr_border(s)
        draw_border(s)
      end
    end
  end
end
