# State serialisation. A state is saved as the literal text of its Hash
# (OpenEntity#to_s prints the entity's hash, nested entities included) and
# loaded back by NOX::Serialize::LiteralParser, a reader for exactly the
# literal forms that text contains: Hashes, Arrays, Strings (with the escapes
# the interpreter's inspect writes), Symbols, Integers, Floats, true, false
# and nil. Save files travel between players, so loading never evaluates
# code: a method call, a constant, backticks or anything else is refused with
# "Failed to eval: ...". Loaded hashes that carry :entity_id become entities
# again. The text is written by NOX::Serialize::Writer rather than by the
# interpreter's inspect, because a state may contain itself (an entity's
# back-link, `args.state.me = args.state`): the writer puts a reference where
# a value reappears inside itself, and loading turns the reference back into
# the same object. Also NOX::Serialize, the mixin behind
# `serialize`/`inspect` of the layer's objects, and
# NOX::Runtime::SaveStateLoadState, the runtime's save_state/load_state.
# Simulation thread only.
module NOX
  module Serialize
    class ParseError < StandardError
    end

    # Plain data of an object: its instance variables by name. Values that
    # are objects of the layer are named rather than expanded, so two objects
    # that refer to each other still serialise.
    def serialize
      result = {}
      instance_variables.each do |name|
        key = name.to_s
        result[key[1, key.length - 1].to_sym] = NOX::Serialize.plain_value(instance_variable_get(name))
      end
      result
    end

    def inspect
      serialize.inspect
    end

    def to_s
      serialize.to_s
    end

    def self.plain_value(value)
      return value if value.nil? || value.equal?(true) || value.equal?(false)
      return value if value.is_a?(Numeric) || value.is_a?(String) || value.is_a?(Symbol)
      return value if value.is_a?(Hash) || value.is_a?(Array)
      return value.serialize if value.is_a?(NOX::OpenEntity) || value.is_a?(NOX::StrictEntity)
      return "#<#{value.class}>" if value.class.include?(NOX::Serialize)
      value.to_s
    end

    # How many Hashes and Arrays (entities count as Hashes) may nest in a
    # saved state. The reader refuses deeper text, so the saver refuses
    # deeper states: what is saved can always be loaded back.
    MAX_DEPTH = 100

    class DepthError < StandardError
    end

    # Writes Hashes, Arrays and entities the way the interpreter's inspect
    # writes Hashes and Arrays ("{:a=>1, \"b\"=>[2, 3.5]}", an entity as its
    # hash), and every other value with its own inspect. A value that is
    # being written and appears again inside itself is not written again (that
    # would never end): in :inspect mode a marker names it by its path from the
    # outermost value, "#<cycle: top[:player][:items][0]>" ("#<cycle: top>" is
    # the outermost value itself); in :save mode a Hash
    # {:__cycle_ref__=>[:player, :items, 0]} that NOX::Serialize.deserialize
    # replaces by that object. A value that is merely shared by two places
    # is written in both.
    class Writer
      CYCLE_REF_KEY = :__cycle_ref__

      def initialize(mode)
        @mode = mode
        @open_nodes = []   # identities of the containers being written, outermost first
        @path = []         # key or index of each open container in its parent
        @out = ""
      end

      def text_of(value)
        write(value)
        @out
      end

      def write(value)
        kind = NOX::Serialize.container_kind(value)
        if kind.nil?
          @out << value.inspect.to_s
          return
        end
        identity = kind == :entity ? value.instance_variable_get(:@hash) : value
        i = 0
        while i < @open_nodes.length
          if @open_nodes[i].equal?(identity)
            write_reference(@path[0, i])
            return
          end
          i += 1
        end
        @open_nodes << identity
        case kind
        when :array then write_array(value)
        when :entity then write_hash(identity)
        when :strict then write_hash(value.as_hash)
        else write_hash(value)
        end
        @open_nodes.pop
      end

      def write_array(array)
        @out << "["
        i = 0
        while i < array.length
          @out << ", " if i > 0
          @path << i
          write(array[i])
          @path.pop
          i += 1
        end
        @out << "]"
      end

      def write_hash(hash)
        @out << "{"
        first = true
        hash.each do |key, value|
          @out << ", " unless first
          first = false
          @out << key.inspect.to_s
          @out << "=>"
          @path << key
          write(value)
          @path.pop
        end
        @out << "}"
      end

      def write_reference(path)
        if @mode == :save
          @out << "{#{CYCLE_REF_KEY.inspect}=>"
          write_array(path.dup)
          @out << "}"
        else
          @out << "#<cycle: top"
          path.each { |step| @out << "[#{step.inspect}]" }
          @out << ">"
        end
      end
    end

    # :hash, :array, :entity (open), :strict, or nil for a value written with
    # its own inspect. Subclasses of Hash and Array count as containers
    # unless they inspect themselves differently.
    def self.container_kind(value)
      if value.is_a?(Hash)
        return :hash if value.instance_of?(Hash) || value.method(:inspect).owner == Hash
      elsif value.is_a?(Array)
        return :array if value.instance_of?(Array) || value.method(:inspect).owner == Array
      elsif value.is_a?(NOX::OpenEntity)
        return :entity
      elsif value.is_a?(NOX::StrictEntity)
        return :strict
      end
      nil
    end

    # The inspect text of a value, with cycles written as markers.
    def self.inspect_text(value)
      Writer.new(:inspect).text_of(value)
    end

    # The save text of a value, with cycles written as references that
    # deserialize restores.
    def self.literal_text(value)
      Writer.new(:save).text_of(value)
    end

    # The literal reader. Works on bytes; recursion is bounded so a hostile
    # file cannot exhaust the interpreter's stack.
    class LiteralParser
      MAX_DEPTH = NOX::Serialize::MAX_DEPTH

      # Unquoted operator symbols (:+, :<=>, :[]= ...), longest first.
      OPERATORS = ["[]=", "<=>", "===", "**", "==", "=~", "!=", "!~", "[]", "+@", "-@", "<<", ">>",
                   "<=", ">=", "!", "+", "-", "*", "/", "%", "<", ">", "&", "|", "^", "~", "`"]

      def self.parse(text)
        new(text).parse
      end

      def initialize(text)
        @text = text
        @length = text.bytesize
        @pos = 0
      end

      def parse
        skip_space
        value = parse_value(0)
        skip_space
        fail!("unexpected #{describe_here} after the value") if @pos < @length
        value
      end

      def fail!(message)
        raise ParseError, message
      end

      def describe_here
        c = @text.getbyte(@pos)
        return "end of text" if c.nil?
        "character #{c.chr.inspect} at byte #{@pos}"
      end

      def skip_space
        while @pos < @length
          c = @text.getbyte(@pos)
          break unless c == 32 || c == 10 || c == 13 || c == 9
          @pos += 1
        end
      end

      def letter?(c)
        !c.nil? && ((c >= 97 && c <= 122) || (c >= 65 && c <= 90) || c == 95)
      end

      def digit?(c)
        !c.nil? && c >= 48 && c <= 57
      end

      def word_char?(c)
        letter?(c) || digit?(c)
      end

      # `depth` counts the Hashes and Arrays around the value; the outermost
      # one is level 1 and none may lie deeper than MAX_DEPTH.
      def parse_value(depth)
        c = @text.getbyte(@pos)
        fail!("unexpected end of text") if c.nil?
        if (c == 123 || c == 91) && depth >= MAX_DEPTH
          fail!("nesting deeper than #{MAX_DEPTH} levels")
        end
        return parse_hash(depth + 1) if c == 123   # {
        return parse_array(depth + 1) if c == 91   # [
        return parse_string if c == 34             # "
        return parse_symbol(:value) if c == 58     # :
        return parse_number if c == 45 || digit?(c)
        return parse_word if letter?(c)
        fail!("unexpected #{describe_here}")
      end

      # nil, true, false, Infinity, NaN; any other name (a method call, a
      # constant) is refused.
      def parse_word
        start = @pos
        @pos += 1 while word_char?(@text.getbyte(@pos))
        word = @text.byteslice(start, @pos - start)
        return nil if word == "nil"
        return true if word == "true"
        return false if word == "false"
        return Float::INFINITY if word == "Infinity"
        return Float::NAN if word == "NaN"
        @pos = start
        fail!("unexpected name #{word.inspect} at byte #{start}")
      end

      def parse_number
        start = @pos
        @pos += 1 if @text.getbyte(@pos) == 45
        if @text.byteslice(@pos, 8) == "Infinity"
          @pos += 8
          return -Float::INFINITY
        end
        fail!("unexpected #{describe_here}") unless digit?(@text.getbyte(@pos))
        @pos += 1 while digit?(@text.getbyte(@pos))
        float = false
        if @text.getbyte(@pos) == 46 && digit?(@text.getbyte(@pos + 1))   # .
          float = true
          @pos += 1
          @pos += 1 while digit?(@text.getbyte(@pos))
        end
        c = @text.getbyte(@pos)
        if c == 101 || c == 69   # e E
          float = true
          @pos += 1
          sign = @text.getbyte(@pos)
          @pos += 1 if sign == 43 || sign == 45
          fail!("malformed exponent at byte #{@pos}") unless digit?(@text.getbyte(@pos))
          @pos += 1 while digit?(@text.getbyte(@pos))
        end
        literal = @text.byteslice(start, @pos - start)
        return literal.to_f if float
        begin
          literal.to_i
        rescue RangeError
          fail!("integer #{literal} out of range")
        end
      end

      def parse_string
        @pos += 1
        result = ""
        run_start = @pos
        while true
          c = @text.getbyte(@pos)
          fail!("unterminated string") if c.nil?
          if c == 34
            result << @text.byteslice(run_start, @pos - run_start) if @pos > run_start
            @pos += 1
            return result
          elsif c == 92
            result << @text.byteslice(run_start, @pos - run_start) if @pos > run_start
            @pos += 1
            result << parse_escape
            run_start = @pos
          else
            @pos += 1
          end
        end
      end

      def hex_value(c)
        return c - 48 if digit?(c)
        return c - 87 if !c.nil? && c >= 97 && c <= 102
        return c - 55 if !c.nil? && c >= 65 && c <= 70
        nil
      end

      def parse_escape
        c = @text.getbyte(@pos)
        fail!("unterminated string") if c.nil?
        @pos += 1
        case c
        when 110 then "\n"
        when 116 then "\t"
        when 114 then "\r"
        when 102 then 12.chr
        when 118 then 11.chr
        when 98 then 8.chr
        when 97 then 7.chr
        when 101 then 27.chr
        when 115 then " "
        when 10 then ""
        when 48..55
          value = c - 48
          2.times do
            d = @text.getbyte(@pos)
            break unless !d.nil? && d >= 48 && d <= 55
            value = value * 8 + (d - 48)
            @pos += 1
          end
          (value & 255).chr
        when 120
          value = hex_value(@text.getbyte(@pos))
          fail!("malformed \\x escape at byte #{@pos}") if value.nil?
          @pos += 1
          second = hex_value(@text.getbyte(@pos))
          unless second.nil?
            value = value * 16 + second
            @pos += 1
          end
          value.chr
        when 117
          parse_unicode_escape
        else
          c.chr
        end
      end

      def parse_unicode_escape
        braces = @text.getbyte(@pos) == 123
        @pos += 1 if braces
        value = 0
        digits = 0
        while digits < (braces ? 6 : 4)
          d = hex_value(@text.getbyte(@pos))
          break if d.nil?
          value = value * 16 + d
          digits += 1
          @pos += 1
        end
        fail!("malformed \\u escape at byte #{@pos}") if digits == 0 || (!braces && digits != 4)
        if braces
          fail!("malformed \\u escape at byte #{@pos}") unless @text.getbyte(@pos) == 125
          @pos += 1
        end
        utf8(value)
      end

      def utf8(code)
        fail!("invalid code point #{code}") if code > 0x10FFFF
        return code.chr if code < 0x80
        if code < 0x800
          return (0xC0 | (code >> 6)).chr + (0x80 | (code & 0x3F)).chr
        end
        if code < 0x10000
          return (0xE0 | (code >> 12)).chr + (0x80 | ((code >> 6) & 0x3F)).chr + (0x80 | (code & 0x3F)).chr
        end
        (0xF0 | (code >> 18)).chr + (0x80 | ((code >> 12) & 0x3F)).chr +
          (0x80 | ((code >> 6) & 0x3F)).chr + (0x80 | (code & 0x3F)).chr
      end

      # A symbol at ':'. The interpreter prints some symbols ambiguously
      # (`{:a= => 1}` reads "{:a==>1}", `{:< => 1}` reads "{:<=>1}"), so every
      # length a symbol name could have here is tried, longest first, and the
      # first one followed by what the context needs wins: "=>" for a hash
      # key, a separator or the end for a value.
      def parse_symbol(context)
        @pos += 1
        return parse_string.to_sym if @text.getbyte(@pos) == 34
        start = @pos
        symbol_lengths(start).each do |length|
          if symbol_follow_ok?(start + length, context)
            @pos = start + length
            return @text.byteslice(start, length).to_sym
          end
        end
        fail!("malformed symbol at byte #{start}")
      end

      def symbol_lengths(start)
        lengths = []
        OPERATORS.each do |op|
          lengths << op.bytesize if @text.byteslice(start, op.bytesize) == op
        end
        c = @text.getbyte(start)
        prefix = 0
        if c == 64   # @ or @@
          prefix = @text.getbyte(start + 1) == 64 ? 2 : 1
        elsif c == 36   # $
          prefix = 1
          d = @text.getbyte(start + 1)
          if digit?(d)
            i = start + 1
            i += 1 while digit?(@text.getbyte(i))
            lengths << i - start
          elsif d == 45   # $- and $-w
            lengths << 2
            lengths << 3 if word_char?(@text.getbyte(start + 2))
          end
        end
        i = start + prefix
        if letter?(@text.getbyte(i))
          i += 1 while word_char?(@text.getbyte(i))
          base = i - start
          lengths << base
          if prefix == 0
            last = @text.getbyte(i)
            lengths << base + 1 if last == 63 || last == 33 || last == 61   # ? ! =
          end
        end
        lengths.uniq.sort.reverse
      end

      def symbol_follow_ok?(position, context)
        while position < @length
          c = @text.getbyte(position)
          break unless c == 32 || c == 10 || c == 13 || c == 9
          position += 1
        end
        c = @text.getbyte(position)
        if context == :key
          c == 61 && @text.getbyte(position + 1) == 62
        else
          c.nil? || c == 44 || c == 93 || c == 125
        end
      end

      def expect(byte, what)
        fail!("expected #{what} but found #{describe_here}") unless @text.getbyte(@pos) == byte
        @pos += 1
      end

      def parse_array(depth)
        @pos += 1
        result = []
        skip_space
        if @text.getbyte(@pos) == 93
          @pos += 1
          return result
        end
        while true
          skip_space
          result << parse_value(depth)
          skip_space
          c = @text.getbyte(@pos)
          if c == 44
            @pos += 1
          elsif c == 93
            @pos += 1
            return result
          else
            fail!("expected \",\" or \"]\" but found #{describe_here}")
          end
        end
      end

      def parse_hash(depth)
        @pos += 1
        result = {}
        skip_space
        if @text.getbyte(@pos) == 125
          @pos += 1
          return result
        end
        while true
          skip_space
          key = parse_hash_key(depth)
          skip_space
          result[key] = parse_value(depth)
          skip_space
          c = @text.getbyte(@pos)
          if c == 44
            @pos += 1
          elsif c == 125
            @pos += 1
            return result
          else
            fail!("expected \",\" or \"}\" but found #{describe_here}")
          end
        end
      end

      # A key followed by "=>", or the `name: value` shorthand.
      def parse_hash_key(depth)
        c = @text.getbyte(@pos)
        if c == 58
          key = parse_symbol(:key)
        else
          if letter?(c)
            start = @pos
            i = @pos
            i += 1 while word_char?(@text.getbyte(i))
            last = @text.getbyte(i)
            i += 1 if last == 63 || last == 33
            if @text.getbyte(i) == 58 && @text.getbyte(i + 1) != 58
              @pos = i + 1
              return @text.byteslice(start, i - start).to_sym
            end
          end
          key = parse_value(depth)
        end
        skip_space
        expect(61, "\"=>\"")
        expect(62, "\"=>\"")
        key
      end
    end

    # Text -> plain values. Raises "Failed to eval: ..." for anything that is
    # not a literal the serialiser writes.
    def self.parse_literal(text)
      LiteralParser.parse(text)
    rescue ParseError => e
      raise "Failed to eval: #{text}. #{e.message}.\nSerialization data may be corrupt."
    end

    # Text -> entities: hashes with :entity_id become open entities (strict
    # ones when they carry :entity_strict), aliases listed under
    # :entity_keys_by_ref become shared objects again.
    def self.deserialize(text)
      value = parse_literal(text)
      begin
        value = to_entities(value)
        restore_cycles(value, {}) if text.include?(Writer::CYCLE_REF_KEY.to_s)
        value
      rescue Exception => e
        raise "* ERROR:\nFailed to load entity data from:\n#{text}\n\nThe save data looks to be corrupt.\n#{e.message}"
      end
    end

    def self.to_entities(value)
      if value.is_a?(Hash)
        value.keys.each { |k| value[k] = to_entities(value[k]) }
        return value unless value.key?(:entity_id)
        return strict_entity_from(value) if value[:entity_strict]
        restore_references(value)
        return NOX::OpenEntity.__from_hash__(value)
      end
      if value.is_a?(Array)
        i = 0
        while i < value.length
          value[i] = to_entities(value[i])
          i += 1
        end
      end
      value
    end

    # Replaces every cycle reference below `value` by the object its path
    # names, starting from `root` (the outermost loaded value). `seen` keeps
    # the walk from going round the cycles it has just closed.
    def self.restore_cycles(value, seen, root = value)
      return if seen[value.object_id]
      if value.is_a?(NOX::OpenEntity)
        seen[value.object_id] = true
        restore_cycles_in_hash(value.instance_variable_get(:@hash), seen, root)
      elsif value.is_a?(NOX::StrictEntity)
        seen[value.object_id] = true
        value.class.attribute_names.each do |key|
          child = value.instance_variable_get(:"@#{key}")
          if cycle_reference?(child)
            value.instance_variable_set(:"@#{key}", cycle_target(root, child))
          else
            restore_cycles(child, seen, root)
          end
        end
      elsif value.is_a?(Hash)
        restore_cycles_in_hash(value, seen, root)
      elsif value.is_a?(Array)
        seen[value.object_id] = true
        i = 0
        while i < value.length
          if cycle_reference?(value[i])
            value[i] = cycle_target(root, value[i])
          else
            restore_cycles(value[i], seen, root)
          end
          i += 1
        end
      end
    end

    def self.restore_cycles_in_hash(hash, seen, root)
      return if seen[hash.object_id]
      seen[hash.object_id] = true
      hash.keys.each do |key|
        child = hash[key]
        if cycle_reference?(child)
          hash[key] = cycle_target(root, child)
        else
          restore_cycles(child, seen, root)
        end
      end
    end

    def self.cycle_reference?(value)
      value.is_a?(Hash) && value.length == 1 && value[Writer::CYCLE_REF_KEY].is_a?(Array)
    end

    # The object at the reference's path: each step is a key of a Hash or an
    # entity, or an index of an Array.
    def self.cycle_target(root, reference)
      target = root
      reference[Writer::CYCLE_REF_KEY].each do |step|
        target = if target.is_a?(NOX::OpenEntity)
                   target.instance_variable_get(:@hash)[step]
                 elsif target.is_a?(NOX::StrictEntity)
                   target.attribute?(step) ? target[step] : nil
                 elsif target.is_a?(Hash)
                   target[step]
                 elsif target.is_a?(Array) && step.is_a?(Integer)
                   target[step]
                 end
        if target.nil?
          raise "A cycle reference names the path #{reference[Writer::CYCLE_REF_KEY].inspect}, which does not exist."
        end
      end
      target
    end

    def self.restore_references(hash)
      refs = hash[:entity_keys_by_ref]
      return if refs.nil?
      raise "entity_keys_by_ref is not a Hash: #{refs.inspect}" unless refs.is_a?(Hash)
      refs.each do |key, source|
        raise "entity_keys_by_ref names the missing key #{source.inspect}" unless hash.key?(source)
        hash[key] = hash[source]
      end
    end

    def self.strict_entity_from(hash)
      values = hash.reject { |k, _| k == :entity_strict }
      type = values[:entity_type] || values[:entity_name]
      NOX::Entity.strict_entity_class(type, values.keys).new(values)
    end

    # Raises DepthError when the text of `value` would nest Hashes and
    # Arrays deeper than MAX_DEPTH, naming where. A container met again on
    # its own path (a cycle) is not walked twice. The walk stops at the
    # limit, so it never recurses deeper than MAX_DEPTH + 1 levels.
    def self.check_depth!(value, name = "state")
      path = []
      return value unless too_deep?(value, 1, path, {})
      where = name + path.reverse.map { |key| key.is_a?(Symbol) ? ".#{key}" : "[#{key.inspect}]" }.join
      where = where[0, 300] + "..." if where.length > 300
      raise DepthError, "* ERROR:\nThe #{name} nests Hashes and Arrays deeper than #{MAX_DEPTH} levels " \
                        "(at #{where}).\nA state this deep could not be loaded back, so it was not saved. " \
                        "Keep the saved state flatter."
    end

    # The Hash an entity prints as, the container itself, or nil for values
    # that print without nesting.
    def self.nested_container(value)
      return value if value.is_a?(Hash) || value.is_a?(Array)
      return value.instance_variable_get(:@hash) if value.is_a?(NOX::OpenEntity)
      return value.as_hash if value.is_a?(NOX::StrictEntity)
      nil
    end

    # True when `value`, lying at nesting level `level`, goes deeper than
    # the limit; `path` then receives the keys from the deep point upward.
    def self.too_deep?(value, level, path, on_path)
      container = nested_container(value)
      return false if container.nil?
      return true if level > MAX_DEPTH
      id = value.object_id
      # A container met again on its own path is saved as a reference, a
      # Hash holding an Array of path steps: one level below this one.
      return level + 1 > MAX_DEPTH if on_path[id]
      on_path[id] = true
      found = false
      if container.is_a?(Hash)
        keys = container.keys
        i = 0
        while i < keys.length && !found
          key = keys[i]
          if too_deep?(key, level + 1, path, on_path)
            path << "(key)"
            found = true
          elsif too_deep?(container[key], level + 1, path, on_path)
            path << key
            found = true
          end
          i += 1
        end
      else
        i = 0
        while i < container.length && !found
          if too_deep?(container[i], level + 1, path, on_path)
            path << i
            found = true
          end
          i += 1
        end
      end
      on_path.delete(id)
      found
    end

    # Removes the nil-punning counters (:__thrash_count__) from a state and
    # everything below it before the state is written.
    def self.strip_thrash_counts!(value, seen = {})
      hash = nil
      if value.is_a?(NOX::OpenEntity)
        hash = value.instance_variable_get(:@hash)
      elsif value.is_a?(Hash)
        hash = value
      elsif value.is_a?(Array)
        return value if seen[value.object_id]
        seen[value.object_id] = true
        value.each { |e| strip_thrash_counts!(e, seen) }
        return value
      end
      return value if hash.nil? || seen[hash.object_id]
      seen[hash.object_id] = true
      hash.delete(:__thrash_count__)
      hash.each_value { |v| strip_thrash_counts!(v, seen) }
      value
    end
  end

  class Runtime
    # save_state / load_state and their building blocks, included by the
    # runtime. Files are written to the game directory and read back through
    # the game file system.
    module SaveStateLoadState
      SERIALIZATION_SIZE_LIMIT = 20000

      def __state_ffi_file__
        file = respond_to?(:ffi_file) ? ffi_file : nil
        file || (@__state_ffi_file__ ||= FFI::File.new)
      end

      # serialize_state(state) or serialize_state(file, state): the state's
      # literal text, also written to `file` when one is given.
      def serialize_state(*arguments)
        if arguments.length == 1
          file = nil
          state = arguments[0]
        elsif arguments.length == 2
          file, state = arguments
        else
          raise ArgumentError, "~serialize_state~ takes (state) or (file, state)."
        end
        NOX::Serialize.check_depth!(state)
        NOX::Serialize.strip_thrash_counts!(state)
        text = NOX::Serialize.literal_text(state)
        if file
          __state_ffi_file__.write(file, text)
          log_info("State with length of #{text.length} saved to file #{file}.")
        end
        if text.length > SERIALIZATION_SIZE_LIMIT
          $serialize_state_serialization_too_large = true
          log_warn("* WARNING: The serialized state is #{text.length} characters long (more than #{SERIALIZATION_SIZE_LIMIT}).\n" \
                   "Large states are slow to save and load. Keep only what must survive in ~args.state~\n" \
                   "and rebuild derived data (lookup tables, caches, primitives) after loading.")
        end
        text
      end

      # A state from serialised text or from the file that holds it (nil when
      # nothing was found). Text starting with "{" or "[" is taken as it is.
      def deserialize_state(file_or_serialization)
        return nil if file_or_serialization.nil?
        given = file_or_serialization.to_s
        if given.start_with?("{") || given.start_with?("[")
          text = given
        else
          text = __state_ffi_file__.read(given)
          if text.nil?
            return nil if given.end_with?(".txt") || given.end_with?(".dat") || given.end_with?(".rb")
            text = given
          end
        end
        return nil if text.strip.empty?
        state = NOX::Serialize.deserialize(text)
        tick_count = state.is_a?(NOX::OpenEntity) ? state.as_hash[:tick_count] : (state.is_a?(Hash) ? state[:tick_count] : nil)
        Kernel.tick_count = tick_count if tick_count.is_a?(Integer)
        state
      end

      def save_state
        state = args.state
        serialize_state("game_state_#{Time.now.to_i}.txt", state)
        serialize_state("game_state.txt", state)
      end

      # Replaces args.state with the contents of "game_state.txt".
      def load_state
        loaded = deserialize_state("game_state.txt")
        return nil if loaded.nil?
        unless loaded.is_a?(NOX::OpenEntity)
          raise "* ERROR:\nFailed to load entity data from:\n#{loaded.inspect}\n\nThe save data looks to be corrupt."
        end
        previous = args.state
        args.state = loaded
        $state = loaded if $state.equal?(previous)
        loaded
      end
    end
  end
end
