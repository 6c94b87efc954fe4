# The output collections of one render pass. NOX::Outputs holds a pass's
# collections (solids, sprites, labels, lines, borders, primitives and their
# static_ twins, plus reserved and debug for the engine's own drawing); the
# main outputs are args.outputs, render targets are further Outputs created
# by args.render_target. Non-static collections are emptied before every
# tick, static ones persist until cleared. NOX::OutputsArray is the
# collection class; its `<<` is the only supported way to add a primitive.
# Simulation thread only.
module NOX
  # A sound of the legacy outputs.sounds list.
  class Sound
    attr_accessor :path, :gain, :looping

    def initialize(path = nil, gain: 1.0, looping: false)
      @path = path
      @gain = gain
      @looping = looping
    end

    def self.parse(value)
      return value if value.is_a?(Sound)
      return Sound.new(value) if value.is_a?(String)
      raise "* ERROR: I don't know how to parse #{value.nil? ? "(nil)" : value.inspect} into a NOX::Sound."
    end

    def serialize
      { path: @path, gain: @gain, looping: @looping }
    end

    def to_s
      serialize.to_s
    end

    def inspect
      serialize.inspect
    end
  end

  # A game-written image uploaded as a texture named after the array.
  class PixelArray
    attr_accessor :width, :height, :pixels

    def initialize
      @width = 0
      @height = 0
      @pixels = []
    end

    def w
      @width
    end

    def w=(value)
      @width = value
    end

    def h
      @height
    end

    def h=(value)
      @height = value
    end

    def serialize
      { width: @width, height: @height, pixels: @pixels.length }
    end
  end

  class OutputsArray < Array
    include NOX::FlatArrayDeprecated

    # The Array#mark_as_*! method that makes an array primitive of this
    # collection's kind readable.
    def mark_method
      raise "OutputsArray is an abstract class and must be derived. mark_method must be overridden too."
    end

    # The marker of this collection's kind (nil for the generic ones).
    def kind_marker
      nil
    end

    # Adds a primitive, an Array of primitives, or any Enumerable of them
    # (a Struct is one primitive even though it is Enumerable). nil and
    # false are ignored. Returns the collection.
    def <<(value)
      $perf_counter_outputs_push_count += 1
      return self if value.nil? || value.equal?(false)
      if value.is_a?(Array)
        __remark__(value)
        add_dwim(value)
      elsif value.is_a?(Hash) || value.is_a?(Struct) || !value.is_a?(Enumerable)
        add_dwim(value)
      else
        add_dwim(value.to_a)
      end
      self
    end

    # An array is one primitive (rather than a list of primitives) when one
    # of its elements is a plain value, or when it starts like a grouped
    # primitive: [[x, y], [r, g, b]] or [[x, y, w, h], [r, g, b]].
    def array_primitive?(array)
      return false if array.empty?
      return true if array[array.length - 1].is_a?(ValueType)
      return true if array.any? { |e| e.is_a?(ValueType) }
      second = array[1]
      return true if second.is_a?(Array) && second.length == 3 && second.all? { |e| e.is_a?(Numeric) }
      first = array[0]
      return true if first.is_a?(Array) && first.length == 2 && first.all? { |e| e.is_a?(Numeric) }
      false
    end

    # An array marked as one kind and pushed to a collection of another kind
    # also gets this collection's accessors (they answer first), so it reads
    # as what the collection draws.
    def __remark__(array)
      kind = kind_marker
      return if kind.nil? || !array.respond_to?(:primitive_marker)
      marker = array.primitive_marker
      array.__send__(mark_method) unless marker == kind || marker == :pending
    end

    def mark_and_id!(object)
      $perf_counter_primitive_is_array += 1 if object.is_a?(Array)
      return object if resolved?(object)
      __warn_array_primitive__ if $warn_array_primitives && object.is_a?(Array)
      object.__send__(mark_method)
      object
    end

    # Development builds point out array primitives (Hashes are clearer and
    # faster), once per calling location.
    def __warn_array_primitive__
      frames = caller.reject { |f| f.include?("/kiln/") || f.start_with?("kiln/") }
      location = frames[0] || "(unknown)"
      lookup = ($warn_array_primitives_caller_lookup ||= {})
      return if lookup[location]
      lookup[location] = true
      log_info("* ARRAY PRIMITIVE DETECTED AT:\n#{frames[0, 5].join("\n")}")
    end

    # The engine registers native versions of resolved? and add_dwim on this
    # class (they run for every push of every frame). These Ruby versions
    # follow the same rules and stay only where the natives are absent.
    unless method_defined?(:resolved?)
      def resolved?(object)
        return true if object.is_a?(Hash) || object.is_a?(NOX::OpenEntity) || object.is_a?(Struct)
        return true if object.respond_to?(:draw_override)
        return false unless object.respond_to?(:primitive_marker)
        marker = object.primitive_marker
        marker && marker != :pending ? true : false
      end
    end

    unless method_defined?(:add_dwim)
      def add_dwim(object)
        return self if object.nil?
        unless object.is_a?(Hash) || object.is_a?(Struct)
          return self if object.is_a?(ValueType)
          if object.is_a?(Array)
            return self if object.empty?
          elsif object.is_a?(Enumerable)
            object = object.to_a
            return self if object.empty?
          end
        end
        if object.is_a?(Array) && !resolved?(object)
          if object.all? { |e| resolved?(e) }
            object.each { |e| push(e) }
          elsif array_primitive?(object)
            mark_and_id!(object)
            push(object)
          else
            object.each { |e| add_dwim(e) }
          end
          return self
        end
        push(object)
        self
      end
    end

    def serialize
      map { |primitive| primitive.serialize }
    end
  end

  class SolidsOutputsArray < OutputsArray
    def mark_method
      :mark_as_solid!
    end

    def kind_marker
      :solid
    end
  end

  class SpritesOutputsArray < OutputsArray
    def mark_method
      :mark_as_sprite!
    end

    def kind_marker
      :sprite
    end
  end

  class LabelsOutputsArray < OutputsArray
    def mark_method
      :mark_as_label!
    end

    def kind_marker
      :label
    end
  end

  class LinesOutputsArray < OutputsArray
    def mark_method
      :mark_as_line!
    end

    def kind_marker
      :line
    end
  end

  class BordersOutputsArray < OutputsArray
    def mark_method
      :mark_as_border!
    end

    def kind_marker
      :border
    end
  end

  # primitives, reserved and debug: every element must say what it is.
  class GenericOutputsArray < OutputsArray
    UNKNOWN_PRIMITIVE_HELP =
      "I don't know how to use the above %s with SDL's FFI. Please\n" \
      "add a method on the object called ~primitive_marker~ that\n" \
      "returns :solid, :sprite, :label, :line, or :border. If the object\n" \
      "is a Hash, please add { primitive_marker: :PRIMITIVE_SYMBOL } to the Hash.\n\n"

    def self.unknown_primitive_message(object)
      "* ERROR:\n#{object.inspect}\n\n" + format(UNKNOWN_PRIMITIVE_HELP, object.class.to_s)
    end

    def mark_method
      :mark_assert!
    end

    def <<(value)
      unless value.nil? || value.equal?(false) || value.is_a?(Hash) || value.is_a?(Struct) || value.is_a?(Enumerable)
        resolved?(value)
      end
      super
    end

    # Objects other than Arrays (and plain values, which are never drawn)
    # must carry a marker.
    def resolved?(object)
      return true if super
      return false if object.is_a?(Array) || object.is_a?(ValueType)
      raise GenericOutputsArray.unknown_primitive_message(object)
    end

    # Generic collections do not guess: an array must have been marked with
    # .solid, .sprite, .label, .line or .border.
    def mark_assert!(array)
      return array if array.respond_to?(:primitive_marker) && array.primitive_marker != :pending
      pattern = array.inspect
      console = $console
      if console.respond_to?(:set_command_silent)
        console.set_command_silent("# Search your source for: #{pattern}")
      end
      raise "* ERROR: An Array pushed to a generic output collection has no primitive kind:\n" \
            "#{pattern}\n\n" \
            "Leading symbol markers (~[:solid, ...]~) and guessing the kind of an array\n" \
            "are no longer supported for ~args.outputs.primitives~ (and ~debug~/~reserved~).\n" \
            "Call ~.solid~, ~.sprite~, ~.label~, ~.line~ or ~.border~ on the array, for example\n" \
            "~args.outputs.primitives << [0, 0, 10, 10].solid~, or push a Hash."
    end

    def mark_and_id!(object)
      $perf_counter_primitive_is_array += 1 if object.is_a?(Array)
      return object if resolved?(object)
      mark_assert!(object)
    end
  end

  class Outputs
    include NOX::OutputsDeprecated

    DEFAULT_BACKGROUND_COLOR = [230, 230, 230, 255].freeze
    # What the renderer gets before the game has loaded.
    BOOT_BACKGROUND_COLOR = [0, 0, 0].freeze

    attr_accessor :target, :width, :height, :transient, :clear_before_render
    attr_reader :solids, :sprites, :lines, :labels, :borders, :primitives, :reserved, :debug,
                :static_solids, :static_sprites, :static_lines, :static_labels, :static_borders,
                :static_primitives, :static_reserved, :static_debug, :screenshots, :args

    def initialize(opts = {})
      args = opts[:args]
      unless args.is_a?(NOX::Args)
        raise "Outputs.new must pass in an :args named-parameter that is non-nil and is_a? Args."
      end
      @args = args
      @target = opts[:target].nil? ? nil : opts[:target].to_s
      @width = opts[:width] || __logical_width__
      @height = opts[:height] || __logical_height__
      @transient = opts[:transient]
      @solids = SolidsOutputsArray.new
      @static_solids = SolidsOutputsArray.new
      @sprites = SpritesOutputsArray.new
      @static_sprites = SpritesOutputsArray.new
      @labels = LabelsOutputsArray.new
      @static_labels = LabelsOutputsArray.new
      @lines = LinesOutputsArray.new
      @static_lines = LinesOutputsArray.new
      @borders = BordersOutputsArray.new
      @static_borders = BordersOutputsArray.new
      @primitives = GenericOutputsArray.new
      @static_primitives = GenericOutputsArray.new
      @reserved = GenericOutputsArray.new
      @debug = GenericOutputsArray.new
      @static_reserved = GenericOutputsArray.new
      @static_debug = GenericOutputsArray.new
      @screenshots = SpritesOutputsArray.new
      override = opts[:background_color_override]
      @default_background_color = override ? __checked_color__(override).freeze : DEFAULT_BACKGROUND_COLOR
      __store_background_color__(@default_background_color)
      @clear_before_render = true
      @sounds = []
    end

    def __logical_width__
      runtime = @args.runtime
      runtime.respond_to?(:logical_width) ? runtime.logical_width : 1280
    end

    def __logical_height__
      runtime = @args.runtime
      runtime.respond_to?(:logical_height) ? runtime.logical_height : 720
    end

    def w
      @width
    end

    def w=(value)
      @width = value
    end

    def h
      @height
    end

    def h=(value)
      @height = value
    end

    def transient!
      @transient = true
      self
    end

    # args.outputs[:name] is the render target of that name.
    def [](name)
      @args.render_target(name)
    end

    # args.outputs << p adds to the generic primitives collection.
    def <<(value)
      @primitives << value
      self
    end

    # The colour the renderer clears the pass with: black while the game is
    # still loading, else the game's colour with missing components filled.
    def background_color
      return BOOT_BACKGROUND_COLOR if Kernel.global_tick_count < 0 || !__game_ready__?
      @background_color_render
    end

    def __game_ready__?
      runtime = @args.runtime
      return true unless runtime.respond_to?(:load_status)
      runtime.load_status == :ready
    end

    # Accepts [r, g, b], [r, g, b, a] or a Hash with r, g, b (and a).
    def background_color=(value)
      color = __checked_color__(value)
      return value if color == @background_color
      __store_background_color__(color)
      value
    rescue Exception => e
      where = @target.nil? ? "args.outputs.background_color" : "args.outputs[:#{@target}].background_color"
      raise "* ERROR: Failed to set background_color for Output.\n" \
            "~#{where}~ must be given an Array of three or four numbers ([r, g, b] or [r, g, b, a])\n" \
            "or a Hash with ~r~, ~g~, ~b~ (and ~a~). It was given #{value.inspect}.\n#{e.message}"
    end

    def __checked_color__(value)
      color = value.is_a?(Hash) ? [value[:r], value[:g], value[:b], value[:a]] : value
      raise ArgumentError, "not an Array or a Hash" unless color.is_a?(Array)
      color = color.compact
      unless (color.length == 3 || color.length == 4) && color.all? { |c| c.is_a?(Numeric) }
        raise ArgumentError, "expected 3 or 4 numbers"
      end
      color
    end

    # The renderer reads the colour every frame; the padded copy is built
    # here, once per change, so the read allocates nothing.
    def __store_background_color__(color)
      @background_color = color
      @background_color_render = [color[0] || 230, color[1] || 230, color[2] || 230, color[3] || 255].freeze
    end

    # Before every tick: back to the pass's defaults and empty the
    # non-static collections. Screenshots wait for the first real tick.
    def clear_non_static
      __store_background_color__(@default_background_color) unless @background_color.equal?(@default_background_color)
      @clear_before_render = true
      @screenshots.clear if Kernel.tick_count > 0
      @labels.clear
      @sprites.clear
      @lines.clear
      @solids.clear
      @borders.clear
      @primitives.clear
      @debug.clear
      self
    end

    # The reserved collection (the engine's own overlay) is emptied every
    # tick, even while the rest of the picture is kept.
    def clear_reserved
      @reserved.clear
      self
    end

    # Empties every collection, static ones included.
    def clear
      clear_non_static
      @reserved.clear
      @static_solids.clear
      @static_sprites.clear
      @static_labels.clear
      @static_lines.clear
      @static_borders.clear
      @static_primitives.clear
      @static_reserved.clear
      @static_debug.clear
      self
    end

    # After the game's tick: default the size and turn legacy sound entries
    # into NOX::Sound objects.
    def tick
      @width = __logical_width__ if @width.nil?
      @height = __logical_height__ if @height.nil?
      unless @sounds.empty?
        i = 0
        while i < @sounds.length
          entry = @sounds[i]
          unless entry.is_a?(NOX::Sound)
            begin
              @sounds[i] = NOX::Sound.parse(entry)
            rescue Exception => e
              # An entry that is not a sound is reported once: left in the
              # queue it would raise again on every later frame.
              @sounds.delete_at(i)
              raise e
            end
          end
          i += 1
        end
      end
      self
    end

    def serialize
      {
        solids: @solids.serialize,
        sprites: @sprites.serialize,
        lines: @lines.serialize,
        labels: @labels.serialize,
        sounds: @sounds.map { |s| s.serialize },
        borders: @borders.serialize,
        primitives: @primitives.serialize,
        static_solids: @static_solids.serialize,
        static_sprites: @static_sprites.serialize,
        static_lines: @static_lines.serialize,
        static_labels: @static_labels.serialize,
        static_borders: @static_borders.serialize,
        static_primitives: @static_primitives.serialize,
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

# OutputsDocs: documentation texts of the output collections.
module OutputsDocs
  def self.docs_outputs
    "* DOCS: ~args.outputs~\n" \
    "Push primitives with ~<<~: ~args.outputs.sprites << { x: 10, y: 10, w: 32, h: 32, path: \"sprites/a.png\" }~.\n" \
    "~solids~, ~sprites~, ~labels~, ~lines~, ~borders~ and ~primitives~ are emptied before every\n" \
    "tick; their ~static_~ twins keep their contents until you clear them.\n" \
    "~args.outputs.background_color = [r, g, b]~ sets the colour the pass is cleared with.\n" \
    "A solid or sprite Hash with ~x2~, ~y2~, ~x3~, ~y3~ and no ~w~/~h~ is a triangle."
  end
end

DocsOrganizer.register(OutputsDocs)
