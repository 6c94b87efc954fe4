# NOX::StrictEntity: the base of the per-type classes NOX::Entity builds for
# strict entities. Unlike open entities, a strict entity answers only the
# attributes it was created with: an unknown reader or writer is an error,
# which catches misspelt property names. Simulation thread only.
module NOX
  class StrictEntity
    RESERVED_KEYS = {
      entity_id: true, entity_type: true, entity_name: true, created_at: true,
      global_created_at: true, entity_strict: true, __thrash_count__: true,
      entity_keys_by_ref: true,
    }

    class << self
      def attribute_names
        @attribute_names ||= []
      end

      def __add_attribute__(key)
        key = key.to_sym
        return if attribute_names.include?(key)
        attribute_names << key
        attr_accessor key
      end
    end

    def initialize(values = {})
      values.each do |key, value|
        key = key.to_sym
        next if key == :entity_strict
        self.class.__add_attribute__(key)
        instance_variable_set(:"@#{key}", value)
      end
    end

    def attribute?(key)
      self.class.attribute_names.include?(key.to_sym)
    end

    def [](key)
      return __send__(key.to_sym) if attribute?(key)
      __strict_error__(key)
    end

    def []=(key, value)
      return __send__("#{key}=", value) if attribute?(key)
      __strict_error__(key)
    end

    # Every attribute with the marker that tells the loader to rebuild a
    # strict entity.
    def as_hash
      hash = {}
      self.class.attribute_names.each { |key| hash[key] = instance_variable_get(:"@#{key}") }
      hash[:entity_strict] = true
      hash
    end

    def attributes
      as_hash.reject { |key, _| RESERVED_KEYS[key] }
    end

    def serialize
      as_hash
    end

    # Literal text of as_hash; cycles are written as references (see
    # NOX::Serialize::Writer), inspect's as "#<cycle: ...>" markers.
    def to_s
      NOX::Serialize.literal_text(self)
    end

    def inspect
      NOX::Serialize.inspect_text(self)
    end

    def ==(other)
      return true if equal?(other)
      other.is_a?(Numeric) && entity_id == other
    end

    def method_missing(name, *args, &block)
      __strict_error__(name.to_s.end_with?("=") ? name.to_s[0..-2] : name)
    end

    def respond_to_missing?(name, include_private = false)
      false
    end

    def __strict_error__(key)
      type = instance_variable_get(:@entity_type)
      names = self.class.attribute_names.reject { |k| RESERVED_KEYS[k] }
      raise NoMethodError.new(
        "* ERROR: ~#{key}~ is not an attribute of the strict entity ~#{type.inspect}~.\n" \
        "Its attributes are: #{names.map { |k| "~#{k}~" }.join(", ")}.\n" \
        "Give every attribute a value in ~new_entity_strict~ when the entity is created.",
        key.to_sym)
    end
  end
end
