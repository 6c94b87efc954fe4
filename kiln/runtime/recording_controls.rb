# NOX::Runtime::RecordingControls: the runtime's side of recording and
# replay ($nox.start_recording, $nox.start_replay, $nox.reset_and_replay...).
# They forward to the NOX::Recording instance, hiding the console where a
# recording or replay is about to run. Simulation thread.
module NOX
  class Runtime
    module RecordingControls
      def start_recording(seed_number = nil)
        @console.hide
        @recording.start_recording(seed_number)
      end

      def stop_recording(file_name = nil)
        @recording.stop_recording(file_name)
      end

      def cancel_recording
        @recording.cancel
      end

      def start_replay(file_name = "last_replay.txt", speed: 1)
        @console.hide if file_name && @ffi_file.read(file_name)
        @recording.start_replay(file_name, speed: speed)
      end

      def stop_replay
        @recording.stop_replay
      end

      # Restarts the game and replays `file_name` from the next recording
      # tick. Refused inside the game's tick (a reset there would cut the
      # tick in half) and in the moments around other transitions.
      def reset_and_replay(file_name = nil, speed: 1)
        slowmo!(1, false)
        if @paused
          reset
          return nil
        end
        if @reset_and_replay_raised
          @reset_and_replay_raised = false
          return nil
        end
        if @is_inside_tick
          @reset_and_replay_raised = true
          raise "* ERROR: Can't call reset_and_replay inside tick.\n" \
                "~$nox.reset_and_replay~ restarts the game, which cannot happen halfway through ~tick~.\n" \
                "Call it from the console, or from ~boot~ or ~reset~.\n"
        end
        return nil if Kernel.global_tick_count < 60
        return nil if @recording.is_recording?
        return nil if @recording.recording_recently_completed? || @recording.replay_recently_completed? ||
                      @recording.replay_recently_started?
        if @recording.is_replaying?
          @recording.stop_replay
          @recording.clear_replay_stopped_at!
        end
        reset
        @simulation_speed = speed
        @recording.replay_next_tick(file_name || "last_replay.txt", speed: speed)
        nil
      end
    end
  end
end
