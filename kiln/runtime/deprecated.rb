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
        return nil if current_legacy_music == path.to_s
        @sound_queue << [path.to_s, 1, repeat ? 1 : 0]
        nil
      end

      # The music playing once the queue is applied: the last music request
      # still queued, else the music entry of args.audio (gone after a reset,
      # or once a non-repeating piece has ended).
      def current_legacy_music
        @sound_queue.reverse_each do |path, kind, _|
          return path if kind == 1
          return nil if kind == 2
        end
        audio = @args.audio
        music = audio.is_a?(Hash) ? audio[LEGACY_MUSIC_KEY] : nil
        music.is_a?(Hash) ? music[:input] : nil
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
            audio[LEGACY_MUSIC_KEY] = { input: path, looping: repeat != 0 }
          when 2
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
