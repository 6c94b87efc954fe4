# NOX::OpenEntity: the open-ended object behind args.state. It wraps one Hash
# (@hash, which the renderer reads directly) and turns any unknown reader or
# writer into a property: the accessor pair is defined on the class on first
# use, so later accesses are ordinary method calls.
#
# Reading a property that is missing or nil arms nil punning: the next
# unknown method called on nil (see NilClassFalseClass) creates the property
# as a new entity and forwards the call to it, so `args.state.player.x = 10`
# works on an empty state. The armed context lives in three globals, which
# keeps reads allocation-free. Simulation thread only.
module NOX
  class OpenEntity
    include NOX::Geometry if NOX.const_defined?(:Geometry)

    # Kept in @hash but not part of `attributes`.
    RESERVED_KEYS = {
      entity_id: true, entity_type: true, __thrash_count__: true, entity_name: true,
      created_at: true, global_created_at: true,
    }

    attr_accessor :__touched__, :__contains_array_indexers__

    def initialize(name = nil)
      @hash = { entity_id: NOX::Entity.id! }
      @hash[:entity_name] = name if name
      @hash[:entity_keys_by_ref] = {}
      @__touched__ = false
      @__contains_array_indexers__ = false
    end

    # An entity around an existing Hash (state loaded from a save); takes no
    # new id.
    def self.__from_hash__(hash)
      entity = allocate
      entity.__set_hash__(hash)
      entity
    end

    def __set_hash__(hash)
      @hash = hash
      @__touched__ = false
      @__contains_array_indexers__ = false
      self
    end

    # Property names start like an identifier; operators and names ending in
    # "!" or "?" never become properties.
    def self.__property_name?(name)
      first = name.getbyte(0)
      return false if first.nil?
      return false unless (first >= 97 && first <= 122) || (first >= 65 && first <= 90) || first == 95
      last = name.getbyte(name.bytesize - 1)
      last != 33 && last != 63
    end

    # Defines the reader and the writer of a property on the class (only the
    # ones that are not methods already).
    def self.__define_property__(key)
      unless method_defined?(key)
        define_method(key) do
          @__touched__ = true
          value = @hash[key]
          if value.nil?
            unless $nil_punning_disabled
              $__nil_punning_hash__ = @hash
              $__nil_punning_key__ = key
            end
          else
            $__nil_punning_hash__ = nil
          end
          value
        end
      end
      writer = :"#{key}="
      unless method_defined?(writer)
        define_method(writer) do |value|
          @__touched__ = true
          $__nil_punning_hash__ = nil
          __track_reference__(key, value)
          @hash[key] = value
        end
      end
      nil
    end

    def method_missing(name, *args, &block)
      if block.nil? && args.length <= 1
        text = name.to_s
        if NOX::OpenEntity.__property_name?(text.end_with?("=") ? text[0, text.length - 1] : text)
          if text.end_with?("=")
            if args.length == 1
              NOX::OpenEntity.__define_property__(text[0, text.length - 1].to_sym)
              return __send__(name, args[0])
            end
          elsif args.empty?
            NOX::OpenEntity.__define_property__(name)
            return __send__(name)
          end
        end
      end
      super
    end

    def respond_to_missing?(name, include_private = false)
      @hash.key?(name)
    end

    # Debian's interpreter garbles the arguments when `send` reaches
    # method_missing, so `entity.send(:score=, 5)` defines the property
    # first and then sends to a method that exists.
    def send(name, *args, &block)
      if block.nil? && args.length <= 1 && !NOX::OpenEntity.method_defined?(name)
        text = name.to_s
        writer = text.end_with?("=")
        key = writer ? text[0, text.length - 1] : text
        if NOX::OpenEntity.__property_name?(key) && (writer ? args.length == 1 : args.empty?)
          NOX::OpenEntity.__define_property__(key.to_sym)
        end
      end
      super
    end

    # Records when an entity is stored under a second key of the same hash, so
    # a save restores the two keys as one object instead of two copies.
    def __track_reference__(key, value)
      refs = @hash[:entity_keys_by_ref]
      return unless refs.is_a?(Hash)
      if value.is_a?(NOX::OpenEntity)
        source = nil
        @hash.each do |k, v|
          if !k.equal?(key) && v.equal?(value) && !RESERVED_KEYS[k]
            source = k
            break
          end
        end
        if source
          refs[key] = source
          return
        end
      end
      refs.delete(key) unless refs.empty?
    end

    def [](key)
      value = @hash[key]
      if value.nil?
        unless $nil_punning_disabled
          $__nil_punning_hash__ = @hash
          $__nil_punning_key__ = key
        end
      else
        $__nil_punning_hash__ = nil
      end
      value
    end

    def []=(key, value)
      $__nil_punning_hash__ = nil
      @__contains_array_indexers__ = true if key.is_a?(Integer) && !@hash.key?(key)
      @hash[key] = value
    end

    def as_hash
      if @__contains_array_indexers__ && !@__array_indexers_reported__
        @__array_indexers_reported__ = true
        log_info("* IMPORTANT: This entity uses Integer keys (~entity[0]~). " \
                 "~as_hash~ returns them as Hash keys, not as an Array. " \
                 "Use an Array property (~entity.items ||= []~) for ordered data.")
      end
      @hash
    end

    def attributes
      @hash.reject { |key, _| RESERVED_KEYS[key] }
    end

    def attributes=(_value)
      raise "* ERROR: You cannot use the property ~attributes~ for an object under ~args.state~ " \
            "because it would overwrite ~Object::attributes~. Please pick a different property name."
    end

    # Sets one property, or with an Array of keys the property at the end of
    # that path (entities on the way are created when missing).
    def set!(key, value)
      $__nil_punning_hash__ = nil
      @__touched__ = true
      if key.is_a?(Array)
        keys = key.map { |k| k.to_sym }
        return nil if keys.empty?
        target = self
        keys[0, keys.length - 1].each do |k|
          hash = target.is_a?(NOX::OpenEntity) ? target.as_hash : target
          nested = hash[k]
          if nested.nil?
            nested = NOX::OpenEntity.new(k)
            hash[k] = nested
          end
          target = nested
        end
        hash = target.is_a?(NOX::OpenEntity) ? target.as_hash : target
        hash[keys[keys.length - 1]] = value
      else
        @hash[key.to_sym] = value
      end
      value
    end

    # Removes every attribute and gives the entity a fresh id. The runtime
    # clears temp_state after every tick, so an entity that holds nothing but
    # its id is renewed without allocating.
    KEPT_ON_CLEAR = { entity_id: true, entity_type: true, entity_name: true, created_at: true,
                      global_created_at: true, entity_keys_by_ref: true }

    def clear!
      $__nil_punning_hash__ = nil
      refs = @hash[:entity_keys_by_ref]
      if @hash.length > 2 || !refs.is_a?(Hash)
        kept = {}
        @hash.each { |k, v| kept[k] = v if KEPT_ON_CLEAR[k] }
        @hash.clear
        kept.each { |k, v| @hash[k] = v }
        refs = @hash[:entity_keys_by_ref] = {} unless refs.is_a?(Hash)
      end
      refs.clear unless refs.empty?
      @hash[:entity_id] = NOX::Entity.id!
      @__contains_array_indexers__ = false
      @__touched__ = false
      self
    end

    def merge(opts)
      @hash.merge(opts)
    end

    def ==(other)
      return true if equal?(other)
      other.is_a?(Numeric) && @hash[:entity_id] == other
    end

    # The entity's hash as literal text (what a save holds). An entity that
    # contains itself, directly or through other values, is written with a
    # reference there instead of recursing for ever (see NOX::Serialize).
    def to_s
      NOX::Serialize.literal_text(self)
    end

    # Like to_s, but a cycle reads "#<cycle: top[:key]>".
    def inspect
      NOX::Serialize.inspect_text(self)
    end

    def serialize
      @hash
    end

    def new_entity(type, init_hash = nil, &block)
      NOX::Entity.new_entity(type, init_hash, block)
    end

    def new_entity_strict(type, init_hash = nil, &block)
      NOX::Entity.new_entity_strict(type, init_hash, block)
    end

    def created_at_elapsed
      created = @hash[:created_at]
      created.nil? ? nil : Kernel.tick_count - created
    end

    def global_created_at_elapsed
      created = @hash[:global_created_at]
      created.nil? ? nil : Kernel.global_tick_count - created
    end

    # True once the entity has outlived its numeric :lifetime.
    def old?
      lifetime = @hash[:lifetime]
      return false unless lifetime.is_a?(Numeric)
      elapsed = created_at_elapsed
      !elapsed.nil? && elapsed > lifetime
    end

    # True in the tick the entity was created.
    def new?
      created_at_elapsed == 0
    end
  end
end
