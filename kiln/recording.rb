# Recording and replay of input ($recording, args.recording; $replay is the
# NOX::Replay facade). While recording, every input call the engine makes
# on the runtime is kept as an entry with the tick on which it arrived; a
# stop writes the entries, the seed and the tick count into a replay file.
# A replay resets the game, seeds the generator with the recorded seed and
# feeds the entries back through the same input methods (with the sender
# :replay, so live input stays ignored) on the steps whose counter reaches
# their tick, `speed` steps per frame.
#
# Replay file: "replay_version 2.0", "stopped_at <tick>", "seed <seed>",
# "recorded_at <time>", then one entry per line as its inspect text.
# Simulation thread.
module NOX
  class Recording
    REPLAY_VERSION = "replay_version 2.0"
    # Steps between the replay counter naming an entry's tick and the step
    # that delivers it (see stage_replay_values).
    REPLAY_DELIVERY_LAG = 2

    # The runtime methods a replay may call: exactly the input methods whose
    # calls a recording writes. A replay file is data from outside; any other
    # name (instance_variable_set, eval, a private helper) is refused as a
    # corrupt line instead of being sent to the runtime.
    REPLAYABLE_METHODS = {}
    [:key_down_raw, :key_up_raw, :mouse_move, :mouse_button_pressed, :mouse_button_up,
     :mouse_wheel, :finger_down, :finger_move, :finger_up].each { |name| REPLAYABLE_METHODS[name] = true }
    [:one, :two, :three, :four].each do |word|
      [:key_down, :key_held, :key_up].each do |event|
        REPLAYABLE_METHODS[:"#{event}_player_#{word}"] = true
      end
    end
    (1..4).each do |player|
      [:left_analog_x, :left_analog_y, :right_analog_x, :right_analog_y].each do |axis|
        REPLAYABLE_METHODS[:"#{axis}_player_#{player}"] = true
      end
    end

    attr_reader :seed_number, :input_history, :global_input_order, :recording_stopped_at,
                :replay_started_at, :replay_stopped_at, :replay_completed_at, :replay_file_name

    def initialize(runtime)
      @runtime = runtime
      @is_recording = false
      @is_replaying = false
      @input_history = nil
      @global_input_order = 1
      @replay_completed_successfully = false
    end

    # -- Queries ------------------------------------------------------------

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

    # -- Recording ----------------------------------------------------------

    def start_recording(seed_number = nil)
      unless seed_number
        log "* ERROR:\nTo start recording, you must provide an integer value to\nseed random number generation.\n"
        prefill "$recording.start SEED_NUMBER"
        return nil
      end
      if @is_recording
        log "* ERROR:\nYou are already recording, first cancel (or stop) the current recording.\n"
        prefill "$recording.cancel"
        return nil
      end
      if @is_replaying
        log "* ERROR:\nYou are currently replaying a recording, first stop the replay.\n"
        return nil
      end
      @runtime.log_info "Recording has begun with RNG seed value set to #{seed_number}.\n" \
                        "To stop recording use stop_recording(filename).\n" \
                        "The recording will stop without saving a file if a filename is nil.\n"
      prefill "$recording.stop 'replay.txt'"
      # Reset and seed before the flag is set: set_rng is refused while
      # recording.
      @runtime.__reset__
      srand(seed_number)
      @seed_number = seed_number
      @is_recording = true
      @global_input_order = 1
      @input_history = []
      notify "Recording started. When completed, open the console to save it using $recording.stop FILE_NAME (or cancel).", 300
      nil
    end

    def start(seed_number = nil)
      start_recording(seed_number)
    end

    def stop_recording(file_name = nil)
      unless file_name
        log "* ERROR:\nTo please specify a file name when calling:\n$recording.stop FILE_NAME\n\n" \
            "If you do NOT want to save the recording, call:\n$recording.cancel\n"
        prefill "$recording.stop 'replay.txt'"
        return nil
      end
      unless @is_recording
        @runtime.log_info "You are not currently recording. Use start_recording(seed_number) to start recording."
        prefill "$recording.start"
        return nil
      end
      text = replay_file_text
      $nox.write_file(file_name, text)
      $nox.write_file("last_replay.txt", text)
      @runtime.log_info "The recording has been saved successfully at #{file_name}. You can use start_replay(\"#{file_name}\") to replay the recording."
      prefill "$replay.start '#{file_name}', speed: 1"
      finish_recording
      notify "Recording saved to #{file_name}. To replay it: ~$replay.start \"#{file_name}\", speed: 1~."
      @runtime.log_info "You can run the replay later on startup using: ./marrowlark mygame --replay #{file_name}"
      @recording_stopped_at = Kernel.global_tick_count
      nil
    end

    def stop(file_name = nil)
      stop_recording(file_name)
    end

    def cancel
      return nil unless @is_recording
      finish_recording
      notify "Recording cancelled."
      nil
    end

    def replay_file_text
      lines = [REPLAY_VERSION, "stopped_at #{Kernel.tick_count}", "seed #{@seed_number}",
               "recorded_at #{Time.now}"]
      @input_history.each { |entry| lines << entry.inspect }
      lines.join("\n") + "\n"
    end

    def finish_recording
      @is_recording = false
      @input_history = nil
      @global_input_order = 1
      @runtime.__reset__
    end

    # Input calls are recorded (before they change any state) only while
    # recording and never while replaying.
    def record_input_history(name, value_1, value_2, value_count, clear_cache = false)
      return nil if @is_replaying || !@is_recording
      @input_history << [name, value_1, value_2, value_count, @global_input_order, Kernel.tick_count]
      @global_input_order += 1
      nil
    end

    def record_input_history_3_params(name, value_1, value_2, value_3, clear_cache = false)
      return nil if @is_replaying || !@is_recording
      @input_history << [name, value_1, value_2, value_3, 3, @global_input_order, Kernel.tick_count]
      @global_input_order += 1
      nil
    end

    # -- Replay -------------------------------------------------------------

    def start_replay(file_name = nil, speed: 1)
      return nil if replay_recently_stopped?
      @replay_completed_successfully = false
      unless file_name
        log "* ERROR:\nPlease provide a file name to $recording.start.\n"
        prefill_silent "$replay.start 'replay.txt', speed: 1"
        return nil
      end
      text = $nox.ffi_file.read(file_name)
      return false if text.nil?
      first_line = (text.split("\n").first || "").strip
      if first_line != REPLAY_VERSION
        raise "The replay file #{file_name} is not compatible with this version of Marrowlark Game Toolkit. Please recreate the replay (sorry)."
      end
      data = { input_history: {}, stopped_at_current_tick: 0 }
      text.split("\n").each { |line| parse_replay_line(line, data) }
      data[:input_history].each_value { |entries| entries.sort! { |a, b| a[:id] <=> b[:id] } }

      @replay_started_at = Kernel.global_tick_count
      @replay_file_name = file_name
      $replay_data = data
      @runtime.__reset__
      srand(data[:seed]) if data[:seed]
      @is_replaying = true
      speed = speed.to_i
      speed = 1 if speed < 1
      speed = 60 if speed > 60
      @runtime.simulation_speed = speed
      @runtime.log_info "Replay started =#{file_name}= speed: #{speed}. (#{Kernel.global_tick_count})"
      notify "Replay started =#{file_name}= speed: #{speed}."
      true
    end

    def parse_replay_line(line, data)
      stripped = line.strip
      return if stripped.empty? || stripped.start_with?("replay_version")
      if stripped.start_with?("seed")
        data[:seed] = stripped.split(" ").last.to_i
      elsif stripped.start_with?("stopped_at")
        data[:stopped_at] = stripped.split(" ").last.to_i
      elsif stripped.start_with?("recorded_at")
        data[:recorded_at] = stripped["recorded_at".length..-1].to_s.strip
      elsif stripped.start_with?("[")
        entry, tick = parse_replay_entry(line)
        (data[:input_history][tick] ||= []) << entry
      else
        raise "Replay data seems corrupt. I don't know how to parse #{line}."
      end
    end

    # Returns [entry Hash, tick].
    def parse_replay_entry(line)
      items = line.strip.delete("[").delete("]").split(",")
      name = parse_replay_value(items[0])
      if name == :mouse_wheel
        if items.length == 6
          values = [items[1], items[2], nil]
          id, tick = items[4], items[5]
        elsif items.length == 7
          values = [items[1], items[2], items[3]]
          id, tick = items[5], items[6]
        else
          raise "Unable to parse replay entry #{line}. Expected 6 or 7 values for mouse_wheel."
        end
        value_count = 3
      elsif items.length == 6
        values = [items[1], items[2], nil]
        value_count, id, tick = items[3], items[4], items[5]
      elsif items.length == 7
        values = [items[1], items[2], items[3]]
        value_count, id, tick = items[4], items[5], items[6]
      else
        raise "Unable able to parse replay entry #{line}. Expected 6 or 7 values."
      end
      value_count = value_count.to_i
      unless REPLAYABLE_METHODS[name] && value_count >= 0 && value_count <= 3
        raise "Replay data seems corrupt. I don't know how to parse #{line}."
      end
      entry = { id: id.to_i, name: name, value_1: parse_replay_value(values[0]),
                value_2: parse_replay_value(values[1]), value_3: parse_replay_value(values[2]),
                value_count: value_count }
      [entry, tick.to_i]
    end

    # Items after the first keep the blank that followed the comma, so they
    # read as Floats.
    def parse_replay_value(item)
      return nil if item.nil?
      return item.delete(":").to_sym if item.start_with?(":")
      return true if item == "true"
      return false if item == "false"
      item.to_f
    end

    # One step of a running replay, before the game's tick.
    def stage_replay_values
      return nil unless @is_replaying && $replay_data
      data = $replay_data
      data[:stopped_at_current_tick] += 1
      current = data[:stopped_at_current_tick]
      # An entry carries the tick count of the moment its event arrived,
      # which is before the step that shows it to the game (tick + 1), and
      # this counter runs one ahead of the game's tick count. Entries of
      # tick T are therefore handed over when the counter reaches T + 2, so
      # the game sees them on the same tick as in the recorded session, and
      # the replay completes once the game has run the last recorded tick.
      recorded_tick = current - REPLAY_DELIVERY_LAG
      if data[:stopped_at].to_i - recorded_tick <= 0
        @replay_completed_successfully = true
        @replay_completed_successfully_block.call(@runtime.args) if @replay_completed_successfully_block
        @replay_completed_at = Kernel.global_tick_count
        stop_replay "Replay completed [#{@replay_file_name}]. To rerun, bring up the Console and press enter."
        @runtime.simulation_speed = 1
        return nil
      end
      speed = @runtime.simulation_speed.to_i
      speed = 1 if speed < 1
      if Kernel.global_tick_count % (60 * speed) == 0
        remaining = (data[:stopped_at].to_i + @replay_started_at.to_i - Kernel.global_tick_count).idiv(60 * speed)
        @runtime.log_info "Replay ends in #{remaining} second(s). (#{Kernel.global_tick_count})"
      end
      (data[:input_history][recorded_tick] || []).each do |entry|
        values = [entry[:value_1], entry[:value_2], entry[:value_3]].first(entry[:value_count])
        @runtime.send(entry[:name], *values, :replay)
      end
      nil
    end

    def stop_replay(message = "Replay has been stopped.")
      @runtime.simulation_speed = 1
      unless @is_replaying
        log "* ERROR:\nNo replay is currently running. Call ~$replay.start FILE_NAME, speed: 1~ to start a replay.\n"
        prefill "$replay.start 'replay.txt', speed: 1"
        return nil
      end
      @runtime.log_info "#{message} (#{Kernel.global_tick_count})"
      $replay_data = nil
      @global_input_order = 1
      @replay_stopped_at = Kernel.global_tick_count
      prefill_silent "$replay.start '#{@replay_file_name}', speed: 1"
      @is_replaying = false
      @runtime.__reset__
      notify message
      nil
    end

    def replay_next_tick(file_name, speed: 1)
      @replay_next_tick = true
      @replay_next_tick_file_name = file_name
      @replay_next_tick_simulation_speed = speed
      nil
    end

    # Every step that runs the game.
    def tick(args)
      if @replay_next_tick && !@is_replaying
        @replay_next_tick = false
        start_replay(@replay_next_tick_file_name, speed: @replay_next_tick_simulation_speed)
      end
      @on_replay_tick.call(args) if @is_replaying && @on_replay_tick
      @on_recording_tick.call(args) if @is_recording && @on_recording_tick
      nil
    end

    private

    def log(text)
      @runtime.log_info text
    end

    def notify(message, duration = 300)
      @runtime.notify!(message, duration) if @runtime.respond_to?(:notify!)
    end

    def prefill(command)
      console = @runtime.console
      console.set_command(command) if console
    end

    def prefill_silent(command)
      console = @runtime.console
      console.set_command_silent(command) if console
    end
  end

  # $replay: the replay half of $recording.
  class Replay
    def self.start(file_name, speed: 1)
      $nox.start_replay(file_name, speed: speed)
    end

    def self.stop
      $nox.stop_replay
    end
  end
end
