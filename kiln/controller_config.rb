# NOX::Controller::Config: the interactive mapping screen for joysticks the
# engine does not know as game controllers. It keeps the raw joysticks the
# engine reports (connections, axes, hats, buttons). While no mapping is in
# progress it never takes the frame from the game (should_tick? is false).
# Simulation thread.
module NOX
  class Controller
    class Config
      attr_reader :runtime, :raw_joysticks

      def initialize(runtime)
        @runtime = runtime
        @raw_joysticks = {}
        @disabled = false
        @configuring = nil
      end

      def disabled?
        @disabled
      end

      def disable
        @disabled = true
      end

      def enable
        @disabled = false
      end

      # True while a joystick is being mapped: the screen then owns the frame.
      def should_tick?
        !@configuring.nil?
      end

      def rawjoystick_connected(jid, name, guid)
        @raw_joysticks[jid] = { jid: jid, name: name.to_s, guid: guid.to_s, axes: {}, hats: {},
                                buttons: {} }
        nil
      end

      def rawjoystick_disconnected(jid)
        @raw_joysticks.delete(jid)
        @configuring = nil if @configuring == jid
        nil
      end

      def rawjoystick_axis(jid, axis, value)
        joystick = @raw_joysticks[jid]
        joystick[:axes][axis] = value if joystick
        nil
      end

      def rawjoystick_hat(jid, hat, value)
        joystick = @raw_joysticks[jid]
        joystick[:hats][hat] = value if joystick
        nil
      end

      def rawjoystick_button(jid, button, pressed)
        joystick = @raw_joysticks[jid]
        joystick[:buttons][button] = pressed if joystick
        nil
      end

      def tick(args)
        nil
      end
    end
  end
end
