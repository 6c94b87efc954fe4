# The input model: args.inputs with the keyboard, the mouse, touch points,
# four controllers, typed text and the window's focus. The engine's event
# calls (NOX::Runtime::CBridge) write into these objects and the tick ages
# them, so that every edge is seen by exactly one game tick: a key pressed
# between two frames is in key_down for one tick, then in key_held until it
# is released; the release is in key_up for one tick. A key or mouse button
# that goes down and up between two frames (a quick tap) would otherwise put
# both edges before the same tick, and the ageing would hide the press: an
# edge that meets an unseen opposite edge of the same key or button waits
# for the next tick instead (deliver_deferred_edges!), so a tap is down on
# one tick and up on the next. Simulation thread.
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
  # name, false/nil when inactive and the tick it was set when active; also
  # the last character (char) and platform key code (raw_key) of the set.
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
                 :ordinal_indicator, :hash, :percent_sign]

    # Names that read another key's attribute.
    KEY_ALIASES = { minus: :hyphen }

    # Platform key codes of the keys outside 0..255 that have names.
    SDLK_HOME = 1073741898
    SDLK_PAGEUP = 1073741899
    SDLK_END = 1073741901
    SDLK_PAGEDOWN = 1073741902
    SDLK_RIGHT = 1073741903
    SDLK_LEFT = 1073741904
    SDLK_DOWN = 1073741905
    SDLK_UP = 1073741906
    SDLK_LCTRL = 1073742048
    SDLK_LSHIFT = 1073742049
    SDLK_LALT = 1073742050
    SDLK_LGUI = 1073742051
    SDLK_RCTRL = 1073742052
    SDLK_RSHIFT = 1073742053
    SDLK_RALT = 1073742054
    SDLK_RGUI = 1073742055

    # Character (letters upper case) or key code -> key names, the first
    # name being the key's primary one.
    CHAR_TO_METHOD = {}
    ("A".."Z").each { |letter| CHAR_TO_METHOD[letter] = [letter.downcase.to_sym] }
    %w[zero one two three four five six seven eight nine].each_with_index do |name, digit|
      CHAR_TO_METHOD[digit.to_s] = [name.to_sym]
    end
    {
      "!" => [:exclamation_point], "(" => [:open_round_brace], ")" => [:close_round_brace],
      "{" => [:open_curly_brace], "}" => [:close_curly_brace], "[" => [:open_square_brace],
      "]" => [:close_square_brace], ":" => [:colon], ";" => [:semicolon], "=" => [:equal_sign],
      "-" => [:hyphen, :minus], " " => [:space], "$" => [:dollar_sign],
      "\"" => [:double_quotation_mark], "'" => [:single_quotation_mark], "`" => [:backtick],
      "~" => [:tilde], "." => [:period], "," => [:comma], "|" => [:pipe], "_" => [:underscore],
      "#" => [:hash], "+" => [:plus], "@" => [:at], "/" => [:forward_slash],
      "\\" => [:back_slash], "*" => [:asterisk], "<" => [:less_than], ">" => [:greater_than],
      "^" => [:circumflex], "&" => [:ampersand], "?" => [:question_mark], "%" => [:percent_sign],
      "²" => [:superscript_two], "§" => [:section_sign], "º" => [:ordinal_indicator],
      8 => [:backspace], 27 => [:escape], 13 => [:enter], 9 => [:tab], 127 => [:delete],
      SDLK_HOME => [:home], SDLK_END => [:end], SDLK_RIGHT => [:right], SDLK_LEFT => [:left],
      SDLK_DOWN => [:down], SDLK_UP => [:up], SDLK_PAGEUP => [:pageup],
      SDLK_PAGEDOWN => [:pagedown],
      SDLK_LSHIFT => [:shift_left, :shift], SDLK_RSHIFT => [:shift_right, :shift],
      SDLK_LCTRL => [:control_left, :control], SDLK_RCTRL => [:control_right, :control],
      SDLK_LALT => [:alt_left, :alt], SDLK_RALT => [:alt_right, :alt],
      SDLK_LGUI => [:meta_left, :meta], SDLK_RGUI => [:meta_right, :meta]
    }.each { |key, names| CHAR_TO_METHOD[key] = names }

    # Key codes above 255 that are decoded at all.
    NAMED_KEY_CODES = [SDLK_RIGHT, SDLK_LEFT, SDLK_DOWN, SDLK_UP, SDLK_PAGEUP, SDLK_PAGEDOWN,
                       SDLK_HOME, SDLK_END, SDLK_LCTRL, SDLK_RCTRL, SDLK_LSHIFT, SDLK_RSHIFT,
                       SDLK_LALT, SDLK_RALT, SDLK_LGUI, SDLK_RGUI]

    # The character a key gives with shift alone (letters are upcased).
    SHIFT_CHARS = { "`" => "~", "-" => "_", "'" => "\"", "1" => "!", "2" => "@", "3" => "#",
                    "4" => "$", "5" => "%", "6" => "^", "7" => "&", "8" => "*", "9" => "(",
                    "0" => ")", ";" => ":", "=" => "+", "[" => "{", "]" => "}", "\\" => "|",
                    "/" => "?", "." => ">", "," => "<" }

    # Key codes 128..255 whose characters are written as UTF-8.
    LATIN_CHARS = { 178 => "²", 167 => "§", 186 => "º" }

    # Instance variable of each key name, computed once: the per-tick
    # ageing walks every key and must not build strings to do it.
    KEY_IVARS = KEY_NAMES.map { |name| :"@#{name}" }

    # Object#hash stays what Hash and uniq rely on: the "#" key is read
    # through hash!, get, any?, all? and truthy_keys.
    READER_NAMES = KEY_NAMES - [:hash]

    attr_accessor :char, :raw_key
    READER_NAMES.each { |name| attr_accessor name }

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
      key = (bang ? text[0, text.length - 1] : text).to_sym
      key = KEY_ALIASES[key] || key
      return nil unless KEY_NAMES.include?(key)
      @lookup[name] = [:"@#{key}", bang]
    end

    def self.key_names
      KEY_NAMES
    end

    def self.char_to_method_hash
      CHAR_TO_METHOD
    end

    # The character of a key code under the modifiers: nil above 255; the
    # shifted character when exactly shift is held (left, right or both);
    # otherwise the plain character.
    def self.char_with_shift(raw_key, modifier)
      return nil if raw_key > 255 || raw_key < 0
      plain = LATIN_CHARS[raw_key] || raw_key.chr
      return plain unless modifier == 1 || modifier == 2 || modifier == 3
      shifted = SHIFT_CHARS[plain]
      return shifted if shifted
      return plain.upcase if plain >= "a" && plain <= "z" && plain.length == 1
      plain
    end

    # The key names of a key event, modifiers appended; nil for key codes
    # the keyboard model does not know.
    def self.sdl_to_key(raw_key, modifier)
      return nil unless raw_key.is_a?(Numeric) && modifier.is_a?(Numeric)
      raw_key = raw_key.to_i
      modifier = modifier.to_i
      return nil unless (raw_key >= 0 && raw_key <= 255) || NAMED_KEY_CODES.include?(raw_key)
      char = char_with_shift(raw_key, modifier)
      lookup_char = char
      lookup_char = char.upcase if char && char.length == 1 && char >= "a" && char <= "z"
      found = (lookup_char && CHAR_TO_METHOD[lookup_char]) || CHAR_TO_METHOD[raw_key]
      names = found ? found.dup : [char.to_sym]
      names << :alt if modifier & (256 | 512) != 0
      names << :meta if modifier & (1024 | 2048) != 0
      names << :control if modifier & (64 | 128) != 0
      names << :shift if modifier & (1 | 2) != 0
      names
    end

    # Key name -> how the key is found, for error messages.
    def self.method_to_key_hash
      return @method_to_key_hash if @method_to_key_hash
      result = {}
      CHAR_TO_METHOD.each do |key, names|
        names.each do |name|
          next if result.key?(name)
          entry = if key.is_a?(Integer) && key > 255
                    { char_or_raw_key: key, raw_key: key, string_representation: "raw_key == #{key}" }
                  elsif key.is_a?(Integer)
                    { char_or_raw_key: key, char: key.chr, string_representation: key.chr.inspect }
                  else
                    { char_or_raw_key: key, char: key, string_representation: key.inspect }
                  end
          result[name] = entry
        end
      end
      @method_to_key_hash = result
    end

    def self.key_list_text
      method_to_key_hash.map { |name, entry| "** :#{name} #{entry[:string_representation]}" }.join("\n")
    end

    def self.unknown_key_error(name)
      text = name.to_s
      text = text[0, text.length - 1] if text.end_with?("!")
      similar = (KEY_NAMES + KEY_ALIASES.keys).select { |key| key.to_s[0, 2] == text[0, 2] }
      suggestion = similar.empty? ? "(no similar name)" : similar.map(&:inspect).join(", ")
      "* ERROR:\n#{key_list_text}\n\n" \
      "There is no key on the keyboard called :#{text}. Did you mean #{suggestion}?.\n" \
      "The key names above are the ones ~args.inputs.keyboard~ knows."
    end

    def self.unstorable_key_error(name, raw_key, char)
      "* ERROR:\nThe key with raw_key == #{raw_key} (character #{char.inspect}) was decoded as " \
      ":#{name}, which is not a key name ~args.inputs.keyboard~ can store.\n" \
      "The key is ignored. The key names it knows are:\n#{key_list_text}"
    end

    # True when the name is set in this edge set.
    def active?(name)
      entry = KeyboardKeys.lookup(name)
      entry ? instance_variable_get(entry[0]) : nil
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
      ::Fn.__truthy_ivars__(self, KEY_IVARS).nil?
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
      set_keys = ::Fn.__truthy_ivars__(self, KEY_IVARS)
      set_keys.each { |ivar| instance_variable_set(ivar, false) } if set_keys
      nil
    end

    def method_missing(name, *args, &block)
      raise KeyboardKeys.unknown_key_error(name)
    end

    def respond_to_missing?(name, include_private = false)
      false
    end

    def unknown_key_error(name)
      KeyboardKeys.unknown_key_error(name)
    end

    def serialize
      truthy_keys
    end

    def inspect
      "#<NOX::KeyboardKeys #{truthy_keys.inspect}>"
    end

    def to_s
      inspect
    end

    private

    def entry_for(name)
      entry = KeyboardKeys.lookup(name)
      raise KeyboardKeys.unknown_key_error(name) unless entry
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
      # Key codes whose press (release) is in key_down (key_up) and has not
      # been seen by a tick yet; emptied after every tick.
      @unseen_presses = []
      @unseen_releases = []
      # Edges waiting for a later tick, oldest first: [kind, raw_key, names,
      # char]; nil when none wait (nearly always).
      @deferred_edges = nil
    end

    # A key went down (names as decoded, char and key code for key_down).
    # The press waits for the next tick when the release of the same key is
    # still unseen, or an earlier edge of the key is already waiting.
    def press_key(raw_key, names, char)
      if edge_waits?(raw_key, @unseen_releases)
        defer_edge(:press, raw_key, names, char)
      else
        apply_press(raw_key, names, char)
      end
      nil
    end

    # A key went up. The release waits for the next tick when the press of
    # the same key is still unseen (a tap between two frames), or an
    # earlier edge of the key is already waiting.
    def release_key(raw_key, names, char)
      if edge_waits?(raw_key, @unseen_presses)
        defer_edge(:release, raw_key, names, char)
      else
        apply_release(raw_key, names, char)
      end
      nil
    end

    # Before the game's tick (after the frame's own events): the edges that
    # waited are applied in the order they happened; one that meets an
    # unseen edge again waits another tick.
    def deliver_deferred_edges!
      waiting = @deferred_edges
      return nil unless waiting
      @deferred_edges = nil
      waiting.each do |kind, raw_key, names, char|
        if kind == :press
          press_key(raw_key, names, char)
        else
          release_key(raw_key, names, char)
        end
      end
      nil
    end

    # The number of edges waiting for a later tick.
    def deferred_edge_count
      @deferred_edges ? @deferred_edges.length : 0
    end

    # Every other key name k reads key_down.k || key_held.k.
    OWN_READERS = [:left, :right, :up, :down, :p]
    (KeyboardKeys::READER_NAMES + KeyboardKeys::KEY_ALIASES.keys).each do |name|
      next if OWN_READERS.include?(name)
      ivar = :"@#{KeyboardKeys::KEY_ALIASES[name] || name}"
      define_method(name) do
        @key_down.instance_variable_get(ivar) || @key_held.instance_variable_get(ivar)
      end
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
      @unseen_presses.clear
      @unseen_releases.clear
      @deferred_edges = nil
    end

    # Before the game's tick: a released key is neither down nor held.
    # (Both ageing steps run every tick; the native lookup answers nil,
    # without a loop in the script, when no key is set.)
    def age_released_keys!
      released = ::Fn.__truthy_ivars__(@key_up, KeyboardKeys::KEY_IVARS)
      return nil unless released
      released.each do |ivar|
        @key_down.instance_variable_set(ivar, false)
        @key_held.instance_variable_set(ivar, false)
      end
      nil
    end

    # After the game's tick: a key seen as down is held from now on, and
    # releases have been seen.
    def age_pressed_keys!
      pressed = ::Fn.__truthy_ivars__(@key_down, KeyboardKeys::KEY_IVARS)
      if pressed
        tick = Kernel.tick_count
        pressed.each do |ivar|
          @key_down.instance_variable_set(ivar, false)
          @key_held.instance_variable_set(ivar, tick)
        end
      end
      @key_up.clear
      # A tick has seen them now.
      @unseen_presses.clear unless @unseen_presses.empty?
      @unseen_releases.clear unless @unseen_releases.empty?
      nil
    end

    # ctrl_k: key_down.k while control is down or held. Any other name reads
    # as key_down.name || key_held.name (the key sets raise the unknown-key
    # error, with the list of names, for a name that is not a key).
    def method_missing(name, *args, &block)
      return super unless args.empty? && block.nil?
      text = name.to_s
      if text.start_with?("ctrl_")
        key_name = text[5, text.length - 5].to_sym
        return (@key_down.control || @key_held.control) ? @key_down.send(key_name) : false
      end
      @key_down.send(name) || @key_held.send(name)
    end

    def respond_to_missing?(name, include_private = false)
      name.to_s.start_with?("ctrl_")
    end

    def serialize
      { key_down: @key_down.serialize, key_held: @key_held.serialize, key_up: @key_up.serialize,
        has_focus: @has_focus, active: @active }
    end

    private

    def edge_waits?(raw_key, unseen_opposite)
      waiting = @deferred_edges
      return true if waiting && waiting.any? { |edge| edge[1] == raw_key }
      unseen_opposite.include?(raw_key)
    end

    def defer_edge(kind, raw_key, names, char)
      (@deferred_edges ||= []) << [kind, raw_key, names, char]
    end

    # Names already held are left out, so an auto-repeat is no new press.
    def apply_press(raw_key, names, char)
      held = @key_held
      names = names.reject { |name| held.active?(name) }
      @active = true
      @key_down.char = char
      @key_down.raw_key = raw_key
      @key_down.set names
      @unseen_presses << raw_key unless names.empty? || @unseen_presses.include?(raw_key)
    end

    def apply_release(raw_key, names, char)
      @active = true
      @key_up.char = char
      @key_up.raw_key = raw_key
      @key_up.set names
      @unseen_releases << raw_key unless @unseen_releases.include?(raw_key)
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
      # Bits of the buttons whose press (release) no tick has seen yet;
      # zero after every tick.
      @unseen_presses = 0
      @unseen_releases = 0
      # Button edges waiting for a later tick, oldest first: [kind, button,
      # x, y] with the position of the event; nil when none wait.
      @deferred_edges = nil
    end

    # Instance variables of the five button flags, bit 0 first.
    BUTTON_FLAGS = [:@button_left, :@button_middle, :@button_right, :@button_x1, :@button_x2]

    # A button went down at the current position: click, click_at and the
    # button flags. The press waits for the next tick when the release of
    # the same button is still unseen, or an earlier edge of it waits.
    def press_button(button)
      button = button.to_i
      if edge_waits?(button, @unseen_releases)
        defer_edge(:press, button)
      else
        apply_press(button, @x, @y)
      end
      nil
    end

    # A button went up at the current position: up, up_at and the button
    # flags. The release waits for the next tick when the press of the same
    # button is still unseen (a click between two frames), or an earlier
    # edge of it waits.
    def release_button(button)
      button = button.to_i
      if edge_waits?(button, @unseen_presses)
        defer_edge(:release, button)
      else
        apply_release(button, @x, @y)
      end
      nil
    end

    # Before the game's tick: button edges that waited are applied in the
    # order they happened, at the position each happened at; one that meets
    # an unseen edge again waits another tick.
    def deliver_deferred_edges!
      waiting = @deferred_edges
      return nil unless waiting
      @deferred_edges = nil
      waiting.each do |kind, button, x, y|
        unseen_opposite = kind == :press ? @unseen_releases : @unseen_presses
        if edge_waits?(button, unseen_opposite)
          (@deferred_edges ||= []) << [kind, button, x, y]
        elsif kind == :press
          apply_press(button, x, y)
        else
          apply_release(button, x, y)
        end
      end
      nil
    end

    # The number of button edges waiting for a later tick.
    def deferred_edge_count
      @deferred_edges ? @deferred_edges.length : 0
    end

    # Forgets waiting button edges (the inputs are cleared).
    def discard_deferred_edges!
      @deferred_edges = nil
      @unseen_presses = 0
      @unseen_releases = 0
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
      # A tick has seen them now.
      @unseen_presses = 0
      @unseen_releases = 0
    end

    def serialize
      { x: @x, y: @y, click: @click && @click.serialize, up: @up && @up.serialize,
        has_focus: @has_focus, button_bits: @button_bits }
    end

    private

    # Buttons 1..5 have a bit; others take part in no tap ordering.
    def button_bit(button)
      button >= 1 && button <= 62 ? 1 << (button - 1) : 0
    end

    def edge_waits?(button, unseen_opposite)
      waiting = @deferred_edges
      return true if waiting && waiting.any? { |edge| edge[1] == button }
      unseen_opposite & button_bit(button) != 0
    end

    def defer_edge(kind, button)
      (@deferred_edges ||= []) << [kind, button, @x, @y]
    end

    def apply_press(button, x, y)
      bit = button_bit(button)
      @button_bits |= bit
      refresh_button_flags
      @active = true
      @click = MousePoint.new(x, y)
      @click_at = Kernel.tick_count
      @global_click_at = Kernel.global_tick_count
      @unseen_presses |= bit
    end

    def apply_release(button, x, y)
      bit = button_bit(button)
      @button_bits &= ~bit
      refresh_button_flags
      @active = true
      @up = MousePoint.new(x, y)
      @up_at = Kernel.tick_count
      @global_up_at = Kernel.global_tick_count
      @unseen_releases |= bit
    end

    def refresh_button_flags
      bits = @button_bits
      index = 0
      while index < 5
        instance_variable_set(BUTTON_FLAGS[index], bits & (1 << index) != 0)
        index += 1
      end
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

    # One edge set of a controller's buttons: a label's value is nil when
    # inactive and the tick after it was set when active.
    class Keys
      LABELS = [:up, :down, :left, :right, :a, :b, :x, :y, :l1, :r1, :l2, :r2, :l3, :r3, :start,
                :select, :home, :directional_up, :directional_down, :directional_left,
                :directional_right]

      LABELS.each { |label| attr_accessor label }
      LABEL_IVARS = LABELS.map { |label| :"@#{label}" }
      IVAR_OF = {}
      LABELS.each_with_index { |label, index| IVAR_OF[label] = LABEL_IVARS[index] }

      def back
        @select
      end

      def guide
        @home
      end

      def activate(key)
        instance_variable_set(ivar_of(key), Kernel.tick_count + 1)
      end

      def deactivate(key)
        instance_variable_set(ivar_of(key), nil)
      end

      # Runs for every controller's edge sets every tick: plain assignments
      # (one instruction each) instead of a loop of instance_variable_set
      # calls. Lists every label of LABELS.
      def clear
        @up = @down = @left = @right = nil
        @a = @b = @x = @y = nil
        @l1 = @r1 = @l2 = @r2 = @l3 = @r3 = nil
        @start = @select = @home = nil
        @directional_up = @directional_down = @directional_left = @directional_right = nil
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

      def inspect
        "#<NOX::Controller::Keys #{truthy_keys.inspect}>"
      end

      def to_s
        inspect
      end

      private

      def ivar_of(key)
        ivar = IVAR_OF[key]
        raise "* ERROR: A controller has no button called #{key.inspect}. Its buttons are #{LABELS.inspect}." unless ivar
        ivar
      end
    end

    # Engine button code -> label (codes 0 and 5..12 have none).
    RAW_CONTROLLER_KEY_LOOKUP = { 1 => :up, 2 => :down, 3 => :left, 4 => :right, 13 => :start,
                                  14 => :b, 15 => :a, 16 => :x, 17 => :y, 18 => :l1, 19 => :r1,
                                  20 => :l3, 21 => :r3, 22 => :l2, 23 => :r2,
                                  24 => :directional_up, 25 => :directional_down,
                                  26 => :directional_left, 27 => :directional_right,
                                  28 => :select, 29 => :home }

    ANALOG_AXES = [:left_analog_x, :left_analog_y, :right_analog_x, :right_analog_y]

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

    # The other buttons read like keyboard keys: down or held.
    (Keys::LABELS - [:up, :down, :left, :right]).each do |label|
      define_method(label) { @key_down.send(label) || @key_held.send(label) }
    end

    # Applies one button event of the engine (:key_down, :key_held or
    # :key_up) for the button code.
    def set_key(event, raw_key, player_num = nil)
      label = RAW_CONTROLLER_KEY_LOOKUP.fetch(raw_key)
      @active = true
      case event
      when :key_down
        @key_down.activate(label)
        @key_held.deactivate(label)
        @key_up.deactivate(label)
      when :key_held
        @key_down.deactivate(label)
        @key_held.activate(label) unless @key_held.send(label)
        @key_up.deactivate(label)
      when :key_up
        @key_down.deactivate(label)
        @key_held.deactivate(label)
        @key_up.activate(label)
      else
        raise "  * ERROR:\n  Layout#set_key failed for player_num: #{player_num}, raw_key: #{raw_key}, event: #{event}.\n\n"
      end
      nil
    end

    # One stick axis from the engine (already quantised): the raw value,
    # negated for y so that up is positive, and the fraction in steps of
    # 0.25.
    def set_analog(axis_index, value)
      @active = true if value != 0
      raw = axis_index.odd? ? -value : value
      perc = (raw / 8000.0).to_i / 4.0
      case axis_index
      when 0
        @left_analog_x_raw = raw
        @left_analog_x_perc = perc
      when 1
        @left_analog_y_raw = raw
        @left_analog_y_perc = perc
      when 2
        @right_analog_x_raw = raw
        @right_analog_x_perc = perc
      else
        @right_analog_y_raw = raw
        @right_analog_y_perc = perc
      end
      nil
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

    # Before the game's tick: key and mouse button edges that waited behind
    # an unseen opposite edge (a tap between two frames) are applied now.
    def deliver_deferred_edges!
      @keyboard.deliver_deferred_edges!
      @mouse.deliver_deferred_edges!
      nil
    end

    def clear
      @mouse.clear
      @mouse.discard_deferred_edges!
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
