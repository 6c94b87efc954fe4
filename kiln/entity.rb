# NOX::Entity: the entity id counter and the factories for the entities games
# keep in args.state. Open entities grow properties on first use; strict
# entities get one accessor per key they were created with. The counter and
# the strict-entity class registry are reset by every runtime reset.
# Simulation thread only.
module NOX
  module Entity
    @id = 0 if @id.nil?
    @strict_entities = {} if @strict_entities.nil?

    class << self
      # The next entity id: 1, 2, 3... since the last reset.
      def id!
        @id += 1
      end

      def current_id
        @id
      end

      # Called by a runtime reset: the next id! answers 1 again.
      def reset_id!
        @id = 0
      end

      # Strict entity classes by entity type.
      def strict_entities
        @strict_entities
      end

      def clear_strict_entities!
        @strict_entities.clear
      end

      def new_entity(type, init_hash = nil, block = nil)
        entity = NOX::OpenEntity.new(type)
        hash = entity.as_hash
        hash[:entity_type] = type
        hash[:created_at] = Kernel.tick_count
        hash[:global_created_at] = Kernel.global_tick_count
        init_hash.each { |k, v| hash[k.to_sym] = v } if init_hash
        block.call(entity) if block
        entity
      end

      def new_entity_strict(type, init_hash = nil, block = nil)
        values = {
          entity_id: id!,
          entity_name: type,
          entity_type: type,
          created_at: Kernel.tick_count,
          global_created_at: Kernel.global_tick_count,
        }
        init_hash.each { |k, v| values[k.to_sym] = v } if init_hash
        entity = strict_entity_class(type, values.keys).new(values)
        block.call(entity) if block
        entity
      end

      # The strict class for `type`, created on first use and widened when a
      # later entity of the same type brings keys the class lacks.
      def strict_entity_class(type, keys)
        klass = @strict_entities[type]
        unless klass
          klass = Class.new(NOX::StrictEntity)
          @strict_entities[type] = klass
        end
        keys.each { |key| klass.__add_attribute__(key) }
        klass
      end
    end
  end
end
