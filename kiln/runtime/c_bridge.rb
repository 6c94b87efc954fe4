# NOX::Runtime::CBridge: the methods the engine calls for platform events
# (keyboard, text, mouse, touch, controllers, raw joysticks, window focus
# and size). Every method the engine looks up by name exists here and
# accepts the engine's arguments without raising. The ones whose meaning is
# already settled act (focus, text, connections, window sizes, hand
# positions); key, button, touch and stick events are accepted and dropped
# until the input model that decodes them (key tables, edge ageing, replay
# recording) takes them over. Simulation thread only.
module NOX
  class Runtime
    module CBridge
      GRID_SIZE_FIELDS = [:allscreen_left, :allscreen_right, :allscreen_top, :allscreen_bottom,
                          :allscreen_width, :allscreen_height, :allscreen_offset_x,
                          :allscreen_offset_y, :native_width, :native_height, :native_scale,
                          :native_scale_enum, :window_width, :window_height]

      PLAYER_WORDS = [:one, :two, :three, :four]

      # -- Keyboard and text ------------------------------------------------

      def key_down_raw(raw_key, modifier, sender = false)
        nil
      end

      def key_up_raw(raw_key, modifier, sender = false)
        nil
      end

      def textinput(str, sender = false)
        @args.inputs.text << str.to_s
        nil
      end

      # -- Mouse and touch --------------------------------------------------

      def mouse_move(x, y, sender = false)
        mouse_move_relative(x, y, 0, 0, sender)
      end

      def mouse_move_relative(x, y, relative_x, relative_y, sender = false)
        nil
      end

      def mouse_button_pressed(button, sender = false)
        nil
      end

      def mouse_button_up(button, sender = false)
        nil
      end

      def mouse_pressed(x, y, sender = false)
        nil
      end

      def mouse_up(x, y, sender = false)
        nil
      end

      def mouse_wheel(x, y = 0, inverted = false, sender = false)
        nil
      end

      def finger_down(id, x, y, sender = false)
        nil
      end

      def finger_move(id, x, y, sender = false)
        nil
      end

      def finger_up(id, sender = false)
        nil
      end

      # -- Controllers ------------------------------------------------------

      def controller_key_down(player, raw_key, sender = false)
        nil
      end

      def controller_key_held(player, raw_key, sender = false)
        nil
      end

      def controller_key_up(player, raw_key, sender = false)
        nil
      end

      PLAYER_WORDS.each_with_index do |word, index|
        [:key_down, :key_held, :key_up].each do |event|
          define_method(:"#{event}_player_#{word}") do |raw_key, sender = false|
            send(:"controller_#{event}", index + 1, raw_key, sender)
          end
        end

        define_method(:"controller_#{word}_connected") do
          @args.inputs.controllers[index].connected = true
          nil
        end

        define_method(:"controller_#{word}_disconnected") do
          @args.inputs.controllers[index].connected = false
          nil
        end

        [:left_analog_x, :left_analog_y, :right_analog_x, :right_analog_y].each do |axis|
          define_method(:"#{axis}_player_#{index + 1}") do |value, sender = false|
            nil
          end
        end
      end

      # -- Raw joysticks: the controller configuration screen maps them -----

      def rawjoystick_connected(jid, name, guid)
        @controller_config.rawjoystick_connected(jid, name, guid)
      end

      def rawjoystick_disconnected(jid)
        @controller_config.rawjoystick_disconnected(jid)
      end

      def rawjoystick_axis(jid, axis, value)
        @controller_config.rawjoystick_axis(jid, axis, value)
      end

      def rawjoystick_hat(jid, hat, value)
        @controller_config.rawjoystick_hat(jid, hat, value)
      end

      def rawjoystick_button(jid, button, pressed)
        @controller_config.rawjoystick_button(jid, button, pressed)
      end

      # -- Window -----------------------------------------------------------

      def window_keyboard_focus_changed(gained)
        @args.inputs.keyboard.has_focus = gained ? true : false
        nil
      end

      def window_mouse_focus_changed(gained)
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

      def set_resize_occurred(value)
        @args.events[:resize_occurred] = value
        nil
      end

      # -- Tracked positions (VR) -------------------------------------------

      def left_controller_position(x, y, z, ox, oy, oz)
        write_tracked_pose @args.inputs.controller_one.left_hand, x, y, z, ox, oy, oz
      end

      def right_controller_position(x, y, z, ox, oy, oz)
        write_tracked_pose @args.inputs.controller_one.right_hand, x, y, z, ox, oy, oz
      end

      def headset_position(x, y, z, ox, oy, oz)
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
