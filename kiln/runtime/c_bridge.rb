# NOX::Runtime::CBridge: the methods the engine calls for platform events
# (keyboard, text, mouse, touch, controllers, raw joysticks, window focus
# and size). They record each input event for replay, then turn it into the
# state of args.inputs; the tick ages that state so every edge is seen by
# one game tick. Coordinates arrive as logical pixels from the top-left
# corner and are converted to the grid. While a replay runs, live calls
# (sender other than :replay) are ignored, except a console toggle key,
# which stops the replay. Every event method takes that last optional
# `sender`; connections, raw joysticks, focus, sizes and tracked positions
# are not recorded and apply whoever sends them (a replay carries none).
# Simulation thread only.
module NOX
  class Runtime
    module CBridge
      GRID_SIZE_FIELDS = [:allscreen_left, :allscreen_right, :allscreen_top, :allscreen_bottom,
                          :allscreen_width, :allscreen_height, :allscreen_offset_x,
                          :allscreen_offset_y, :native_width, :native_height, :native_scale,
                          :native_scale_enum, :window_width, :window_height]

      PLAYER_WORDS = [:one, :two, :three, :four]

      CONTROLLER_EVENTS = [:key_down, :key_held, :key_up]

      # Entry names of the controller button events: [event][player - 1].
      CONTROLLER_RECORD_NAMES = {}
      CONTROLLER_EVENTS.each do |event|
        CONTROLLER_RECORD_NAMES[event] = PLAYER_WORDS.map { |word| :"#{event}_player_#{word}" }
      end

      # Entry names of the stick axes: [player - 1][axis].
      ANALOG_RECORD_NAMES = (1..4).map do |player|
        NOX::Controller::ANALOG_AXES.map { |axis| :"#{axis}_player_#{player}" }
      end

      # -- Recording ----------------------------------------------------------

      def record_input_history(name, value_1, value_2, value_count, clear_cache = false)
        @recording.record_input_history(name, value_1, value_2, value_count, clear_cache)
      end

      def record_input_history_3_params(name, value_1, value_2, value_3, clear_cache = false)
        @recording.record_input_history_3_params(name, value_1, value_2, value_3, clear_cache)
      end

      # True when a live call must be ignored because a replay runs.
      def live_input_ignored?(sender)
        sender != :replay && @recording.is_replaying?
      end

      # -- Keyboard and text ------------------------------------------------

      def key_down_raw(raw_key, modifier, sender = false)
        if live_input_ignored?(sender)
          names = NOX::KeyboardKeys.sdl_to_key(raw_key, modifier)
          return nil unless names && @console.console_toggle_keys.include?(:"#{names.first}!")
          @recording.stop_replay
        end
        record_input_history :key_down_raw, raw_key, modifier, 2
        key_down_in_game raw_key, modifier
      end

      def key_up_raw(raw_key, modifier, sender = false)
        return nil if live_input_ignored?(sender)
        record_input_history :key_up_raw, raw_key, modifier, 2
        key_up_in_game raw_key, modifier
      end

      # A key press: its names enter key_down unless already held (so an
      # auto-repeat does not count as a new press). The keyboard holds it
      # for the next tick when it follows an unseen release of the key.
      def key_down_in_game(raw_key, modifier)
        raw_key = raw_key.to_i
        modifier = modifier.to_i
        names = NOX::KeyboardKeys.sdl_to_key(raw_key, modifier)
        return nil unless names
        char = NOX::KeyboardKeys.char_with_shift(raw_key, modifier)
        ensure_storable_keys! names, raw_key, char
        @args.inputs.keyboard.press_key(raw_key, names, char)
      end

      # A key release: its names enter key_up, on the next tick when the
      # press of the key has not been seen yet (a tap between two frames).
      def key_up_in_game(raw_key, modifier)
        raw_key = raw_key.to_i
        modifier = modifier.to_i
        names = NOX::KeyboardKeys.sdl_to_key(raw_key, modifier)
        return nil unless names
        names = names.uniq
        char = NOX::KeyboardKeys.char_with_shift(raw_key, modifier)
        ensure_storable_keys! names, raw_key, char
        @args.inputs.keyboard.release_key(raw_key, names, char)
      end

      def ensure_storable_keys!(names, raw_key, char)
        names.each do |name|
          next if NOX::KeyboardKeys.lookup(name)
          raise NOX::KeyboardKeys.unstorable_key_error(name, raw_key, char)
        end
      end

      def textinput(str, sender = false)
        @args.inputs.text << str.to_s
        nil
      end

      # -- Mouse --------------------------------------------------------------

      def mouse_move(x, y, sender = false)
        mouse_move_relative(x, y, 0, 0, sender)
      end

      def mouse_move_relative(x, y, relative_x, relative_y, sender = false)
        return nil if live_input_ignored?(sender)
        record_input_history :mouse_move, x, y, 2
        mouse = @args.inputs.mouse
        grid_x = input_grid_x(x)
        grid_y = input_grid_y(y)
        mouse.active = true
        mouse.moved = true
        mouse.previous_x = grid_x if mouse.previous_x.nil?
        mouse.previous_y = grid_y if mouse.previous_y.nil?
        mouse.x = grid_x
        mouse.y = grid_y
        if @mouse_grab == 2
          mouse.relative_x = relative_x
          mouse.relative_y = -relative_y
        else
          mouse.relative_x = grid_x - mouse.previous_x
          mouse.relative_y = grid_y - mouse.previous_y
        end
        mouse.previous_x = grid_x
        mouse.previous_y = grid_y
        mouse.moved_at = Kernel.tick_count
        mouse.global_moved_at = Kernel.global_tick_count
        nil
      end

      # Button presses and releases; a release whose press no tick has seen
      # yet (a click between two frames) reaches the game on the next tick.
      def mouse_button_pressed(button, sender = false)
        return nil if live_input_ignored?(sender)
        record_input_history :mouse_button_pressed, button, 0, 1
        @args.inputs.mouse.press_button(button)
      end

      def mouse_button_up(button, sender = false)
        return nil if live_input_ignored?(sender)
        record_input_history :mouse_button_up, button, 0, 1
        @args.inputs.mouse.release_button(button)
      end

      def mouse_pressed(x, y, sender = false)
        mouse_move(x, y, sender)
        mouse_button_pressed(1, sender)
      end

      def mouse_up(x, y, sender = false)
        mouse_move(x, y, sender)
        mouse_button_up(1, sender)
      end

      def mouse_wheel(x, y = 0, inverted = false, sender = false)
        return nil if live_input_ignored?(sender)
        record_input_history_3_params :mouse_wheel, x, y, inverted
        mouse = @args.inputs.mouse
        mouse.active = true
        wheel = mouse.wheel
        if wheel.nil?
          mouse.wheel = { x: x, y: y, inverted: inverted, created_at: Kernel.tick_count,
                          global_created_at: Kernel.global_tick_count }
          wheel = mouse.wheel
        else
          wheel[:x] += x
          wheel[:y] += y
        end
        wheel[:created_at] = Kernel.tick_count
        wheel[:created_at_time] = Kernel.global_tick_count
        nil
      end

      # Logical pixels from the top-left corner to the grid. Whole values
      # stay Integers (the grid's origins are Floats).
      def input_grid_x(x)
        whole_number(x - @args.grid.origin_x)
      end

      def input_grid_y(y)
        whole_number(@args.grid.origin_y - y)
      end

      def whole_number(value)
        return value unless value.is_a?(Float)
        truncated = value.to_i
        truncated == value ? truncated : value
      end

      # -- Touch ------------------------------------------------------------

      def finger_down(id, x, y, sender = false)
        return nil if live_input_ignored?(sender)
        record_input_history_3_params :finger_down, id, x, y
        inputs = @args.inputs
        id = id.to_i
        touch = inputs.touch[id]
        if touch.nil?
          touch = NOX::FingerTouch.new
          inputs.touch[id] = touch
        end
        touch.moved = true
        touch.down_at = Kernel.tick_count
        touch.moved_at = Kernel.tick_count
        touch.x = input_grid_x(x)
        touch.y = input_grid_y(y)
        touch.touch_order = @current_touch_count
        @current_touch_count += 1
        touch.global_down_at = Kernel.global_tick_count
        touch.global_moved_at = Kernel.global_tick_count
        update_finger_fields inputs, touch
        nil
      end

      def finger_move(id, x, y, sender = false)
        return nil if live_input_ignored?(sender)
        record_input_history_3_params :finger_move, id, x, y
        inputs = @args.inputs
        touch = inputs.touch[id.to_i]
        return nil unless touch
        touch.x = input_grid_x(x)
        touch.y = input_grid_y(y)
        touch.moved = true
        touch.moved_at = Kernel.tick_count
        touch.global_moved_at = Kernel.global_tick_count
        update_finger_fields inputs, touch
        nil
      end

      def finger_up(id, sender = false)
        return nil if live_input_ignored?(sender)
        record_input_history :finger_up, id, 0, 1
        inputs = @args.inputs
        id = id.to_i
        touch = inputs.touch[id]
        return nil unless touch
        if touch.x < 640
          inputs.finger_left = nil
        elsif touch.x > 640
          inputs.finger_right = nil
        end
        inputs.touch.delete(id)
        if touch.touch_order == 0
          inputs.finger_one = nil
        elsif touch.touch_order == 1
          inputs.finger_two = nil
        end
        if inputs.touch.empty?
          @current_touch_count = 0
          inputs.finger_one = nil
          inputs.finger_two = nil
          inputs.finger_left = nil
          inputs.finger_right = nil
        end
        nil
      end

      # finger_one/finger_two by touch order; finger_left/finger_right by the
      # side of the screen the finger is on.
      def update_finger_fields(inputs, touch)
        if touch.touch_order == 0
          inputs.finger_one = touch
        elsif touch.touch_order == 1
          inputs.finger_two = touch
        end
        if touch.x < 640
          inputs.finger_left = { x: touch.x, y: touch.y, w: 1, h: 1 }
        elsif touch.x > 640
          inputs.finger_right = { x: touch.x, y: touch.y, w: 1, h: 1 }
        end
      end

      # -- Controllers ------------------------------------------------------

      def controller_key_down(player, raw_key, sender = false)
        controller_key_event :key_down, player, raw_key, sender
      end

      def controller_key_held(player, raw_key, sender = false)
        controller_key_event :key_held, player, raw_key, sender
      end

      def controller_key_up(player, raw_key, sender = false)
        controller_key_event :key_up, player, raw_key, sender
      end

      def controller_key_event(event, player, raw_key, sender)
        return nil if live_input_ignored?(sender)
        player = player.to_i
        names = CONTROLLER_RECORD_NAMES[event]
        record_input_history names[player - 1], raw_key, 0, 1 if names && player >= 1 && player <= 4
        controller = @args.inputs.controllers[player - 1] if player >= 1 && player <= 4
        unless controller && names
          raise "  * ERROR:\n  Layout#set_key failed for player_num: #{player}, raw_key: #{raw_key}, event: #{event}.\n\n"
        end
        controller.set_key(event, raw_key.to_i, player)
      end

      # A stick axis of a player: quantised down to a multiple of 1000; a
      # value equal to the last one of that axis changes nothing.
      def analog_axis_changed(player, axis_index, value, sender)
        return nil if live_input_ignored?(sender)
        value = value.to_i.idiv(1000) * 1000
        @analog_previous ||= [[0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0]]
        previous = @analog_previous[player - 1]
        return nil if previous[axis_index] == value
        previous[axis_index] = value
        record_input_history ANALOG_RECORD_NAMES[player - 1][axis_index], value, 0, 1
        @args.inputs.controllers[player - 1].set_analog(axis_index, value)
      end

      PLAYER_WORDS.each_with_index do |word, index|
        CONTROLLER_EVENTS.each do |event|
          define_method(:"#{event}_player_#{word}") do |raw_key, sender = false|
            controller_key_event(event, index + 1, raw_key, sender)
          end
        end

        define_method(:"controller_#{word}_connected") do |_sender = false|
          @args.inputs.controllers[index].connected = true
          nil
        end

        define_method(:"controller_#{word}_disconnected") do |_sender = false|
          @args.inputs.controllers[index].connected = false
          nil
        end

        NOX::Controller::ANALOG_AXES.each_with_index do |axis, axis_index|
          define_method(:"#{axis}_player_#{index + 1}") do |value, sender = false|
            analog_axis_changed(index + 1, axis_index, value, sender)
          end
        end
      end

      # -- Raw joysticks: the controller configuration screen maps them -----

      def rawjoystick_connected(jid, name, guid, _sender = false)
        @controller_config.rawjoystick_connected(jid, name, guid)
      end

      def rawjoystick_disconnected(jid, _sender = false)
        @controller_config.rawjoystick_disconnected(jid)
      end

      def rawjoystick_axis(jid, axis, value, _sender = false)
        @controller_config.rawjoystick_axis(jid, axis, value)
      end

      def rawjoystick_hat(jid, hat, value, _sender = false)
        @controller_config.rawjoystick_hat(jid, hat, value)
      end

      def rawjoystick_button(jid, button, pressed, _sender = false)
        @controller_config.rawjoystick_button(jid, button, pressed)
      end

      # -- Window -----------------------------------------------------------

      def window_keyboard_focus_changed(gained, _sender = false)
        @args.inputs.keyboard.has_focus = gained ? true : false
        nil
      end

      def window_mouse_focus_changed(gained, _sender = false)
        @args.inputs.mouse.has_focus = gained ? true : false
        nil
      end

      def device_and_render_sizes(*values)
        grid = @args.grid
        GRID_SIZE_FIELDS.each_with_index do |field, index|
          writer = :"#{field}="
          grid.send(writer, values[index]) if grid.respond_to?(writer)
        end
        nil
      end

      def set_resize_occurred(value, _sender = false)
        @args.events[:resize_occurred] = value
        nil
      end

      # -- Tracked positions (VR) -------------------------------------------

      def left_controller_position(x, y, z, ox, oy, oz, _sender = false)
        write_tracked_pose @args.inputs.controller_one.left_hand, x, y, z, ox, oy, oz
      end

      def right_controller_position(x, y, z, ox, oy, oz, _sender = false)
        write_tracked_pose @args.inputs.controller_one.right_hand, x, y, z, ox, oy, oz
      end

      def headset_position(x, y, z, ox, oy, oz, _sender = false)
        write_tracked_pose @args.inputs.headset, x, y, z, ox, oy, oz
      end

      def write_tracked_pose(pose, x, y, z, ox, oy, oz)
        position = pose[:position]
        orientation = pose[:orientation]
        position[:x] = x
        position[:y] = y
        position[:z] = z
        orientation[:x] = ox
        orientation[:y] = oy
        orientation[:z] = oz
        nil
      end
    end
  end
end
