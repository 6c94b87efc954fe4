# NOX::Controller::Config: the interactive mapping screen for joysticks the
# engine does not know as game controllers. The engine reports such raw
# joysticks (connections, axes, hats, buttons); once the game runs, the
# screen takes the frame from the game and asks the player to press each
# button and move each stick in turn. The answers become one line of SDL's
# mapping format, handed to FFI::Misc#add_controller_config (which also
# saves it for the next start), and the joystick is turned into a player's
# game controller. Keyboard: space skips a button, backspace goes back one,
# escape leaves the joystick unmapped. Simulation thread.
module NOX
  class Controller
    class Config
      # [SDL mapping name, what the player is asked, kind]. :axis wants a
      # stick moved the asked way (right or down); :trigger takes an axis
      # or a button; :button takes a button, a hat direction or half an
      # axis.
      BINDINGS = [
        [:a, "Press the A button (bottom face button).", :button],
        [:b, "Press the B button (right face button).", :button],
        [:x, "Press the X button (left face button).", :button],
        [:y, "Press the Y button (top face button).", :button],
        [:back, "Press the Back (Select) button.", :button],
        [:guide, "Press the Guide (Home) button.", :button],
        [:start, "Press the Start button.", :button],
        [:leftstick, "Press the left stick in.", :button],
        [:rightstick, "Press the right stick in.", :button],
        [:leftshoulder, "Press the left shoulder button (L1).", :button],
        [:rightshoulder, "Press the right shoulder button (R1).", :button],
        [:dpup, "Press up on the d-pad.", :button],
        [:dpdown, "Press down on the d-pad.", :button],
        [:dpleft, "Press left on the d-pad.", :button],
        [:dpright, "Press right on the d-pad.", :button],
        [:leftx, "Push the left stick to the right.", :axis],
        [:lefty, "Push the left stick down.", :axis],
        [:rightx, "Push the right stick to the right.", :axis],
        [:righty, "Push the right stick down.", :axis],
        [:lefttrigger, "Pull the left trigger (L2).", :trigger],
        [:righttrigger, "Pull the right trigger (R2).", :trigger]
      ]

      # An axis counts as moved past this distance from where it rests, and
      # as back at rest within RELEASE_DISTANCE.
      PRESS_DISTANCE = 16000
      RELEASE_DISTANCE = 8000
      # Ticks during which input is ignored after an answer, so one press
      # (or a bouncing stick) answers only one question.
      ANSWER_COOLDOWN = 10
      HAT_DIRECTIONS = [1, 2, 4, 8]

      attr_reader :runtime, :raw_joysticks, :configuring, :step, :bindings, :pending

      def initialize(runtime)
        @runtime = runtime
        @raw_joysticks = {}
        @pending = []
        @disabled = false
        @configuring = nil
        @step = 0
        @bindings = {}
        @cooldown_until = nil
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
        !@disabled && !@configuring.nil?
      end

      # The question currently asked, or nil.
      def current_binding
        @configuring ? BINDINGS[@step] : nil
      end

      # -- Engine events ----------------------------------------------------

      def rawjoystick_connected(jid, name, guid)
        @raw_joysticks[jid] = { jid: jid, name: name.to_s, guid: guid.to_s, axes: {}, hats: {},
                                buttons: {}, axis_rest: {}, axis_engaged: {} }
        @pending << jid unless @pending.include?(jid)
        nil
      end

      def rawjoystick_disconnected(jid)
        @raw_joysticks.delete(jid)
        @pending.delete(jid)
        finish_without_mapping(jid) if @configuring == jid
        close_joystick(jid)
        nil
      end

      def rawjoystick_axis(jid, axis, value)
        joystick = @raw_joysticks[jid]
        return nil unless joystick
        joystick[:axes][axis] = value
        rest = joystick[:axis_rest][axis]
        if rest.nil?
          # The first reading (SDL reports every axis when the joystick is
          # opened) is where the axis rests; triggers rest at one end.
          rest = value.abs <= RELEASE_DISTANCE || value.abs >= 30000 ? value : 0
          joystick[:axis_rest][axis] = rest
        end
        distance = value - rest
        if joystick[:axis_engaged][axis]
          joystick[:axis_engaged][axis] = false if distance.abs < RELEASE_DISTANCE
        elsif distance.abs > PRESS_DISTANCE
          joystick[:axis_engaged][axis] = true
          answer(jid, :axis, axis, distance > 0 ? 1 : -1) if @configuring == jid
        end
        nil
      end

      def rawjoystick_hat(jid, hat, value)
        joystick = @raw_joysticks[jid]
        return nil unless joystick
        joystick[:hats][hat] = value
        answer(jid, :hat, hat, value) if @configuring == jid && HAT_DIRECTIONS.include?(value)
        nil
      end

      def rawjoystick_button(jid, button, pressed)
        joystick = @raw_joysticks[jid]
        return nil unless joystick
        joystick[:buttons][button] = pressed
        answer(jid, :button, button, 1) if @configuring == jid && pressed
        nil
      end

      # -- The screen -------------------------------------------------------

      def tick(args)
        start_next_joystick if @configuring.nil?
        return nil unless @configuring
        keyboard = args.inputs.keyboard.key_down
        if keyboard.escape!
          give_up
        elsif keyboard.space!
          next_step
        elsif keyboard.backspace!
          previous_step
        end
        draw(args) if @configuring
        nil
      end

      private

      def start_next_joystick
        until @pending.empty?
          jid = @pending.shift
          next unless @raw_joysticks[jid]
          @configuring = jid
          @step = 0
          @bindings = {}
          @cooldown_until = nil
          joystick = @raw_joysticks[jid]
          @runtime.log_info "* INFO: Joystick =#{joystick[:name]}= has no controller mapping. " \
                            "Press its buttons as asked to map it (space skips a button, escape cancels)."
          return
        end
      end

      # One input of the joystick being mapped answers the current question.
      def answer(jid, kind, index, direction)
        return nil if @cooldown_until && Kernel.global_tick_count < @cooldown_until
        name, _, wanted = BINDINGS[@step]
        element = mapping_element(kind, index, direction, wanted)
        return nil unless element
        source = element.delete("+").delete("-").delete("~")
        return nil if @bindings.values.any? { |used| used.delete("+").delete("-").delete("~") == source }
        @bindings[name] = element
        @cooldown_until = Kernel.global_tick_count + ANSWER_COOLDOWN
        next_step
      end

      def mapping_element(kind, index, direction, wanted)
        case kind
        when :button
          wanted == :axis ? nil : "b#{index}"
        when :hat
          wanted == :axis ? nil : "h#{index}.#{direction}"
        when :axis
          case wanted
          when :button then "#{direction > 0 ? "+" : "-"}a#{index}"
          else "a#{index}#{direction > 0 ? "" : "~"}"
          end
        end
      end

      def next_step
        @step += 1
        finish if @step >= BINDINGS.length
      end

      def previous_step
        return if @step == 0
        @step -= 1
        @bindings.delete(BINDINGS[@step][0])
      end

      def finish
        jid = @configuring
        joystick = @raw_joysticks[jid]
        if joystick.nil? || @bindings.empty?
          give_up
          return
        end
        mapping = mapping_line(joystick)
        misc = @runtime.ffi_misc
        misc.add_controller_config(mapping)
        @runtime.log_info "* INFO: Controller mapping saved for =#{joystick[:name]}=: #{mapping}"
        @configuring = nil
        @raw_joysticks.delete(jid)
        misc.convert_rawjoystick_to_controller(jid) if misc.respond_to?(:convert_rawjoystick_to_controller)
      end

      # SDL's mapping format: GUID, name, the elements, the platform.
      def mapping_line(joystick)
        name = joystick[:name].delete(",").strip
        name = "Unnamed joystick" if name.empty?
        elements = BINDINGS.map do |binding_name, _, _|
          element = @bindings[binding_name]
          element ? "#{binding_name}:#{element}" : nil
        end.compact
        "#{joystick[:guid]},#{name},#{elements.join(",")},platform:#{@runtime.platform},"
      end

      # Leaves the joystick unmapped and closed for this run.
      def give_up
        jid = @configuring
        joystick = @raw_joysticks[jid]
        @runtime.log_info "* INFO: Joystick =#{joystick ? joystick[:name] : jid}= was left unmapped." if jid
        finish_without_mapping(jid)
        @raw_joysticks.delete(jid)
        close_joystick(jid)
      end

      def finish_without_mapping(jid)
        @configuring = nil if @configuring == jid
        @step = 0
        @bindings = {}
      end

      def close_joystick(jid)
        misc = @runtime.ffi_misc
        misc.close_raw_joystick(jid) if jid && misc.respond_to?(:close_raw_joystick)
      end

      def draw(args)
        joystick = @raw_joysticks[@configuring]
        return unless joystick
        reserved = args.outputs.reserved
        reserved << { x: 0, y: 0, w: 1280, h: 720, r: 20, g: 24, b: 32, a: 235, primitive_marker: :solid }
        reserved << label(640, 620, "Controller setup: #{joystick[:name]}", 6, 255)
        reserved << label(640, 560, "Step #{@step + 1} of #{BINDINGS.length}", 2, 180)
        reserved << label(640, 420, BINDINGS[@step][1], 8, 255)
        reserved << label(640, 200, "Space: skip this one    Backspace: back one    Escape: leave this joystick unmapped", 0, 160)
        done = BINDINGS.first(@step).map { |binding_name, _, _| "#{binding_name}: #{@bindings[binding_name] || "-"}" }
        reserved << label(640, 140, done.last(7).join("   "), -1, 140) unless done.empty?
      end

      def label(x, y, text, size_enum, shade)
        { x: x, y: y, text: text, size_enum: size_enum, alignment_enum: 1, r: shade, g: shade,
          b: shade, a: 255, primitive_marker: :label }
      end
    end
  end
end
