# Recording and replay of input ($recording, args.recording; $replay is the
# NOX::Replay facade). This build keeps the state machine's idle state: it
# answers that nothing is being recorded or replayed, and a request to start
# either is refused with a logged message instead of pretending to record.
# The runtime calls `tick` and `stage_replay_values` every game step and the
# input methods call `record_input_history`; all are cheap no-ops while idle.
# Simulation thread.
module NOX
  class Recording
    attr_reader :seed_number, :input_history, :global_input_order, :recording_stopped_at,
                :replay_started_at, :replay_stopped_at, :replay_completed_at, :replay_file_name

    NOT_AVAILABLE = "* ERROR:\nRecording and replaying input is not available in this build."

    def initialize(runtime)
      @runtime = runtime
      @is_recording = false
      @is_replaying = false
      @input_history = nil
      @global_input_order = 1
      @replay_completed_successfully = false
    end

    def is_recording?
      @is_recording
    end

    def is_replaying?
      @is_replaying
    end

    def replay_completed_successfully?
      @replay_completed_successfully
    end

    def clear_replay_stopped_at!
      @replay_stopped_at = nil
    end

    def recording_recently_completed?
      recently?(@recording_stopped_at)
    end

    def replay_recently_started?
      recently?(@replay_started_at)
    end

    def replay_recently_stopped?
      recently?(@replay_stopped_at)
    end

    def replay_recently_completed?
      recently?(@replay_completed_at)
    end

    def recently?(global_at)
      return false if global_at.nil?
      Kernel.global_tick_count - global_at <= 5
    end

    def on_replay_tick(&block)
      @on_replay_tick = block
    end

    def on_recording_tick(&block)
      @on_recording_tick = block
    end

    def on_replay_completed_successfully(&block)
      @replay_completed_successfully_block = block
    end

    def start_recording(seed_number = nil)
      @runtime.log_error NOT_AVAILABLE
      nil
    end

    def start(seed_number = nil)
      start_recording(seed_number)
    end

    def stop_recording(file_name = nil)
      @runtime.log_info "You are not currently recording. Use start_recording(seed_number) to start recording."
      nil
    end

    def stop(file_name = nil)
      stop_recording(file_name)
    end

    def cancel
      stop_recording
    end

    def start_replay(file_name = nil, speed: 1)
      @runtime.log_error NOT_AVAILABLE
      nil
    end

    def replay_next_tick(file_name, speed: 1)
      start_replay(file_name, speed: speed)
    end

    def stop_replay(message = "Replay has been stopped.")
      @runtime.log_error "* ERROR:\nNo replay is currently running. Call ~$replay.start FILE_NAME, speed: 1~ to start a replay.\n"
      nil
    end

    # Input calls are recorded only while recording.
    def record_input_history(name, value_1, value_2, value_count, clear_cache = false)
      nil
    end

    def record_input_history_3_params(name, value_1, value_2, value_3, clear_cache = false)
      nil
    end

    def stage_replay_values
      nil
    end

    def tick(args)
      @on_replay_tick.call(args) if @is_replaying && @on_replay_tick
      @on_recording_tick.call(args) if @is_recording && @on_recording_tick
      nil
    end
  end

  # $replay: the replay half of $recording.
  class Replay
    def self.start(file_name, speed: 1)
      $recording.start_replay(file_name, speed: speed)
    end

    def self.stop
      $recording.stop_replay
    end
  end
end
