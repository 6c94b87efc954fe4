# NOX::Runtime::Deprecated: APIs kept for old games. Chiefly the legacy
# sound queue: `outputs.sounds << path` is moved after each tick into
# entries of args.audio that the audio engine plays. Simulation thread.
module NOX
  class Runtime
    module Deprecated
      LEGACY_SOUND_KEY_PREFIX = "NOX_LEGACY_AUDIO_API_SOUND_"
      LEGACY_MUSIC_KEY = :NOX_LEGACY_AUDIO_API_MUSIC

      def queue_sound(path)
        @sound_queue << [path.to_s, 0, 0]
        nil
      end

      def queue_music(path, repeat = true)
        return nil if @current_legacy_music == path.to_s
        @sound_queue << [path.to_s, 1, repeat ? 1 : 0]
        nil
      end

      def stop_music
        @sound_queue << ["", 2, 0]
        nil
      end

      # Moves every pass's legacy sounds into the queue, then applies the
      # queue to args.audio.
      def tick_legacy_sounds
        @args.passes.each do |pass|
          sounds = pass.instance_variable_get(:@sounds)
          next if sounds.nil? || sounds.empty?
          sounds.each do |sound|
            path = sound.respond_to?(:path) ? sound.path.to_s : sound.to_s
            if path.end_with?(".wav")
              queue_sound(path)
            elsif path.end_with?(".ogg") || path.end_with?(".mp3")
              queue_music(path, true)
            end
          end
          sounds.clear
        end
        return nil if @sound_queue.empty?
        audio = @args.audio
        @sound_queue.each do |path, kind, repeat|
          case kind
          when 0
            @legacy_sound_index += 1
            audio[:"#{LEGACY_SOUND_KEY_PREFIX}#{@legacy_sound_index}"] = { input: path }
          when 1
            @current_legacy_music = path
            audio[LEGACY_MUSIC_KEY] = { input: path, looping: repeat != 0 }
          when 2
            @current_legacy_music = nil
            audio.delete(LEGACY_MUSIC_KEY)
          end
        end
        @sound_queue.clear
        nil
      end

      def kiln
        raise "* ERROR: ~$nox.kiln~ has been removed. Use ~$nox~ directly."
      end
    end
  end
end
