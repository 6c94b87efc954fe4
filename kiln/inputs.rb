# The input model: args.inputs with the keyboard, the mouse, touch points,
# four controllers, typed text and the window's focus. The engine's event
# calls (NOX::Runtime::CBridge) write into these objects and the tick ages
# them, so that every edge is seen by exactly one game tick: a key pressed
# between two frames is in key_down for one tick, then in key_held until it
# is released; the release is in key_up for one tick. Simulation thread.
module NOX
  # left_right, up_down and the direction vector, for any object that
  # answers left, right, up and down.
  module DirectionalInputHelperMethods
    def left_right
      return -1 if left
      return 1 if right
      0
    end

    def up_down
      return 1 if up
      return -1 if down
      0
    end

    def directional_vector
      lr = left_right
      ud = up_down
      return nil if lr == 0 && ud == 0
      if lr != 0 && ud != 0
        diagonal = Math.sqrt(0.5)
        return { x: lr * diagonal, y: ud * diagonal }
      end
      { x: lr, y: ud }
    end

    def directional_angle
      vector = directional_vector
      return nil unless vector
      Math.atan2(vector[:y], vector[:x]) * 180.0 / Math::PI
    end
  end

  # One edge set of the keyboard (down, held or up): one attribute per key
  # name, false/nil when inactive and the tick it was set when active.
  class KeyboardKeys
    KEY_NAMES = [:exclamation_point, :zero, :one, :two, :three, :four, :five, :six, :seven,
                 :eight, :nine, :backspace, :delete, :escape, :enter, :tab, :open_round_brace,
                 :close_round_brace, :open_curly_brace, :close_curly_brace, :open_square_brace,
                 :close_square_brace, :colon, :semicolon, :equal_sign, :hyphen, :space,
                 :dollar_sign, :double_quotation_mark, :single_quotation_mark, :backtick, :tilde,
                 :period, :comma, :pipe, :underscore,
                 :a, :b, :c, :d, :e, :f, :g, :h, :i, :j, :k, :l, :m, :n, :o, :p, :q, :r, :s,
                 :t, :u, :v, :w, :x, :y, :z,
                 :shift, :control, :alt, :meta, :shift_left, :shift_right, :control_left,
                 :control_right, :alt_left, :alt_right, :meta_left, :meta_right, :home, :end,
                 :left, :right, :up, :down, :pageup, :pagedown, :plus, :at, :forward_slash,
                 :back_slash, :asterisk, :less_than, :greater_than, :carat, :ampersand,
                 :superscript_two, :circumflex, :question_mark, :section_sign,
                 :ordinal_indicator, :percent_sign]

    # Names that read another key's attribute.
    KEY_ALIASES = { minus: :hyphen }

    # Instance variable of each key name, computed once: the per-tick
    # ageing walks every key and must not build strings to do it.
    KEY_IVARS = KEY_NAMES.map { |name| :"@#{name}" }

    attr_accessor :char, :raw_key
    KEY_NAMES.each { |name| attr_accessor name }

    (KEY_NAMES + KEY_ALIASES.keys).each do |name|
      target_ivar = :"@#{KEY_ALIASES[name] || name}"
      if KEY_ALIASES.key?(name)
        define_method(name) { instance_variable_get(target_ivar) }
        define_method(:"#{name}=") { |value| instance_variable_set(target_ivar, value) }
      end
      # name! reads the key and clears it.
      define_method(:"#{name}!") do
        value = instance_variable_get(target_ivar)
        instance_variable_set(target_ivar, false)
        value
      end
    end

    # name or name! -> [instance variable, clears after a true test?]; grows
    # only with the distinct names the layer and the game ask about.
    @lookup = {}

    def self.lookup(name)
      found = @lookup[name]
      return found if found
      text = name.to_s
      bang = text.end_with?("!")
      key = text.delete("!").to_sym
      key = KEY_ALIASES[key] || key
      return nil unless KEY_NAMES.include?(key)
      @lookup[name] = [:"@#{key}", bang]
    end

    def self.key_names
      KEY_NAMES
    end

    def truthy_keys
      result = []
      index = 0
      while index < KEY_NAMES.length
        result << KEY_NAMES[index] if instance_variable_get(KEY_IVARS[index])
        index += 1
      end
      result
    end

    # True when no key of this set is active.
    def empty?
      KEY_IVARS.none? { |ivar| instance_variable_get(ivar) }
    end

    # Stores Kernel.tick_count (value true) or false for each name.
    def set(names, value = true)
      stored = value ? Kernel.tick_count : false
      if names.is_a?(Array)
        names.each { |name| instance_variable_set(entry_for(name)[0], stored) }
      else
        instance_variable_set(entry_for(names)[0], stored)
      end
      nil
    end

    def get(names)
      Array(names).map { |name| [name, instance_variable_get(entry_for(name)[0])] }
    end

    def all?(names)
      result = names.all? { |name| instance_variable_get(entry_for(name)[0]) }
      clear_bang_names(names) if result
      result
    end

    def any?(names)
      result = names.any? { |name| instance_variable_get(entry_for(name)[0]) }
      clear_bang_names(names) if result
      result
    end

    def clear
      KEY_IVARS.each do |ivar|
        instance_variable_set(ivar, false) if instance_variable_get(ivar)
      end
      nil
    end

    def method_missing(name, *args, &block)
      raise unknown_key_error(name)
    end

    def respond_to_missing?(name, include_private = false)
      false
    end

    def unknown_key_error(name)
      text = name.to_s.delete("!")
      similar = KEY_NAMES.select { |key| key.to_s[0, 2] == text[0, 2] }
      "* ERROR:\nKey names: #{KEY_NAMES.join(", ")}\n\n" \
      "There is no key on the keyboard called :#{text}. Did you mean #{similar.map(&:inspect).join(", ")}?.\n" \
      "The list of key names is above."
    end

    def serialize
      truthy_keys
    end

    private

    def entry_for(name)
      entry = KeyboardKeys.lookup(name)
      raise unknown_key_error(name) unless entry
      entry
    end

    def clear_bang_names(names)
      names.each do |name|
        entry = entry_for(name)
        instance_variable_set(entry[0], false) if entry[1]
      end
    end
  end

  class Keyboard
    include DirectionalInputHelperMethods

    attr_accessor :key_down, :key_held, :key_up, :has_focus, :active

    def initialize
      @key_down = KeyboardKeys.new
      @key_held = KeyboardKeys.new
      @key_up = KeyboardKeys.new
      @has_focus = false
      @active = nil
    end

    def left
      @key_up.left || @key_held.left || a
    end

    def right
      @key_up.right || @key_held.right || d
    end

    def up
      @key_up.up || @key_held.up || w
    end

    def down
      @key_up.down || @key_held.down || s
    end

    def left_arrow
      @key_up.left || @key_held.left
    end

    def right_arrow
      @key_up.right || @key_held.right
    end

    def up_arrow
      @key_up.up || @key_held.up
    end

    def down_arrow
      @key_up.down || @key_held.down
    end

    def p
      @key_down.p || @key_held.p
    end

    def key
      down = @key_down.truthy_keys
      held = @key_held.truthy_keys
      { down: down, held: held, down_or_held: (down + held).uniq, up: @key_up.truthy_keys }
    end

    def keys
      key
    end

    def clear
      @key_down.clear
      @key_held.clear
      @key_up.clear
      @active = nil
    end

    # Before the game's tick: a released key is neither down nor held.
    def age_released_keys!
      KeyboardKeys::KEY_IVARS.each do |ivar|
        next unless @key_up.instance_variable_get(ivar)
        @key_down.instance_variable_set(ivar, false)
        @key_held.instance_variable_set(ivar, false)
      end
      nil
    end

    # After the game's tick: a key seen as down is held from now on, and
    # releases have been seen.
    def age_pressed_keys!
      tick = Kernel.tick_count
      KeyboardKeys::KEY_IVARS.each do |ivar|
        next unless @key_down.instance_variable_get(ivar)
        @key_down.instance_variable_set(ivar, false)
        @key_held.instance_variable_set(ivar, tick)
      end
      @key_up.clear
      nil
    end

    def method_missing(name, *args, &block)
      text = name.to_s
      if text.start_with?("ctrl_")
        key_name = text[5..-1].to_sym
        return (@key_down.control || @key_held.control) ? @key_down.send(key_name) : false
      end
      return @key_down.send(name) || @key_held.send(name) if KeyboardKeys::KEY_NAMES.include?(name)
      super
    end

    def serialize
      { key_down: @key_down.serialize, key_held: @key_held.serialize, key_up: @key_up.serialize,
        has_focus: @has_focus, active: @active }
    end
  end

  class MousePoint
    include NOX::Geometry

    attr_accessor :x, :y, :created_at, :global_created_at

    def initialize(x, y)
      @x = x
      @y = y
      @created_at = Kernel.tick_count
      @global_created_at = Kernel.global_tick_count
    end

    def w
      0
    end

    def h
      0
    end

    def left
      @x
    end

    def right
      @x
    end

    def top
      @y
    end

    def bottom
      @y
    end

    def point
      { x: @x, y: @y, w: 0, h: 0 }
    end

    def created_at_elapsed
      Kernel.tick_count - @created_at
    end

    def serialize
      { x: @x, y: @y, created_at: @created_at, global_created_at: @global_created_at }
    end

    def to_hash
      serialize
    end

    def inspect
      serialize.to_s
    end

    def to_s
      inspect
    end
  end

  class Mouse
    attr_accessor :x, :y, :previous_x, :previous_y, :relative_x, :relative_y, :moved, :moved_at,
                  :global_moved_at, :click, :click_at, :global_click_at, :up, :up_at,
                  :global_up_at, :previous_click, :wheel, :has_focus, :button_bits,
                  :button_left, :button_middle, :button_right, :button_x1, :button_x2, :active

    def initialize
      @x = 0
      @y = 0
      @relative_x = 0
      @relative_y = 0
      @has_focus = false
      @button_bits = 0
      @button_left = false
      @button_middle = false
      @button_right = false
      @button_x1 = false
      @button_x2 = false
    end

    def down
      @click
    end

    def point
      { x: @x, y: @y, w: 0, h: 0 }
    end

    def position
      point
    end

    def rect
      point
    end

    def w
      0
    end

    def h
      0
    end

    def inside_rect?(rect)
      NOX::Geometry.inside_rect?(point, rect)
    end

    def inside_circle?(center, radius)
      NOX::Geometry.point_inside_circle?(point, center, radius)
    end

    def intersect_rect?(rect, tolerance = 0.1)
      NOX::Geometry.intersect_rect?(point, rect, tolerance)
    end

    def held
      return false unless @global_click_at
      @global_up_at.nil? || @global_up_at < @global_click_at
    end

    def held_at
      held ? @click_at + 1 : nil
    end

    def global_held_at
      held ? @global_click_at + 1 : nil
    end

    # Per-tick fields end with the tick; the last click is kept.
    def clear
      if @click
        @previous_click = MousePoint.new(@click.x, @click.y)
        @previous_click.created_at = @click.created_at
        @previous_click.global_created_at = @click.global_created_at
      end
      @active = nil
      @click = nil
      @up = nil
      @moved = nil
      @wheel = nil
      @relative_x = 0
      @relative_y = 0
    end

    def serialize
      { x: @x, y: @y, click: @click && @click.serialize, up: @up && @up.serialize,
        has_focus: @has_focus, button_bits: @button_bits }
    end
  end

  class FingerTouch
    attr_accessor :moved, :moved_at, :global_moved_at, :down_at, :global_down_at, :touch_order,
                  :first_tick_down, :x, :y

    def initialize
      @moved = false
      @touch_order = 0
      @first_tick_down = true
      @x = 0
      @y = 0
    end

    def point
      { x: @x, y: @y, w: 0, h: 0 }
    end

    def position
      point
    end

    def inside_rect?(rect)
      NOX::Geometry.inside_rect?(point, rect)
    end

    def inside_circle?(center, radius)
      NOX::Geometry.point_inside_circle?(point, center, radius)
    end
  end

  class Controller
    include DirectionalInputHelperMethods

    # One edge set of a controller's buttons.
    class Keys
      LABELS = [:up, :down, :left, :right, :a, :b, :x, :y, :l1, :r1, :l2, :r2, :l3, :r3, :start,
                :select, :home, :directional_up, :directional_down, :directional_left,
                :directional_right]

      LABELS.each { |label| attr_accessor label }
      LABEL_IVARS = LABELS.map { |label| :"@#{label}" }

      def back
        @select
      end

      def guide
        @home
      end

      def activate(key)
        instance_variable_set(:"@#{key}", Kernel.tick_count + 1)
      end

      def deactivate(key)
        instance_variable_set(:"@#{key}", nil)
      end

      def clear
        LABEL_IVARS.each { |ivar| instance_variable_set(ivar, nil) }
        nil
      end

      def truthy_keys
        result = []
        LABELS.each_with_index do |label, index|
          result << label if instance_variable_get(LABEL_IVARS[index])
        end
        result
      end

      def serialize
        truthy_keys
      end
    end

    # Engine button code -> label (codes 0 and 5..12 have none).
    RAW_CONTROLLER_KEY_LOOKUP = { 1 => :up, 2 => :down, 3 => :left, 4 => :right, 13 => :start,
                                  14 => :b, 15 => :a, 16 => :x, 17 => :y, 18 => :l1, 19 => :r1,
                                  20 => :l3, 21 => :r3, 22 => :l2, 23 => :r2,
                                  24 => :directional_up, 25 => :directional_down,
                                  26 => :directional_left, 27 => :directional_right,
                                  28 => :select, 29 => :home }

    attr_accessor :key_down, :key_held, :key_up, :left_analog_x_raw, :left_analog_y_raw,
                  :right_analog_x_raw, :right_analog_y_raw, :left_analog_x_perc,
                  :left_analog_y_perc, :right_analog_x_perc, :right_analog_y_perc, :connected,
                  :active

    def initialize
      @key_down = Keys.new
      @key_held = Keys.new
      @key_up = Keys.new
      @left_analog_x_raw = 0
      @left_analog_y_raw = 0
      @right_analog_x_raw = 0
      @right_analog_y_raw = 0
      @left_analog_x_perc = 0
      @left_analog_y_perc = 0
      @right_analog_x_perc = 0
      @right_analog_y_perc = 0
      @connected = false
    end

    def left_hand
      @left_hand ||= { position: { x: 0, y: 0, z: 0 }, orientation: { x: 0, y: 0, z: 0 } }
    end

    def right_hand
      @right_hand ||= { position: { x: 0, y: 0, z: 0 }, orientation: { x: 0, y: 0, z: 0 } }
    end

    def up
      @key_up.up || @key_held.up
    end

    def down
      @key_up.down || @key_held.down
    end

    def left
      @key_up.left || @key_held.left
    end

    def right
      @key_up.right || @key_held.right
    end

    def clear
      @key_down.clear
      @key_held.clear
      @key_up.clear
      @active = nil
    end

    def serialize
      { key_down: @key_down.serialize, key_held: @key_held.serialize, key_up: @key_up.serialize,
        connected: @connected }
    end
  end

  class Inputs
    include DirectionalInputHelperMethods

    attr_accessor :controllers, :keyboard, :mouse, :touch, :finger_one, :finger_two,
                  :finger_left, :finger_right, :text, :http_requests, :history, :headset

    def initialize
      @controllers = [Controller.new, Controller.new, Controller.new, Controller.new]
      @keyboard = Keyboard.new
      @mouse = Mouse.new
      @touch = {}
      @text = []
      @http_requests = []
      @history = []
      @headset = { position: { x: 0, y: 0, z: 0 }, orientation: { x: 0, y: 0, z: 0 } }
    end

    def controller_one
      @controllers[0]
    end

    def controller_two
      @controllers[1]
    end

    def controller_three
      @controllers[2]
    end

    def controller_four
      @controllers[3]
    end

    def up
      @keyboard.up || controller_one.up
    end

    def down
      @keyboard.down || controller_one.down
    end

    def left
      @keyboard.left || controller_one.left
    end

    def right
      @keyboard.right || controller_one.right
    end

    def directional_vector
      @keyboard.directional_vector || controller_one.directional_vector
    end

    def directional_angle
      @keyboard.directional_angle || controller_one.directional_angle
    end

    def click
      @mouse.click
    end

    def clear
      @mouse.clear
      @keyboard.clear
      @controllers.each(&:clear)
      @touch.clear
      @http_requests.clear
      @finger_one = nil
      @finger_two = nil
    end

    def serialize
      { controller_one: controller_one.serialize, controller_two: controller_two.serialize,
        controller_three: controller_three.serialize, controller_four: controller_four.serialize,
        keyboard: @keyboard.serialize, mouse: @mouse.serialize, text: @text }
    end
  end
end
