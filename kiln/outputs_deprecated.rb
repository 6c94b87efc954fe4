# Deprecated parts of the outputs API, kept so older games keep running and
# learn what replaced what: `add` on collections, replacing a collection
# wholesale, and `outputs.sounds` (superseded by args.audio).
module NOX
  module FlatArrayDeprecated
    # `collection.add(p)` was the old spelling of `collection << p`.
    def add(value)
      log_once(:outputs_array_add_deprecated,
               "* WARNING: ~args.outputs.<collection>.add~ is deprecated. Use ~args.outputs.<collection> << primitive~ instead.")
      self << value
    end
  end

  module OutputsDeprecated
    COLLECTION_NAMES = [
      :solids, :sprites, :labels, :lines, :borders, :primitives, :reserved, :debug,
      :static_solids, :static_sprites, :static_labels, :static_lines, :static_borders,
      :static_primitives, :static_reserved, :static_debug, :screenshots,
    ]

    COLLECTION_NAMES.each do |name|
      define_method(:"#{name}=") do |_value|
        raise "* ERROR: ~args.outputs.#{name}~ cannot be replaced.\n" \
              "Add primitives with ~args.outputs.#{name} << primitive~ and empty the collection\n" \
              "with ~args.outputs.#{name}.clear~."
      end
    end

    # The legacy sound list. Reading it inside the game's tick explains, once,
    # that args.audio replaced it.
    def sounds
      runtime = $nox
      if runtime.respond_to?(:inside_tick?) && runtime.inside_tick?
        log_once(:outputs_sounds_deprecated,
                 "* WARNING: ~args.outputs.sounds~ is deprecated. Use ~args.audio~ instead, for example\n" \
                 "~args.audio[:jump] = { input: \"sounds/jump.wav\" }~.")
      end
      @sounds
    end

    def sounds=(value)
      @sounds = value
    end
  end
end
